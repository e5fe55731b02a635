#include "geoMean.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// Divisors this small give no trustworthy quotient; the product is recomputed instead.
bool tooSmallToDivide(const Value& v) { return std::fabs(v.getDoubleValue()) < 1e-7; }

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceConstruction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    Utilities::TraceLine(std::cout) << "GeoMean" << cond.signature();
}

}  // namespace

GeoMean::GeoMean(Env* e, std::vector<Term*> c)
    : GeoMean(e, std::move(c), AggregateConditions()) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : GeoMean(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<GeoMean>(e, std::move(c), cond), innerValue(long_64(0)),
      correction(long_64(1)), recompute(false) {
    traceConstruction(cond);
    finishConstruction(cond);
}

GeoMean::~GeoMean() {}

// A zero enters as the exact integer 0, so that the product becomes exactly 0.
void GeoMean::foldIn(int, const Value& v) { correction *= (v == 0) ? Value(long_64(0)) : v; }

void GeoMean::foldOut(int, const Value& v) {
    if (tooSmallToDivide(v)) {
        recompute = true;
        return;
    }
    correction /= v;
}

void GeoMean::determineValue() {
    const int k = numberActive();
    if (k == 0) {
        value = Value(1.0);
        return;
    }
    if (innerValue > 0) {
        value = DataStructures::exp(DataStructures::log(innerValue) / static_cast<double>(k));
        return;
    }
    value = Value(long_64(0));
}

bool GeoMean::applyRatios() {
    for (int i : todo) {
        const Term* t = childAt(i);
        const Value nv = t->getValue();
        const Value ov = t->getOldValue();
        if (nv.isUndefined() || ov.isUndefined()) return false;
        if (nv == 0) {
            // The product is 0 whatever else changed; the next update recomputes it.
            innerValue = Value(long_64(0));
            return true;
        }
        if (tooSmallToDivide(ov)) return false;
        innerValue *= nv / ov;
    }
    innerValue *= correction;
    return true;
}

void GeoMean::recomputeProduct(bool byIndex) {
    Value product(long_64(1));
    bool zero = false;
    auto factor = [&](int i) {
        if (zero) return;
        const Value v = childAt(i)->getValue();
        if (v == 0) {
            zero = true;
            return;
        }
        product *= v;
    };
    if (byIndex)
        forEachActiveByIndex(factor);
    else
        forEachActive(factor);
    innerValue = zero ? Value(long_64(0)) : product;
}

// A product that is 0 or undefined, a pending undivisible switch and an undefined
// correction are recomputed in full, so that neither a zero nor a flag outlives its cause.
Value GeoMean::update(bool init) {
    oldValue = value;
    bool full = init || innerValue == 0 || manyChildrenChanged() || recompute ||
                innerValue.isUndefined() || correction.isUndefined();
    if (!full) full = !applyRatios();
    if (full) recomputeProduct(false);
    correction = Value(long_64(1));
    recompute = false;
    determineValue();
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

Value GeoMean::fromScratch() {
    oldValue = value;
    recomputeProduct(true);
    correction = Value(long_64(1));
    recompute = false;
    determineValue();
    todo.clear();
    notifyParents();
    return value;
}

Value GeoMean::aggregate(const std::vector<Value>& values) {
    Value sum(0.0);
    for (const Value& v : values) sum += DataStructures::log(v);
    sum = sum / static_cast<double>(values.size());
    return DataStructures::exp(sum);
}

}  // namespace Tarvex_Impl
