#ifndef KELMAR_AGGREGATEFRAMEWORK_H
#define KELMAR_AGGREGATEFRAMEWORK_H

// Shared machinery of the aggregate terms (sum, product, mean, minimum, and, ...): the six
// constructor forms, the registration with switch conditions, interval conditions and
// partitions, the activation protocol and the helpers of incremental updates.
//
// Usage: derive `class X : public AggregateTerm<X>` and write
//
//   // the six public constructors delegate to one private constructor:
//   X(Env* e, std::vector<Term*> c) : X(e, std::move(c), AggregateConditions()) {}
//   X(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, std::vector<int> ci)
//       : X(e, std::move(c), AggregateConditions(std::move(f), std::move(ci))) {}
//   ... (f, int), (IntervalConditional f, vector low, vector up), (f, double, double),
//   ... (Partition*, int)
//
//   X(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
//       : EnvObject(e), AggregateTerm<X>(e, std::move(c), cond), correction(long_64(0)) {
//       Utilities::TraceLine(std::cout) << "X" << cond.signature();   // the class's own trace line
//       finishConstruction(cond);               // registers, raises level, update(true)
//   }
//
//   // called by the shared activateChild / deactivateChild with the child's current value:
//   void foldIn(int i, const DataStructures::Value& v);
//   void foldOut(int i, const DataStructures::Value& v);
//   DataStructures::Value update(bool init) override;   // uses manyChildrenChanged(),
//   DataStructures::Value fromScratch() override;       // forEachActive(), todo, ...
//
// The conditions are checked before the term signs in to its environment, so a refused
// construction leaves nothing behind. foldIn/foldOut must be accessible to AggregateTerm<X>
// (public, or `friend class AggregateTerm<X>;`). A class whose first children are always
// active (a threshold) passes their number as `leading`; its conditions then tie child
// k + leading to condition k.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "collectionTerm.h"
#include "envImpl.h"
#include "roundingBound.h"
#include "runningValue.h"
#include "set.h"
#include "switchCorrection.h"
#include "termImpl.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// How the children of an aggregate are tied to conditions: one of the six constructor forms,
// with its conditions and cases or bounds.
class AggregateConditions {
public:
    enum Form {
        unconditional,
        switchPerChild,
        switchOneCase,
        intervalPerChild,
        intervalOnePair,
        partitionPart
    };

    AggregateConditions();
    AggregateConditions(std::vector<SwitchConditional*> f, std::vector<int> caseIndex);
    AggregateConditions(std::vector<SwitchConditional*> f, int caseIndex);
    AggregateConditions(std::vector<IntervalConditional*> f, std::vector<double> low,
                        std::vector<double> up);
    AggregateConditions(std::vector<IntervalConditional*> f, double low, double up);
    AggregateConditions(Partition* partition, int partitionIndex);

    Form getForm() const { return form; }
    bool isConditional() const { return form != unconditional; }
    bool isSwitch() const { return form == switchPerChild || form == switchOneCase; }
    bool isInterval() const { return form == intervalPerChild || form == intervalOnePair; }
    bool isPartition() const { return form == partitionPart; }

    // The usual trace text after the class name for this form, e.g.
    // "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,Partition*,int)\n".
    const char* signature() const;
    static const char* const PLAIN_SIGNATURE;
    static const char* const SWITCH_SIGNATURE;
    static const char* const SWITCH_ONE_CASE_SIGNATURE;
    static const char* const INTERVAL_SIGNATURE;
    static const char* const PARTITION_SIGNATURE;

    // Refuses, with std::runtime_error, what would make a registration fail or go astray:
    // condition or case or bounds counts other than `conditioned`, a missing condition, a
    // condition or partition of another environment, a case (part) outside the cases of its
    // condition.
    void check(Env* e, size_t conditioned) const;

