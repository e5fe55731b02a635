/*
 * Exposes a permutation's positions, inverse entries and decision variables as term handles,
 * joined with those of an optional scenario permutation. The public getters differ only in the
 * list function they pass: handle wraps one entry, and handles calls it for every index. New
 * handles are made on each call around the permutation's own terms.
 */
#include "permutationWrapper.h"

#include <iostream>

#include "envImpl.h"
#include "indexCheck.h"
#include "mutableData.h"
#include "permutationObject.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

PermutationWrapper::PermutationWrapper(Env* env, Permutation* repeat, Permutation* scen)
    : EnvObject(env), repeatPerm(repeat), scenPerm(scen) {
    std::cout << "Tarvex_Impl::PermutationWrapper(Tarvex_Impl::Permutation*, Tarvex_Impl::Permutation*)\n";
    setEnvironment(env);
}

PermutationWrapper::PermutationWrapper(Env* env, Permutation* repeat)
    : EnvObject(env), repeatPerm(repeat), scenPerm(nullptr) {
    std::cout << "Tarvex_Impl::PermutationWrapper(Tarvex_Impl::Permutation*)\n";
    setEnvironment(env);
}

PermutationWrapper::~PermutationWrapper() {}

void PermutationWrapper::setEnvironment(Env* e) { signInAsObject(e); }

// list(Permutation*) gives the entries as terms; a handle gets the copy's entry at the same
// index as its single scenario term.
template <class List>
TermWrapper* PermutationWrapper::handle(List list, int index) {
    const std::vector<Term*> p = list(repeatPerm);
    // The index is tested against the repeat permutation's list before it is used on either list
    // and before a handle is allocated.
    checkIndex(index, p.size(), "PermutationWrapper");
    TermWrapper* w = new TermWrapper(env);
    w->repeatTerm = p[static_cast<size_t>(index)];
    if (scenPerm == nullptr) return w;
    const std::vector<Term*> q = list(scenPerm);
    // Equal sizes let the one index check above cover the scenario list too.
    TARVEX_ASSERT(q.size()==p.size());
    w->scenTerms.push_back(q[static_cast<size_t>(index)]);
    return w;
}

template <class List>
std::vector<TermWrapper*> PermutationWrapper::handles(List list) {
    std::vector<TermWrapper*> out;
    // The size is read once here, and handle then fetches the list again for each index, so n
    // entries cost n + 1 fetches from the repeat permutation.
    const int n = static_cast<int>(list(repeatPerm).size());
    for (int i = 0; i < n; ++i) out.push_back(handle(list, i));
    return out;
}

namespace {

std::vector<Term*> positions(Permutation* p) {
    const std::vector<MutableData*> v = p->getPermutation();
    // A vector of MutableData pointers does not convert to a vector of Term pointers, so the
    // elements are converted one by one through the iterator range.
    return std::vector<Term*>(v.begin(), v.end());
}

std::vector<Term*> inverses(Permutation* p) {
    const std::vector<MutableData*> v = p->getPermutationInverse();
    return std::vector<Term*>(v.begin(), v.end());
}

// Wrapped as a free function so that it has the same shape as positions and inverses and can be
// passed as a list.
std::vector<Term*> decisions(Permutation* p) { return p->getDecisions(); }

}  // namespace

std::vector<TermWrapper*> PermutationWrapper::getPermutation() { return handles(positions); }
std::vector<TermWrapper*> PermutationWrapper::getPermutationInverse() { return handles(inverses); }
std::vector<TermWrapper*> PermutationWrapper::getVariables() { return handles(decisions); }
TermWrapper* PermutationWrapper::getPermutation(int i) { return handle(positions, i); }
TermWrapper* PermutationWrapper::getPermutationInverse(int v) { return handle(inverses, v); }
TermWrapper* PermutationWrapper::getVariable(int i) { return handle(decisions, i); }

}  // namespace Tarvex_Impl
