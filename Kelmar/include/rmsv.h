#ifndef KELMAR_RMSV_H
#define KELMAR_RMSV_H

#include <vector>

#include "runningSumAggregate.h"
#include "squareScale.h"
#include "value.h"

namespace Tarvex_Impl {

// The root mean square of the active children, kept as a running sum of squares.
class RMSV : public RunningSumAggregate<RMSV, SumFloor::clamp> {
public:
    static constexpr const char* NAME = "RMSV";

    RMSV(Env* e, std::vector<Term*> c);
    RMSV(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
         std::vector<int> caseIndex);
    RMSV(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    RMSV(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
         std::vector<double> low, std::vector<double> up);
    RMSV(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
         double up);
    RMSV(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~RMSV() override;

    // The square of v at the scale the sum takes.
    DataStructures::Value term(const DataStructures::Value& v) const { return scale.square(v); }

    // The root mean square of a plain list; undefined for an empty one.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& v);

    // Running sum of the squares of the active children.
    DataStructures::Value innerValue;
    // The power of two the children are divided by before they are squared.
    SquareScale scale;

private:
    friend class RunningSumAggregate<RMSV, SumFloor::clamp>;

    RMSV(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    DataStructures::Value& runningSum() { return innerValue; }
    // The value from the running sum and the number of active children.
    void setValue();
    // The root of the mean square: near 0 a root magnifies what the sum is off by.
    double allowance() const {
        const double k = active.card;
        return k * RoundingBound::rootAllowance(rounding.lowest(innerValue.getDoubleValue()) / k,
                                                scale.down(Utilities::EPSILON));
    }
    bool keepsScale(const DataStructures::Value& sum) const { return scale.fits(sum); }
    void resetScale() { scale.reset(); }
    bool rescale(const DataStructures::Value& sum) { return !scale.fits(sum) && scale.choose(largestMagnitude()); }
};

}  // namespace Tarvex_Impl

#endif