    int caseFor(size_t k) const { return form == switchPerChild ? caseIndex[k] : oneCase; }
    double lowFor(size_t k) const { return form == intervalPerChild ? low[k] : oneLow; }
    double upFor(size_t k) const { return form == intervalPerChild ? up[k] : oneUp; }

    Form form;
    std::vector<SwitchConditional*> switches;
    std::vector<IntervalConditional*> intervals;
    std::vector<int> caseIndex;
    int oneCase;
    std::vector<double> low;
    std::vector<double> up;
    double oneLow;
    double oneUp;
    Partition* partition;
    int partitionIndex;
};

// The state and protocol every aggregate shares; AggregateTerm<X> adds the switching.
class Aggregate : public Collection, public RunningValue {
public:
    ~Aggregate() override;

    bool isActive(int i) const { return active.isIn(i); }
    int numberActive() const { return active.card; }

    // A term that keeps no running state (the logical aggregates, the threshold count) has
    // nothing to recount; for the others fromScratch() is their recount() with its trace and
    // the notification.
    bool recount() override { return false; }
    RunningValue* asRunningValue() override { return this; }

    // Records the change and queues the term; -1 (a condition's inform message) only queues.
    // The graph tells a parent of a child's change at most once per update pass, so no
    // search for repeats is needed.
    void childWasUpdated(int ind) override;

    // Active positions; the list order is the order of a full recomputation.
    DataStructures::Set active;

protected:
    bool follows(size_t i) const override { return active.isIn(static_cast<int>(i)); }
    Aggregate(Env* e, std::vector<Term*> c, const AggregateConditions& cond, int leading);

    // Registers the children with their conditions, raises level, layer and determinism
    // above the conditions, computes the first value (update(true)) and sets oldValue.
    void finishConstruction(const AggregateConditions& cond);

    // More recorded changes than a third of all children (active or not).
    bool manyChildrenChanged() const { return todo.size() > child.size() / 3; }
    // In the scenarios of an exact evaluation, where each scenario must read within 1e-12
    // relative of exact arithmetic, not what the scenarios before left in a running value:
    // terms whose incremental updates round take their changes by full passes there, or
    // bound their rounding to that (RoundingBound::shows).
    bool recountsScenarios() const { return env != nullptr && env->recountsScenarios(); }
    // Whether the rounding a running sum `sum` took in may show in its reading, `lag` being
    // what its parents allow during a search.
    bool roundingShows(const RoundingBound& rounding, double lag, const DataStructures::Value& sum) const {
        return rounding.shows(recountsScenarios(), lag, sum, active.card);
    }

    void link(int i) {
        childIndex[static_cast<size_t>(i)] = child[static_cast<size_t>(i)]->adopted(this, i);
    }
    void join(int i) {
        childIndex[static_cast<size_t>(i)] = child[static_cast<size_t>(i)]->joined(this, i);
    }
    void unlink(int i) {
        child[static_cast<size_t>(i)]->disowned(childIndex[static_cast<size_t>(i)]);
        childIndex[static_cast<size_t>(i)] = 0;
    }
    void queue() {
        TARVEX_ASSERT(env);
        env->getInLine(envHandle);
    }
    const Term* childAt(int i) const { return child[static_cast<size_t>(i)]; }
    // For traces that list every child's value.
    void prefetchChildren() const {
        for (const Term* t : child) DataStructures::prefetch(t->value);
    }

    // Visits the active positions in active order.
    template <class F>
    void forEachActive(F&& f) const {
        for (int_32 k = 0; k < active.card; ++k) f(static_cast<int>(active.list[k]));
    }
    // The largest magnitude of an active child, for a term that chooses its scale.
    double largestMagnitude() const {
        double m = 0;
        forEachActive([&](int i) { m = std::max(m, std::fabs(childAt(i)->getValue().getDoubleValue())); });
        return m;
    }
    // Visits the active positions in index order.
    template <class F>
    void forEachActiveByIndex(F&& f) const {
        const int n = static_cast<int>(child.size());
        for (int i = 0; i < n; ++i)
            if (active.isIn(i)) f(i);
    }
    // Visits every recorded change, also of children switched off since: sums and products
    // take such a child's change here and its current value out through the correction.
    template <class F>
    void forEachChange(F&& f) const {
        for (int i : todo) f(i);
    }
    // Visits the recorded changes of children that are still active: for terms that compare
    // current values (extremes, logical aggregates).
    template <class F>
    void forEachActiveChange(F&& f) const {
        for (int i : todo)
            if (active.isIn(i)) f(i);
    }

