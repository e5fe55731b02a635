/*
 * Holds what sorting terms have in common: three lists of output data, one entry per input in
 * each. They give the sorted values, the input found at a position, and the position of an input.
 * The constructor creates the outputs; noteInput tracks flagged inputs, and publish writes one
 * position's results to the three lists together, so that the two permutations stay inverse to
 * each other.
 */
#include "sortingOutputs.h"

#include <iostream>

#include "indexCheck.h"
#include "mutableData.h"
#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

// The outputs are made one level above the function, since the callers pass level + 1, and are
// tied to it by producedBy. They start at 0 until results are published.
std::vector<MutableData*> outputList(Function* f, int n, int level, int layer, bool random) {
    std::vector<MutableData*> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        MutableData* d = new MutableData(f->env, level, layer, DataStructures::Value(long_64(0)));
        d->producedBy(f);
        if (random) d->setNonDeterministic();
        out.push_back(d);
    }
    return out;
}

}  // namespace

SortingOutputs::SortingOutputs(Env* e, std::vector<Term*> terms, const char* trace)
    : EnvObject(e), Function(e, terms, true), numberOfTerms(static_cast<int>(terms.size())),
      value(false), inputs(terms.size()) {
    if (trace != nullptr) std::cout << trace;
    sorting = outputList(this, numberOfTerms, level + 1, layer, !deterministic);
    permutation = outputList(this, numberOfTerms, level + 1, layer, !deterministic);
    permutationInv = outputList(this, numberOfTerms, level + 1, layer, !deterministic);
}

SortingOutputs::~SortingOutputs() {}

void SortingOutputs::childWasUpdated(int ind) { recordChange(ind); }

MutableData* SortingOutputs::get(int j) const {
    checkIndex(j, sorting.size(), "Sorting");
    return sorting[static_cast<size_t>(j)];
}

MutableData* SortingOutputs::getOriginalPosition(int j) const {
    checkIndex(j, permutation.size(), "Sorting");
    return permutation[static_cast<size_t>(j)];
}

MutableData* SortingOutputs::getPosition(int i) const {
    checkIndex(i, permutationInv.size(), "Sorting");
    return permutationInv[static_cast<size_t>(i)];
}

// Each stage follows the pointer chain one link further: stage 0 fetches the output object, stage
// 1 reads its parent pointer, and later stages dereference that parent. Running them in order lets
// an earlier fetch serve the next one.
void SortingOutputs::prefetchOutputs(int j, int input, int stage) const {
    for (MutableData* d : {sorting[static_cast<size_t>(j)], permutation[static_cast<size_t>(j)],
                           permutationInv[static_cast<size_t>(input)]}) {
        if (stage == 0)
            Utilities::prefetchSpan(d, sizeof(MutableData));
        else if (stage == 1)
            Utilities::prefetch(d->parent);
        else if (d->parent != nullptr)
            d->parent->prefetchStart();
    }
}

// Returns true only when inputs.any() flips. If it was already true and stays so, the result is
// false even though this input was noted.
bool SortingOutputs::noteInput(int i) {
    const bool before = inputs.any();
    inputs.note(static_cast<size_t>(i), child[static_cast<size_t>(i)]->getValue());
    return inputs.any() != before;
}

// For example, publish(0, v, 2) stores v as the first sorted value, 2 as its original position,
// and 0 as the position of input 2. The flag of the inputs goes on the positions too, while v is a
// copy, so marking it undefined leaves the caller's value alone.
void SortingOutputs::publish(int j, DataStructures::Value v, int input) {
    const DataStructures::ValueType t = inputs.flag();
    if (t == DataStructures::undefined) v.setUndefined();
    sorting[static_cast<size_t>(j)]->set(v);
    permutation[static_cast<size_t>(j)]->set(DataStructures::Value(long_64(input), t));
    permutationInv[static_cast<size_t>(input)]->set(DataStructures::Value(long_64(j), t));
}

}  // namespace Tarvex_Impl
