#include "momentSums.h"

#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

Value same(const Value& v) { return v; }
Value square(const Value& v) { return DataStructures::sqr(v); }

}  // namespace

MomentSums::MomentSums(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<MomentSums>(e, std::move(c), cond), innerValue(long_64(0)),
      innerValue2(long_64(0)), correction(long_64(0)), correction2(long_64(0)) {}

MomentSums::~MomentSums() {}

// Both corrections move together: folding in 3 adds 3 and 9, and folding it out takes the same
// amounts off.
void MomentSums::foldIn(int, const Value& v) {
    correction += v;
    correction2 += square(v);
}

void MomentSums::foldOut(int, const Value& v) {
    correction -= v;
    correction2 -= square(v);
}

// The result is not divided by the count: 1, 2 and 3 have mean 2 and give 1 + 0 + 1 = 2.
Value MomentSums::squaredDeviations(const std::vector<Value>& values) {
    Value sum(long_64(0));
    for (const Value& v : values) sum += v;
    const Value mean = sum / static_cast<double>(values.size());
    Value ret(long_64(0));
    for (const Value& v : values) ret += (v - mean) * (v - mean);
    return ret;
}

// An undefined sum, correction or changed child is recomputed in full, so that the flag goes
// as soon as its cause does.
void MomentSums::updateSums(bool init, bool announce) {
    bool full = init || manyChildrenChanged() || innerValue.isUndefined() ||
                innerValue2.isUndefined() || correction.isUndefined() ||
                correction2.isUndefined();
    // If either step refuses, both sums are recomputed below, which replaces whatever the first
    // step had already applied.
    if (!full) full = !applyChanges(innerValue, same) || !applyChanges(innerValue2, square);
    if (!full) {
        if (announce && correction + correction2 > Utilities::EPSILON)
            std::cout << "applying corrections" << std::endl;
        innerValue += correction;
        innerValue2 += correction2;
        return;
    }
    // No correction is added here, because the sum is taken anew over the active terms.
    innerValue = sumOverActive(same);
    innerValue2 = sumOverActive(square);
}

void MomentSums::recomputeSumsByIndex() {
    innerValue = sumOverActiveByIndex(same);
    innerValue2 = sumOverActiveByIndex(square);
}

void MomentSums::clearPending() {
    correction = Value(long_64(0));
    correction2 = Value(long_64(0));
    todo.clear();
}

}  // namespace Tarvex_Impl
