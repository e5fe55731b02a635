#ifndef KELMAR_MEANTERM_H
#define KELMAR_MEANTERM_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The arithmetic mean of the active children, kept as a running sum.
class Mean : public AggregateTerm<Mean> {
public:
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

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int, const DataStructures::Value& v) { correction += v; }
    void foldOut(int, const DataStructures::Value& v) { correction -= v; }

    // The mean of a plain list; 0 for an empty one.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& v);

    // Values of children switched on minus those switched off since the last update.
    DataStructures::Value correction;
    // Running sum of the active children's values.
    DataStructures::Value innerValue;

private:
    Mean(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    // The value from the running sum and the number of active children.
    void setValue();
};

}  // namespace Tarvex_Impl

#endif
