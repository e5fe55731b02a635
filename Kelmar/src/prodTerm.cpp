#include "prodTerm.h"

#include <cmath>
#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// Below the tolerance a value decides how the product is updated (in full, not by ratios), never
// what it is: only an exact zero makes the product the integer 0.
bool isZero(const Value& v) { return std::fabs(v.getDoubleValue()) < Utilities::EPSILON; }
bool isExactZero(const Value& v) { return v.getDoubleValue() == 0; }

// Value division substitutes an undefined quotient below this magnitude of the divisor.
bool tooSmallToDivide(const Value& v) {
    return std::fabs(v.getDoubleValue()) < Value::DoublePrecision;
}

}  // namespace

Prod::Prod(Env* e, std::vector<Term*> c)
    : Prod(e, std::move(c), AggregateConditions(), AggregateConditions::PLAIN_SIGNATURE) {}

Prod::Prod(Env* e, std::vector<Term*> c, Operands)
    : Prod(e, std::move(c), AggregateConditions(), AggregateConditions::PLAIN_SIGNATURE, true) {}

Prod::Prod(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
           std::vector<int> caseIndex)
    : Prod(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex)),
           AggregateConditions::SWITCH_SIGNATURE) {}

Prod::Prod(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Prod(e, std::move(c), AggregateConditions(std::move(f), caseIndex),
           AggregateConditions::SWITCH_ONE_CASE_SIGNATURE) {}

// The interval forms write no construction line.
Prod::Prod(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
           std::vector<double> low, std::vector<double> up)
    : Prod(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up)),
           nullptr) {}

Prod::Prod(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
           double up)
    : Prod(e, std::move(c), AggregateConditions(std::move(f), low, up), nullptr) {}

Prod::Prod(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Prod(e, std::move(c), AggregateConditions(partition, partitionIndex),
           AggregateConditions::PARTITION_SIGNATURE) {}

Prod::Prod(Env* e, std::vector<Term*> c, const AggregateConditions& cond, const char* trace,
           bool keepEveryFlag)
    : EnvObject(e), AggregateTerm<Prod>(e, std::move(c), cond), correction(long_64(1)),
      recompute(false), keepsEveryFlag(keepEveryFlag) {
    if (trace != nullptr) Utilities::TraceLine(std::cout) << "Prod" << trace;
    finishConstruction(cond);
}

Prod::~Prod() {}

void Prod::foldIn(int, const Value& v) {
    if (isExactZero(v))
        correction = Value(long_64(0));
    else
        correction *= v;
}

void Prod::foldOut(int, const Value& v) {
    if (tooSmallToDivide(v))
        recompute = true;
    else
        correction /= v;
}

template <class Visit>
Value Prod::product(Visit visit) const {
    Value p(long_64(1));
    bool zero = false, anyUndefined = false;
    visit([&](int i) {
        if (zero && !keepsEveryFlag) return;
        const Value v = childAt(i)->getValue();
        anyUndefined = anyUndefined || v.isUndefined();
        if (zero) return;
        if (isExactZero(v)) {
            zero = true;
            p = Value(long_64(0));
        } else {
            p *= v;
        }
    });
    if (zero && keepsEveryFlag && anyUndefined) p.setUndefined();
    return p;
}

bool Prod::applyRatios() {
    for (int i : todo) {
        const Term* t = childAt(i);
        const Value nv = t->getValue();
        if (isExactZero(nv)) {
            // The flags of the other factors are read in full.
            if (keepsEveryFlag) return false;
            // A zero child that was switched off since would have set recompute.
            value = Value(long_64(0));
            return true;
        }
        const Value ov = t->heldBefore();
        if (isZero(nv) || !runsThrough(ov, nv) || tooSmallToDivide(ov)) return false;
        value *= nv / ov;
    }
    value *= correction;
    return true;
}

Value Prod::update(bool init) {
    oldValue = value;
    if (init && !Utilities::TraceGate::silent()) std::cout << "Prod: initial update is called!\n";
    // A product of integers beyond the long range is recomputed, so that it comes back exact;
    // ratios round, so a scenario of an exact evaluation is multiplied out in full.
    bool full = init || recompute || isZero(value) || manyChildrenChanged() || recountsScenarios() ||
                !runsThrough(value, correction) ||
                DataStructures::outsideLongRange(value) ||
                DataStructures::outsideLongRange(correction);
    // A refused ratio leaves the value half updated; the full pass replaces it.
    if (!full) full = !applyRatios();
    if (full) value = product([&](auto f) { forEachActive(f); });
    correction = Value(long_64(1));
    recompute = false;
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

bool Prod::recount() {
    value = product([&](auto f) { forEachActiveByIndex(f); });
    correction = Value(long_64(1));
    recompute = false;
    todo.clear();
    return true;
}

Value Prod::fromScratch() {
    oldValue = value;
    recount();
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
