/*
 * Holds three term lists of a permutation (forward, inverse and variables) and hands out single
 * entries by index. It stores the term pointers and does not delete them in its destructor.
 */
#include "efficientPermutationWrapper.h"

#include <iostream>

#include "envImpl.h"
#include "indexCheck.h"

namespace Tarvex_Impl {

EfficientPermutationWrapper::EfficientPermutationWrapper(Env* env,
                                                         std::vector<TermWrapper*> permutation,
                                                         std::vector<TermWrapper*> inverse,
                                                         std::vector<TermWrapper*> variables)
    : EnvObject(env), permutation(permutation), inverse(inverse), variables(variables) {
    std::cout << "Tarvex_Impl::EfficientPermutationWrapper(Env, vector<Tarvex_Impl::TermWrapper*, "
                 "vector<Tarvex_Impl::TermWrapper*>)\n";
    setEnvironment(env);
}

EfficientPermutationWrapper::~EfficientPermutationWrapper() {}

void EfficientPermutationWrapper::setEnvironment(Env* e) { signInAsObject(e); }

TermWrapper* EfficientPermutationWrapper::getPermutation(int i) const {
    // The check has to come before the cast: a negative int turned into size_t becomes a huge
    // index (-1 gives the largest one), and operator[] does no range check of its own.
    checkIndex(i, permutation.size(), "Permutation");
    return permutation[static_cast<size_t>(i)];
}

TermWrapper* EfficientPermutationWrapper::getPermutationInverse(int v) const {
    checkIndex(v, inverse.size(), "Permutation");
    return inverse[static_cast<size_t>(v)];
}

TermWrapper* EfficientPermutationWrapper::getVariable(int i) const {
    checkIndex(i, variables.size(), "Permutation");
    return variables[static_cast<size_t>(i)];
}

}  // namespace Tarvex_Impl
