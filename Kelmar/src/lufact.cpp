/*
 * Forwards the queries on an equation system to the wrapper in impl, passing the pointer through
 * Facade::building first; a default-constructed EQSystem holds a null impl.
 */
#include "lufact.h"

#include <iostream>

#include "facadeHandles.h"
#include "lufactWrapper.h"

namespace Tarvex {

EQSystem::EQSystem() : impl(nullptr) {}

EQSystem::EQSystem(Tarvex_Impl::LUFactWrapper* w) : impl(w) {
    std::cout << "Tarvex::EQSystem(Tarvex_Impl::LUFactWrapper*)\n";
}

Term EQSystem::get_solution_status() { return Facade::building(impl)->getStatus(); }

std::vector<Term> EQSystem::get_solution(int i) { return Facade::building(impl)->getSolution(i); }

std::vector<std::vector<Term>> EQSystem::get_solutions() {
    return Facade::building(impl)->getSolutions();
}

}  // namespace Tarvex
