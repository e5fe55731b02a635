#ifndef KELMAR_ANDTERM_H
#define KELMAR_ANDTERM_H

#include <vector>

#include "logicalAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// True unless an active child is false; `leadIndex` names a false active child (-1 while
// the value is true).
class AndTerm : public LogicalAggregate<AndTerm, false> {
public:
    static constexpr const char* NAME = "AndTerm";

    AndTerm(Env* e, std::vector<Term*> c);
    AndTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
            std::vector<int> caseIndex);
    AndTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    AndTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
            std::vector<double> low, std::vector<double> up);
    AndTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
            double up);
    AndTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~AndTerm() override;

    // False at the first false value, true otherwise (also for none); always defined.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

    void checkWitness() const;
    void checkDeactivation() const;

private:
    AndTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
