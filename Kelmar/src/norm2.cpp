/*
 * Builds the Norm2 aggregate over a list of terms. Every other constructor packs its way of
 * selecting children (none, switch, interval or partition) into an AggregateConditions and
 * delegates to the last one, so the set-up steps exist once. That one passes the terms and
 * conditions to RunningSumAggregate, starts innerValue at integer 0, writes the trace line and
 * then finishes construction.
 */
#include "norm2.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

namespace {

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceNorm2Construction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    Utilities::TraceLine(std::cout) << Norm2::NAME << cond.signature();
}

}  // namespace

Norm2::Norm2(Env* e, std::vector<Term*> c)
    : Norm2(e, std::move(c), AggregateConditions()) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
             std::vector<int> caseIndex)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
             std::vector<double> low, std::vector<double> up)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
             double up)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Norm2(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), RunningSumAggregate(e, std::move(c), cond), innerValue(long_64(0)) {
    // Both calls stand in the body because the bases and innerValue are initialised by then;
    // finishConstruction gets the same conditions the base was given.
    traceNorm2Construction(cond);
    finishConstruction(cond);
}

Norm2::~Norm2() {}

}  // namespace Tarvex_Impl
