#ifndef KELMAR_USERSAMPLE_H
#define KELMAR_USERSAMPLE_H

#include <cstddef>
#include <vector>

#include "general_includes.h"

namespace Tarvex {

// The values a user's sampler drew, as it drew them: integers, all of them and held exactly, or
// reals. A sample of integers becomes integer data; one of reals (any mix too) real data.
class UserSample {
public:
    UserSample() = default;
    UserSample(std::vector<double> reals);
    UserSample(std::vector<long_64> integers);

    bool integral() const { return isIntegral; }
    std::size_t size() const { return isIntegral ? integerValues.size() : realValues.size(); }
    // Value i as a double, whatever the sample holds.
    double real(std::size_t i) const;
    // Value i of a sample of integers.
    long_64 integer(std::size_t i) const;
    const std::vector<long_64>& integers() const { return integerValues; }
    // Every value as a double.
    std::vector<double> reals() const;

private:
    std::vector<double> realValues;
    std::vector<long_64> integerValues;
    bool isIntegral = false;
};

}  // namespace Tarvex

#endif
