#ifndef KELMAR_RUNNINGVALUE_H
#define KELMAR_RUNNINGVALUE_H

#include <algorithm>
#include <cmath>

#include "value.h"

namespace Tarvex_Impl {

// A term whose value is kept up to date from the changes its children report (a running sum,
// a product, an extreme with its witness) rather than recomputed from all of them: rounding
// and the order of events leave it where a full recomputation may not, so the environment
// recomputes it at the points where values must be exact.
class RunningValue {
public:
    virtual ~RunningValue();

    // Recomputes the running state and the value from the active children in index order and
    // clears what is pending, without trace or notification; false for a term that keeps no
    // running state.
    virtual bool recount() = 0;

    // A defined number that is neither NaN nor infinite. Only such values are taken into a
    // running value or kept in it: an undefined value's flag, a NaN or an infinity would stay
    // there after the child left it, so the value is recomputed in full instead.
    static bool finiteNumber(const DataStructures::Value& v);
    // Whether a change from `before` to `now` (or two running values) can be taken so.
    static bool runsThrough(const DataStructures::Value& before, const DataStructures::Value& now) {
        return finiteNumber(before) && finiteNumber(now);
    }
    // Whether a running sum that took in or gave out a summand of magnitude `moved` may have
    // lost to rounding more than its parents' tolerance at the value `result` it reached: a
    // summand of 4e20 taken out again leaves nothing of the 4 added beside it. Such a sum is
    // recomputed from its summands.
    static bool swamped(double moved, const DataStructures::Value& result) {
        return moved > 1e6 * std::max(1.0, std::fabs(result.getDoubleValue()));
    }
};

}  // namespace Tarvex_Impl

#endif
