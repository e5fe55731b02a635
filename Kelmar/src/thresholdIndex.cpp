#include "thresholdIndex.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g)
    : ThresholdIndex(e, std::move(c), g, AggregateConditions()) {}

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g,
                               std::vector<SwitchConditional*> f, std::vector<int> caseIndex)
    : ThresholdIndex(e, std::move(c), g,
                     AggregateConditions(std::move(f), std::move(caseIndex))) {}

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g,
                               std::vector<SwitchConditional*> f, int caseIndex)
    : ThresholdIndex(e, std::move(c), g, AggregateConditions(std::move(f), caseIndex)) {}

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g,
                               std::vector<IntervalConditional*> f, std::vector<double> low,
                               std::vector<double> up)
    : ThresholdIndex(e, std::move(c), g,
                     AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g,
                               std::vector<IntervalConditional*> f, double low, double up)
    : ThresholdIndex(e, std::move(c), g, AggregateConditions(std::move(f), low, up)) {}

ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g, Partition* partition,
                               int partitionIndex)
    : ThresholdIndex(e, std::move(c), g, AggregateConditions(partition, partitionIndex)) {}

// Child 0, the threshold, leads: it is active and linked in every form.
ThresholdIndex::ThresholdIndex(Env* e, std::vector<Term*> c, int g,
                               const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<ThresholdIndex>(e, std::move(c), cond, 1), correction(0),
      recompute(true), ge(g), innerValue(0) {
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << "ThresholdIndex" << cond.signature();
    finishConstruction(cond);
}

ThresholdIndex::~ThresholdIndex() {}

bool ThresholdIndex::satisfies(const Value& x, const Value& t, int ge) {
    if (ge > 0) return x >= t;
    if (ge < 0) return x <= t;
    return x == t;
}

void ThresholdIndex::childWasUpdated(int ind) {
    if (ind == 0) recompute = true;
    AggregateTerm<ThresholdIndex>::childWasUpdated(ind);
}

void ThresholdIndex::foldIn(int i, const Value& v) {
    if (i == 0)
        recompute = true;
    else if (satisfies(v, threshold(), ge))
        ++correction;
}

void ThresholdIndex::foldOut(int i, const Value& v) {
    if (i == 0)
        recompute = true;
    else if (satisfies(v, threshold(), ge))
        --correction;
}

void ThresholdIndex::setShare() {
    const long_64 m = active.card - (active.isIn(0) ? 1 : 0);
    if (m == 0) {
        value = Value(long_64(0));
        return;
    }
    value = Value(static_cast<double>(innerValue)) / Value(static_cast<double>(m));
}

Value ThresholdIndex::initialUpdate() {
    innerValue = 0;
    if (active.card == 0) {
        value = Value(long_64(0));
        return value;
    }
    const Value t = threshold();
    forEachActive([&](int i) {
        if (i != 0 && satisfies(childAt(i)->getValue(), t, ge)) ++innerValue;
    });
    setShare();
    return value;
}

Value ThresholdIndex::update(bool init) {
    oldValue = value;
    std::cout << "ThresholdIndex: update is called!\n";
    if (init || recompute || manyChildrenChanged()) {
        initialUpdate();
    } else {
        // Every recorded change counts, also of a child switched off since: its transition
        // here and its new indicator in the correction together take out the old one.
        const Value t = threshold();
        innerValue += correction;
        forEachChange([&](int i) {
            if (i == 0) return;
            const bool now = satisfies(childAt(i)->getValue(), t, ge);
            const bool before = satisfies(childAt(i)->heldBefore(), t, ge);
            innerValue += static_cast<long_64>(now) - static_cast<long_64>(before);
        });
        setShare();
    }
    correction = 0;
    recompute = false;
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
    return value;
}

Value ThresholdIndex::fromScratch() {
    oldValue = value;
    initialUpdate();
    correction = 0;
    recompute = false;
    todo.clear();
    notifyParents();
    return value;
}

Value ThresholdIndex::aggregate(Value t, const std::vector<Value>& values, int ge) {
    Value count(long_64(0));
    for (const Value& x : values)
        if (satisfies(x, t, ge)) count += Value(long_64(1));
    return count / Value(long_64(values.size()));
}

}  // namespace Tarvex_Impl
