#ifndef KELMAR_ROUNDINGBOUND_H
#define KELMAR_ROUNDINGBOUND_H

#include <cmath>
#include <limits>

#include "value.h"

namespace Tarvex_Impl {

// A bound of the rounding a running sum has taken in since its last full pass, and the size of
// what it sums (the sum of its summands' magnitudes, kept the same way). A member that was huge
// leaves its rounding in the sum however slowly it shrinks; the bound keeps it, so the sum is
// recomputed once that rounding could show in its reading: beyond the lag its parents allow, or
// beyond what a full pass over its members rounds anyway.
class RoundingBound {
public:
    // The unit roundoff of a double.
    static constexpr double UNIT = std::numeric_limits<double>::epsilon() / 2;
    // The share of a sum that the rounding of an exact evaluation's scenarios may move it by.
    static constexpr double EXACT_SHARE = 1e-13;

    // A full pass left the sum exact as the model defines it; its summands' magnitudes add up
    // to `magnitude`.
    void restart(double magnitude) {
        size = magnitude;
        taken = 0;
    }

    // The sum took a - b for a summand that moved from b to a. Each may carry the rounding of
    // its own term (a square); the difference, the sum and the size round once more each.
    void change(double a, double b) {
        const double moved = std::fabs(a) + std::fabs(b);
        size += std::fabs(a) - std::fabs(b);
        taken += UNIT * (3 * moved + 2 * std::fabs(size));
    }

    // The sum took the correction of the members switched, whose magnitudes add up to
    // `magnitude` (those switched off counted negative) and which brought `rounding` of its own.
    void switched(double magnitude, double rounding) {
        size += magnitude;
        taken += rounding + 2 * UNIT * std::fabs(size);
    }

    // Whether the rounding taken may move the sum by more than `allowance`, what its reading
    // may lag by in units of the sum, and by more than a full pass over `members` summands of
    // this size could round. A bound that is no number (a NaN or infinity passed through) is
    // exceeded.
    bool exceeds(double allowance, int members) const {
        const double fullPass = static_cast<double>(members) * UNIT * size;
        return !(taken <= allowance || taken <= fullPass);
    }

    // Whether the rounding taken may show in a reading of `sum`: beyond `lag` (in units of the
    // sum) during a search, unless within what a full pass over `members` rounds anyway. In the
    // scenarios of an exact evaluation (`exact`), each of which must read within 1e-12 relative
    // of exact arithmetic, beyond a tenth of that of the sum, the rest left to the reading's own
    // operations: a full pass's bound over many members would admit more than that, though the
    // pass itself rounds far less. A change then costs the members over the hundreds of changes
    // that rounding at the size of the sum takes to get there, and a sum that cancels (small
    // beside its members) a full pass per change. A sum still held as an integer took every
    // change exactly: nothing of the bound is in it.
    bool shows(bool exact, double lag, const DataStructures::Value& sum, int members) const {
        if (!DataStructures::isDouble(sum)) return false;
        if (exact) return !(taken <= EXACT_SHARE * std::fabs(sum.getDoubleValue()));
        return exceeds(lag, members);
    }

    // The least the exact sum of magnitudes `sum` (at least 0) may be, given what was taken.
    double lowest(double sum) const { return sum - taken > 0 ? sum - taken : 0.0; }

    // What a sum of squares s may be off by for its root to stay within `lag`: the root of
    // s + e is within lag of the root of s while e <= 2 lag root(s) + lag^2.
    static double rootAllowance(double s, double lag) { return 2 * lag * std::sqrt(s) + lag * lag; }

    double magnitude() const { return size; }
    double rounding() const { return taken; }

private:
    double size = 0;
    double taken = 0;
};

}  // namespace Tarvex_Impl

#endif
