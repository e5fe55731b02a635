// The anti-diversity penalty: a ring of remembered antitheses, kept as numbers, and once it is
// activated a term per slot measuring how far the current assignment lies from it, built from
// ordinary model terms so that the graph keeps the distances up to date. The solve builds them
// through the implementation: the public handles refuse every change while it runs.

#include <algorithm>
#include <utility>
#include <vector>

#include "composite.h"
#include "env.h"
#include "envImpl.h"
#include "envObject.h"
#include "facadeHandles.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

using DataStructures::Value;

const double DISTANCE_FLOOR = 0.0001;

TermWrapper* wrapperOf(const Tarvex::Term& t) { return t.impl; }

std::vector<TermWrapper*> wrappersOf(const std::vector<Tarvex::Term>& terms) {
    std::vector<TermWrapper*> out;
    out.reserve(terms.size());
    for (const Tarvex::Term& t : terms) out.push_back(t.impl);
    return out;
}

TermWrapper* minus(TermWrapper* a, TermWrapper* b) { return binaryOperator(Tarvex::Bminus, a, b); }
TermWrapper* plus(TermWrapper* a, TermWrapper* b) { return aggregateOperator(Asum, a, b); }

// A settable leaf of the distances: the main term and its scenario copies take the value.
void setLeaf(const Tarvex::Term& t, const Value& v) {
    t.impl->repeatTerm->changeValue(v);
    for (Term* copy : t.impl->scenTerms) copy->changeValue(v);
}

bool measuredByIdentity(Dialectic::VarType type) {
    return type == Dialectic::categorical || type == Dialectic::permutation;
}

// The composite part of a term, found through its slot in its environment's registry; null for
// a term that holds no slot there (a leaf). A type query per term would cost the set-up more
// than building the term.
Composite* registeredComposite(Term* t) {
    const Env* e = t->getEnv();
    const int h = t->getHandle();
    if (e == nullptr || h < 0 || static_cast<size_t>(h) >= e->composites.size()) return nullptr;
    Composite* c = e->composites[static_cast<size_t>(h)];
    return c != nullptr && static_cast<EnvObject*>(c) == static_cast<EnvObject*>(t) ? c : nullptr;
}

// The structure's own terms are no decisions: freezing one disconnects its composites from
// their children, here and in the scenario copies.
void freezeOwnTerm(Env& e, TermWrapper* w) {
    Composite* main = registeredComposite(w->repeatTerm);
    bool all = main != nullptr;
    for (Term* copy : w->scenTerms) all = all && registeredComposite(copy) != nullptr;
    if (!all) {
        e.freezeTerm(w);
        return;
    }
    main->disconnect();
    for (Term* copy : w->scenTerms) registeredComposite(copy)->disconnect();
}

double mainValue(const Tarvex::Term& t) { return t.impl->repeatTerm->getValue().getDoubleValue(); }

// Opens a span of what is signed in, here and in the twin, and closes it when it goes, a
// failure included: the clean-up then releases exactly what was built, part of it or all.
class SignInSpans {
public:
    SignInSpans(Env& e, SignInSpan Env::*span) : env_(e), span_(span) {
        env_.*span_ = env_.openSignInSpan();
        if (env_.stochEnv != nullptr) env_.stochEnv->*span_ = env_.stochEnv->openSignInSpan();
        ++env_.ownBuildingSteps;
    }
    ~SignInSpans() {
        --env_.ownBuildingSteps;
        env_.closeSignInSpan(env_.*span_);
        if (env_.stochEnv != nullptr) env_.stochEnv->closeSignInSpan(env_.stochEnv->*span_);
    }
    SignInSpans(const SignInSpans&) = delete;
    SignInSpans& operator=(const SignInSpans&) = delete;

private:
    Env& env_;
    SignInSpan Env::*span_;
};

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
    for (size_t i = bDist.size(); i < kestaVariables.size(); ++i) {
        KestaVariable* k = kestaVariables[i];
        TermWrapper* x = k->impl;
        TermWrapper* floor = tracedConstant(Value(DISTANCE_FLOOR));
        aDist.push_back(Tarvex::Facade::termHandle(createAggregator(
            Tarvex::Amax, {binaryOperator(Tarvex::Bminus, x, Value(k->low)), floor})));
        bDist.push_back(Tarvex::Facade::termHandle(createAggregator(
            Tarvex::Amax, {binaryOperator(Tarvex::Bminus, Value(k->high), x), floor})));
        cDist.push_back(Tarvex::Facade::termHandle(makeMutable(k->get())));
    }
}