    // Adds term(new) - term(old) of every recorded change to `running` and raises `moved` to
    // the largest summand that moved. Returns false, the running value then being unusable,
    // when an old or new value is undefined, NaN or infinite, where only a full pass gives the
    // exact sum (DataStructures::addToRunningSum), or when summands far larger than the result
    // moved (so that rounding does not swamp it): the caller recomputes in full, so that a flag
    // or a NaN never outlives its cause and integers that overflowed on their way come back as
    // the integers a full pass gives.
    // With `rounding` set, the rounding the sum takes in goes into it too.
    template <class F>
    bool applyChanges(DataStructures::Value& running, F&& term, double& moved,
                      RoundingBound* rounding = nullptr) const {
        return takeEachChange(term, [&](const DataStructures::Value& a, const DataStructures::Value& b) {
                   moved = std::max({moved, std::fabs(a.getDoubleValue()), std::fabs(b.getDoubleValue())});
                   if (rounding != nullptr) rounding->change(a.getDoubleValue(), b.getDoubleValue());
                   return DataStructures::addToRunningSum(running, a - b);
               }) &&
               !RunningValue::swamped(moved, running);
    }
    // Adds to `tainted` what the recorded changes did to the number of children that are
    // undefined or NaN, also of children switched off since (their switch took out what they
    // held, the new value): for terms that keep that number over their active children.
    void countChangedTaints(long_64& tainted) const {
        for (int i : todo) {
            const Term* t = child[static_cast<size_t>(i)];
            tainted += static_cast<long_64>(t->getValue().taints()) - static_cast<long_64>(t->heldBefore().taints());
        }
    }
    // Then adds the correction of the children switched since, false as above; the test for
    // swamping runs again on the sum it reaches, against the summands moved by the changes and
    // by the switches, since a huge change and a huge correction may cancel.
    static bool addCorrection(DataStructures::Value& running, const SwitchCorrection& switched,
                              double moved) {
        return DataStructures::addToRunningSum(running, switched.value()) &&
               !RunningValue::swamped(std::max(moved, switched.largestMoved()), running);
    }
    // Both, for a running sum of term(v) whose switches go through `switched` and which bounds
    // the rounding it takes in (`rounding`) rather than testing for swamping: false as above,
    // and also when no child is left active, the empty sum then being the integer 0 a full pass
    // gives rather than what rounding left of the last members (1e-14, which a square root reads
    // as 1e-7). The caller recomputes once the bound exceeds what its reading may carry.
    template <class F>
    bool applyChanges(DataStructures::Value& running, F&& term, const SwitchCorrection& switched,
                      RoundingBound& rounding) const {
        const bool taken =
            takeEachChange(term, [&](const DataStructures::Value& a, const DataStructures::Value& b) {
                rounding.change(a.getDoubleValue(), b.getDoubleValue());
                return DataStructures::addToRunningSum(running, a - b);
            });
        if (!taken || !DataStructures::addToRunningSum(running, switched.value())) return false;
        rounding.switched(switched.magnitude(), switched.rounding());
        return active.card > 0;
    }
    // The sum of term(v) over the active children, from the integer 0, in active order.
    template <class F>
    DataStructures::Value sumOverActive(F&& term) const {
        double size = 0;
        return sumOver([this](auto&& f) { forEachActive(f); }, term, size);
    }
    // The same in index order.
    template <class F>
    DataStructures::Value sumOverActiveByIndex(F&& term) const {
        double size = 0;
        return sumOver([this](auto&& f) { forEachActiveByIndex(f); }, term, size);
    }
    // Both, for a running sum that bounds its rounding: the bound starts again from the sum.
    // In the scenarios of an exact evaluation the pass goes in index order, as the recount at
    // their first one does: the order a path left the active list in would round the sum
    // otherwise than a fresh build's; elsewhere in active order, which is cheaper.
    template <class F>
    DataStructures::Value sumOverActive(F&& term, RoundingBound& rounding) const {
        if (recountsScenarios()) return sumOverActiveByIndex(term, rounding);
        double size = 0;
        const DataStructures::Value s = sumOver([this](auto&& f) { forEachActive(f); }, term, size);
        rounding.restart(size);
        return s;
    }
    template <class F>
    DataStructures::Value sumOverActiveByIndex(F&& term, RoundingBound& rounding) const {
        double size = 0;
        const DataStructures::Value s =
            sumOver([this](auto&& f) { forEachActiveByIndex(f); }, term, size);
        rounding.restart(size);
        return s;
    }

