#ifndef KELMAR_EXTREMEAGGREGATE_H
#define KELMAR_EXTREMEAGGREGATE_H

#include <vector>

#include "aggregateFramework.h"
#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// Keeps the smallest (Largest false) or largest value of the active children together with
// the position of a child that attains it (the witness). The order is exact: a value is better
// than another when it is smaller (larger) at all, and of equal values the lower position
// wins, so the extreme, its kind and its flag do not depend on the order in which children
// changed or were switched. A value that is not a number never becomes the extreme; while an
// active child is undefined or NaN the extreme is undefined, as any other may be. An extreme
// cannot be corrected by subtraction: a child that moves past the extreme is taken at once, a
// child switched on becomes a candidate, and whatever may move the extreme back (the witness
// or the candidate getting worse, or being switched off) forces a full pass.
//
// Derived names where the extreme is kept (`Value& extreme()`: the minimum keeps it in
// `value`, argmin in `mini`), `void settle()` that makes the value from the extreme and the
// witness, and writes its own trace and result around refresh().
template <class Derived, bool Largest>
class ExtremeAggregate : public AggregateTerm<Derived> {
public:
    typedef DataStructures::Value Value;

    // The extreme of no value at all: +1e20 for a minimum, -1e20 for a maximum.
    static Value emptyExtreme() { return Value(Largest ? -Utilities::INFTY : Utilities::INFTY); }
    // The extreme of a plain list (the scenario values of a random term) by the exact order
    // the term keeps, the first of equal values winning; the empty extreme for an empty list.
    static Value extremeOf(const std::vector<Value>& values) {
        Value r = emptyExtreme();
        int lead = -1;
        bool anyTainted = false;
        for (size_t p = 0; p < values.size(); ++p) {
            anyTainted = anyTainted || values[p].taints();
            if (!takes(values[p], static_cast<int>(p), r, lead)) continue;
            r = values[p];
            lead = static_cast<int>(p);
        }
        if (anyTainted) r.setUndefined();
        return r;
    }

    // The candidate is the child's current value: the witness and the candidate are read
    // again in every incremental pass.
    void foldIn(int i, const Value& held) {
        const Value& v = this->childAt(i)->getValue();
        tainted += held.taints();
        if (!takes(v, i, correction, correctionLeadIndex)) return;
        correction = v;
        correctionLeadIndex = i;
    }
    // Switching off any other child cannot move the extreme; losing the candidate loses
    // what the other children switched on in this pass offered.
    void foldOut(int i, const Value& held) {
        tainted -= held.taints();
        if (i == leadIndex || i == correctionLeadIndex) recompute = true;
    }

    bool recount() override {
        refresh(self().extreme(), true);
        self().settle();
        return true;
    }

    Value correction;
    bool recompute;
    int leadIndex;
    int correctionLeadIndex;

protected:
    ExtremeAggregate(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
        : EnvObject(e), AggregateTerm<Derived>(e, std::move(c), cond),
          correction(emptyExtreme()), recompute(false), leadIndex(-1), correctionLeadIndex(-1),
          tainted(0) {}

    // The flag of what the term gives: undefined while an active child is undefined or NaN.
    DataStructures::ValueType membersFlag() const {
        return tainted > 0 ? DataStructures::undefined : DataStructures::ok;
    }

    // Brings `extreme` and the witness up to date, in full when asked to, when the witness
    // or the candidate may have got worse, or when more than a third of all children
    // changed; then clears what was pending.
    void refresh(Value& extreme, bool full) {
        if (full || recompute || this->manyChildrenChanged() || !incrementalPass(extreme))
            fullPass(extreme);
        else
            this->countChangedTaints(tainted);
        // the witness is read again in every pass: only the empty extreme keeps an old flag
        if (tainted > 0)
            extreme.setUndefined();
        else if (leadIndex < 0)
            extreme = emptyExtreme();
        correction = emptyExtreme();
        correctionLeadIndex = -1;
        recompute = false;
        this->todo.clear();
    }

    void fullPass(Value& extreme) {
        extreme = emptyExtreme();
        leadIndex = -1;
        tainted = 0;
        this->forEachActive([&](int p) {
            tainted += this->childAt(p)->getValue().taints();
            consider(p, extreme);
        });
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    // How many active children are undefined or NaN.
    long_64 tainted;

    // -1, 0 or 1 as v lies below, at or above m, exactly (two integers by their integer
    // views); 2 when either is not a number.
    static int order(const Value& v, const Value& m) {
        if (!DataStructures::isDouble(v) && !DataStructures::isDouble(m)) {
            const long_64 a = v.getLongValue();
            const long_64 b = m.getLongValue();
            return (a > b) - (a < b);
        }
        const double a = v.getDoubleValue();
        const double b = m.getDoubleValue();
        if (a < b) return -1;
        if (a > b) return 1;
        return a == b ? 0 : 2;
    }
    // Whether v at position p replaces m held by position lead (-1: the empty extreme, which
    // a value must beat).
    static bool takes(const Value& v, int p, const Value& m, int lead) {
        const int o = order(v, m);
        if (o == 0) return lead >= 0 && p < lead;
        return o == (Largest ? 1 : -1);
    }
    // Whether v lies on the worse side of m at all, or is no number (no tolerance: a witness
    // that drifted by small steps must not carry the extreme away with it).
    static bool worse(const Value& v, const Value& m) {
        const int o = order(v, m);
        return o == 2 || o == (Largest ? -1 : 1);
    }

    void consider(int p, Value& extreme) {
        const Value& v = this->childAt(p)->getValue();
        if (!takes(v, p, extreme, leadIndex)) return;
        extreme = v;
        leadIndex = p;
    }

    // False when only a full pass can tell the new extreme.
    bool incrementalPass(Value& extreme) {
        // The witness and the candidate are read again: they may have changed after they
        // were recorded, and the extreme carries the witness's current kind and flag.
        if (leadIndex >= 0) {
            const Value w = this->childAt(leadIndex)->getValue();
            if (worse(w, extreme)) return false;
            extreme = w;
        }
        if (correctionLeadIndex >= 0) {
            const Value w = this->childAt(correctionLeadIndex)->getValue();
            if (worse(w, correction)) return false;
            correction = w;
            if (takes(correction, correctionLeadIndex, extreme, leadIndex)) {
                extreme = correction;
                leadIndex = correctionLeadIndex;
            }
        }
        // A child switched off after it changed no longer counts.
        this->forEachActiveChange([&](int p) { consider(p, extreme); });
        return true;
    }
};

}  // namespace Tarvex_Impl

#endif
