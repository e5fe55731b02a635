#ifndef KELMAR_RMSV_H
#define KELMAR_RMSV_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The root mean square of the active children, kept as a running sum of squares.
class RMSV : public AggregateTerm<RMSV> {
public:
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

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int, const DataStructures::Value& v) { correction += DataStructures::sqr(v); }
    void foldOut(int, const DataStructures::Value& v) { correction -= DataStructures::sqr(v); }

    // The root mean square of a plain list; undefined for an empty one.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& v);

    // Squares of children switched on minus those switched off since the last update.
    DataStructures::Value correction;
    // Running sum of the squares of the active children.
    DataStructures::Value innerValue;

private:
    RMSV(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    // The value from the running sum and the number of active children.
    void setValue();
};

}  // namespace Tarvex_Impl

#endif
