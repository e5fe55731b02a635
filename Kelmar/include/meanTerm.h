#ifndef KELMAR_MEANTERM_H
#define KELMAR_MEANTERM_H

#include <vector>

#include "runningSumAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

// The arithmetic mean of the active children, kept as a running sum.
class Mean : public RunningSumAggregate<Mean, SumFloor::none> {
public:
    static constexpr const char* NAME = "Mean";

    Mean(Env* e, std::vector<Term*> c);
    Mean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
         std::vector<int> caseIndex);
    Mean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Mean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
         std::vector<double> low, std::vector<double> up);
    Mean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
         double up);
    Mean(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Mean() override;

    static DataStructures::Value term(const DataStructures::Value& v) { return v; }

    // The mean of a plain list; 0 for an empty one.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& v);

    // Running sum of the active children's values.
    DataStructures::Value innerValue;

private:
    friend class RunningSumAggregate<Mean, SumFloor::none>;

    Mean(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    DataStructures::Value& runningSum() { return innerValue; }
    // The value from the running sum and the number of active children.
    void setValue();
    double allowance() const { return Utilities::EPSILON * active.card; }
};

}  // namespace Tarvex_Impl

#endif
