#ifndef KELMAR_MOMENTSUMS_H
#define KELMAR_MOMENTSUMS_H

#include <iostream>
#include <vector>

#include "aggregateFramework.h"
#include "deviationSums.h"
#include "general_includes.h"
#include "roundingBound.h"
#include "squareScale.h"
#include "switchCorrection.h"
#include "value.h"

namespace Tarvex_Impl {

// The running sum and sum of squares of the active children, shared by the variance,
// sample variance and standard deviation terms, which differ only in how they turn the
// scatter Σ (x - mean)² into their value. The scatter comes from the deviations from the mean
// of the last full pass (DeviationSums), recomputed in two passes wherever the sums are; S1
// and S2 themselves are traced and checked. S2 sums its squares scaled by a power of two where
// they would overflow (SquareScale), so that huge members cost no full pass at every change.
//
// Derived supplies `void updateValue()`, the value from the scatter.
template <class Derived>
class MomentSums : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    void foldIn(int, const Value& v) {
        correction.add(v);
        correction2.add(squared(v));
        deviations.add(v);
    }
    void foldOut(int, const Value& v) {
        correction.subtract(v);
        correction2.subtract(squared(v));
        deviations.remove(v);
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

    // Σ (v - mean)² over plain values (at least one) divided by `divisor`, in two passes,
    // undefined where one of them is.
    static Value meanOfDeviations(const std::vector<Value>& values, double divisor) {
        return ofDeviations(values, [divisor](const DeviationSums& d) { return d.scatterOver(divisor); });
    }
    // The root of that divided by `divisor`, taken at the scale of the deviations.
    static Value rootOfDeviations(const std::vector<Value>& values, double divisor) {
        return ofDeviations(values, [divisor](const DeviationSums& d) { return d.root(divisor); });
    }

    // S2, or a correction of it, as it reads unscaled (infinite beyond every double).
    Value unscaled(const Value& squares) const {
        if (scale2.exponent() == 0) return squares;
        return Value(scale2.upSquared(squares.getDoubleValue()), squares.getType());
    }

    // S1 and S2 of the active children, S2 at scale2, with bounds of the rounding they took in
    // since their last full pass.
    Value innerValue;
    Value innerValue2;
    SquareScale scale2;
    RoundingBound rounding1;
    RoundingBound rounding2;
    // Changes of S1 and S2 by children switched since the last update.
    SwitchCorrection correction;
    SwitchCorrection correction2;
    // The scatter of the active children.
    DeviationSums deviations;

protected:
    MomentSums(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
        : EnvObject(e), AggregateTerm<Derived>(e, std::move(c), cond), innerValue(long_64(0)),
          innerValue2(long_64(0)) {}

    bool recount() override {
        innerValue = this->sumOverActiveByIndex(same, rounding1);
        innerValue2 = squaresInFull(true);
        recomputeDeviations();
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

    // The value's flag: an active child's.
    DataStructures::ValueType flag() const { return DataStructures::flagOf(innerValue, innerValue2); }

    // The square of v at the scale S2 takes.
    Value squared(const Value& v) const { return scale2.square(v); }

private:
    // f(d) of the deviations d of plain values (at least one), undefined where one of them is.
    template <class F>
    static Value ofDeviations(const std::vector<Value>& values, F&& f) {
        DeviationSums d;
        d.recompute([&values](auto&& take) {
            for (const Value& v : values) take(v);
        });
        bool undefined = false;
        for (const Value& v : values) undefined = undefined || v.isUndefined();
        return Value(f(d), undefined ? DataStructures::undefined : DataStructures::ok);
    }

    static Value same(const Value& v) { return v; }
    auto square() const {
        return [this](const Value& v) { return squared(v); };
    }

    // S2 by a full pass (in index order: byIndex), unscaled first, and again at the scale of
    // the largest member where that sum could not go on: the scale depends only on the members.
    Value squaresInFull(bool byIndex) {
        scale2.reset();
        Value s = squaresPass(byIndex);
        if (!scale2.holds(s) && scale2.choose(this->largestMagnitude())) s = squaresPass(byIndex);
        return s;
    }
    Value squaresPass(bool byIndex) {
        return byIndex ? this->sumOverActiveByIndex(square(), rounding2) : this->sumOverActive(square(), rounding2);
    }

    Derived& self() { return static_cast<Derived&>(*this); }

    // The deviations go the way of the sums, and recompute in full also where they could not
    // take a change or their scatter is not clear of their rounding; in the scenarios of an
    // exact evaluation, where the scatter must be read exactly, also where their rounding may
    // move it by a share that could show (RoundingBound::EXACT_SHARE).
    void updateSums(bool init, bool announce) {
        if (!updateRunningSums(init, announce) || !takeDeviationChanges()) recomputeDeviations();
    }

    bool takeDeviationChanges() {
        this->forEachChange([this](int i) {
            const Term* t = this->childAt(i);
            deviations.change(t->heldBefore(), t->getValue());
        });
        return !deviations.stale(this->recountsScenarios() ? RoundingBound::EXACT_SHARE : 1.0);
    }

    // In index order, as the recount.
    void recomputeDeviations() {
        deviations.recompute([this](auto&& take) {
            this->forEachActiveByIndex([&](int i) { take(this->childAt(i)->getValue()); });
        });
    }

    // An undefined sum, correction or changed child is recomputed in full, so that the flag
    // goes as soon as its cause does; so are the sums when more than a third of the children
    // changed, and those of an empty set. True where the sums took the changes incrementally.
    bool updateRunningSums(bool init, bool announce) {
        bool full = init || this->manyChildrenChanged() || !this->runsThrough(innerValue, innerValue2) ||
                    !this->runsThrough(correction.value(), correction2.value());
        double moved = 0, moved2 = 0;
        if (!full)
            full = !this->applyChanges(innerValue, same, moved, &rounding1) ||
                   !this->applyChanges(innerValue2, square(), moved2, &rounding2);
        if (!full) {
            if (announce && correction.value() + correction2.value() > Utilities::EPSILON) {
                Utilities::TraceLine line(std::cout);
                line << "applying corrections";
                line.endl();
            }
            if (this->addCorrection(innerValue, correction, moved) &&
                this->addCorrection(innerValue2, correction2, moved2) && this->numberActive() > 0 &&
                scale2.holds(innerValue2)) {
                rounding1.switched(correction.magnitude(), correction.rounding());
                rounding2.switched(correction2.magnitude(), correction2.rounding());
                return true;
            }
        }
        innerValue = this->sumOverActive(same, rounding1);
        innerValue2 = squaresInFull(false);
        return false;
    }

    void clearPending() {
        correction.clear();
        correction2.clear();
        this->todo.clear();
    }
};

}  // namespace Tarvex_Impl

#endif
