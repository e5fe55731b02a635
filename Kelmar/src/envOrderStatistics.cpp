// The environment's factories of i-th value and CVaR terms over a fixed rank.

#include <vector>

#include "constantData.h"
#include "cvar.h"
#include "envImpl.h"
#include "ithValue.h"
#include "mutableData.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// [value, position] handles of a Stat term over a constant rank and the terms, with one copy
// per reduced scenario in the twin (a single one when the main term is deterministic).
template <class Stat, class T>
std::vector<TermWrapper*> buildOrderStatistic(Env* env, T i, const std::vector<TermWrapper*>& terms,
                                              bool max) {
    Stat::checkChildren(terms.size() + 1);
    TermWrapper* valueHandle = new TermWrapper(env);
    TermWrapper* positionHandle = new TermWrapper(env);
    std::vector<Term*> children{new ConstantData(env, DataStructures::Value(i))};
    for (TermWrapper* w : terms) children.push_back(w->repeatTerm);
    Stat* main = new Stat(env, children, max);
    valueHandle->repeatTerm = main;
    positionHandle->repeatTerm = main->getIndex();
    Env* twin = env->stochEnv;
    if (twin == nullptr) return {valueHandle, positionHandle};
    Term* rank = new ConstantData(twin, DataStructures::Value(i));
    const int copies = main->isDeterministic() ? 1 : env->redScenarios;
    for (int s = 0; s < copies; ++s) {
        std::vector<Term*> scenChildren{rank};
        for (TermWrapper* w : terms) scenChildren.push_back(w->getScenTerm(static_cast<size_t>(s)));
        Stat* copy = new Stat(twin, scenChildren, max);
        valueHandle->scenTerms.push_back(copy);
        positionHandle->scenTerms.push_back(copy->getIndex());
    }
    return {valueHandle, positionHandle};
}

}  // namespace

template <class T>
std::vector<TermWrapper*> Env::createIthValue(T i, std::vector<TermWrapper*> terms, bool max) {
    return buildOrderStatistic<IthValue>(this, i, terms, max);
}

template <class T>
std::vector<TermWrapper*> Env::createCVAR(T i, std::vector<TermWrapper*> terms, bool max) {
    return buildOrderStatistic<CVAR>(this, i, terms, max);
}

template std::vector<TermWrapper*> Env::createIthValue<int>(int, std::vector<TermWrapper*>, bool);
template std::vector<TermWrapper*> Env::createIthValue<long>(long, std::vector<TermWrapper*>,
                                                             bool);
template std::vector<TermWrapper*> Env::createCVAR<int>(int, std::vector<TermWrapper*>, bool);
template std::vector<TermWrapper*> Env::createCVAR<long>(long, std::vector<TermWrapper*>, bool);

}  // namespace Tarvex_Impl
