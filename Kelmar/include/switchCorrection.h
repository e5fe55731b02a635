#ifndef KELMAR_SWITCHCORRECTION_H
#define KELMAR_SWITCHCORRECTION_H

#include <algorithm>
#include <cmath>

#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// What the children switched on or off since the last update add to a running sum, and the
// largest magnitude taken into it: a huge member switched in as its change takes it out (or
// out as it comes) cancels with that change and leaves only the rounding of the members
// switched with it, so the running sum is tested for swamping against that magnitude too.
class SwitchCorrection {
public:
    SwitchCorrection() : change(long_64(0)), largest(0) {}

    void add(const DataStructures::Value& v) {
        change += v;
        note(v);
    }
    void subtract(const DataStructures::Value& v) {
        change -= v;
        note(v);
    }
    void clear() {
        change = DataStructures::Value(long_64(0));
        largest = 0;
    }

    const DataStructures::Value& value() const { return change; }
    // The largest magnitude added or subtracted since the last clear(); a NaN is left out, the
    // change then being no number that a running sum takes.
    double largestMoved() const { return largest; }

private:
    void note(const DataStructures::Value& v) { largest = std::max(largest, std::fabs(v.getDoubleValue())); }

    DataStructures::Value change;
    double largest;
};

}  // namespace Tarvex_Impl

#endif
