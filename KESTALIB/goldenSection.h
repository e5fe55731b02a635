#ifndef KESTALIB_GOLDENSECTION_H
#define KESTALIB_GOLDENSECTION_H

#include <cmath>

namespace Dialectic {

// The interval of a golden-section search, [left, left + width], with its two probes and their
// values. The fractions are the literal ones of the search.
struct GoldenSection {
    static constexpr double LEFT = 0.381966011;
    static constexpr double RIGHT = 0.618033989;

    double left, width, lMidpoint, rMidpoint, lVal, rVal;

    GoldenSection(double l, double w)
        : left(l), width(w), lMidpoint(l + LEFT * w), rMidpoint(l + RIGHT * w), lVal(0), rVal(0) {}

    // Shrinks toward the better probe (ties move right) and evaluates the new probe with
    // probe(midpoint, isLeft). Returns true when the left probe was the new one.
    template <typename Probe>
    bool shrink(Probe probe) {
        width *= RIGHT;
        if (rVal > lVal) {
            rMidpoint = lMidpoint;
            rVal = lVal;
            lMidpoint = left + LEFT * width;
            lVal = probe(lMidpoint, true);
            return true;
        }
        left = lMidpoint;
        lMidpoint = rMidpoint;
        lVal = rVal;
        rMidpoint = left + RIGHT * width;
        rVal = probe(rMidpoint, false);
        return false;
    }
    // Whether the search goes on: the interval is still as long as stop, and shrinking it can
    // end (an infinite width never shrinks) and can be steered (with no probe value a finite
    // number, no comparison tells a direction).
    bool open(double stop) const {
        return stop <= width && std::isfinite(width) && (std::isfinite(lVal) || std::isfinite(rVal));
    }
    // The better probe's midpoint (ties go right).
    double better() const { return rVal > lVal ? lMidpoint : rMidpoint; }
};

}  // namespace Dialectic

#endif