void Env::addDiffPenalty(double* vals) {
    // The distances to a slot are built for the whole ring at once, when it is activated.
    TARVEX_ASSERT(!antiDistancesBuilt());
    const size_t n = kestaVariables.size();
    std::vector<double> slot(n);
    for (size_t i = 0; i < n; ++i) slot[i] = vals == nullptr ? kestaVariables[i]->get() : vals[i];
    antis.push_back(std::move(slot));
}

const std::vector<double>& Env::antiSlot(size_t s) const {
    return antis[s].empty() ? antiStart : antis[s];
}

void Env::buildDiffPenalty(const std::vector<double>& remembered) {
    const size_t n = kestaVariables.size();
    std::vector<Tarvex::Term> slot;
    std::vector<TermWrapper*> distances;
    slot.reserve(n);
    distances.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        KestaVariable* k = kestaVariables[i];
        TermWrapper* y = makeMutable(remembered[i]);
        slot.push_back(Tarvex::Facade::termHandle(y));
        if (measuredByIdentity(k->type)) {
            distances.push_back(binaryOperator(Tarvex::BnotEqual, y, k->impl));
            continue;
        }
        TermWrapper* floor = tracedConstant(Value(DISTANCE_FLOOR));
        TermWrapper* bh = createAggregator(
            Tarvex::Amax, {binaryOperator(Tarvex::Bminus, Value(k->high), y), floor});
        TermWrapper* ah = createAggregator(
            Tarvex::Amax, {binaryOperator(Tarvex::Bminus, y, Value(k->low)), floor});
        TermWrapper* nearer =
            createAggregator(Tarvex::Amin, {binaryOperator(Tarvex::Bover, bDist[i].impl, bh),
                                            binaryOperator(Tarvex::Bover, aDist[i].impl, ah)});
        TermWrapper* away =
            aggregateOperator(Aprod, Value(2), binaryOperator(Tarvex::Bminus, Value(1), nearer));
        distances.push_back(createAggregator(Tarvex::Amin, {away, tracedConstant(Value(1))}));
    }
    antiLeaves.push_back(std::move(slot));
    diffPenalties.push_back(Tarvex::Facade::termHandle(listAggregate(Tarvex::Asum, std::move(distances))));
}

TermWrapper* Env::aggregateDiffPenalties() {
    return listAggregate(Tarvex::Amin, wrappersOf(diffPenalties));
}

bool Env::antiDistancesBuilt() const { return !diffPenalties.empty(); }

