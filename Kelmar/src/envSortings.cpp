// The environment's factories of sortings: the object over the main terms and, with a
// twin, its copies over the scenario terms.

#include <stdexcept>
#include <vector>

#include "doubleSortingObject.h"
#include "envImpl.h"
#include "extremeSortingObject.h"
#include "longSortingObject.h"
#include "sortingWrapper.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// Each factory first checks its term list, then passes a small build function to one shared
// template, so the three kinds of sorting differ only in the class they construct and its extra
// arguments. The template builds the main object from the wrappers' repeatTerm pointers, then the
// copies in the twin environment, and joins them in one SortingWrapper. Checks come first, so a
// refused list leaves nothing built in either environment.
const char* const SORTING_COUNT_ERROR = "Error when creating Sorting!\nA sorting needs at least two terms\n";
const char* const EXTREMES_ERROR =
    "Error when creating Sorting!\nThe number of sorted extremes must lie between 1 and the "
    "number of terms\n";

void checkSortedCount(const std::vector<TermWrapper*>& c) {
    if (c.size() < 2) throw std::runtime_error(SORTING_COUNT_ERROR);
}

// One copy per reduced scenario, or one shared copy when every input is deterministic.
template <class S, class Build>
SortingWrapper* buildSorting(Env* e, std::vector<TermWrapper*> c, Build build) {
    // The order of children follows c, here and in each copy, so a position means the same term in
    // all of them.
    std::vector<Term*> children;
    for (TermWrapper* w : c) children.push_back(w->repeatTerm);
    S* main = build(e, children);
    Env* twin = e->getStochasticEnvironment();
    if (twin == nullptr) return new SortingWrapper(e, main);
    // With redScenarios at 10, one non-deterministic input gives ten copies, while
    // all-deterministic inputs give a single copy built from scenario 0.
    const int numScens = e->isDeterministic(c) ? 1 : e->redScenarios;
    std::vector<S*> copies;
    for (int s = 0; s < numScens; ++s) {
        // The vector is overwritten in place for each scenario; this works because build takes its
        // list by value.
        for (size_t i = 0; i < c.size(); ++i) children[i] = c[i]->getScenTerm(static_cast<size_t>(s));
        copies.push_back(build(twin, children));
    }
    return new SortingWrapper(e, main, copies);
}

}  // namespace

SortingWrapper* Env::createLongSorting(std::vector<TermWrapper*> c) {
    checkSortedCount(c);
    return buildSorting<LongSorting>(
        this, c, [](Env* e, std::vector<Term*> t) { return new LongSorting(e, t); });
}

SortingWrapper* Env::createDoubleSorting(std::vector<TermWrapper*> c) {
    checkSortedCount(c);
    return buildSorting<DoubleSorting>(
        this, c, [](Env* e, std::vector<Term*> t) { return new DoubleSorting(e, t); });
}

SortingWrapper* Env::createExtremeSorting(std::vector<TermWrapper*> c, int topNumber,
                                          bool maximize) {
    checkSortedCount(c);
    // Both ends are allowed: with four terms, 1 to 4 pass, while 0 and 5 throw.
    if (topNumber < 1 || topNumber > (int)c.size()) throw std::runtime_error(EXTREMES_ERROR);
    return buildSorting<ExtremeSorting>(this, c, [topNumber, maximize](Env* e, std::vector<Term*> t) {
        return new ExtremeSorting(e, t, topNumber, maximize);
    });
}

}  // namespace Tarvex_Impl
