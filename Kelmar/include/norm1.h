#ifndef KELMAR_NORM1_H
#define KELMAR_NORM1_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The 1-norm of the active children: the sum of their absolute values, kept in the value.
class Norm1 : public AggregateTerm<Norm1> {
public:
    Norm1(Env* e, std::vector<Term*> c);
    Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
          std::vector<int> caseIndex);
    Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
          std::vector<double> low, std::vector<double> up);
    Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
          double up);
    Norm1(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Norm1() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // abs(v) of children switched on minus those switched off since the last update.
    DataStructures::Value correction;

private:
    Norm1(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
