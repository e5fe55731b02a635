/*
 * Hands out the status and solution terms of an LUFact and its optional copies. Each request goes
 * through a SubModelHandles made for that call, with one() for the status and all() for a
 * solution. lufr alone decides which r is valid and how many right-hand sides there are.
 */
#include "lufactWrapper.h"

#include <iostream>

#include "lufactObject.h"
#include "subModelHandles.h"

namespace Tarvex_Impl {

LUFactWrapper::LUFactWrapper(Env* e, LUFact* lu) : EnvObject(e), lufr(lu) {
    std::cout << "Tarvex_Impl::LUFactWrapper(Tarvex_Impl::LUFact*)\n";
    setEnvironment(e);
}

LUFactWrapper::LUFactWrapper(Env* e, LUFact* lu, std::vector<LUFact*> copies)
    : EnvObject(e), lufr(lu), lufs(copies) {
    std::cout << "Tarvex_Impl::LUFactWrapper(Tarvex_Impl::LUFact*, vector<Tarvex_Impl::LUFact*>)\n";
    setEnvironment(e);
}

LUFactWrapper::~LUFactWrapper() {}

void LUFactWrapper::setEnvironment(Env* e) { signInAsObject(e); }

SubModelHandles<LUFact> LUFactWrapper::handles() const {
    return SubModelHandles<LUFact>(env, lufr, lufs);
}

Tarvex::Term LUFactWrapper::getStatus() {
    return handles().one([](LUFact* lu) { return lu->getSolutionStatus(); });
}

std::vector<Tarvex::Term> LUFactWrapper::getSolution(int r) {
    lufr->getSolution(r);  // refuses r outside the right-hand sides before anything is made
    return handles().all([r](LUFact* lu) { return lu->getSolution(r); });
}

std::vector<std::vector<Tarvex::Term>> LUFactWrapper::getSolutions() {
    std::vector<std::vector<Tarvex::Term>> out;
    // The outer index is the right-hand side: with m = 2 the result holds getSolution(0), then
    // getSolution(1).
    for (int r = 0; r < lufr->m; ++r) out.push_back(getSolution(r));
    return out;
}

}  // namespace Tarvex_Impl
