/*
 * Holds one sample either as doubles or as 64-bit integers, with isIntegral telling which of the
 * two vectors to read.
 */
#include "userSample.h"

#include <utility>

namespace Tarvex {

UserSample::UserSample(std::vector<double> reals) : realValues(std::move(reals)) {}

UserSample::UserSample(std::vector<long_64> integers) : integerValues(std::move(integers)), isIntegral(true) {}

// Integers beyond 2^53 in magnitude may be rounded by the conversion.
double UserSample::real(std::size_t i) const {
    return isIntegral ? static_cast<double>(integerValues[i]) : realValues[i];
}

long_64 UserSample::integer(std::size_t i) const {
    TARVEX_ASSERT(isIntegral);
    return integerValues[i];
}

std::vector<double> UserSample::reals() const {
    if (!isIntegral) return realValues;
    return std::vector<double>(integerValues.begin(), integerValues.end());
}

}  // namespace Tarvex
