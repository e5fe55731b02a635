#ifndef KELMAR_DEVIATIONSUMS_H
#define KELMAR_DEVIATIONSUMS_H

#include <algorithm>
#include <cmath>

#include "compensatedSum.h"
#include "squareScale.h"
#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// Σ (x - mean)², the scatter of a changing set of values, for the variance family. A full
// pass goes twice over the values: their mean first (from the first value, so that equal
// values give a mean equal to them), then the deviations from it. Between full passes the sums
// of the deviations from that reference, Σd and Σd², take each change, and the scatter is
// Σd² - (Σd)² / k: values that stay near the reference leave little to cancel.
//
// Integers stay exact: the reference is an integer, the sums are 128-bit integers and
// k Σd² - (Σd)² is exact up to its last division; a real value, or a sum beyond 128 bits,
// takes the double form. There the sums carry a bound of their rounding, and a scatter that is
// not clear of it (nearly equal values, or a large value gone again) waits for a full pass: so
// equal values give exactly 0 and the scatter is never negative. Deviations whose squares
// would overflow or fade into subnormal numbers are summed scaled by a power of two.
class DeviationSums {
public:
    __extension__ typedef __int128 Wide;

    // A full pass over the values visit(f) gives, calling f(const Value&) once per value, in
    // the same order both times.
    template <class Visit>
    void recompute(Visit&& visit) {
        start();
        visit([this](const DataStructures::Value& v) { takeFirstPass(v); });
        if (form == irregular || n == 0) return;
        setReference();
        if (form == integral) {
            visit([this](const DataStructures::Value& v) { takeIntegral(v); });
            if (form == integral) return;
        }
        scale.reset();
        if (takeReal(visit)) return;
        double largest = 0;
        visit([&](const DataStructures::Value& v) {
            largest = std::max(largest, std::fabs(v.getDoubleValue() - ref));
        });
        if (scale.choose(largest)) takeReal(visit);
    }

    // A value changed, joined or left. One the sums cannot take exactly enough (a value that is
    // not a finite number, a real value among integers, a sum beyond 128 bits) leaves them
    // stale until the next full pass.
    void change(const DataStructures::Value& before, const DataStructures::Value& now);
    void add(const DataStructures::Value& v);
    void remove(const DataStructures::Value& v);

    // Whether only a full pass gives the scatter: a change the sums could not take, or a
    // scatter within their rounding of 0, or with `share` below 1 a scatter that their rounding
    // may move by that share of it.
    bool stale(double share = 1) const;

    // Σ (x - mean)² of the values divided by `divisor`: never negative; NaN where a value is NaN
    // or infinite. Divided at the scale of the deviations, so that a quotient that is a double
    // reads as one although the scatter itself may lie beyond every double.
    double scatterOver(double divisor) const;
    // The root of scatter() / divisor, taken at the scale of the deviations: a normal double
    // wherever the root is, although the scatter itself may lie beyond every double.
    double root(double divisor) const;

private:
    enum Form { integral, real, irregular };

    void start();
    void takeFirstPass(const DataStructures::Value& v);
    void setReference();
    void takeIntegral(const DataStructures::Value& v);
    void finishReal(double sum, double squares, double spread);
    // The real form's pass over the deviations at the scale taken; false where their squares
    // do not fit it (SquareScale).
    template <class Visit>
    bool takeReal(Visit&& visit) {
        CompensatedSum s1, s2;
        double spread = 0;
        sref = scale.down(ref);
        visit([&](const DataStructures::Value& v) {
            const double d = scale.down(v.getDoubleValue()) - sref;
            s1.add(d);
            s2.add(d * d);
            spread += std::fabs(d);
        });
        finishReal(s1.total(), s2.total(), spread);
        return spread == 0 || scale.fits(r2);
    }

    // Adds sign times the terms of v; false where the integral sums cannot take it.
    bool moveIntegral(const DataStructures::Value& v, int sign);
    void moveReal(const DataStructures::Value& v, double sign);
    void shift(const DataStructures::Value& v, int sign);
    double realScatter() const;
    double scatter() const;
    double roundingBound() const;

    Form form = integral;
    // A change the sums could not take since the last full pass.
    bool broken = false;
    long_64 n = 0;

    // Integral form: reference, Σd, Σd².
    long_64 iref = 0;
    Wide i1 = 0;
    Wide i2 = 0;
    // First pass: the first value and Σ(x - first), in both forms.
    DataStructures::Value first;
    Wide iFirst = 0;
    CompensatedSum rFirst;

    // Real form: reference, Σd, Σd², and bounds of their rounding errors; the deviations d
    // are taken at `scale` (d 2^-e), so `sref` is the reference at that scale.
    double ref = 0;
    double sref = 0;
    SquareScale scale;
    double r1 = 0;
    double r2 = 0;
    double e1 = 0;
    double e2 = 0;
};

}  // namespace Tarvex_Impl

#endif
