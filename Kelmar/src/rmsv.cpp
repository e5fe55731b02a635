/*
 * Computes the root of the mean square of the active children. The convenience constructors pack
 * their conditions into an AggregateConditions and delegate to a single constructor, which
 * finishes the set-up. From then on setValue derives the value from the running innerValue and the
 * count of active children, while aggregate gets the same statistic for a plain list without
 * touching the term's state.
 */
#include "rmsv.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

RMSV::RMSV(Env* e, std::vector<Term*> c) : RMSV(e, std::move(c), AggregateConditions()) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
           std::vector<int> caseIndex)
    : RMSV(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : RMSV(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
           std::vector<double> low, std::vector<double> up)
    : RMSV(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
           double up)
    : RMSV(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : RMSV(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

RMSV::RMSV(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), RunningSumAggregate(e, std::move(c), cond), innerValue(long_64(0)) {
    Utilities::TraceLine(std::cout) << NAME << cond.signature();
    finishConstruction(cond);
}

RMSV::~RMSV() {}

// With no active child the value is an integer 0, which also keeps the division from meeting a
// zero count.
void RMSV::setValue() {
    if (active.card == 0)
        value = Value(long_64(0));
    else
        value = scale.root(innerValue / Value(static_cast<double>(active.card)));
}

// Scaled as the term scales its running sum.
Value RMSV::aggregate(const std::vector<Value>& v) {
    SquareScale scale;
    auto pass = [&]() {
        Value s(0.0);
        for (const Value& x : v) s += scale.square(x);
        return s;
    };
    Value s = pass();
    // The lambda holds scale by reference, so the second pass squares at the newly chosen scale;
    // if choose declines, the first sum stands. A NaN never becomes largest, because std::max
    // keeps its first argument when the comparison is false.
    if (!scale.fits(s)) {
        double largest = 0;
        for (const Value& x : v) largest = std::max(largest, std::fabs(x.getDoubleValue()));
        if (scale.choose(largest)) s = pass();
    }
    return scale.root(s / Value(static_cast<double>(v.size())));
}

}  // namespace Tarvex_Impl
