#include "aveAbsValue.h"

#include <cmath>
#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {
Value absolute(const Value& v) { return DataStructures::abs(v); }
}  // namespace

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c)
    : AveAbsValue(e, std::move(c), AggregateConditions()) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                         std::vector<int> caseIndex)
    : AveAbsValue(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                         int caseIndex)
    : AveAbsValue(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                         std::vector<double> low, std::vector<double> up)
    : AveAbsValue(e, std::move(c),
                  AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                         double low, double up)
    : AveAbsValue(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : AveAbsValue(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

AveAbsValue::AveAbsValue(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<AveAbsValue>(e, std::move(c), cond), sum(long_64(0)) {
    Utilities::TraceLine(std::cout) << "AveAbsValue" << cond.signature();
    finishConstruction(cond);
}

AveAbsValue::~AveAbsValue() {}

// An undefined, NaN or infinite running sum, correction or changed child is recomputed in
// full, so the flag or the NaN goes as soon as its cause does; so is a sum whose rounding
// could show in the average (RoundingBound::shows).
Value AveAbsValue::update(bool init) {
    oldValue = value;
    std::cout << "AveAbsValue: update is called!\n";
    bool full = init || manyChildrenChanged() || !runsThrough(sum, correction.value());
    if (!full)
        full = !applyChanges(sum, absolute, correction, rounding) ||
               roundingShows(rounding, Utilities::EPSILON * active.card, sum);
    if (full) sum = sumOverActive(absolute, rounding);
    setValue();
    correction.clear();
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

// Rounding can leave the running sum a little below 0, and integers that wrap around far
// below it: the average is cut off there, whichever way the sum was reached. A NaN (an
// operand NaN, or infinite ones that came and went) is no number to cut off: it stays.
void AveAbsValue::setValue() {
    if (active.card == 0)
        value = Value(long_64(0));
    else if (std::isnan(sum.getDoubleValue()))
        value = sum;
    else
        value = DataStructures::maximum(sum, 0) / Value(static_cast<double>(active.card));
}

bool AveAbsValue::recount() {
    sum = sumOverActiveByIndex(absolute, rounding);
    setValue();
    correction.clear();
    todo.clear();
    return true;
}

Value AveAbsValue::fromScratch() {
    oldValue = value;
    recount();
    notifyParents();
    return value;
}

Value AveAbsValue::aggregate(const std::vector<Value>& v) {
    Value s(0.0);
    for (const Value& x : v) s += DataStructures::abs(x);
    return s / Value(static_cast<double>(v.size()));
}

}  // namespace Tarvex_Impl