    // Number of leading children that are always active.
    int leading;

private:
    // Calls take(term(new), term(old)) for every recorded change, in order, while it returns
    // true; false at an old or new value that is undefined, NaN or infinite, or where take
    // returned false.
    template <class F, class Take>
    bool takeEachChange(F&& term, Take&& take) const {
        for (int i : todo) {
            const Term* t = child[static_cast<size_t>(i)];
            const DataStructures::Value nv = t->getValue();
            const DataStructures::Value ov = t->heldBefore();
            if (!runsThrough(ov, nv) || !take(term(nv), term(ov))) return false;
        }
        return true;
    }

    // The sum of term(v) over the children visit(f) names, from the integer 0; `size` the sum
    // of their magnitudes.
    template <class Visit, class F>
    DataStructures::Value sumOver(Visit&& visit, F&& term, double& size) const {
        DataStructures::Value s(long_64(0));
        visit([&](int i) {
            const DataStructures::Value x = term(child[static_cast<size_t>(i)]->getValue());
            s += x;
            size += std::fabs(x.getDoubleValue());
        });
        return s;
    }

    static std::vector<Term*> checked(Env* e, std::vector<Term*> c,
                                      const AggregateConditions& cond, int leading);
    void registerWithConditions(const AggregateConditions& cond);
    // Takes back what registerWithConditions made, when the construction fails.
    void withdrawFromConditions(const AggregateConditions& cond);
    // Level above, layer not below the conditions; random when a condition is.
    template <class C>
    void raiseAbove(const std::vector<C*>& f);
    void startActive(int i) {
        active.add(i);
        link(i);
    }
};

// Adds the switching of children, folding through the derived class's foldIn/foldOut.
template <class Derived>
class AggregateTerm : public Aggregate {
public:
    // Switches child i on; nothing when it is on already. The child comes in with what its
    // other parents hold of it, so that its next reported change applies to it as to them.
    // A frozen term keeps its value (one written to it, or a scenario's): the switch counts
    // when it is computed again, from scratch.
    void activateChild(int i) override {
        if (!active.add(i) || isCutOff()) return;
        join(i);
        self().foldIn(i, child[static_cast<size_t>(i)]->heldValue());
        queue();
    }
    // Switches child i off; nothing when it is off already. What goes out is what the term
    // holds of the child, not a value the child reached below the tolerance since.
    void deactivateChild(int i) override {
        if (!active.rem(i) || isCutOff()) return;
        unlink(i);
        self().foldOut(i, child[static_cast<size_t>(i)]->heldValue());
        queue();
    }

protected:
    AggregateTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond,
                  int leading = 0)
        : EnvObject(e), Aggregate(e, std::move(c), cond, leading) {}

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace Tarvex_Impl

#endif
