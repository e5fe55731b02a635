/*
 * Records the lengths of the environment's registries before a construction, and cuts them back to
 * those lengths when it is undone. The same is done for the stochastic twin, which is skipped if
 * null. Only sizes are kept, so this relies on new entries being appended at the ends.
 */
#include "constructionMark.h"

#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

template <class T>
void dropFrom(std::vector<T*>& list, std::size_t size) {
    // Each slot is emptied before its object is deleted, so that a destructor looking through the
    // list does not meet the dying object.
    for (std::size_t i = size; i < list.size(); ++i) {
        T* doomed = list[i];
        list[i] = nullptr;
        delete doomed;
    }
    if (size < list.size()) list.resize(size);
}

}  // namespace

ConstructionMark::Registries::Registries(const Env* e) {
    if (e == nullptr) return;
    composites = e->composites.size();
    data = e->data.size();
    objects = e->objects.size();
    variables = e->variables.size();
}

// The composites leave their children and the update queue first; their slots stay empty, as
// after any release, so that later handles would keep their meaning.
void ConstructionMark::Registries::rollBack(Env* e) const {
    if (e == nullptr) return;
    SignInSpan span = e->openSignInSpan();
    span.compositesBegin = composites;
    e->releaseSignInSpan(span);
    dropFrom(e->variables, variables);
    dropFrom(e->data, data);
    dropFrom(e->objects, objects);
}

ConstructionMark::ConstructionMark(Env& e)
    : here(&e), twin(e.getStochasticEnvironment()), records(e.kestaVariables.size()),
      permutations(e.permutations.size()), inverses(e.permutationInverses.size()),
      convexCombinations(e.convexCombinations.size()), maxPermutation(e.maxPermutation) {}

void ConstructionMark::rollBack(Env& e) const {
    // The map entries go first: here.rollBack deletes the variables and shortens the list, after
    // which their keys could no longer be found.
    for (std::size_t i = here.variables; i < e.variables.size(); ++i)
        e.variableMap.erase(static_cast<Term*>(e.variables[i]));
    dropFrom(e.kestaVariables, records);
    here.rollBack(&e);
    twin.rollBack(e.getStochasticEnvironment());
    e.permutations.resize(permutations);
    e.permutationInverses.resize(inverses);
    e.convexCombinations.resize(convexCombinations);
    e.maxPermutation = maxPermutation;
}

}  // namespace Tarvex_Impl
