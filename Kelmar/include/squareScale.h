#ifndef KELMAR_SQUARESCALE_H
#define KELMAR_SQUARESCALE_H

#include <algorithm>
#include <cmath>

#include "value.h"

namespace Tarvex_Impl {

// The power of two 2^e by which a sum of squares divides the numbers it squares, as hypot
// does: the square of a number beyond about 1.3e154 overflows and that of a number below about
// 1.5e-154 fades into the subnormal numbers, although the root of the sum is a normal double.
// Ordinary numbers are squared unscaled (e = 0), exactly as they are: an integer's square stays
// the integer. Which scale a full pass takes depends only on the numbers: the unscaled one
// wherever its sum fits, else the one of the largest magnitude.
class SquareScale {
public:
    int exponent() const { return e; }

    // x 2^-e.
    double down(double x) const { return e == 0 ? x : std::ldexp(x, -e); }
    // x 2^e: a root taken at this scale.
    double up(double x) const { return e == 0 ? x : std::ldexp(x, e); }
    // x 2^2e: a sum of squares taken at this scale, in one rounding.
    double upSquared(double x) const { return e == 0 ? x : std::ldexp(x, 2 * e); }

    // The root of a sum of squares taken at this scale, with the sum's flag.
    DataStructures::Value root(const DataStructures::Value& sum) const {
        const DataStructures::Value r = DataStructures::sqrt(sum);
        return e == 0 ? r : DataStructures::Value(up(r.getDoubleValue()), r.getType());
    }

    // The square of v at this scale, with v's flag.
    DataStructures::Value square(const DataStructures::Value& v) const {
        if (e == 0) return DataStructures::sqr(v);
        const double x = down(v.getDoubleValue());
        return DataStructures::Value(x * x, v.getType());
    }

    // Whether a sum of squares taken at this scale is exact as far as its roundings go: an
    // integer (unscaled), or a double neither near overflow nor where subnormal squares lose
    // digits. A double 0 may be squares that faded: only the largest magnitude tells.
    bool fits(const DataStructures::Value& sum) const {
        if (!DataStructures::isDouble(sum)) return e == 0;
        return fits(sum.getDoubleValue());
    }
    static bool fits(double sum) { return sum >= LOW && sum <= HIGH; }
    // Whether a running sum of squares may go on at this scale: unscaled, while it is an integer
    // or a double clear of overflow (squares that fade cost it no full pass: what reads them
    // scales on its own); scaled, while it fits.
    bool holds(const DataStructures::Value& sum) const {
        if (e != 0) return fits(sum);
        return !DataStructures::isDouble(sum) || std::fabs(sum.getDoubleValue()) <= HIGH;
    }

    // Takes the scale for numbers whose largest magnitude is `largest`: none for 0 and for
    // what is no finite number; true where it changed.
    bool choose(double largest) {
        const int before = e;
        e = largest > 0 && std::isfinite(largest) ? std::ilogb(largest) + 1 : 0;
        return e != before;
    }
    // Back to the unscaled squares; true where that is a change.
    bool reset() {
        const int before = e;
        e = 0;
        return e != before;
    }

private:
    // A sum of squares between these takes no overflow from a few more squares, and the
    // subnormal ones beside it are far below its last digit.
    static constexpr double LOW = 0x1p-900;
    static constexpr double HIGH = 0x1p1000;

    int e = 0;
};

}  // namespace Tarvex_Impl

#endif
