#ifndef KELMAR_ARGMAX_H
#define KELMAR_ARGMAX_H

#include <vector>

#include "extremeAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// The position, among all children in constructor order, of the active child with the
// largest value (the first of equal ones); -1 when no active child lies above -1e20. The
// value is always a defined integer.
class ArgmaxTerm : public ExtremeAggregate<ArgmaxTerm, true> {
public:
    ArgmaxTerm(Env* e, std::vector<Term*> c);
    ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
               std::vector<int> caseIndex);
    ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
               std::vector<double> low, std::vector<double> up);
    ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
               double up);
    ArgmaxTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~ArgmaxTerm() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // The largest value found at the last computation.
    DataStructures::Value maxi;

private:
    friend class ExtremeAggregate<ArgmaxTerm, true>;
    ArgmaxTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    DataStructures::Value& extreme() { return maxi; }
    void settle();
};

}  // namespace Tarvex_Impl

#endif
