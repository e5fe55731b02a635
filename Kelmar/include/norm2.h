#ifndef KELMAR_NORM2_H
#define KELMAR_NORM2_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The Euclidean norm of the active children, the root of a running sum of squares.
class Norm2 : public AggregateTerm<Norm2> {
public:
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

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // sqr(v) of children switched on minus those switched off since the last update.
    DataStructures::Value correction;
    // Running sum of the squares of the active children; the value is its root.
    DataStructures::Value innerValue;

private:
    Norm2(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
