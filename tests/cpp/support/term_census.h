#ifndef TESTS_SUPPORT_TERM_CENSUS_H
#define TESTS_SUPPORT_TERM_CENSUS_H

#include <cstddef>
#include <vector>

#include "composite.h"
#include "envImpl.h"
#include "termImpl.h"
#include "transductor.h"

// What keeps a model's updates busy: the composites that follow their children, in the
// environment and its scenario twin.
inline size_t following(Tarvex_Impl::Env* e) {
    size_t n = 0;
    for (const Tarvex_Impl::Composite* c : e->composites) n += c != nullptr && !c->isCutOff();
    return n + (e->stochEnv != nullptr ? following(e->stochEnv) : 0);
}

// The terms a change of t notifies.
inline size_t parentCount(Tarvex_Impl::Term* t) {
    size_t n = 0;
    if (t->parent == nullptr) return n;
    for (int p = t->parent->start(); p != 0; p = t->parent->nextItem(p)) ++n;
    return n;
}

// The slots of the registries, occupied or not, in the environment and its scenario twin: what
// an environment keeps for its terms until it ends.
inline size_t registrySlots(const Tarvex_Impl::Env* e) {
    const size_t n = e->composites.size() + e->data.size() + e->objects.size();
    return n + (e->stochEnv != nullptr ? registrySlots(e->stochEnv) : 0);
}

// The copies between layers that every layered evaluation refreshes.
inline size_t transductorCount(const Tarvex_Impl::Env* e) {
    size_t n = 0;
    for (const std::vector<Tarvex_Impl::Transductor>& layer : e->layerTransductors) n += layer.size();
    return n;
}

#endif
