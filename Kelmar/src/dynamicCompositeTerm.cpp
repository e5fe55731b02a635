/*
 * Composite term that can lose its deterministic flag according to the functions it is given.
 */
#include "dynamicCompositeTerm.h"

#include <utility>

#include "function.h"

namespace Tarvex_Impl {

DynamicCompositeTerm::DynamicCompositeTerm(Env* e, std::vector<Term*> c,
                                           const DataStructures::Value& v, bool adoptAll)
    : EnvObject(e), CompositeTerm(e, std::move(c), v, adoptAll), DynamicObject() {}

DynamicCompositeTerm::~DynamicCompositeTerm() {}

void DynamicCompositeTerm::determineDeterminism(std::vector<Function*> f) {
    if (!deterministic) return;
    // This method can only clear the flag, and an empty list leaves it as it was.
    for (Function* g : f) {
        if (!g->isDeterministic()) setNonDeterministic();
    }
}

}  // namespace Tarvex_Impl
