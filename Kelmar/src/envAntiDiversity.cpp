// The anti-diversity penalty: a ring of remembered antitheses, each with a term measuring how
// far the current assignment lies from it, built from ordinary model terms through the
// public handles so that the graph keeps the distances up to date.

#include <utility>
#include <vector>

#include "composite.h"
#include "env.h"
#include "envImpl.h"
#include "envObject.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const double DISTANCE_FLOOR = 0.0001;

Tarvex::Term handleOf(TermWrapper* w) {
    Tarvex::Term t;
    t.impl = w;
    return t;
}

// The creating handle when there is one; the facade keeps no state, so a handle on this
// environment serves alike for an environment built without one.
Tarvex::Env facadeOf(Env* e) { return e->tarvexEnv != nullptr ? *e->tarvexEnv : Tarvex::Env(e); }

bool measuredByIdentity(Dialectic::VarType type) {
    return type == Dialectic::categorical || type == Dialectic::permutation;
}

template <class T>
void deleteRange(std::vector<T*>& list, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < list.size(); ++i) {
        delete list[i];
        list[i] = nullptr;
    }
}

}  // namespace

TermWrapper* Env::makeMutable(double val) {
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = new MutableData(this, 0, 0, DataStructures::Value(val));
    if (stochEnv != nullptr)
        w->scenTerms.push_back(new MutableData(stochEnv, 0, 0, DataStructures::Value(val)));
    return w;
}

void Env::createVariableFeasibilityDistances() {
    TARVEX_ASSERT(aDist.size() == bDist.size());
    Tarvex::Env f = facadeOf(this);
    for (size_t i = bDist.size(); i < kestaVariables.size(); ++i) {
        KestaVariable* k = kestaVariables[i];
        const Tarvex::Term x = handleOf(k->impl);
        const Tarvex::Term floor = f.convert<double>(DISTANCE_FLOOR);
        aDist.push_back(f.max({x - k->low, floor}));
        bDist.push_back(f.max({k->high - x, floor}));
        cDist.push_back(handleOf(makeMutable(k->get())));
    }
}

void Env::addDiffPenalty(double* vals) {
    Tarvex::Env f = facadeOf(this);
    const size_t n = kestaVariables.size();
    std::vector<Tarvex::Term> slot;
    std::vector<Tarvex::Term> distances;
    slot.reserve(n);
    distances.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        KestaVariable* k = kestaVariables[i];
        const Tarvex::Term y = handleOf(makeMutable(vals == nullptr ? k->get() : vals[i]));
        slot.push_back(y);
        if (measuredByIdentity(k->type)) {
            distances.push_back(y != handleOf(k->impl));
            continue;
        }
        const Tarvex::Term floor = f.convert<double>(DISTANCE_FLOOR);
        const Tarvex::Term bh = f.max({k->high - y, floor});
        const Tarvex::Term ah = f.max({y - k->low, floor});
        const Tarvex::Term nearer = f.min({bDist[i] / bh, aDist[i] / ah});
        distances.push_back(f.min({2 * (1 - nearer), f.convert<int>(1)}));
    }
    antis.push_back(std::move(slot));
    diffPenalties.push_back(f.sum(std::move(distances)));
}

Tarvex::Term Env::aggregateDiffPenalties() { return facadeOf(this).min(diffPenalties); }

void Env::initAntiDiff() {
    antiDiffSpan = openSignInSpan();
    if (stochEnv != nullptr) stochEnv->antiDiffSpan = stochEnv->openSignInSpan();
    Tarvex::Env f = facadeOf(this);
    createVariableFeasibilityDistances();
    antis.reserve(static_cast<size_t>(maxAntiIndex));
    diffPenalties.reserve(static_cast<size_t>(maxAntiIndex));
    for (int s = 0; s < maxAntiIndex; ++s) addDiffPenalty(nullptr);
    const size_t n = kestaVariables.size();
    const long_64 weight = static_cast<long_64>(n);
    cDist.resize(n);
    ll = handleOf(makeMutable(0));
    hh = handleOf(makeMutable(static_cast<double>(n)));
    dDist.resize(n);
    for (size_t i = 0; i < n; ++i) dDist[i] = cDist[i] != handleOf(kestaVariables[i]->impl);
    const Tarvex::Term changed = f.sum(dDist);
    const Tarvex::Term below = ((changed < ll) + f.max_0(ll - changed)) * weight;
    const Tarvex::Term above = ((changed > hh) + f.max_0(changed - hh)) * weight;
    antiDiversityTarget = (-aggregateDiffPenalties() + below) + above;
    freezeAntiDiff();
    closeSignInSpan(antiDiffSpan);
    if (stochEnv != nullptr) stochEnv->closeSignInSpan(stochEnv->antiDiffSpan);
}

