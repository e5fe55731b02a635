/*
 * Builds a penalty term over the environment's kestaVariables that is lowest when they lie far
 * from every stored solution while the number changed from a reference solution stays within two
 * bounds. The constructor builds the whole expression once and leaves it frozen. Later calls only
 * set its mutable leaves: the slots through setDiffPenalty, the bounds and reference through
 * activate, which also unfreezes it.
 */
#include "support/eager_anti_diversity.h"

#include <utility>

#include "kestaVariable.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace TestSupport {

namespace {

// Keeps the divisors in addDiffPenalty above zero when a stored value sits on a bound.
const double DISTANCE_FLOOR = 0.0001;

Tarvex::Term handleOf(Tarvex_Impl::TermWrapper* w) {
    Tarvex::Term t;
    t.impl = w;
    return t;
}

bool measuredByIdentity(Dialectic::VarType type) {
    return type == Dialectic::categorical || type == Dialectic::permutation;
}

double valueOf(const Tarvex::Term& t, bool firstScenario) {
    return t.impl->getTerm(firstScenario ? 0 : -1)->getValue().getDoubleValue();
}

}  // namespace

EagerAntiDiversity::EagerAntiDiversity(Tarvex::Env& facade, int slots)
    : facade_(facade), env_(facade.impl) {
    // Must run before addDiffPenalty, which reads aDist and bDist by variable index.
    createVariableFeasibilityDistances();
    for (int s = 0; s < slots; ++s) addDiffPenalty();
    const size_t n = env_->kestaVariables.size();
    const long_64 weight = static_cast<long_64>(n);
    ll = handleOf(env_->makeMutable(0));
    hh = handleOf(env_->makeMutable(static_cast<double>(n)));
    dDist.resize(n);
    for (size_t i = 0; i < n; ++i) dDist[i] = cDist[i] != handleOf(env_->kestaVariables[i]->impl);
    const Tarvex::Term changed = facade_.sum(dDist);
    // A breach outweighs all diversity, since each distance is at most 1 and their sum at most n.
    // With n = 10, ll = 3 and one change, this is (1 + 2) * 10 = 30.
    const Tarvex::Term below = ((changed < ll) + facade_.max_0(ll - changed)) * weight;
    const Tarvex::Term above = ((changed > hh) + facade_.max_0(changed - hh)) * weight;
    target = (-facade_.min(diffPenalties) + below) + above;
    freeze();
}

void EagerAntiDiversity::createVariableFeasibilityDistances() {
    for (Tarvex_Impl::KestaVariable* k : env_->kestaVariables) {
        const Tarvex::Term x = handleOf(k->impl);
        const Tarvex::Term floor = facade_.convert<double>(DISTANCE_FLOOR);
        aDist.push_back(facade_.max({x - k->low, floor}));
        bDist.push_back(facade_.max({k->high - x, floor}));
        cDist.push_back(handleOf(env_->makeMutable(k->get())));
    }
}

void EagerAntiDiversity::addDiffPenalty() {
    std::vector<Tarvex::Term> slot;
    std::vector<Tarvex::Term> distances;
    for (size_t i = 0; i < env_->kestaVariables.size(); ++i) {
        Tarvex_Impl::KestaVariable* k = env_->kestaVariables[i];
        const Tarvex::Term y = handleOf(env_->makeMutable(k->get()));
        slot.push_back(y);
        if (measuredByIdentity(k->type)) {
            distances.push_back(y != handleOf(k->impl));
            continue;
        }
        const Tarvex::Term floor = facade_.convert<double>(DISTANCE_FLOOR);
        const Tarvex::Term bh = facade_.max({k->high - y, floor});
        const Tarvex::Term ah = facade_.max({y - k->low, floor});
        // The ratio on the side x moved towards is the smaller. With bounds 0 and 10, y = 4 and x
        // = 5, it is min(5/6, 5/4), giving a distance of about 0.33; from halfway to the bound on,
        // the distance stays 1.
        const Tarvex::Term nearer = facade_.min({bDist[i] / bh, aDist[i] / ah});
        distances.push_back(facade_.min({2 * (1 - nearer), facade_.convert<int>(1)}));
    }
    antis.push_back(std::move(slot));
    diffPenalties.push_back(facade_.sum(std::move(distances)));
}

// Overwrites the slots in rotation, so the oldest solution goes first once all are filled; vals
// needs one value per variable.
void EagerAntiDiversity::setDiffPenalty(const double* vals) {
    std::vector<Tarvex::Term>& slot = antis[static_cast<size_t>(current)];
    for (size_t i = 0; i < slot.size(); ++i) slot[i].set_value<double>(vals[i]);
    current = (current + 1) % static_cast<int>(antis.size());
    env_->layerUpdate(true);
}

void EagerAntiDiversity::setDiffCurrent() {
    for (size_t i = 0; i < cDist.size(); ++i)
        cDist[i].set_value<double>(env_->kestaVariables[i]->get());
}

void EagerAntiDiversity::setBounds(int a, int b) {
    ll.set_value<long>(a);
    hh.set_value<long>(b);
}

void EagerAntiDiversity::activate(int a, int b) {
    unfreeze();
    setBounds(a, b);
    setDiffCurrent();
}

void EagerAntiDiversity::freeze() {
    // The cDist leaves are left out, as they hold plain set values.
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) facade_.freeze_term(t);
    }
    facade_.freeze_term(target);
}

void EagerAntiDiversity::unfreeze() {
    for (const std::vector<Tarvex::Term>* list : {&aDist, &bDist, &dDist}) {
        for (const Tarvex::Term& t : *list) facade_.unfreeze_term(t);
    }
    facade_.unfreeze_term(target);
}

double EagerAntiDiversity::value(bool firstScenario) const { return valueOf(target, firstScenario); }

double EagerAntiDiversity::slot(size_t s) const { return valueOf(diffPenalties[s], false); }

}  // namespace TestSupport
