/*
 * Maintains the mean of the active child terms by dividing a running sum, innerValue, by the
 * number of active terms. The constructors all end in the last one, whichever kind of condition
 * they are given. setValue derives the value from the running state, while aggregate computes a
 * mean directly from a list of values.
 */
#include "meanTerm.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

Mean::Mean(Env* e, std::vector<Term*> c) : Mean(e, std::move(c), AggregateConditions()) {}

Mean::Mean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
           std::vector<int> caseIndex)
    : Mean(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Mean::Mean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Mean(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Mean::Mean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
           std::vector<double> low, std::vector<double> up)
    : Mean(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Mean::Mean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
           double up)
    : Mean(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Mean::Mean(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Mean(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Mean::Mean(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), RunningSumAggregate(e, std::move(c), cond), innerValue(long_64(0)) {
    Utilities::TraceLine(std::cout) << NAME << cond.signature();
    finishConstruction(cond);
}

Mean::~Mean() {}

// No active term gives 0 and avoids the division by zero. Otherwise a sum of 10 over 4 active
// terms gives 10 * 0.25 = 2.5.
void Mean::setValue() {
    if (active.card == 0)
        value = Value(long_64(0));
    else
        value = innerValue * (1.0 / static_cast<double>(active.card));
}

// Agrees with setValue on the empty case, which also yields 0. For 1, 2, 3 and 4 the sum is 10 and
// the result 2.5.
Value Mean::aggregate(const std::vector<Value>& v) {
    if (v.empty()) return Value(long_64(0));
    Value s(long_64(0));
    for (const Value& x : v) s += x;
    return s / Value(static_cast<double>(v.size()));
}

}  // namespace Tarvex_Impl
