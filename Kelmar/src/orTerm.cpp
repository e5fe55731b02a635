/*
 * Builds the logical-or aggregate and supplies the parts specific to it. Constructors turn their
 * selection of children into an AggregateConditions and meet in the last one, which traces and
 * then finishes construction. LogicalAggregate does the shared work; the two checks here tie its
 * leadIndex to value.
 */
#include "orTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

OrTerm::OrTerm(Env* e, std::vector<Term*> c) : OrTerm(e, std::move(c), AggregateConditions()) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : OrTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : OrTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : OrTerm(e, std::move(c),
              AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : OrTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : OrTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

OrTerm::OrTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), LogicalAggregate<OrTerm, true>(e, std::move(c), cond) {
    // Interval conditions are left out of the trace, as they are in Norm2.
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << NAME << cond.signature();
    finishConstruction(cond);
}

OrTerm::~OrTerm() {}

// Without a lead child the value must be false.
void OrTerm::checkWitness() const { TARVEX_ASSERT(leadIndex>=0 || value==false); }

// The converse: a false value must have leadIndex at -1. Where both checks hold, the value is true
// exactly when leadIndex is 0 or more.
void OrTerm::checkDeactivation() const { TARVEX_ASSERT(value==true||leadIndex==-1); }

Value OrTerm::aggregate(const std::vector<Value>& values) { return combine(values); }

}  // namespace Tarvex_Impl
