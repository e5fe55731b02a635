/*
 * Maintains the position of the smallest active child as its value, with the minimum itself kept
 * in mini. The constructors lead to one that takes an AggregateConditions, builds the base and
 * finishes construction. Later changes go through update, or through fromScratch for a full
 * recomputation; in both, refresh comes first, settle derives the value from its result, and
 * notification follows.
 */
#include "argmin.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;
using Utilities::INFTY;

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c)
    : ArgminTerm(e, std::move(c), AggregateConditions()) {}

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                       std::vector<int> caseIndex)
    : ArgminTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                       int caseIndex)
    : ArgminTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                       std::vector<double> low, std::vector<double> up)
    : ArgminTerm(e, std::move(c),
                 AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                       double low, double up)
    : ArgminTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : ArgminTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// mini is set to the extreme of an empty set before finishConstruction runs the first update,
// which reads and replaces it.
ArgminTerm::ArgminTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), ExtremeAggregate<ArgminTerm, false>(e, std::move(c), cond),
      mini(emptyExtreme()) {
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << "ArgminTerm" << cond.signature();
    finishConstruction(cond);
}

ArgminTerm::~ArgminTerm() {}

// When no child leads, mini has to be INFTY, the neutral start of a minimum, and the value is the
// negative leadIndex. If child 3 leads, the value is 3, whatever the size of the minimum.
void ArgminTerm::settle() {
    TARVEX_ASSERT(leadIndex>=0 || mini==INFTY);
    value = Value(long_64(leadIndex), membersFlag());
}

// refresh may work from the recorded changes unless init is true. settle must follow it, as
// leadIndex and mini only agree again once refresh is done.
Value ArgminTerm::update(bool init) {
    oldValue = value;
    std::cout << "ArgminTerm: update is called!\n";
    refresh(mini, init);
    settle();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

// Passing true to refresh disregards the incremental route; unlike the initial update, this one
// reports to the parents.
Value ArgminTerm::fromScratch() {
    oldValue = value;
    std::cout << "ArgminTerm: fromScratch is called!\n";
    refresh(mini, true);
    settle();
    notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "SCRATCH VALUE IS " << value;
    line.endl();
    return value;
}

}  // namespace Tarvex_Impl
