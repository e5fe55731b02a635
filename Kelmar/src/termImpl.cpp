#include "termImpl.h"

#include <iostream>

#include "composite.h"
#include "envImpl.h"

namespace Tarvex_Impl {

Term::Term(Env* e, const DataStructures::Value& v)
    : EnvObject(e), value(v), oldValue(v), deterministic(true), storeValue(), parent(nullptr),
      notifiedPass(-1), lateParents(false), exactChanges(false) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::Term(Tarvex_Impl::Env,int,int,Value)\n";
    parent = new DataStructures::Bag<ParentLink>(1);
}

Term::~Term() { delete parent; }

// A change of the undefined flag alone is a change too: parents must learn that a value became
// defined again (or stopped being so) even when its number stayed the same.
bool Term::valueChanged() const {
    if (value.isUndefined() != oldValue.isUndefined()) return true;
    if (exactChanges) return !(value.getDoubleValue() == oldValue.getDoubleValue());
    return value != oldValue;
}

void Term::notifyParents() {
    if (parent == nullptr) return;
    TARVEX_ASSERT(env);
    if (!env->safeComputation() && !valueChanged()) return;
    tellParents();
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
    const long_64 pass = env->getUpdatePass();
    const bool toldBefore = notifiedPass == pass;
    notifiedPass = pass;
    lateParents = false;
    // Parents lie far apart in memory: their lines are asked for a few links ahead.
    const int LOOKAHEAD = 12;
    int ahead = parent->start();
    auto readAhead = [&] {
        if (ahead == 0) return;
        Utilities::prefetchSpan((*parent)[ahead].first, Composite::TYPICAL_SIZE);
        ahead = parent->peekNext(ahead);
    };
    for (int k = 0; k < LOOKAHEAD; ++k) readAhead();
    for (int h = parent->start(); h != 0; h = parent->nextItem(h)) {
        TARVEX_ASSERT(parent);
        readAhead();
        ParentLink& link = (*parent)[h];
        if (link.notified == pass) continue;
        link.notified = pass;
        if (toldBefore) link.first->recomputeFromScratch();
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
        value = v;
        if (lateParents) tellParents();
        return;
    }
    oldValue = value;
    value = v;
    if ((env != nullptr && env->safeComputation()) || valueChanged()) notifyParents();
}

int Term::adopted(Composite* p, int ind) {
    if (parent == nullptr) return 0;
    if (changePending()) lateParents = true;
    return parent->insert(ParentLink(p, ind));
}

void Term::disowned(int h) {
    if (parent == nullptr || h < 0) return;
    parent->remove(h);
}

void Term::disconnect() {
    Composite* node = dynamic_cast<Composite*>(this);
    if (node != nullptr) node->disconnect();
}

void Term::reconnect() {
    Composite* node = dynamic_cast<Composite*>(this);
    if (node != nullptr) node->reconnect();
}

}  // namespace Tarvex_Impl
