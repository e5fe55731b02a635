/*
 * Public handle over a permutation wrapper: the getters unwrap impl through Facade::object, ask
 * the wrapper for its terms and wrap the answer in Term handles.
 */
#include "efficientPermutation.h"

#include <iostream>

#include "efficientPermutationWrapper.h"
#include "facadeHandles.h"

namespace Tarvex {

// A default handle holds a null impl, which the getters pass to Facade::object as it is.
Permutation::Permutation() : impl(nullptr) {}

Permutation::Permutation(Tarvex_Impl::EfficientPermutationWrapper* w) : impl(w) {
    std::cout << "Tarvex::Permutation(Tarvex_Impl::EffcientPermutationWrapper*)\n";
}

std::vector<Term> Permutation::get_permutation() {
    return Facade::termHandles(Facade::object(impl)->getPermutation());
}

Term Permutation::get_permutation(int i) {
    // The range check sits in the wrapper, whose getPermutation(int) runs checkIndex before it
    // reads.
    return Facade::termHandle(Facade::object(impl)->getPermutation(i));
}

std::vector<Term> Permutation::get_permutation_inverse() {
    return Facade::termHandles(Facade::object(impl)->getPermutationInverse());
}

Term Permutation::get_permutation_inverse(int i) {
    return Facade::termHandle(Facade::object(impl)->getPermutationInverse(i));
}

std::vector<Term> Permutation::get_variables() {
    return Facade::termHandles(Facade::object(impl)->getVariables());
}

Term Permutation::get_variable(int i) { return Facade::termHandle(Facade::object(impl)->getVariable(i)); }

}  // namespace Tarvex
