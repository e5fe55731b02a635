#ifndef KELMAR_ORTERM_H
#define KELMAR_ORTERM_H

#include <vector>

#include "logicalAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// False unless an active child is true; `leadIndex` names a true active child (-1 while
// the value is false).
class OrTerm : public LogicalAggregate<OrTerm, true> {
public:
    static constexpr const char* NAME = "OrTerm";

    OrTerm(Env* e, std::vector<Term*> c);
    OrTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
            std::vector<int> caseIndex);
    OrTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    OrTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
            std::vector<double> low, std::vector<double> up);
    OrTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
            double up);
    OrTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~OrTerm() override;

    // True at the first true value, false otherwise (also for none); always defined.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

    void checkWitness() const;
    void checkDeactivation() const;

private:
    OrTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
