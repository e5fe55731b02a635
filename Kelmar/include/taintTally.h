#ifndef KELMAR_TAINTTALLY_H
#define KELMAR_TAINTTALLY_H

#include <cstddef>
#include <vector>

#include "value.h"

namespace Tarvex_Impl {

// Which inputs of a node are undefined or NaN, and how many: a result that depends on every
// input (an order, a selection by rank) is undefined while any of them is. Marked per input, so
// that a node that reads only its changed inputs keeps the count exact.
class TaintTally {
public:
    explicit TaintTally(size_t inputs) : marks(inputs, 0), count(0) {}

    // Input i as it reads now.
    void note(size_t i, const DataStructures::Value& v) {
        const unsigned char now = v.taints() ? 1 : 0;
        count += static_cast<long_64>(now) - static_cast<long_64>(marks[i]);
        marks[i] = now;
    }
    bool any() const { return count > 0; }
    DataStructures::ValueType flag() const { return any() ? DataStructures::undefined : DataStructures::ok; }

private:
    std::vector<unsigned char> marks;
    long_64 count;
};

}  // namespace Tarvex_Impl

#endif
