/*
 * Makes a term for a domain that leaves a single value, stored as a constant beside the domain
 * itself. The handle functions wrap it and, if the environment has a stochastic twin, add one
 * plain constant there with the same value.
 */
#include "onlyValue.h"

#include <iostream>

#include "envImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

DataStructures::Value theValue(const Dialectic::Variable& domain) {
    if (domain.type == Dialectic::continuous) return DataStructures::Value(domain.low);
    // A categorical domain must list exactly one value: {4} gives integer 4, while {4, 5} fails
    // the assertion.
    TARVEX_ASSERT(domain.catOAllowed.size() == 1);
    return DataStructures::Value(long_64(domain.catOAllowed[0]));
}

}  // namespace

OnlyValue::OnlyValue(Env* e, const Dialectic::Variable& domain)
    : EnvObject(e), ConstantData(e, theValue(domain)), values(domain) {}

OnlyValue::~OnlyValue() {}

TermWrapper* OnlyValue::handle(Env* e, const Dialectic::Variable& domain) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex::Term(Tarvex::Env,template<T>) called\n";
    return untracedHandle(e, domain);
}

TermWrapper* OnlyValue::untracedHandle(Env* e, const Dialectic::Variable& domain) {
    TermWrapper* wrapper = new TermWrapper(e);
    wrapper->repeatTerm = new OnlyValue(e, domain);
    Env* twin = e->getStochasticEnvironment();
    if (twin != nullptr) wrapper->scenTerms.push_back(new ConstantData(twin, theValue(domain)));
    return wrapper;
}

}  // namespace Tarvex_Impl
