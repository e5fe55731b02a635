/*
 * Forwards the queries on a sorting to its wrapper, each through a fresh Facade::building(impl)
 * whose result lasts until the end of the statement and so covers the whole forwarded call; the
 * constructors only store the pointer.
 */
#include "tarvexSorting.h"

#include <iostream>

#include "facadeHandles.h"
#include "sortingWrapper.h"

namespace Tarvex {

Sorting::Sorting() : impl(nullptr) {}

Sorting::Sorting(Tarvex_Impl::SortingWrapper* w) : impl(w) {
    std::cout << "Tarvex::Sorting(Tarvex_Impl::SortingWrapper*)\n";
}

std::vector<Term> Sorting::get() { return Facade::building(impl)->get(); }

Term Sorting::get(int t) { return Facade::building(impl)->get(t); }

std::vector<Term> Sorting::get_permutation() { return Facade::building(impl)->getPermutation(); }

std::vector<Term> Sorting::get_permutation_inverse() {
    return Facade::building(impl)->getPermutationInverse();
}

Term Sorting::get_position(int t) { return Facade::building(impl)->getPosition(t); }

Term Sorting::get_original_position(int t) {
    return Facade::building(impl)->getOriginalPosition(t);
}

}  // namespace Tarvex