// The ring stays numbers until something reads the distances: a solve stores thousands of
// antitheses that nothing measures, and a short one stores few.
void Env::initAntiDiff() {
    const SignInSpans span(*this, &Env::antiDiffSpan);
    createVariableFeasibilityDistances();
    // Every slot starts as the current assignment, read once and shared by the slots that no
    // antithesis has reached yet: a slot takes memory of its own when one arrives.
    antiStart.resize(kestaVariables.size());
    for (size_t i = 0; i < antiStart.size(); ++i) antiStart[i] = kestaVariables[i]->get();
    antis.resize(static_cast<size_t>(std::max(maxAntiIndex, 0)));
    const size_t n = kestaVariables.size();
    const long_64 weight = static_cast<long_64>(n);
    cDist.resize(n);
    ll = Tarvex::Facade::termHandle(makeMutable(0));
    hh = Tarvex::Facade::termHandle(makeMutable(static_cast<double>(n)));
    dDist.resize(n);
    for (size_t i = 0; i < n; ++i)
        dDist[i] =
            Tarvex::Facade::termHandle(binaryOperator(Tarvex::BnotEqual, cDist[i].impl, kestaVariables[i]->impl));
    TermWrapper* changed = listAggregate(Tarvex::Asum, wrappersOf(dDist));
    // Fewer changed decisions than ll or more than hh: a step and the distance, weighted.
    auto weighted = [&](TermWrapper* step, TermWrapper* distance) {
        return Tarvex::Facade::termHandle(aggregateOperator(Aprod, plus(step, distance), Value(weight)));
    };
    TermWrapper* belowBy = unaryOperator(Tarvex::Umax0, minus(ll.impl, changed));
    TermWrapper* below = binaryOperator(Tarvex::Blower, changed, ll.impl);
    antiBelow = weighted(below, belowBy);
    TermWrapper* aboveBy = unaryOperator(Tarvex::Umax0, minus(changed, hh.impl));
    TermWrapper* above = binaryOperator(Tarvex::Bgreater, changed, hh.impl);
    antiAbove = weighted(above, aboveBy);
    freezeAntiDiff();
    // The target would be frozen at this value until the first activation. Every slot holds
    // the same numbers yet, so the first one is as near as any.
    frozenAntiDiffValue = antiDiffValueFromNumbers(1);
}

// The distance terms of every slot, their minimum and the target, from the remembered numbers
// and the bound distances as they stand (frozen ones keep their values). Built whole or not at
// all: a failure part way (out of memory) releases what it built.
void Env::buildAntiDiffDistances() {
    try {
        const SignInSpans span(*this, &Env::antiDistanceSpan);
        antiLeaves.reserve(antis.size());
        diffPenalties.reserve(antis.size());
        for (size_t s = 0; s < antis.size(); ++s) buildDiffPenalty(antiSlot(s));
        TermWrapper* nearest = unaryOperator(Tarvex::Uminus, aggregateDiffPenalties());
        antiDiversityTarget = Tarvex::Facade::termHandle(plus(plus(nearest, antiBelow.impl), antiAbove.impl));
    } catch (...) {
        releaseAntiDiffDistances();
        throw;
    }
}

void Env::releaseAntiDiffDistances() {
    diffPenalties.clear();
    antiLeaves.clear();
    antiDiversityTarget = Tarvex::Term();
    releaseSignInSpan(antiDistanceSpan);
    if (stochEnv != nullptr) stochEnv->releaseSignInSpan(stochEnv->antiDistanceSpan);
}

void Env::setDiffPenalty(double* vals) {
    const size_t s = static_cast<size_t>(currentAntiIndex);
    TARVEX_ASSERT(s < antis.size());
    std::vector<double>& slot = antis[s];
    // The first antithesis to reach a slot gives it its memory; later ones overwrite it.
    if (slot.empty()) slot.resize(antiStart.size());
    TARVEX_ASSERT(slot.size() == kestaVariables.size());
    std::copy(vals, vals + slot.size(), slot.begin());
    currentAntiIndex = (currentAntiIndex + 1) % maxAntiIndex;
    // Without distance terms nothing in the model depends on the ring.
    if (!antiDistancesBuilt()) return;
    std::vector<Tarvex::Term>& leaves = antiLeaves[s];
    for (size_t i = 0; i < leaves.size(); ++i) setLeaf(leaves[i], Value(vals[i]));
    layerUpdate(true);
}

void Env::setDiffCurrent() {
    TARVEX_ASSERT(cDist.size() == kestaVariables.size());
    for (size_t i = 0; i < cDist.size(); ++i) setLeaf(cDist[i], Value(kestaVariables[i]->get()));
}

