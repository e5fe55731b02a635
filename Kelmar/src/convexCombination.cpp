/*
 * Offers a combination to models through handles: each getter goes through Facade::object and
 * wraps the resulting terms. get_combination gives the weights, get_variables the decisions
 * beneath them. A default-built handle holds a null pointer.
 */
#include "convexCombination.h"

#include <iostream>

#include "convexCombinationObject.h"
#include "facadeHandles.h"

namespace Tarvex {

ConvexCombination::ConvexCombination() : impl(nullptr) {}

ConvexCombination::ConvexCombination(Tarvex_Impl::ConvexCombination* c) : impl(c) {
    std::cout << "Tarvex::ConvexCombination(Tarvex_Impl::ConvexCombination*)\n";
}

std::vector<Term> ConvexCombination::get_combination() {
    return Facade::termHandles(Facade::object(impl)->get());
}

Term ConvexCombination::get_combination(int i) { return Facade::termHandle(Facade::object(impl)->get(i)); }

std::vector<Term> ConvexCombination::get_variables() {
    return Facade::termHandles(Facade::object(impl)->getVariables());
}

Term ConvexCombination::get_variable(int i) {
    return Facade::termHandle(Facade::object(impl)->getVariable(i));
}

}  // namespace Tarvex
