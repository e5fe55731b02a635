#include "norm2.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

Value square(const Value& v) { return DataStructures::sqr(v); }

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceConstruction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    std::cout << "Norm2" << cond.signature();
}

}  // namespace

Norm2::Norm2(Env* e, std::vector<Term*> c)
    : Norm2(e, std::move(c), AggregateConditions()) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
             std::vector<int> caseIndex)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
             std::vector<double> low, std::vector<double> up)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
             double up)
    : Norm2(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Norm2(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Norm2::Norm2(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<Norm2>(e, std::move(c), cond), correction(long_64(0)),
      innerValue(long_64(0)) {
    traceConstruction(cond);
    finishConstruction(cond);
}

Norm2::~Norm2() {}

void Norm2::foldIn(int, const Value& v) { correction += square(v); }
void Norm2::foldOut(int, const Value& v) { correction -= square(v); }

// An undefined running sum, correction or changed child is recomputed in full, so the flag
// goes as soon as its cause does; so is a sum that rounding drove clearly below 0.
Value Norm2::update(bool init) {
    oldValue = value;
    std::cout << "Norm2: update is called!\n";
    bool full = init || manyChildrenChanged() || innerValue.isUndefined() ||
                correction.isUndefined();
    if (!full) {
        full = !applyChanges(innerValue, square);
        if (!full) {
            innerValue += correction;
            full = innerValue < long_64(0);
            if (!full) innerValue = DataStructures::maximum(innerValue, long_64(0));
        }
    }
    if (full) innerValue = sumOverActive(square);
    value = DataStructures::sqrt(innerValue);
    correction = Value(long_64(0));
    todo.clear();
    if (!init) notifyParents();
    std::cout << "UPDATE VALUE IS " << value << std::endl;
    return value;
}

Value Norm2::fromScratch() {
    oldValue = value;
    innerValue = sumOverActiveByIndex(square);
    value = DataStructures::sqrt(innerValue);
    correction = Value(long_64(0));
    todo.clear();
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