void Env::setAntiDiffBounds(int a, int b) {
    setLeaf(ll, Value(static_cast<long>(a)));
    setLeaf(hh, Value(static_cast<long>(b)));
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
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) freezeOwnTerm(*this, wrapperOf(t));
    }
    if (antiDiversityTarget.impl != nullptr) freezeOwnTerm(*this, antiDiversityTarget.impl);
    target = targetSafe;
}

// Once built, the distance terms stay until the clean-up and follow the variables as the
// structure says: frozen, only the target and the bound distances stand still.
void Env::unfreezeAntiDiff() {
    TARVEX_ASSERT(aDist.size() == bDist.size() && bDist.size() == dDist.size() &&
                  dDist.size() == cDist.size());
    TARVEX_ASSERT(!antis.empty());
    if (!antiDistancesBuilt()) buildAntiDiffDistances();
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) unfreezeTerm(wrapperOf(t));
    }
    unfreezeTerm(antiDiversityTarget.impl);
    target = antiDiversityTarget.impl;
}

// Unlike a user's terms, the structure serves one solve only: its terms are released here, so
// that repeated solves neither accumulate them nor keep updating their distances. The release
// disconnects every term it built; it allocates nothing and takes a structure whose set-up
// stopped part way (out of memory) as well.
void Env::cleanUpAntiDiff() {
    // A target saved while the penalty was active would outlive it.
    if (targetSafe != nullptr && targetSafe == antiDiversityTarget.impl) targetSafe = nullptr;
    // The distances hang below the per-variable terms: they leave first.
    releaseAntiDiffDistances();
    aDist.clear();
    bDist.clear();
    cDist.clear();
    dDist.clear();
    // Swapped out rather than cleared: the ring's memory goes with the solve.
    std::vector<std::vector<double>>().swap(antis);
    std::vector<double>().swap(antiStart);
    ll = Tarvex::Term();
    hh = Tarvex::Term();
    antiBelow = Tarvex::Term();
    antiAbove = Tarvex::Term();
    releaseSignInSpan(antiDiffSpan);
    if (stochEnv != nullptr) stochEnv->releaseSignInSpan(stochEnv->antiDiffSpan);
    target = targetSafe;
}

double Env::getAntiDiffValue(bool reduced) {
    TARVEX_ASSERT(!antis.empty());
    TermWrapper* w = antiDiversityTarget.impl;
    if (w == nullptr) return frozenAntiDiffValue;
    const bool firstScenario = stochEnv != nullptr && (reduced || maxScenarios <= redScenarios);
    return w->getTerm(firstScenario ? 0 : -1)->getValue().getDoubleValue();
}

double Env::antiDiffVariableDistance(size_t i, double remembered) {
    KestaVariable* k = kestaVariables[i];
    if (measuredByIdentity(k->type))
        return DataStructures::Value(remembered) != DataStructures::Value(k->get()) ? 1 : 0;
    const double bh = std::max(k->high - remembered, DISTANCE_FLOOR);
    const double ah = std::max(remembered - k->low, DISTANCE_FLOOR);
    const double nearer = std::min(mainValue(bDist[i]) / bh, mainValue(aDist[i]) / ah);
    return std::min(2 * (1 - nearer), 1.0);
}

double Env::antiDiffDistance(size_t s) {
    const std::vector<double>& remembered = antiSlot(s);
    double sum = 0;
    for (size_t i = 0; i < remembered.size(); ++i) sum += antiDiffVariableDistance(i, remembered[i]);
    return sum;
}

double Env::antiDiffValueFromNumbers(size_t slots) {
    double nearest = Utilities::INFTY;
    for (size_t s = 0; s < antis.size() && s < slots; ++s) nearest = std::min(nearest, antiDiffDistance(s));
    return -nearest + mainValue(antiBelow) + mainValue(antiAbove);
}

}  // namespace Tarvex_Impl
