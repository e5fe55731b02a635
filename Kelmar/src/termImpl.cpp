#include "termImpl.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "composite.h"
#include "constantData.h"
#include "envImpl.h"
#include "mutableData.h"

namespace Tarvex_Impl {

namespace {
// Every integer of this magnitude or less is a double exactly.
const long_64 EXACT_IN_DOUBLE = long_64(1) << 53;

// Integers compare as integers: beyond 2^53 two of them can share their double view, and a
// parent that computes exactly with them must hear of every step. A double within the tolerance
// of an integer beyond 2^53 is one of its neighbours' double views: it is that integer or not.
bool apart(const DataStructures::Value& a, const DataStructures::Value& b) {
    const bool realA = DataStructures::isDouble(a);
    const bool realB = DataStructures::isDouble(b);
    if (!realA && !realB) return a.getLongValue() != b.getLongValue();
    if (a != b) return true;
    if (realA == realB) return false;
    const long_64 n = realA ? b.getLongValue() : a.getLongValue();
    if (n <= EXACT_IN_DOUBLE && n >= -EXACT_IN_DOUBLE) return false;
    const double d = realA ? a.getDoubleValue() : b.getDoubleValue();
    return !(std::fabs(d) < 9223372036854775808.0) || static_cast<long_64>(d) != n;
}
}  // namespace

Term::Term(Env* e, const DataStructures::Value& v, bool readers)
    : EnvObject(e), value(v), oldValue(v), notifiedValue(v), priorValue(v), deterministic(true),
      parent(nullptr),
      notifiedPass(-1), lateParents(false), exactChanges(false), movedUntold(false),
      untracedParents(false) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::Term(Tarvex_Impl::Env,int,int,Value)\n";
    // Room for a first parent from the start: most terms get one, and growing the bag for it
    // costs more than the slot.
    if (readers) parent = new DataStructures::Bag<ParentLink>(2);
}

Term::~Term() { delete parent; }

// Compared with what the parents hold, not with the value before the last step: steps below
// the tolerance would otherwise add up without bound. A change of the undefined flag alone is
// a change too: parents must learn that a value became defined again (or stopped being so)
// even when its number stayed the same.
bool Term::valueChanged() const {
    if (apart(value, notifiedValue) || value.isUndefined() != notifiedValue.isUndefined()) return true;
    return (exactChanges || (env != nullptr && env->propagatesExactly())) &&
           !identical(value, notifiedValue);
}

void Term::notifyParents() {
    if (parent == nullptr) return;
    TARVEX_ASSERT(env);
    if (env->safeComputation()) {
        tellParents();
        return;
    }
    notifyParentsIfChanged();
}

// A parent recomputed for another child's change reads the value as it is: once the value
// moved at all, the parents may hold different values of it, even when it moves back.
void Term::notifyParentsIfChanged() {
    if (parent == nullptr) return;
    // most values handed on are what the parents hold already: one exact look settles them
    if (identical(value, notifiedValue)) return;
    if (valueChanged()) {
        tellParents();
    } else if (parent->start() != 0) {
        // a first parent reads the value as it is then: nobody lags a term without parents
        movedUntold = true;
        if (env != nullptr) env->noteDrift();
    }
}

void Term::tellParentsOfAnyChange() {
    if (parent == nullptr) return;
    TARVEX_ASSERT(env);
    tellParents();
}