void Env::setDiffPenalty(double* vals) {
    TARVEX_ASSERT(currentAntiIndex < static_cast<int>(antis.size()));
    std::vector<Tarvex::Term>& slot = antis[static_cast<size_t>(currentAntiIndex)];
    TARVEX_ASSERT(slot.size() == kestaVariables.size());
    for (size_t i = 0; i < slot.size(); ++i) slot[i].set_value<double>(vals[i]);
    currentAntiIndex = (currentAntiIndex + 1) % maxAntiIndex;
    layerUpdate(true);
}

void Env::setDiffCurrent() {
    TARVEX_ASSERT(cDist.size() == kestaVariables.size());
    for (size_t i = 0; i < cDist.size(); ++i) cDist[i].set_value<double>(kestaVariables[i]->get());
}

void Env::setAntiDiffBounds(int a, int b) {
    ll.set_value<long>(a);
    hh.set_value<long>(b);
}

void Env::activateAntiDiff(int a, int b) {
    unfreezeAntiDiff();
    setAntiDiffBounds(a, b);
    setDiffCurrent();
    target = antiDiversityTarget.impl;
}

void Env::freezeAntiDiff() {
    TARVEX_ASSERT(aDist.size() == bDist.size() && bDist.size() == dDist.size() &&
                  dDist.size() == cDist.size());
    Tarvex::Env f = facadeOf(this);
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) f.freeze_term(t);
    }
    if (antiDiversityTarget.impl != nullptr) f.freeze_term(antiDiversityTarget);
    target = targetSafe;
}

void Env::unfreezeAntiDiff() {
    TARVEX_ASSERT(aDist.size() == bDist.size() && bDist.size() == dDist.size() &&
                  dDist.size() == cDist.size());
    TARVEX_ASSERT(antiDiversityTarget.impl != nullptr);
    Tarvex::Env f = facadeOf(this);
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) f.unfreeze_term(t);
    }
    f.unfreeze_term(antiDiversityTarget);
    target = antiDiversityTarget.impl;
}

// Unlike a user's terms, the structure serves one solve only: its terms are released here, so
// that repeated solves neither accumulate them nor keep updating their distances.
void Env::cleanUpAntiDiff() {
    // A target saved while the penalty was active would outlive it.
    if (targetSafe != nullptr && targetSafe == antiDiversityTarget.impl) targetSafe = nullptr;
    freezeAntiDiff();
    aDist.clear();
    bDist.clear();
    cDist.clear();
    dDist.clear();
    diffPenalties.clear();
    antis.clear();
    ll = Tarvex::Term();
    hh = Tarvex::Term();
    antiDiversityTarget = Tarvex::Term();
    releaseSignInSpan(antiDiffSpan);
    if (stochEnv != nullptr) stochEnv->releaseSignInSpan(stochEnv->antiDiffSpan);
    target = targetSafe;
}

double Env::getAntiDiffValue(bool reduced) {
    TARVEX_ASSERT(antiDiversityTarget.impl != nullptr);
    TermWrapper* w = antiDiversityTarget.impl;
    const bool firstScenario = stochEnv != nullptr && (reduced || maxScenarios <= redScenarios);
    return w->getTerm(firstScenario ? 0 : -1)->getValue().getDoubleValue();
}

SignInSpan Env::openSignInSpan() const {
    SignInSpan span;
    span.compositesBegin = span.compositesEnd = composites.size();
    span.dataBegin = span.dataEnd = data.size();
    span.objectsBegin = span.objectsEnd = objects.size();
    return span;
}

void Env::closeSignInSpan(SignInSpan& span) const {
    span.compositesEnd = composites.size();
    span.dataEnd = data.size();
    span.objectsEnd = objects.size();
}

// Every released composite first leaves its children's parent lists (the decisions stay) and
// the update queue; the registries keep empty slots, so later handles keep their meaning.
void Env::releaseSignInSpan(SignInSpan& span) {
    const size_t begin = span.compositesBegin;
    const size_t end =
        span.compositesEnd < composites.size() ? span.compositesEnd : composites.size();
    for (size_t c = begin; c < end; ++c) {
        if (composites[c] != nullptr) composites[c]->disconnect();
    }
    bool queued = false;
    for (int ind : updateQueue.getAll()) {
        if (static_cast<size_t>(ind) >= begin && static_cast<size_t>(ind) < end) queued = true;
    }
    if (queued) {
        std::vector<int> waiting = updateQueue.getAll();
        updateQueue.clear();
        for (int ind : waiting) {
            if (static_cast<size_t>(ind) >= begin && static_cast<size_t>(ind) < end) {
                if (toBeUpdated != nullptr) toBeUpdated->rem(ind);
                continue;
            }
            updateQueue.ins(ind, compositeLevel[static_cast<size_t>(ind)], true);
        }
    }
    deleteRange(composites, begin, end);
    deleteRange(data, span.dataBegin, span.dataEnd);
    deleteRange(objects, span.objectsBegin, span.objectsEnd);
    span = SignInSpan();
}

}  // namespace Tarvex_Impl
