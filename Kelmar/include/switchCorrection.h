#ifndef KELMAR_SWITCHCORRECTION_H
#define KELMAR_SWITCHCORRECTION_H

#include <algorithm>
#include <cmath>

#include "general_includes.h"
#include "roundingBound.h"
#include "value.h"

namespace Tarvex_Impl {

// What the children switched on or off since the last update add to a running sum, and the
// largest magnitude taken into it: a huge member switched in as its change takes it out (or
// out as it comes) cancels with that change and leaves only the rounding of the members
// switched with it, so the running sum is tested for swamping against that magnitude too.
// It also keeps what the switched members add to the sum's size and a bound of the rounding
// the correction took in, for sums that bound their rounding (RoundingBound).
class SwitchCorrection {
public:
    SwitchCorrection() : change(long_64(0)), largest(0), size(0), taken(0) {}

    void add(const DataStructures::Value& v) {
        change += v;
        note(v, 1);
    }
    void subtract(const DataStructures::Value& v) {
        change -= v;
        note(v, -1);
    }
    void clear() {
        change = DataStructures::Value(long_64(0));
        largest = 0;
        size = 0;
        taken = 0;
    }

    const DataStructures::Value& value() const { return change; }
    // The largest magnitude added or subtracted since the last clear(); a NaN is left out, the
    // change then being no number that a running sum takes.
    double largestMoved() const { return largest; }
    // The magnitudes switched on minus those switched off.
    double magnitude() const { return size; }
    // A bound of the rounding of the correction: of each term taken (a square) and of the sums.
    double rounding() const { return taken; }

private:
    void note(const DataStructures::Value& v, int sign) {
        const double m = std::fabs(v.getDoubleValue());
        largest = std::max(largest, m);
        size += sign * m;
        taken += RoundingBound::UNIT * (m + std::fabs(change.getDoubleValue()) + std::fabs(size));
    }

    DataStructures::Value change;
    double largest;
    double size;
    double taken;
};

}  // namespace Tarvex_Impl

#endif
