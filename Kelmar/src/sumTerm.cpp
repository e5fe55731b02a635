/*
 * Maintains the sum of the active children. update applies just the recorded changes where it can
 * and sums afresh where it must, and then tells the parents if the value changed. recount rebuilds
 * the sum without informing anyone, and fromScratch wraps it with the saving of the old value and
 * an unconditional notification. Both update and recount clear the pending correction and the list
 * of changed children, because the new value already accounts for them.
 */
#include "sumTerm.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {
// The summation helpers take a function to apply to each summand; a plain sum passes the identity.
Value sameValue(const Value& v) { return v; }
}  // namespace

Sum::Sum(Env* e, std::vector<Term*> c) : Sum(e, std::move(c), AggregateConditions()) {}

Sum::Sum(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
         std::vector<int> caseIndex)
    : Sum(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Sum::Sum(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Sum(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Sum::Sum(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
         std::vector<double> low, std::vector<double> up)
    : Sum(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Sum::Sum(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
         double up)
    : Sum(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Sum::Sum(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Sum(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Sum::Sum(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<Sum>(e, std::move(c), cond) {
    if (!Utilities::TraceGate::silent()) std::cout << "Sum" << cond.signature();
    finishConstruction(cond);
}

Sum::~Sum() {}

void Sum::traceEntry() const {
    // Not written: only the precision that the last value printed would leave is kept.
    if (Utilities::TraceGate::silent()) {
        DataStructures::keepPrecisionOfPrinting(
            std::cout, active.card > 0 ? childAt(active.list[active.card - 1])->getValue() : value);
        return;
    }
    prefetchChildren();
    Utilities::TraceLine line(std::cout);
    line << "Sum: update is called! envHandle = " << envHandle << "\n"
         << static_cast<const void*>(this);
    line.endl();
    line << "oldVal -> " << oldValue << "  currentVal -> " << value << "\nactive summands\n";
    forEachActive([&](int i) { line << i << ":" << childAt(i)->getValue() << " "; });
    line.endl();
    line << "Sum: update is called! envHandle = " << envHandle << "\n";
    // Unlike the line before, this one lists every child, whether active or not.
    for (const Term* t : child) line << t->getValue().getDoubleValue() << ' ';
    line.endl();
}

// An undefined, NaN or infinite running value, correction or changed child is recomputed in
// full, so the flag or the NaN goes as soon as its cause does; so is a value whose rounding
// could show in its reading (RoundingBound::shows).
Value Sum::update(bool init) {
    // The trace comes before oldValue is overwritten, so it shows the old value of the previous
    // pass next to the current one.
    traceEntry();
    oldValue = value;
    // The checks run from left to right and stop at the first that demands a full pass, so an
    // unusable running value is not worked on further.
    bool full = init || manyChildrenChanged() || !runsThrough(value, correction.value());
    // applyChanges works on value in place. If it fails, value may be partly changed, which does
    // no harm because the full sum below overwrites it. The rounding is examined only after the
    // changes went through.
    if (!full)
        full = !applyChanges(value, sameValue, correction, rounding) ||
               roundingShows(rounding, Utilities::EPSILON, value);
    if (full) value = sumOverActive(sameValue, rounding);
    // Needed on both paths: a correction left standing would be counted a second time by the next
    // update.
    correction.clear();
    todo.clear();
    if (!init) notifyParentsIfChanged();
    Utilities::TraceLine line(std::cout);
    line << "newVal -> " << value;
    line.endl();
    return value;
}

bool Sum::recount() {
    // Floating-point addition depends on the order of the summands; this pass goes by index,
    // whereas update uses sumOverActive.
    value = sumOverActiveByIndex(sameValue, rounding);
    correction.clear();
    todo.clear();
    return true;
}

Value Sum::fromScratch() {
    std::cout << "SumTerm FromScratch\n";
    // Must precede recount, which replaces value and does not save the old one.
    oldValue = value;
    recount();
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
