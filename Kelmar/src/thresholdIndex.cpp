/*
 * Computes which share of the active children compares as wanted with a threshold, where child 0
 * is the threshold and the rest are the values tested. It keeps an integer count of the hits and
 * another of the tainted values. Children switched on or off pass through foldIn and foldOut,
 * which only gather corrections; update then merges these with the recorded value changes. When
 * the threshold moves or many children change, the count is made anew.
 */
#include "thresholdIndex.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

// The public forms differ only in how they describe conditions: each packs them into an
// AggregateConditions and ends in the last constructor, the one place where the fields are set.
// There recompute starts as true, so the first update counts from zero.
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
      recompute(true), ge(g), innerValue(0), taintCorrection(0), tainted(0) {
    if (!cond.isInterval()) Utilities::TraceLine(std::cout) << "ThresholdIndex" << cond.signature();
    finishConstruction(cond);
}

ThresholdIndex::~ThresholdIndex() {}

// Only the sign of ge matters. Against a threshold of 5, a positive ge accepts 5 and 7, a negative
// one 5 and 3, and zero accepts 5 but neither 3 nor 7. NaN on either side never counts as a hit.
bool ThresholdIndex::satisfies(const Value& x, const Value& t, int ge) {
    if (DataStructures::isNaN(x) || DataStructures::isNaN(t)) return false;
    if (ge > 0) return x >= t;
    if (ge < 0) return x <= t;
    return x == t;
}

void ThresholdIndex::childWasUpdated(int ind) {
    // A moved threshold can flip the comparison of children that did not change themselves, so the
    // records of changes no longer suffice.
    if (ind == 0) recompute = true;
    AggregateTerm<ThresholdIndex>::childWasUpdated(ind);
}

void ThresholdIndex::foldIn(int i, const Value& v) {
    if (i == 0) {
        recompute = true;
        return;
    }
    // Gathered apart from innerValue, which must keep matching the last computed value until
    // update adds the correction.
    if (satisfies(v, threshold(), ge)) ++correction;
    if (v.taints()) ++taintCorrection;
}

// Must mirror foldIn exactly, so that a child folded in and out again with the same value and
// threshold leaves both corrections at zero.
void ThresholdIndex::foldOut(int i, const Value& v) {
    if (i == 0) {
        recompute = true;
        return;
    }
    if (satisfies(v, threshold(), ge)) --correction;
    if (v.taints()) --taintCorrection;
}

// The threshold is not one of the values tested, so it is left out of the divisor: with children 0
// to 3 active and 2 hits, the share is 2 / 3. With no value left the result is 0, which also
// avoids dividing by zero.
void ThresholdIndex::setShare() {
    const long_64 m = active.card - (active.isIn(0) ? 1 : 0);
    if (m == 0) {
        value = Value(long_64(0));
        return;
    }
    value = Value(static_cast<double>(innerValue)) / Value(static_cast<double>(m));
    // One tainted value is enough to make the share undefined, which is why their number is
    // tracked: the share becomes defined again only when the last one is gone.
    if (tainted > 0 || threshold().taints()) value.setUndefined();
}

// Counts from zero but leaves the corrections, the flag and the list of changes alone; update and
// fromScratch clear them afterwards.
Value ThresholdIndex::initialUpdate() {
    innerValue = 0;
    tainted = 0;
    if (active.card == 0) {
        value = Value(long_64(0));
        return value;
    }
    const Value t = threshold();
    forEachActive([&](int i) {
        if (i == 0) return;
        const Value& x = childAt(i)->getValue();
        if (satisfies(x, t, ge)) ++innerValue;
        if (x.taints()) ++tainted;
    });
    setShare();
    return value;
}

Value ThresholdIndex::update(bool init) {
    oldValue = value;
    std::cout << "ThresholdIndex: update is called!\n";
    // A full count already reflects the children as they are now, so this branch ignores the
    // gathered corrections; adding them too would count switched children twice.
    if (init || recompute || manyChildrenChanged()) {
        initialUpdate();
    } else {
        // Every recorded change counts, also of a child switched off since: its transition
        // here and its new indicator in the correction together take out the old one.
        const Value t = threshold();
        innerValue += correction;
        tainted += taintCorrection;
        forEachChange([&](int i) {
            if (i == 0) return;
            const Value& now = childAt(i)->getValue();
            const Value& before = childAt(i)->heldBefore();
            // Only a crossing of the threshold matters. With threshold 5 and a positive ge, a
            // child going from 4 to 6 adds 1, from 6 to 8 adds 0, and from 6 to 3 takes 1 away.
            innerValue += static_cast<long_64>(satisfies(now, t, ge)) - static_cast<long_64>(satisfies(before, t, ge));
            tainted += static_cast<long_64>(now.taints()) - static_cast<long_64>(before.taints());
        });
        setShare();
    }
    // Cleared after either branch, or the next update would apply the same corrections and changes
    // again.
    correction = 0;
    taintCorrection = 0;
    recompute = false;
    todo.clear();
    // During initialisation the parents are not told.
    if (!init) notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
    return value;
}

// Acts like an update forced to recount, except that it does notify the parents.
Value ThresholdIndex::fromScratch() {
    oldValue = value;
    initialUpdate();
    correction = 0;
    taintCorrection = 0;
    recompute = false;
    todo.clear();
    notifyParents();
    return value;
}

// Makes the same test on a plain list. The threshold is passed separately, so the divisor is the
// full size of the list, which must not be empty.
Value ThresholdIndex::aggregate(Value t, const std::vector<Value>& values, int ge) {
    Value count(long_64(0), t.getType());
    for (const Value& x : values)
        count += Value(long_64(satisfies(x, t, ge) ? 1 : 0), x.getType());
    return count / Value(long_64(values.size()));
}

}  // namespace Tarvex_Impl
