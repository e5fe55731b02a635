/*
 * Represents a permutation of n elements by n - 1 categorical decisions, each of which picks one
 * of the elements not yet placed. createDecisions makes the decisions while the base class is
 * being initialised, and the constructor then adds the outputs for the permutation and its
 * inverse. inferPermutation decodes the decisions into both lists, once at construction and again
 * on every update.
 */
#include <iostream>

#include "envImpl.h"
#include "indexCheck.h"
#include "mutableData.h"
#include "permutationObject.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

Permutation::Permutation(Env* env, int numberOfPositions)
    : EnvObject(env), Function(env, createDecisions(env, numberOfPositions), true),
      numberOfPositions(numberOfPositions), helpSet(numberOfPositions, false) {
    // The first half of the outputs goes to permutation and the second half to its inverse: for 3
    // positions, 0 to 2 and 3 to 5.
    for (int i = 0; i < 2 * numberOfPositions; ++i) {
        MutableData* d = new MutableData(env, level + 1, layer, DataStructures::Value(long_64(0)));
        (i < numberOfPositions ? permutation : permutationInv).push_back(d);
    }
    inferPermutation();
}

Permutation::~Permutation() {}

// The decisions have no engine record: they stay out of the environment's list of
// decisions, which runs in step with the records, and it owns them as data.
std::vector<Term*> Permutation::createDecisions(Env* env, int numberOfPositions) {
    const int n = numberOfPositions;
    std::cout << "Tarvex_Impl::Permutation(Env,int)" << std::endl;
    TARVEX_ASSERT(numberOfPositions>1);
    std::cout << "Creating " << n - 1 << " categorical variables\n";
    std::vector<Term*> decisions;
    for (int l = 0; l < n - 1; ++l) {
        // Decision l has n - l elements left to choose from, so its upper bound is n - 1 - l. For
        // n = 4 the ranges are 0 to 3, 0 to 2 and 0 to 1.
        VariableTerm* r = new VariableTerm(env, Dialectic::categorical, 0, n - 1 - l);
        // This removes the last entry of the list, so it must directly follow the construction of
        // r.
        env->variables.pop_back();
        env->signInData(r);
        std::cout << "value of new variable is " << r->getValue() << "\n";
        decisions.push_back(r);
    }
    return decisions;
}

MutableData* Permutation::getPermutation(int i) const {
    checkIndex(i, permutation.size(), "Permutation");
    return permutation[static_cast<size_t>(i)];
}

MutableData* Permutation::getPermutationInverse(int v) const {
    checkIndex(v, permutationInv.size(), "Permutation");
    return permutationInv[static_cast<size_t>(v)];
}

// There is no incremental path: an earlier decision changes which elements the later ones can
// choose from, so the whole permutation is decoded again.
DataStructures::Value Permutation::update(bool) { return fromScratch(); }

DataStructures::Value Permutation::fromScratch() {
    todo.clear();
    inferPermutation();
    return DataStructures::Value(false);
}

void Permutation::place(int position, int element) {
    permutation[static_cast<size_t>(position)]->set(DataStructures::Value(long_64(element)));
    permutationInv[static_cast<size_t>(element)]->set(DataStructures::Value(long_64(position)));
    std::cout << element;
}

void Permutation::inferPermutation() {
    helpSet.remAll();
    for (int e = 0; e < numberOfPositions; ++e) helpSet.add(e);
    std::cout << "Permutation Ptr: " << this << "\nHelpSet: ";
    for (int i = 0; i < helpSet.card; ++i) std::cout << helpSet.list[i] << " ";
    std::cout << "\nP: ";
    for (int l = 0; l + 1 < numberOfPositions; ++l) {
        const long_64 val = child[static_cast<size_t>(l)]->getValue().getLongValue();
        TARVEX_ASSERT(val<helpSet.card);
        // The decision is an index into the remaining elements, not an element itself. What a
        // given index means therefore depends on the removals made for earlier positions.
        const int e = helpSet.list[val];
        place(l, e);
        std::cout << " ";
        helpSet.rem(e);
    }
    // After n - 1 removals one element is left, so the last position needs no decision.
    place(numberOfPositions - 1, helpSet.list[0]);
    std::cout << "\n";
}

}  // namespace Tarvex_Impl
