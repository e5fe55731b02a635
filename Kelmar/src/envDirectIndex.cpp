// The environment's factories of direct index terms over lists and matrices.

#include <stdexcept>
#include <vector>

#include "constantIndex.h"
#include "constantIndex2.h"
#include "envImpl.h"
#include "index.h"
#include "index2.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const char* const EMPTY = "Indexing Error: Cannot index an empty list!\n";
const char* const TWO_INDICES = "Indexing Error: A matrix is indexed by a row and a column term!\n";

// Every row of a matrix, and the matrix itself, must hold an entry to select.
template <class T>
void refuseEmptyRows(const std::vector<std::vector<T>>& m) {
    // Tested apart from the rows, because the loop below would let a matrix without rows pass.
    if (m.empty()) throw std::runtime_error(EMPTY);
    for (const std::vector<T>& row : m)
        if (row.empty()) throw std::runtime_error(EMPTY);
}

// The term over the main terms and, with a twin, its copies: one when `shared`, else one per
// reduced scenario.
template <class Build>
TermWrapper* withCopies(Env* e, bool shared, Build build) {
    TermWrapper* ret = new TermWrapper(e);
    // The scenario number -1 makes getTerm pick the main term; the copies below pass 0 and up.
    ret->repeatTerm = build(e, -1);
    Env* twin = e->getStochasticEnvironment();
    if (twin == nullptr) return ret;
    // With redScenarios at 10, a shared term gets one copy, built from scenario 0, and any other
    // gets 10.
    const int copies = shared ? 1 : e->redScenarios;
    for (int s = 0; s < copies; ++s) ret->scenTerms.push_back(build(twin, s));
    return ret;
}

std::vector<Term*> termsOf(const std::vector<TermWrapper*>& w, long_64 s) {
    std::vector<Term*> out;
    for (TermWrapper* x : w) out.push_back(x->getTerm(s));
    return out;
}

// Indices after the second are dropped: a list of three yields its first two, row before column.
std::vector<TermWrapper*> firstTwo(const std::vector<TermWrapper*>& ind) {
    if (ind.size() < 2) throw std::runtime_error(TWO_INDICES);
    return {ind[0], ind[1]};
}

}  // namespace

// The index goes in front of the choices, so the node receives n + 1 terms for n choices. A single
// fluctuating choice is enough to need a copy per scenario, even under a deterministic index.
TermWrapper* Env::createIndex(TermWrapper* ind, const std::vector<TermWrapper*>& terms) {
    if (terms.empty()) throw std::runtime_error(EMPTY);
    std::vector<TermWrapper*> all{ind};
    all.insert(all.end(), terms.begin(), terms.end());
    return withCopies(this, isDeterministic(all),
                      [&all](Env* e, long_64 s) { return new Index(e, termsOf(all, s)); });
}

TermWrapper* Env::createIndex2(std::vector<TermWrapper*> ind,
                               const std::vector<std::vector<TermWrapper*>>& terms) {
    refuseEmptyRows(terms);
    const std::vector<TermWrapper*> two = firstTwo(ind);
    // Both the entries and the two indices must be deterministic for one copy to serve every
    // scenario.
    const bool shared = isDeterministic(terms) && isDeterministic(two);
    return withCopies(this, shared, [&two, &terms](Env* e, long_64 s) {
        std::vector<std::vector<Term*>> m;
        for (const std::vector<TermWrapper*>& row : terms) m.push_back(termsOf(row, s));
        return new Index2(e, termsOf(two, s), m);
    });
}

// Constants are the same in each scenario, so the index alone decides the number of copies, and
// each copy is built from the same list.
template <class T>
TermWrapper* Env::createIndex(TermWrapper* ind, const std::vector<T>& terms) {
    if (terms.empty()) throw std::runtime_error(EMPTY);
    const std::vector<TermWrapper*> one{ind};
    return withCopies(this, isDeterministic(one), [&one, &terms](Env* e, long_64 s) {
        return new ConstantIndex<T>(e, termsOf(one, s), terms);
    });
}

template <class T>
TermWrapper* Env::createIndex2(std::vector<TermWrapper*> ind,
                               const std::vector<std::vector<T>>& terms) {
    refuseEmptyRows(terms);
    // Cut to two before the determinism test, so a dropped third index cannot add copies.
    const std::vector<TermWrapper*> two = firstTwo(ind);
    return withCopies(this, isDeterministic(two), [&two, &terms](Env* e, long_64 s) {
        return new ConstantIndex2<T>(e, termsOf(two, s), terms);
    });
}

// The template bodies live in this source file, so each element type callers use has to be
// instantiated here; a type left out would fail at link time. The TermWrapper* overloads are
// ordinary functions and need no entry.
#define TARVEX_CONSTANT_INDEX(T)                                                          \
    template TermWrapper* Env::createIndex(TermWrapper*, const std::vector<T>&);          \
    template TermWrapper* Env::createIndex2(std::vector<TermWrapper*>,                    \
                                            const std::vector<std::vector<T>>&);
TARVEX_CONSTANT_INDEX(int)
TARVEX_CONSTANT_INDEX(long)
TARVEX_CONSTANT_INDEX(float)
TARVEX_CONSTANT_INDEX(double)
TARVEX_CONSTANT_INDEX(bool)
#undef TARVEX_CONSTANT_INDEX

}  // namespace Tarvex_Impl
