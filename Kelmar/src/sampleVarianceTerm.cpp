/*
 * Gives the sample variance of the active children, and the same statistic for a plain list of
 * values. The constructors that take conditions funnel into one that builds the MomentSums base
 * and then finishes construction. After that, updateValue turns the accumulated deviations into
 * the term's value, while aggregate works from its argument alone.
 */
#include "sampleVarianceTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c)
    : SampleVariance(e, std::move(c), AggregateConditions()) {}

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                               std::vector<int> caseIndex)
    : SampleVariance(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                               int caseIndex)
    : SampleVariance(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                               std::vector<double> low, std::vector<double> up)
    : SampleVariance(e, std::move(c),
                     AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                               double low, double up)
    : SampleVariance(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, Partition* partition,
                               int partitionIndex)
    : SampleVariance(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

// Only the partition form announces itself.
SampleVariance::SampleVariance(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), MomentSums(e, std::move(c), cond) {
    if (cond.isPartition())
        std::cout << "SampleVariance(Tarvex_Impl::Env,int,vector<Tarvex_Impl::Term>,Partition*,int)\n";
    finishConstruction(cond);
}

SampleVariance::~SampleVariance() {}

// The divisor is one less than the number of active children: with 3 active, scatterOver gets 2.
// With 1 or 0 active it would be 0 or -1, so the value becomes an integer 0 instead.
void SampleVariance::updateValue() {
    const int k = numberActive();
    value = k < 2 ? Value(long_64(0)) : Value(deviations.scatterOver(k - 1), flag());
}

Value SampleVariance::aggregate(const std::vector<Value>& values) {
    // This must come before the subtraction: size() is unsigned, so for an empty list size() - 1
    // would wrap to a huge number, and for a single value the divisor would be 0.
    if (values.size() < 2) return Value(long_64(0));
    return meanOfDeviations(values, static_cast<double>(values.size() - 1));
}

}  // namespace Tarvex_Impl
