#ifndef KELMAR_LOGICALAGGREGATE_H
#define KELMAR_LOGICALAGGREGATE_H

#include <iostream>
#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// Conjunction (Deciding false) or disjunction (Deciding true) of the truth values of the
// active children. One active child with the deciding truth value, the witness, fixes the
// value on its own; while it keeps that truth value and stays active, an update only looks
// at the children that changed. The value is a bool: undefined while an active child is
// undefined or NaN, unless a defined child decides it (as a zero factor decides a product).
//
// Derived supplies NAME (the trace's class name) and the assertion on its witness.
template <class Derived, bool Deciding>
class LogicalAggregate : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    // The value of no child at all.
    static bool neutral() { return !Deciding; }
    static bool decides(const Value& v) { return v.toBool() == Deciding; }

    // The deciding truth value as soon as one value has it, the neutral one otherwise.
    static Value combine(const std::vector<Value>& values) {
        bool tainted = false;
        for (const Value& v : values) {
            if (decides(v) && !v.taints()) return Value(Deciding);
            tainted = tainted || v.taints();
        }
        bool decided = false;
        for (const Value& v : values) decided = decided || decides(v);
        return Value(decided ? Deciding : neutral(), tainted ? DataStructures::undefined : DataStructures::ok);
    }

    // Full recomputation over the active children: the witness is the first deciding child
    // in active order.
    Value initialUpdate() {
        this->value = Value(neutral());
        leadIndex = -1;
        tainted = 0;
        const int_32 n = this->active.card;
        for (int_32 k = 0; k < n; ++k) {
            const int p = static_cast<int>(this->active.list[k]);
            const Value& v = this->childAt(p)->getValue();
            tainted += v.taints();
            if (leadIndex >= 0 || !decides(v)) continue;
            this->value = Value(Deciding);
            leadIndex = p;
        }
        return this->value;
    }

    Value update(bool init) override {
        this->oldValue = this->value;
        Utilities::TraceLine(std::cout) << Derived::NAME << ": update is called!\n";
        if (init || recompute || this->manyChildrenChanged() || !incrementalPass())
            initialUpdate();
        settle();
        if (!init) this->notifyParents();
        Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << this->value << "\n";
        return this->value;
    }

    Value fromScratch() override {
        this->oldValue = this->value;
        initialUpdate();
        settle();
        this->notifyParents();
        return this->value;
    }

    // The candidate is the child's current value, as the witness's is: both are read again
    // in every incremental pass.
    void foldIn(int i, const Value& held) {
        tainted += held.taints();
        if (!decides(this->childAt(i)->getValue())) return;
        correction = Deciding;
        correctionLeadIndex = i;
    }
    // Any other child leaves the value as it is: either the witness is still there or
    // every remaining child was neutral already. Losing the recorded candidate loses what
    // the other children switched on in this pass offered.
    void foldOut(int i, const Value& held) {
        static_cast<const Derived&>(*this).checkDeactivation();
        tainted -= held.taints();
        if (i == leadIndex || i == correctionLeadIndex) recompute = true;
    }

    bool correction;
    bool recompute;
    long_64 leadIndex;
    long_64 correctionLeadIndex;

protected:
    LogicalAggregate(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
        : EnvObject(e), AggregateTerm<Derived>(e, std::move(c), cond), correction(neutral()),
          recompute(false), leadIndex(-1), correctionLeadIndex(-1), tainted(0) {
        this->value = Value(neutral());
    }

private:
    // How many active children are undefined or NaN.
    long_64 tainted;

    // Whether a defined active child has the deciding truth value: the witness, or (where it
    // is undefined or NaN, which is rare) another.
    bool decidedByDefined() const {
        if (leadIndex < 0) return false;
        if (!this->childAt(static_cast<int>(leadIndex))->getValue().taints()) return true;
        bool found = false;
        this->forEachActive([&](int p) {
            const Value& v = this->childAt(p)->getValue();
            found = found || (decides(v) && !v.taints());
        });
        return found;
    }

    // False when only a full recomputation can tell the value.
    bool incrementalPass() {
        // The witness and the candidate are read again: either may have changed after it
        // was recorded.
        if (leadIndex >= 0 && !decides(this->childAt(static_cast<int>(leadIndex))->getValue()))
            return false;
        if (correctionLeadIndex >= 0 &&
            !decides(this->childAt(static_cast<int>(correctionLeadIndex))->getValue()))
            return false;
        this->countChangedTaints(tainted);
        if (correction == Deciding) {
            this->value = Value(Deciding);
            leadIndex = correctionLeadIndex;
            return true;
        }
        // A child switched off after it changed no longer counts.
        bool found = false;
        this->forEachActiveChange([&](int p) {
            if (found || !decides(this->childAt(p)->getValue())) return;
            this->value = Value(Deciding);
            leadIndex = p;
            found = true;
        });
        return true;
    }

    void settle() {
        static_cast<const Derived&>(*this).checkWitness();
        if (this->value.getBoolValue() == neutral()) leadIndex = -1;
        this->value = Value(this->value.getBoolValue(), decidedByDefined() || tainted == 0
                                                            ? DataStructures::ok
                                                            : DataStructures::undefined);
        correction = neutral();
        correctionLeadIndex = -1;
        recompute = false;
        this->todo.clear();
    }
};

}  // namespace Tarvex_Impl

#endif
