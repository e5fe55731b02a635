#ifndef KELMAR_ARGMIN_H
#define KELMAR_ARGMIN_H

#include <vector>

#include "extremeAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// The position, among all children in constructor order, of the active child with the
// smallest value (the first of equal ones); -1 when no active child lies below 1e20. The
// value is always a defined integer.
class ArgminTerm : public ExtremeAggregate<ArgminTerm, false> {
public:
    ArgminTerm(Env* e, std::vector<Term*> c);
    ArgminTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
               std::vector<int> caseIndex);
    ArgminTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    ArgminTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
               std::vector<double> low, std::vector<double> up);
    ArgminTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
               double up);
    ArgminTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~ArgminTerm() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // The smallest value found at the last computation.
    DataStructures::Value mini;

private:
    friend class ExtremeAggregate<ArgminTerm, false>;
    ArgminTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    DataStructures::Value& extreme() { return mini; }
    void settle();
};

}  // namespace Tarvex_Impl

#endif
