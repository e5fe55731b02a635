#include "norm1.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

Value magnitude(const Value& v) { return DataStructures::abs(v); }

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceConstruction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    std::cout << "Norm1" << cond.signature();
}

}  // namespace

Norm1::Norm1(Env* e, std::vector<Term*> c)
    : Norm1(e, std::move(c), AggregateConditions()) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
             std::vector<int> caseIndex)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
             std::vector<double> low, std::vector<double> up)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
             double up)
    : Norm1(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Norm1(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Norm1::Norm1(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<Norm1>(e, std::move(c), cond), correction(long_64(0)) {
    traceConstruction(cond);
    finishConstruction(cond);
}

Norm1::~Norm1() {}

void Norm1::foldIn(int, const Value& v) { correction += magnitude(v); }
void Norm1::foldOut(int, const Value& v) { correction -= magnitude(v); }

// An undefined running sum, correction or changed child is recomputed in full, so the flag
// goes as soon as its cause does; so is a sum that rounding drove clearly below 0.
Value Norm1::update(bool init) {
    oldValue = value;
    std::cout << "Norm1: update is called!\n";
    bool full = init || manyChildrenChanged() || value.isUndefined() ||
                correction.isUndefined();
    if (!full) {
        full = !applyChanges(value, magnitude);
        if (!full) {
            value += correction;
            full = value < long_64(0);
            if (!full) value = DataStructures::maximum(value, long_64(0));
        }
    }
    if (full) value = sumOverActive(magnitude);
    correction = Value(long_64(0));
    todo.clear();
    if (!init) notifyParents();
    std::cout << "UPDATE VALUE IS " << value << std::endl;
    return value;
}

Value Norm1::fromScratch() {
    oldValue = value;
    value = sumOverActiveByIndex(magnitude);
    correction = Value(long_64(0));
    todo.clear();
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
