#include "rmsv.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {
Value square(const Value& v) { return DataStructures::sqr(v); }
}  // namespace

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
    : EnvObject(e), AggregateTerm<RMSV>(e, std::move(c), cond), correction(long_64(0)),
      innerValue(long_64(0)) {
    std::cout << "RMSV" << cond.signature();
    finishConstruction(cond);
}

RMSV::~RMSV() {}

void RMSV::setValue() {
    if (active.card == 0)
        value = Value(long_64(0));
    else
        value = DataStructures::sqrt(innerValue / Value(static_cast<double>(active.card)));
}

// An undefined running sum, correction or changed child is recomputed in full, so the flag
// goes as soon as its cause does.
Value RMSV::update(bool init) {
    oldValue = value;
    std::cout << "RMSV: update is called!\n";
    bool full = init || manyChildrenChanged() || innerValue.isUndefined() ||
                correction.isUndefined();
    if (!full) {
        full = !applyChanges(innerValue, square);
        // A child switched on and changed in one pass has its old square pending in the
        // correction, so only the final sum is cut off at 0.
        if (!full) innerValue = DataStructures::maximum(innerValue + correction, 0);
    }
    if (full) innerValue = sumOverActive(square);
    setValue();
    correction = Value(long_64(0));
    todo.clear();
    if (!init) notifyParents();
    std::cout << "UPDATE VALUE IS " << value << std::endl;
    return value;
}

Value RMSV::fromScratch() {
    oldValue = value;
    innerValue = sumOverActiveByIndex(square);
    setValue();
    correction = Value(long_64(0));
    todo.clear();
    notifyParents();
    return value;
}

Value RMSV::aggregate(const std::vector<Value>& v) {
    Value s(0.0);
    for (const Value& x : v) s += DataStructures::sqr(x);
    return DataStructures::sqrt(s / Value(static_cast<double>(v.size())));
}

}  // namespace Tarvex_Impl
