/*
 * Implements a logical aggregate that is true when no child stands as a witness against it. The
 * public constructors turn their arguments into one AggregateConditions and delegate to a single
 * constructor, which builds the base and then finishes construction. The shared base does the
 * evaluation, while the two check methods here tie its leadIndex to the value.
 */
#include "andTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

AndTerm::AndTerm(Env* e, std::vector<Term*> c) : AndTerm(e, std::move(c), AggregateConditions()) {}

AndTerm::AndTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : AndTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

AndTerm::AndTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : AndTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

AndTerm::AndTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : AndTerm(e, std::move(c),
              AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

AndTerm::AndTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : AndTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

AndTerm::AndTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : AndTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// EnvObject is a virtual base, so the concrete class has to initialize it itself.
// finishConstruction stays last, as it computes the first value.
AndTerm::AndTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), LogicalAggregate<AndTerm, false>(e, std::move(c), cond) {
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << NAME << cond.signature();
    finishConstruction(cond);
}

AndTerm::~AndTerm() {}

// With no witness (leadIndex below 0) the value can only be true.
void AndTerm::checkWitness() const { TARVEX_ASSERT(leadIndex>=0 || value==true); }

// The converse of checkWitness: a true value must have leadIndex at exactly -1, so a stale witness
// is caught here.
void AndTerm::checkDeactivation() const { TARVEX_ASSERT(value==false||leadIndex==-1); }

Value AndTerm::aggregate(const std::vector<Value>& values) { return combine(values); }

}  // namespace Tarvex_Impl
