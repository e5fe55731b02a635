#ifndef KELMAR_RUNNINGSUMAGGREGATE_H
#define KELMAR_RUNNINGSUMAGGREGATE_H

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
// Derived supplies NAME (the trace's class name), `static Value term(const Value&)`,
// `Value& runningSum()` (where the sum is kept), `void setValue()` (the value from the sum)
// and `double allowance() const` (what rounding the sum may carry before its reading could
// lag by more than the lag its parents allow); the last three may be private when the
// template is a friend.
template <class Derived, SumFloor Floor>
class RunningSumAggregate : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    void foldIn(int, const Value& v) { correction.add(Derived::term(v)); }
    void foldOut(int, const Value& v) { correction.subtract(Derived::term(v)); }

    // An undefined, NaN or infinite running sum, correction or changed child is recomputed in
    // full, so the flag or the NaN goes as soon as its cause does (a floor would hide a NaN).
    Value update(bool init) override {
        this->oldValue = this->value;
        Utilities::TraceLine(std::cout) << Derived::NAME << ": update is called!\n";
        Value& sum = self().runningSum();
        bool full = init || this->manyChildrenChanged() || !this->runsThrough(sum, correction.value());
        if (!full)
            full = !this->applyChanges(sum, Derived::term, correction, rounding) || !takeFloor(sum) ||
                   this->roundingShows(rounding, self().allowance(), sum);
        if (full) sum = this->sumOverActive(Derived::term, rounding);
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
        self().runningSum() = this->sumOverActiveByIndex(Derived::term, rounding);
        self().setValue();
        clearPending();
        return true;
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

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
