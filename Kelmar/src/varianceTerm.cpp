#include "varianceTerm.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// The switch and partition forms announce themselves.
void traceVarianceConstruction(const AggregateConditions& cond) {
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
    traceVarianceConstruction(cond);
    finishConstruction(cond);
}

Variance::~Variance() {}

Value Variance::computeVariance() const {
    const int k = numberActive();
    if (k < 1) return Value(long_64(0));
    return Value(deviations.scatterOver(k), flag());
}

// Whether a running sum agrees with a full pass over its members, whose magnitudes add up to
// `size`: exactly where both are integers, else within the rounding the running sum took in and
// what a full pass rounds, twice over. NaN agrees with NaN.
bool Variance::agrees(const Value& fresh, const Value& running, const RoundingBound& rounding, double size) const {
    if (!DataStructures::isDouble(fresh) && !DataStructures::isDouble(running)) return fresh == running;
    const double a = fresh.getDoubleValue();
    const double b = running.getDoubleValue();
    if (std::isnan(a) || std::isnan(b) || a == b) return std::isnan(a) == std::isnan(b);
    const double passes = static_cast<double>(numberActive()) * RoundingBound::UNIT *
                          (size + rounding.magnitude());
    return std::fabs(a - b) <= 2 * (rounding.rounding() + passes);
}

// Whether a full pass could find a running sum off: within a finite rounding bound the sum and
// the pass differ by less than agrees() allows (the bound holds what the sum took in, and the
// pass rounds by less than its own share), so only a bound that is no number calls for the pass.
bool Variance::passCouldDisagree(const RoundingBound& rounding) {
    return !(std::isfinite(rounding.rounding()) && std::isfinite(rounding.magnitude()));
}

// Reports what a full pass finds off beyond rounding. Its only effect is trace text: where that
// goes nowhere it costs nothing, and the pass over the members runs only where the bounds of the
// running sums leave room for a line.
bool Variance::check() const {
    if (Utilities::TraceGate::silent()) return true;
    if (passCouldDisagree(rounding1) || passCouldDisagree(rounding2)) {
        if (!sumsAgree()) return false;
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

bool Variance::sumsAgree() const {
    Value iv(long_64(0));
    Value iv2(long_64(0));
    double size = 0, size2 = 0;
    forEachActive([&](int i) {
        const Value v = childAt(i)->getValue();
        const Value sq = squared(v);
        iv += v;
        iv2 += sq;
        size += std::fabs(v.getDoubleValue());
        size2 += std::fabs(sq.getDoubleValue());
    });
    if (!agrees(iv, innerValue, rounding1, size)) {
        std::cout << iv << " <> " << innerValue << ": innerValue is off\n";
        return false;
    }
    if (!agrees(iv2, innerValue2, rounding2, size2)) {
        std::cout << unscaled(iv2) << " <> " << unscaled(innerValue2) << ": innerValue2 is off\n";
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
        line << "iv  -> " << innerValue << "  iv2  -> " << unscaled(innerValue2);
        line.endl();
        line << "cor -> " << correction.value() << "  cor2 -> " << unscaled(correction2.value());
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
    return meanOfDeviations(values, static_cast<double>(values.size()));
}

}  // namespace Tarvex_Impl
