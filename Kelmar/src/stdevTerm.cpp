#include "stdevTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c)
    : StandardDeviation(e, std::move(c), AggregateConditions()) {}

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c,
                                     std::vector<SwitchConditional*> f, std::vector<int> caseIndex)
    : StandardDeviation(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c,
                                     std::vector<SwitchConditional*> f, int caseIndex)
    : StandardDeviation(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c,
                                     std::vector<IntervalConditional*> f, std::vector<double> low,
                                     std::vector<double> up)
    : StandardDeviation(e, std::move(c),
                        AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c,
                                     std::vector<IntervalConditional*> f, double low, double up)
    : StandardDeviation(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c, Partition* partition,
                                     int partitionIndex)
    : StandardDeviation(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// Only the partition form announces itself.
StandardDeviation::StandardDeviation(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), MomentSums(e, std::move(c), cond) {
    if (cond.isPartition())
        Utilities::TraceLine(std::cout) << "StandardDeviation" << cond.signature();
    finishConstruction(cond);
}

StandardDeviation::~StandardDeviation() {}

// The variance is never negative, so the root is always defined; a NaN (an operand NaN or
// infinite) stays NaN, as the variance reads. The root is taken at the scale of the
// deviations, so it is right where the variance itself is beyond every double.
void StandardDeviation::updateValue() {
    const int k = numberActive();
    value = k < 1 ? Value(long_64(0)) : Value(deviations.root(k), flag());
}

Value StandardDeviation::aggregate(const std::vector<Value>& values) {
    if (values.size() < 2) return Value(long_64(0));
    return rootOfDeviations(values, static_cast<double>(values.size()));
}

}  // namespace Tarvex_Impl
