/*
 * Maintains the position of the largest active child as its value, with the maximum itself kept in
 * maxi. The public constructors delegate to one that takes an AggregateConditions. Both update and
 * fromScratch save the old value, let refresh bring maxi and leadIndex up to date, and call settle
 * to turn them into the value before parents are told.
 */
#include "argmax.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;
using Utilities::INFTY;

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c)
    : ArgmaxTerm(e, std::move(c), AggregateConditions()) {}

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                       std::vector<int> caseIndex)
    : ArgmaxTerm(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                       int caseIndex)
    : ArgmaxTerm(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                       std::vector<double> low, std::vector<double> up)
    : ArgmaxTerm(e, std::move(c),
                 AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                       double low, double up)
    : ArgmaxTerm(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : ArgmaxTerm(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// maxi begins at the extreme of an empty set and must be set before finishConstruction, whose
// first update passes it to refresh.
ArgmaxTerm::ArgmaxTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), ExtremeAggregate<ArgmaxTerm, true>(e, std::move(c), cond),
      maxi(emptyExtreme()) {
    Utilities::TraceLine(std::cout) << "ArgmaxTerm" << cond.signature();
    finishConstruction(cond);
}

ArgmaxTerm::~ArgmaxTerm() {}

// With no leading child, leadIndex is negative and maxi must be back at -INFTY; the negative index
// then becomes the value. The flag is gathered from the members because the index alone could not
// show that one of them is tainted.
void ArgmaxTerm::settle() {
    TARVEX_ASSERT(leadIndex>=0 || maxi==-INFTY);
    value = Value(long_64(leadIndex), membersFlag());
}

// oldValue is saved before refresh so that the change can be judged against it. Parents are not
// notified on the initial run, which belongs to construction.
Value ArgmaxTerm::update(bool init) {
    oldValue = value;
    std::cout << "ArgmaxTerm: update is called!\n";
    refresh(maxi, init);
    settle();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

// Forces a full refresh like update(true), but does notify the parents, since the term is already
// in use.
Value ArgmaxTerm::fromScratch() {
    oldValue = value;
    std::cout << "ArgmaxTerm: fromScratch is called!\n";
    refresh(maxi, true);
    settle();
    notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "SCRATCH VALUE IS " << value;
    line.endl();
    return value;
}

}  // namespace Tarvex_Impl
