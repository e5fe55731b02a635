#include "varianceTerm.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// The switch and partition forms announce themselves.
void traceConstruction(const AggregateConditions& cond) {
    if (cond.isSwitch() || cond.isPartition())
        Utilities::TraceLine(std::cout) << "Variance" << cond.signature();
}

}  // namespace

Variance::Variance(Env* e, std::vector<Term*> c)
    : Variance(e, std::move(c), AggregateConditions()) {}

Variance::Variance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                   std::vector<int> caseIndex)
    : Variance(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

Variance::Variance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : Variance(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

Variance::Variance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                   std::vector<double> low, std::vector<double> up)
    : Variance(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

Variance::Variance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                   double up)
    : Variance(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

Variance::Variance(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : Variance(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

Variance::Variance(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), MomentSums(e, std::move(c), cond) {
    traceConstruction(cond);
    finishConstruction(cond);
}

Variance::~Variance() {}

Value Variance::computeVariance() const {
    const int k = numberActive();
    if (k < 1) return Value(long_64(0));
    return Value(deviations.scatter() / k, flag());
}

// Rounding alone makes the check fail after many incremental updates of large values; it
// only reports.
bool Variance::check() const {
    Value iv(long_64(0));
    Value iv2(long_64(0));
    forEachActive([&](int i) {
        const Value v = childAt(i)->getValue();
        iv += v;
        iv2 += DataStructures::sqr(v);
    });
    if (iv != innerValue) {
        std::cout << iv << " <> " << innerValue << ": innerValue is off\n";
        return false;
    }
    if (iv2 != innerValue2) {
        std::cout << iv2 << " <> " << innerValue2 << ": innerValue2 is off\n";
        return false;
    }
    const Value cv = computeVariance();
    if (cv != value) {
        std::cout << cv << " <> " << value << ": value is off\n";
        return false;
    }
    if (value < long_64(0)) {
        std::cout << value << ": variance is negative\n";
        return false;
    }
    return true;
}

void Variance::updateValue() {
    value = computeVariance();
    check();
}

Value Variance::update(bool init) {
    {
        Utilities::TraceLine line(std::cout);
        line << (init ? "Variance: initial update is called -> " : "Variance: update is called -> ")
             << static_cast<const void*>(this);
        line.endl();
    }
    auto traceSums = [this]() {
        Utilities::TraceLine line(std::cout);
        line << "iv  -> " << innerValue << "  iv2  -> " << innerValue2;
        line.endl();
        line << "cor -> " << correction.value() << "  cor2 -> " << correction2.value();
        line.endl();
    };
    traceSums();
    refresh(init, true);
    {
        Utilities::TraceLine line(std::cout);
        line << "VAR UPDATE VALUE IS " << value;
        line.endl();
    }
    traceSums();
    return value;
}

Value Variance::aggregate(const std::vector<Value>& values) {
    if (values.size() < 2) return Value(long_64(0));
    return squaredDeviations(values) / static_cast<double>(values.size());
}

}  // namespace Tarvex_Impl
