/*
 * Keeps sums of deviations and squared deviations from a reference, so that the scatter and its
 * root follow a changed value without a new pass over the rest. Building takes start,
 * takeFirstPass for the values, setReference, and then a second pass through takeIntegral or
 * finishReal. Afterwards change, add and remove move the sums, and stale tells when they have to
 * be built again. Integral values are summed exactly; real ones carry bounds on their rounding.
 */
#include "deviationSums.h"

#include <algorithm>
#include <limits>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// The unit roundoff of a double.
const double UNIT = std::numeric_limits<double>::epsilon() / 2;

bool finiteValue(const Value& v) { return std::isfinite(v.getDoubleValue()); }

}  // namespace

void DeviationSums::start() {
    form = integral;
    broken = false;
    n = 0;
    iFirst = 0;
    rFirst = CompensatedSum();
    iref = 0;
    i1 = 0;
    i2 = 0;
    ref = 0;
    sref = 0;
    scale.reset();
    finishReal(0, 0, 0);
}

// The form never returns to integral within a build: a double makes it real, and an infinite or
// NaN value makes it irregular, after which further values are ignored.
void DeviationSums::takeFirstPass(const Value& v) {
    if (!finiteValue(v)) form = irregular;
    if (form == irregular) return;
    if (n++ == 0) first = v;
    if (DataStructures::isDouble(v)) form = real;
    if (form == integral) iFirst += static_cast<Wide>(v.getLongValue()) - first.getLongValue();
    rFirst.add(v.getDoubleValue() - first.getDoubleValue());
}

// An integral reference between the first value and the mean lies between the smallest and the
// largest value, so a long holds it.
void DeviationSums::setReference() {
    // For 10, 11 and 16, iFirst is 0 + 1 + 6 = 7, so iref = 10 + 7 / 3 = 12. The division
    // truncates, so iref may miss the mean; scatter corrects for that through i1.
    if (form == integral) iref = first.getLongValue() + static_cast<long_64>(iFirst / n);
    ref = first.getDoubleValue() + rFirst.total() / static_cast<double>(n);
}

void DeviationSums::takeIntegral(const Value& v) {
    if (form == integral && !moveIntegral(v, 1)) form = real;
}

void DeviationSums::finishReal(double sum, double squares, double spread) {
    r1 = sum;
    r2 = squares;
    // The bound follows spread and not the sum, which can cancel to near 0 while its rounding
    // errors do not.
    e1 = 2 * UNIT * spread;
    e2 = 2 * UNIT * squares;
}

bool DeviationSums::moveIntegral(const Value& v, int sign) {
    if (DataStructures::isDouble(v)) return false;
    const Wide d = static_cast<Wide>(v.getLongValue()) - iref;
    Wide sq;
    if (__builtin_mul_overflow(d, d, &sq)) return false;
    // A failure in the second step leaves i1 already moved, so the sums are unusable after false:
    // takeIntegral switches the form and shift marks them broken.
    if (sign < 0) {
        return !__builtin_sub_overflow(i1, d, &i1) && !__builtin_sub_overflow(i2, sq, &i2);
    }
    return !__builtin_add_overflow(i1, d, &i1) && !__builtin_add_overflow(i2, sq, &i2);
}

// Each addition adds at most one rounding of the sum it reaches and of its term (the square
// rounded once more) to the bounds.
void DeviationSums::moveReal(const Value& v, double sign) {
    // Values are scaled before the reference is subtracted, so r1 and r2 stay in scaled units
    // until up or upSquared converts a result.
    const double d = scale.down(v.getDoubleValue()) - sref;
    const double sq = d * d;
    r1 += sign * d;
    r2 += sign * sq;
    e1 += UNIT * (std::fabs(d) + std::fabs(r1));
    e2 += UNIT * (2 * sq + std::fabs(r2));
    if (!std::isfinite(r2) || !std::isfinite(r1)) broken = true;
}

void DeviationSums::shift(const Value& v, int sign) {
    if (broken) return;
    if (!finiteValue(v) || form == irregular) {
        broken = true;
    } else if (form == integral) {
        broken = !moveIntegral(v, sign);
    } else {
        moveReal(v, sign);
    }
}

// The count stays as it is. If taking out the old value breaks the sums, the second shift returns
// at once.
void DeviationSums::change(const Value& before, const Value& now) {
    shift(before, -1);
    shift(now, 1);
}

void DeviationSums::add(const Value& v) {
    ++n;
    shift(v, 1);
}

void DeviationSums::remove(const Value& v) {
    --n;
    shift(v, -1);
}

bool DeviationSums::stale(double share) const {
    if (broken || form == irregular) return true;
    // Real sums go stale once the rounding bound reaches the given share of the scatter: with
    // share 0.01 and scatter 50 the limit is 0.5, so a bound of 0.6 is too much.
    return form == real && n > 0 && (share * realScatter() <= roundingBound() || !scale.fits(r2));
}

// Subtracting r1 squared over n removes the offset between reference and mean.
double DeviationSums::realScatter() const { return r2 - r1 * r1 / static_cast<double>(n); }

// How far the rounding of the sums and of the scatter's formula may have moved the scatter,
// with a margin of two.
double DeviationSums::roundingBound() const {
    const double k = static_cast<double>(n);
    return 2 * (e2 + (2 * std::fabs(r1) + e1) * e1 / k + 4 * UNIT * (r2 + r1 * r1 / k));
}

double DeviationSums::scatterOver(double divisor) const {
    // Rounding can push the difference just below 0, hence the cut. Dividing before scaling back
    // keeps a large scatter from overflowing on the way.
    if (form == real && n > 0) return scale.upSquared(std::max(realScatter(), 0.0) / divisor);
    return scatter() / divisor;
}

double DeviationSums::scatter() const {
    if (form == irregular) return std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return 0;
    if (form == real) return scale.upSquared(std::max(realScatter(), 0.0));
    Wide kq, s, diff;
    if (__builtin_mul_overflow(static_cast<Wide>(n), i2, &kq) || __builtin_mul_overflow(i1, i1, &s) ||
        __builtin_sub_overflow(kq, s, &diff)) {
        // The exact products no longer fit, so the same formula is taken in doubles.
        const double d1 = static_cast<double>(i1);
        return std::max(static_cast<double>(i2) - d1 * d1 / static_cast<double>(n), 0.0);
    }
    // Exact until this division. For 10, 11 and 16 about 12, i1 = 1 and i2 = 4 + 1 + 16 = 21, so
    // diff = 3 * 21 - 1 = 62 and the scatter is about 20.67.
    return static_cast<double>(diff) / static_cast<double>(n);
}

double DeviationSums::root(double divisor) const {
    if (form != real || n == 0) return std::sqrt(scatter() / divisor);
    // The root is taken while still scaled, so it can be finite even where the squared result
    // would overflow.
    return scale.up(std::sqrt(std::max(realScatter(), 0.0) / divisor));
}

}  // namespace Tarvex_Impl
