#ifndef KELMAR_TERMIMPL_H
#define KELMAR_TERMIMPL_H

#include "bag.h"
#include "envObject.h"
#include "value.h"

namespace Tarvex_Impl {

class Composite;

// One registration in a term's parent list: the parent, this term's position among its
// children, and the update pass in which the parent was last told of a change.
struct ParentLink {
    ParentLink() : first(nullptr), second(0), notified(-1) {}
    ParentLink(Composite* p, int ind) : first(p), second(ind), notified(-1) {}

    Composite* first;
    int second;
    long_64 notified;
};

// Holder of one value with the list of parents that depend on it.
class Term : public virtual EnvObject {
public:
    Term(Env* e, const DataStructures::Value& v);
    ~Term() override;
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;

    const DataStructures::Value& getValue() const { return value; }
    const DataStructures::Value& getOldValue() const { return oldValue; }
    bool isDeterministic() const { return deterministic; }
    void setNonDeterministic() { deterministic = false; }
    // Every move of the number reaches the parents, however small: a value that a user
    // callback computes afresh may drift in steps below the tolerance, and the parents
    // would keep a value that no evaluation repairs.
    void reportEveryChange() { exactChanges = true; }

    void notifyParents();
    // Tells the parents also of a change below the tolerance: a corrected running value must
    // reach them exactly.
    void tellParentsOfAnyChange();
    bool valueChanged() const;

    // Stores v as a leaf's new value. While an earlier change still waits for the next
    // update pass, the parents hold this term in their records already: the old value stays
    // the one from before that change and no parent is told twice; only parents registered
    // since then are told, and they recompute from scratch.
    void changeValue(const DataStructures::Value& v);
    bool changePending() const;

    int adopted(Composite* p, int ind);
    void disowned(int h);
    void disconnect();
    void reconnect();

    DataStructures::Value value;
    DataStructures::Value oldValue;
    bool deterministic;
    DataStructures::Value storeValue;
    DataStructures::Bag<ParentLink>* parent;
    // The environment's update pass in which this term last told its parents.
    long_64 notifiedPass;
    // Parents registered while a change was pending; they have not heard of it.
    bool lateParents;
    bool exactChanges;

private:
    void tellParents();
};

}  // namespace Tarvex_Impl

#endif