// A parent told in the running pass still holds this term in its records. One that was not
// told although this term told its parents in this pass already registered since then, on a
// newer value than oldValue: an incremental update would start from the wrong value.
void Term::tellParents() {
    TARVEX_ASSERT(env);
    const long_64 pass = env->getUpdatePass();
    const bool toldBefore = notifiedPass == pass;
    notifiedPass = pass;
    lateParents = false;
    movedUntold = false;
    // Told again in one pass, the parents told first still hold the value from before it.
    if (!toldBefore) priorValue = notifiedValue;
    notifiedValue = value;
    // Parents lie far apart in memory: their lines are asked for a few links ahead.
    const int LOOKAHEAD = 12;
    const int first = parent->start();
    int ahead = first;
    auto readAhead = [&] {
        if (ahead == 0) return;
        Utilities::prefetchSpan((*parent)[ahead].first, Composite::TYPICAL_SIZE);
        ahead = parent->peekNext(ahead);
    };
    for (int k = 0; k < LOOKAHEAD; ++k) readAhead();
    for (int h = first; h != 0; h = parent->nextItem(h)) {
        TARVEX_ASSERT(parent);
        readAhead();
        ParentLink& link = (*parent)[h];
        if (link.notified == pass) continue;
        if (toldBefore || link.notified == ParentLink::JOINED_AHEAD)
            link.first->recomputeFromScratch();
        link.notified = pass;
        Utilities::TraceLine line(std::cout);
        line << "Child Ptr " << this << " notifying parent\n";
        line.flush();
        line << "Notifying parent #" << link.first << "\n";
        line.flush();
        link.first->childWasUpdated(link.second);
    }
}

bool Term::changePending() const {
    return env != nullptr && notifiedPass == env->getUpdatePass();
}

void Term::changeValue(const DataStructures::Value& v) {
    if (changePending()) {
        // the parents told in this pass read the value when they are recomputed, and those
        // registered since read it as it is: the same value again is news to nobody
        if (identical(v, value)) return;
        value = v;
        notifiedValue = v;
        if (lateParents) tellParents();
        return;
    }
    oldValue = value;
    value = v;
    notifyParents();
}

void Term::overwrite(const DataStructures::Value& v) {
    changeValue(v);
    // a value the user writes reaches every reader however small the step: the look for drift
    // at the next evaluation passes over a frozen decision, which the search no longer holds
    if (drifted()) tellParentsOfAnyChange();
    Composite* node = computedBy();
    // a frozen node keeps its value: nothing computes it again
    if (node != nullptr && !node->isCutOff()) node->queueFromScratch();
}

// A new parent reads the current value. One that joins the others while the value has moved
// from what they hold cannot take the next change incrementally: it is recomputed from scratch
// when it is told of it.
int Term::adopted(Composite* p, int ind) {
    const bool ahead =
        parent != nullptr && parent->start() != 0 && !identical(value, notifiedValue);
    return registerParent(p, ind, ahead ? ParentLink::JOINED_AHEAD : -1);
}

int Term::joined(Composite* p, int ind) { return registerParent(p, ind, -1); }

// The first parent sets what the parents hold.
int Term::registerParent(Composite* p, int ind, long_64 told) {
    if (parent == nullptr) return 0;
    if (changePending()) lateParents = true;
    if (parent->start() == 0) notifiedValue = value;
    return parent->insert(ParentLink(p, ind, told));
}

void Term::settleParentOrder() {
    if (parent == nullptr) return;
    // a node registers with its children as it is built, after every node built before it,
    // each child in the order of its operands
    parent->orderBy([](const ParentLink& link) {
        return std::make_pair(link.first->getHandle(), link.second);
    });
}

void Term::disowned(int h) {
    if (parent == nullptr || h < 0) return;
    if (untracedParents)
        parent->unlink(h);
    else
        parent->remove(h);
}

// A computed term stops following its children; an output of a node with several, a
// statistic over the scenarios or random data is left as it is by what computes or loads it,
// and so is the value of a node that publishes other outputs, or of a computation over nothing.
void Term::disconnect() {
    Composite* node = dynamic_cast<Composite*>(this);
    if (node != nullptr) {
        if (!node->holdOwnValue(true)) node->disconnect();
        return;
    }
    MutableData* output = dynamic_cast<MutableData*>(this);
    if (output != nullptr) output->hold();
    ConstantData* overNothing = dynamic_cast<ConstantData*>(this);
    if (overNothing != nullptr) overNothing->hold();
}

void Term::reconnect() {
    Composite* node = dynamic_cast<Composite*>(this);
    if (node != nullptr) {
        if (!node->holdOwnValue(false)) node->reconnect();
        return;
    }
    MutableData* output = dynamic_cast<MutableData*>(this);
    if (output != nullptr) output->release();
    ConstantData* overNothing = dynamic_cast<ConstantData*>(this);
    if (overNothing != nullptr) overNothing->release();
}

}  // namespace Tarvex_Impl
