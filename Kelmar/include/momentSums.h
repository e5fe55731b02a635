#ifndef KELMAR_MOMENTSUMS_H
#define KELMAR_MOMENTSUMS_H

#include <iostream>
#include <vector>

#include "aggregateFramework.h"
#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// The running sum and sum of squares of the active children, shared by the variance,
// sample variance and standard deviation terms, which differ only in how they turn the two
// sums into their value.
//
// Derived supplies `void updateValue()`, the value from the sums.
template <class Derived>
class MomentSums : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    void foldIn(int, const Value& v) {
        correction += v;
        correction2 += square(v);
    }
    void foldOut(int, const Value& v) {
        correction -= v;
        correction2 -= square(v);
    }

    // Writes only the new value; a term that writes more brings its own update around
    // refresh().
    Value update(bool init) override {
        refresh(init, false);
        Utilities::TraceLine line(std::cout);
        line << "UPDATE VALUE IS " << this->value;
        line.endl();
        return this->value;
    }

    Value fromScratch() override {
        this->oldValue = this->value;
        recount();
        this->notifyParents();
        return this->value;
    }

    // Σ (v - mean)² over plain values (at least one), in two passes from integer zeros; the
    // static aggregates divide it.
    static Value squaredDeviations(const std::vector<Value>& values) {
        Value sum(long_64(0));
        for (const Value& v : values) sum += v;
        const Value mean = sum / static_cast<double>(values.size());
        Value ret(long_64(0));
        for (const Value& v : values) ret += (v - mean) * (v - mean);
        return ret;
    }

    // S1 and S2 of the active children.
    Value innerValue;
    Value innerValue2;
    // Changes of S1 and S2 by children switched since the last update.
    Value correction;
    Value correction2;

protected:
    MomentSums(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
        : EnvObject(e), AggregateTerm<Derived>(e, std::move(c), cond), innerValue(long_64(0)),
          innerValue2(long_64(0)), correction(long_64(0)), correction2(long_64(0)) {}

    bool recount() override {
        innerValue = this->sumOverActiveByIndex(same);
        innerValue2 = this->sumOverActiveByIndex(square);
        self().updateValue();
        clearPending();
        return true;
    }

    // Brings the sums and the value up to date and, unless init, tells the parents. With
    // announce set, an incremental pass tells when it applies corrections.
    void refresh(bool init, bool announce) {
        this->oldValue = this->value;
        updateSums(init, announce);
        self().updateValue();
        clearPending();
        if (!init) this->notifyParents();
    }

private:
    static Value same(const Value& v) { return v; }
    static Value square(const Value& v) { return DataStructures::sqr(v); }

    Derived& self() { return static_cast<Derived&>(*this); }

    // An undefined sum, correction or changed child is recomputed in full, so that the flag
    // goes as soon as its cause does; so are the sums when more than a third of the children
    // changed.
    void updateSums(bool init, bool announce) {
        bool full = init || this->manyChildrenChanged() || !this->runsThrough(innerValue, innerValue2) ||
                    !this->runsThrough(correction, correction2);
        if (!full)
            full = !this->applyChanges(innerValue, same) ||
                   !this->applyChanges(innerValue2, square);
        if (!full) {
            if (announce && correction + correction2 > Utilities::EPSILON) {
                Utilities::TraceLine line(std::cout);
                line << "applying corrections";
                line.endl();
            }
            if (DataStructures::addToRunningSum(innerValue, correction) &&
                DataStructures::addToRunningSum(innerValue2, correction2))
                return;
        }
        innerValue = this->sumOverActive(same);
        innerValue2 = this->sumOverActive(square);
    }

    void clearPending() {
        correction = Value(long_64(0));
        correction2 = Value(long_64(0));
        this->todo.clear();
    }
};

}  // namespace Tarvex_Impl

#endif
