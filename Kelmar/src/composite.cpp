#include "composite.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "envImpl.h"
#include "mutableData.h"
#include "referenceTerm.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "userInputs.h"

namespace Tarvex_Impl {

Composite::Composite(Env* e, std::vector<Term*> c, bool adoptAll)
    : EnvObject(e), child(std::move(c)), scratchPass(-1) {
    Composite::setEnvironment(e);
    try {
        determineLevel();
        if (!adoptAll) {
            childIndex.assign(child.size(), 0);
            return;
        }
        // A null child keeps the neutral handle 0, so that records stay aligned with positions.
        childIndex.reserve(child.size());
        for (size_t i = 0; i < child.size(); ++i) {
            if (child[i] == nullptr) {
                childIndex.push_back(0);
                continue;
            }
            childIndex.push_back(child[i]->adopted(this, static_cast<int>(i)));
        }
    } catch (...) {
        // No destructor runs for a composite whose own constructor fails.
        withdraw();
        throw;
    }
}

// The environment empties a composite's slot before deleting it; a composite still in its slot
// is one whose construction failed after it signed in.
Composite::~Composite() { withdraw(); }

// A composite whose construction failed after it signed in leaves its children and its slot,
// so that undoing the construction deletes it only once.
void Composite::withdraw() {
    if (env == nullptr || envHandle < 0 || static_cast<size_t>(envHandle) >= env->composites.size())
        return;
    if (env->composites[static_cast<size_t>(envHandle)] != this) return;
    disconnect();
    env->composites[static_cast<size_t>(envHandle)] = nullptr;
}

void Composite::childWasUpdated(int ind) {
    for (size_t i = 0; i < todo.size(); ++i) {
        if (todo[i] == ind) {
            std::cout << "double update from child " << ind << " on term " << this << "\n";
            TARVEX_ASSERT(todo[i]!=ind);
        }
    }
    if (ind >= 0) todo.push_back(ind);
    TARVEX_ASSERT(env);
    env->getInLine(envHandle);
    // A small composite reads every child when it is recomputed.
    if (child.size() <= 4) {
        for (const Term* t : child)
            if (t != nullptr) DataStructures::prefetch(t->value);
    }
}

void Composite::recordChange(int ind) {
    if (ind >= 0) todo.push_back(ind);
    TARVEX_ASSERT(env);
    env->getInLine(envHandle);
}

void Composite::recomputeFromScratch() {
    TARVEX_ASSERT(env);
    if (!isCutOff()) scratchPass = env->getUpdatePass();
}

void Composite::queueFromScratch() {
    recomputeFromScratch();
    env->getInLine(envHandle);
}

bool Composite::deferredWhileRestoring() {
    if (env == nullptr || !env->restoringFreshState) return false;
    todo.clear();
    scratchPass = NEXT_PASS;
    env->nodesDeferred = true;
    return true;
}

Composite::Restoration Composite::restorationOver(const std::vector<double>& built) {
    if (env == nullptr || !env->restoringFreshState) return Restoration::NOT_RESTORING;
    if (UserInputs::all(child) != built) {
        deferredWhileRestoring();
        return Restoration::DEFERRED;
    }
    todo.clear();
    return Restoration::AS_BUILT;
}

bool Composite::childChangePending() const {
    for (Term* t : child) {
        if (t != nullptr && t->changePending()) return true;
    }
    return false;
}

void Composite::setEnvironment(Env* e) {
    if (e == nullptr) return;
    env = e;
    for (Term* t : child) {
        if (t != nullptr && !t->hasEnvironment()) t->setEnvironment(env);
    }
    envHandle = env->signInComposite(this, level, layer);
}

bool Composite::childrenDeterministic() const {
    for (Term* t : child) {
        if (t != nullptr && !t->isDeterministic()) return false;
    }
    return true;
}

void Composite::determineLevel() {
    int lev = level;
    int lay = layer;
    for (Term* t : child) {
        if (t == nullptr) continue;
        if (t->getLevel() + 1 > lev) lev = t->getLevel() + 1;
        if (t->getLayer() > lay) lay = t->getLayer();
    }
    for (Term*& t : child) {
        if (t != nullptr && t->getLayer() != lay) t = copyOnLayer(env, t, lay);
    }
    setLevel(lev);
    setLayer(lay);
}

void Composite::init() { update(true); }

void Composite::disconnect() {
    scratchPass = CUT_OFF;
    todo.clear();
    for (size_t i = 0; i < child.size() && i < childIndex.size(); ++i) {
        if (child[i] != nullptr) child[i]->disowned(childIndex[i]);
        childIndex[i] = -1;
    }
}

// A child whose record still holds a live handle is registered already; adopting it again
// would report its changes twice. One the node does not follow keeps no handle.
void Composite::reconnect() {
    if (!isCutOff()) return;
    scratchPass = -1;
    TARVEX_ASSERT(childIndex.size()==child.size());
    for (size_t i = 0; i < child.size(); ++i) {
        if (child[i] == nullptr || childIndex[i] > 0) continue;
        childIndex[i] = follows(i) ? child[i]->adopted(this, static_cast<int>(i)) : 0;
    }
    // the children moved on while it was cut off
    queueFromScratch();
}

void Composite::restWhileHeld(const std::vector<MutableData*>& outputs) {
    bool all = !outputs.empty();
    for (const MutableData* out : outputs) all = all && out->isHeld();
    if (all && !isCutOff()) disconnect();
    if (!all && isCutOff()) reconnect();
}

Term* Composite::copyOnLayer(Env* e, Term* t, int lay) {
    Term* copy = e->inMapFind(t, lay);
    if (copy != nullptr) return copy;
    if (!t->isDeterministic()) return e->createNonDeterministicCopy(t, lay);
    Transductor td(e, lay, t);
    copy = td.getTarget();
    e->inMapAdd(t, lay, copy);
    e->addTransductor(lay, td);
    return copy;
}

void Composite::updateTermVector(Env* e, std::vector<Term*>& vec, int lay) {
    for (Term*& t : vec) {
        if (t != nullptr && t->getLayer() != lay) t = copyOnLayer(e, t, lay);
    }
}

// A reference crosses layers only as a reference to the referenced term's copy there, so a
// random referenced term, which has no single copy, cannot cross.
void Composite::updateReferenceTermVector(Env* e, std::vector<ReferenceTerm*>& vec, int lay) {
    for (ReferenceTerm*& r : vec) {
        if (r == nullptr || r->get() == nullptr) continue;
        Term* referenced = r->get(-1);
        if (referenced == nullptr || referenced->getLayer() == lay) continue;
        Term* known = e->inMapFind(r, lay);
        if (known != nullptr) {
            r = static_cast<ReferenceTerm*>(known);
            continue;
        }
        if (!referenced->isDeterministic())
            throw std::runtime_error(
                std::string("Tarvex internal error! Non-deterministic reference. Please report "
                            "Error number 900 to ") +
                Utilities::SUPPORT_ADDRESS + "\n");
        copyOnLayer(e, referenced, lay);
        Transductor td(e, lay, r);
        e->inMapAdd(r, lay, td.refTarget);
        e->addTransductor(lay, td);
        r = td.refTarget;
    }
}

int Composite::determineMaxLayer(std::vector<Term*> vec) {
    int lay = 0;
    for (Term* t : vec) {
        if (t != nullptr && t->getLayer() > lay) lay = t->getLayer();
    }
    return lay;
}

}  // namespace Tarvex_Impl
