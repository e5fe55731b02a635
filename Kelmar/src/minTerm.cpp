/*
 * Maintains the minimum over a list of child terms, with the same choice of switch, interval or
 * partition restrictions in its constructors. They all lead to the last constructor, where the
 * base receives the children and finishConstruction receives the conditions. A refresh is framed
 * by saving oldValue before it and checking the witness after it, and only then can parents be
 * told.
 */
#include "minTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;
using Utilities::INFTY;

MinTerm::MinTerm(Env* e, std::vector<Term*> c) : MinTerm(e, std::move(c), AggregateConditions()) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : MinTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : MinTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : MinTerm(e, std::move(c),
              AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : MinTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : MinTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

MinTerm::MinTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), ExtremeAggregate<MinTerm, false>(e, std::move(c), cond) {
    // Interval forms print no construction line; the plain, switch and partition forms do.
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << "MinTerm" << cond.signature();
    finishConstruction(cond);
}

MinTerm::~MinTerm() {}

// The minimum over nothing is plus infinity, so that is the one value allowed without a leading
// child. A leadIndex of 0 or more passes with any value.
void MinTerm::checkWitness() const { TARVEX_ASSERT(leadIndex>=0 || value==INFTY); }

Value MinTerm::update(bool init) {
    // Has to be kept before refresh, after which value is the new result.
    oldValue = value;
    if (!Utilities::TraceGate::silent()) std::cout << "MinTerm: update is called!\n";
    refresh(value, init);
    checkWitness();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

Value MinTerm::fromScratch() {
    oldValue = value;
    if (!Utilities::TraceGate::silent()) std::cout << "MinTerm: fromScratch is called!\n";
    refresh(value, true);
    checkWitness();
    // Comes after the witness check, so parents are not told of a value that failed it.
    notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "SCRATCH VALUE IS " << value;
    line.endl();
    return value;
}

Value MinTerm::aggregate(const std::vector<Value>& values) { return extremeOf(values); }

}  // namespace Tarvex_Impl
