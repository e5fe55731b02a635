#ifndef KELMAR_NORM2_H
#define KELMAR_NORM2_H

#include <vector>

#include "runningSumAggregate.h"
#include "squareScale.h"
#include "value.h"

namespace Tarvex_Impl {

// The Euclidean norm of the active children, the root of a running sum of squares.
class Norm2 : public RunningSumAggregate<Norm2, SumFloor::recompute> {
public:
    static constexpr const char* NAME = "Norm2";

    Norm2(Env* e, std::vector<Term*> c);
    Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
          std::vector<int> caseIndex);
    Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
          std::vector<double> low, std::vector<double> up);
    Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
          double up);
    Norm2(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Norm2() override;

    // The square of v at the scale the sum takes.
    DataStructures::Value term(const DataStructures::Value& v) const { return scale.square(v); }

    // Running sum of the squares of the active children; the value is its root.
    DataStructures::Value innerValue;
    // The power of two the children are divided by before they are squared.
    SquareScale scale;

private:
    friend class RunningSumAggregate<Norm2, SumFloor::recompute>;

    Norm2(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    DataStructures::Value& runningSum() { return innerValue; }
    void setValue() { value = scale.root(innerValue); }
    // Near 0 a root magnifies what the sum of squares is off by.
    double allowance() const {
        return RoundingBound::rootAllowance(rounding.lowest(innerValue.getDoubleValue()),
                                            scale.down(Utilities::EPSILON));
    }
    bool keepsScale(const DataStructures::Value& sum) const { return scale.fits(sum); }
    void resetScale() { scale.reset(); }
    bool rescale(const DataStructures::Value& sum) { return !scale.fits(sum) && scale.choose(largestMagnitude()); }
};

}  // namespace Tarvex_Impl

#endif
