#ifndef KELMAR_RUNNINGSUMAGGREGATE_H
#define KELMAR_RUNNINGSUMAGGREGATE_H

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "aggregateFramework.h"
#include "roundingBound.h"
#include "switchCorrection.h"
#include "value.h"

namespace Tarvex_Impl {

// How an incremental update treats a corrected running sum that rounding left below 0.
enum class SumFloor {
    none,      // not at all: the summands may be negative
    clamp,     // the corrected sum is cut off at 0
    recompute  // a sum clearly below 0 is recomputed in full, one just below it cut off at 0
};

// A running sum of Derived::term(v) over the active children, brought up to date by the
// changes of the children that changed and by a correction for the children switched since
// the last update. The mean, the root mean square and the two norms differ only in the
// summand, in the value they make of the sum and in the floor of the sum.
//
// Derived supplies NAME (the trace's class name), `Value term(const Value&)` (static or not),
// `Value& runningSum()` (where the sum is kept), `void setValue()` (the value from the sum)
// and `double allowance() const` (what rounding the sum may carry before its reading could
// lag by more than the lag its parents allow); the last three may be private when the
// template is a friend. A term that squares its children may scale them (SquareScale) through
// keepsScale, resetScale and rescale.
template <class Derived, SumFloor Floor>
class RunningSumAggregate : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    void foldIn(int, const Value& v) { correction.add(self().term(v)); }
    void foldOut(int, const Value& v) { correction.subtract(self().term(v)); }

    // An undefined, NaN or infinite running sum, correction or changed child is recomputed in
    // full, so the flag or the NaN goes as soon as its cause does (a floor would hide a NaN).
    Value update(bool init) override {
        this->oldValue = this->value;
        Utilities::TraceLine(std::cout) << Derived::NAME << ": update is called!\n";
        Value& sum = self().runningSum();
        bool full = init || this->manyChildrenChanged() || !this->runsThrough(sum, correction.value());
        if (!full)
            full = !this->applyChanges(sum, summand(), correction, rounding) || !takeFloor(sum) ||
                   this->roundingShows(rounding, self().allowance(), sum) || !self().keepsScale(sum);
        if (full) sum = fullPass(false);
        self().setValue();
        clearPending();
        if (!init) this->notifyParents();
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

    // term(v) of the children switched on minus those switched off since the last update.
    SwitchCorrection correction;
    // The rounding the running sum took in since its last full pass.
    RoundingBound rounding;

protected:
    RunningSumAggregate(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
        : EnvObject(e), AggregateTerm<Derived>(e, std::move(c), cond) {}

    bool recount() override {
        self().runningSum() = fullPass(true);
        self().setValue();
        clearPending();
        return true;
    }

    // A term whose summands keep no scale (SquareScale): the sum always fits it, and a full
    // pass has nothing to choose.
    bool keepsScale(const Value&) const { return true; }
    void resetScale() {}
    bool rescale(const Value&) { return false; }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    auto summand() {
        return [this](const Value& v) { return self().term(v); };
    }

    // A full pass in active order (index order: byIndex). A term that scales its summands
    // passes unscaled first, and again at the scale of its largest child where that sum does
    // not fit: the scale depends only on the children.
    Value fullPass(bool byIndex) {
        self().resetScale();
        Value s = pass(byIndex);
        if (self().rescale(s)) s = pass(byIndex);
        return s;
    }
    Value pass(bool byIndex) {
        return byIndex ? this->sumOverActiveByIndex(summand(), rounding) : this->sumOverActive(summand(), rounding);
    }

    // Floors the corrected sum; false when it must be recomputed instead.
    static bool takeFloor(Value& sum) {
        if constexpr (Floor == SumFloor::clamp) {
            // A child switched on and changed in one pass has its old summand pending in the
            // correction, so only the final sum is cut off.
            sum = DataStructures::maximum(sum, 0);
        } else if constexpr (Floor == SumFloor::recompute) {
            if (sum < long_64(0)) return false;
            sum = DataStructures::maximum(sum, long_64(0));
        }
        return true;
    }

    void clearPending() {
        correction.clear();
        this->todo.clear();
    }
};

}  // namespace Tarvex_Impl

#endif
