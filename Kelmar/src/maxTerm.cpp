/*
 * Maintains the maximum over a list of child terms, optionally restricted by switch cases,
 * intervals or a partition. The other constructors pack their restriction into an
 * AggregateConditions and delegate to the last one, which completes the set-up. Afterwards update
 * and fromScratch follow the same path: keep the old value, refresh, check the witness, notify the
 * parents where due.
 */
#include "maxTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;
using Utilities::INFTY;

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c) : MaxTerm(e, std::move(c), AggregateConditions()) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : MaxTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : MaxTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : MaxTerm(e, std::move(c),
              AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : MaxTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : MaxTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

MaxTerm::MaxTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), ExtremeAggregate<MaxTerm, true>(e, std::move(c), cond) {
    // c has been moved into the base by now, so the body works from cond alone.
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << "MaxTerm" << cond.signature();
    finishConstruction(cond);
}

MaxTerm::~MaxTerm() {}

// With no leading child the value has to be minus infinity, the maximum over nothing. A leadIndex
// of -1 with a value of 3 fails the assertion.
void MaxTerm::checkWitness() const { TARVEX_ASSERT(leadIndex>=0 || value==-INFTY); }

Value MaxTerm::update(bool init) {
    oldValue = value;
    if (!Utilities::TraceGate::silent()) std::cout << "MaxTerm: update is called!\n";
    refresh(value, init);
    checkWitness();
    // An initial run leaves the parents alone, whereas fromScratch notifies them although it also
    // refreshes with init set to true.
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

Value MaxTerm::fromScratch() {
    oldValue = value;
    if (!Utilities::TraceGate::silent()) std::cout << "MaxTerm: fromScratch is called!\n";
    refresh(value, true);
    checkWitness();
    notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "SCRATCH VALUE IS " << value;
    line.endl();
    return value;
}

Value MaxTerm::aggregate(const std::vector<Value>& values) { return extremeOf(values); }

}  // namespace Tarvex_Impl
