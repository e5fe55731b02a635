#ifndef KELMAR_SUMTERM_H
#define KELMAR_SUMTERM_H

#include <vector>

#include "aggregateFramework.h"
#include "roundingBound.h"
#include "switchCorrection.h"
#include "value.h"

namespace Tarvex_Impl {

// The sum of the active children; the running value is the value itself.
class Sum : public AggregateTerm<Sum> {
public:
    Sum(Env* e, std::vector<Term*> c);
    Sum(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
        std::vector<int> caseIndex);
    Sum(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Sum(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
        std::vector<double> low, std::vector<double> up);
    Sum(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
        double up);
    Sum(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Sum() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int, const DataStructures::Value& v) { correction.add(v); }
    void foldOut(int, const DataStructures::Value& v) { correction.subtract(v); }

    // Values of children switched on minus those switched off since the last update.
    SwitchCorrection correction;
    // The rounding the running value took in since its last full pass.
    RoundingBound rounding;

protected:
    bool recount() override;

private:
    Sum(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    void traceEntry() const;
};

}  // namespace Tarvex_Impl

#endif
