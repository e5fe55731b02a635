#ifndef KELMAR_TERMIMPL_H
#define KELMAR_TERMIMPL_H

#include <cstring>

#include "bag.h"
#include "envObject.h"
#include "value.h"

namespace Tarvex_Impl {

class Composite;

// One registration in a term's parent list: the parent, this term's position among its
// children, and the update pass in which the parent was last told of a change (JOINED_AHEAD:
// never told, and registered while the term's value had moved from what the other parents
// hold, so that the parent's state stems from a newer value than theirs).
struct ParentLink {
    static constexpr long_64 JOINED_AHEAD = -2;

    ParentLink() : first(nullptr), second(0), notified(-1) {}
    ParentLink(Composite* p, int ind, long_64 n = -1) : first(p), second(ind), notified(n) {}

    Composite* first;
    int second;
    long_64 notified;
};

// Holder of one value with the list of parents that depend on it.
class Term : public virtual EnvObject {
public:
    // A term without readers keeps no list of parents: nothing ever hears of its changes.
    Term(Env* e, const DataStructures::Value& v, bool readers = true);
    ~Term() override;
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;

    const DataStructures::Value& getValue() const { return value; }
    const DataStructures::Value& getOldValue() const { return oldValue; }
    // What the parents held of this term before they were last told of a change: the old
    // value of a parent's incremental update (the term's own old value may have moved below
    // the tolerance since).
    const DataStructures::Value& heldBefore() const { return priorValue; }
    // What the parents hold of this term: the value they were last told of, or read when
    // they registered. The value moves away from it by less than the tolerance at most
    // (exactly not at all while the environment propagates exactly).
    const DataStructures::Value& heldValue() const { return notifiedValue; }
    bool isDeterministic() const { return deterministic; }
    void setNonDeterministic() { deterministic = false; }
    // Every move of the number reaches the parents, however small: a value that a user
    // callback computes afresh may drift in steps below the tolerance, and the parents
    // would keep a value that no evaluation repairs.
    void reportEveryChange() { exactChanges = true; }

    // Tells the parents when the value moved from what they hold by the tolerance or more
    // (by anything while the environment propagates exactly, or for a term that reports every
    // change); while the environment computes safely, always.
    void notifyParents();
    // The same without the safe computation's rule: parents are told only of a change.
    void notifyParentsIfChanged();
    // Tells the parents also of a change below the tolerance: a corrected running value must
    // reach them exactly.
    void tellParentsOfAnyChange();
    // The value differs in any bit, kind or flag from what the parents were told, or moved
    // below the tolerance since (a parent recomputed meanwhile holds that value).
    bool drifted() const {
        return parent != nullptr && (movedUntold || !identical(value, notifiedValue));
    }
    // The same kind, flag and bits: a correction in the last bit counts.
    static bool identical(const DataStructures::Value& a, const DataStructures::Value& b) {
        if (DataStructures::isDouble(a) != DataStructures::isDouble(b) ||
            a.isUndefined() != b.isUndefined())
            return false;
        if (!DataStructures::isDouble(a)) return a.getLongValue() == b.getLongValue();
        const double x = a.getDoubleValue();
        const double y = b.getDoubleValue();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }

    // Stores v as a leaf's new value. While an earlier change still waits for the next
    // update pass, the parents hold this term in their records already: the old value stays
    // the one from before that change and no parent is told twice; only parents registered
    // since then are told, and they recompute from scratch.
    void changeValue(const DataStructures::Value& v);
    bool changePending() const;
    // A value the user writes (set_value): the readers hear of it as of any change, and the
    // node that computes this term, if any, computes it again in the next update pass, so
    // that the value lasts until the term is computed again.
    virtual void overwrite(const DataStructures::Value& v);
    // The node whose recomputation gives this term its value; none for a leaf (a decision,
    // a constant, data).
    virtual Composite* computedBy() { return nullptr; }

    // Registers p as a parent that reads the current value now.
    int adopted(Composite* p, int ind);
    // Registers p as a parent that takes what the other parents hold (heldValue()), not the
    // current value: it follows every later change incrementally.
    int joined(Composite* p, int ind);
    void disowned(int h);
    // The parent list after its last parents left, as if they had never come (see
    // Bag::settleVacancies).
    void settleParentSlots() {
        if (parent != nullptr) parent->settleVacancies();
    }
    // The previous value a fresh build holds: the value itself.
    void settlePreviousValue() { oldValue = value; }
    // The order in which a fresh build tells the parents: each registered as it was built,
    // the last built first, whatever registered anew since (an if-term or an index that
    // switched its operand, a node reconnected).
    void settleParentOrder();
    void disconnect();
    void reconnect();

    DataStructures::Value value;
    // The value before the term's own last recomputation or change.
    DataStructures::Value oldValue;
    DataStructures::Value notifiedValue;
    DataStructures::Value priorValue;
    bool deterministic;
    DataStructures::Bag<ParentLink>* parent;
    // The environment's update pass in which this term last told its parents.
    long_64 notifiedPass;
    // Parents registered while a change was pending; they have not heard of it.
    bool lateParents;
    bool exactChanges;
    // Moved below the tolerance since the parents were last told.
    bool movedUntold;
    // Parents leave without a line in the trace: a constant's list of readers serves its
    // changes by the user only, and the trace of a model stays that of its computations.
    bool untracedParents;

private:
    bool valueChanged() const;
    void tellParents();
    int registerParent(Composite* p, int ind, long_64 told);
};

}  // namespace Tarvex_Impl

#endif
