#ifndef KELMAR_AVEABSVALUE_H
#define KELMAR_AVEABSVALUE_H

#include <vector>

#include "aggregateFramework.h"
#include "roundingBound.h"
#include "switchCorrection.h"
#include "value.h"

namespace Tarvex_Impl {

// The average of the absolute values of the active children.
class AveAbsValue : public AggregateTerm<AveAbsValue> {
public:
    AveAbsValue(Env* e, std::vector<Term*> c);
    AveAbsValue(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                std::vector<int> caseIndex);
    AveAbsValue(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    AveAbsValue(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                std::vector<double> low, std::vector<double> up);
    AveAbsValue(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                double up);
    AveAbsValue(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~AveAbsValue() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int, const DataStructures::Value& v) { correction.add(DataStructures::abs(v)); }
    void foldOut(int, const DataStructures::Value& v) { correction.subtract(DataStructures::abs(v)); }

    // The average absolute value of a plain list; undefined for an empty one.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& v);

    // Running sum of the absolute values of the active children.
    DataStructures::Value sum;
    // Absolute values of children switched on minus those switched off since the last
    // update.
    SwitchCorrection correction;
    // The rounding the running sum took in since its last full pass.
    RoundingBound rounding;

protected:
    bool recount() override;

private:
    AveAbsValue(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    // The average from sum, never below 0.
    void setValue();
};

}  // namespace Tarvex_Impl

#endif
