/*
 * Constructs the Norm1 term over a list of children, unrestricted or limited by switch cases,
 * intervals or a partition. Each form turns its arguments into an AggregateConditions and
 * delegates to the last constructor. That one passes the conditions to RunningSumAggregate, then
 * traces the form and finishes construction.
 */
#include "norm1.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

namespace {

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceNorm1Construction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    Utilities::TraceLine(std::cout) << Norm1::NAME << cond.signature();
}

}  // namespace

Norm1::Norm1(Env* e, std::vector<Term*> c)
    : Norm1(e, std::move(c), AggregateConditions()) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
             std::vector<int> caseIndex)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

// Takes a single case index where the form above takes a list of them.
Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
             std::vector<double> low, std::vector<double> up)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
             double up)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Norm1(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// The delegating forms pass a temporary as cond. It lives until this constructor returns, so the
// body can read it, but a reference kept beyond that would dangle.
Norm1::Norm1(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), RunningSumAggregate(e, std::move(c), cond) {
    traceNorm1Construction(cond);
    finishConstruction(cond);
}

Norm1::~Norm1() {}

}  // namespace Tarvex_Impl
