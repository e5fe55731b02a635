/*
 * Bundles the term of the repeat side with its scenario terms, so that the rest of the library can
 * treat them as one. The scenario list may hold one term per scenario, a single term shared by
 * all, or nothing. Copies of a wrapper point at the same terms, and the wrapper does not delete
 * them. Most methods assert that the repeat term is set, so it must be filled in before they are
 * called.
 */
#include "termWrapper.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "constantData.h"
#include "envImpl.h"
#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

// A constant has one shared scenario copy.
template <typename T>
void buildConstant(TermWrapper& w, Env* e, T v) {
    w.repeatTerm = new ConstantData(e, DataStructures::Value(v));
    // The scenario copy belongs to the stochastic environment, not to e. Without such an
    // environment the list stays empty, and getScenTerm would throw for this constant.
    Env* twin = e->getStochasticEnvironment();
    if (twin != nullptr) w.scenTerms.push_back(new ConstantData(twin, DataStructures::Value(v)));
    w.setEnvironment(e);
}

}  // namespace

// Leaves the repeat term null, to be set by the caller before levels, determinism or connections
// are asked for.
TermWrapper::TermWrapper(Env* e) : EnvObject(e), repeatTerm(nullptr) { setEnvironment(e); }

TermWrapper::TermWrapper(Env* e, Term* rt, const std::vector<Term*>& sts)
    : EnvObject(e), repeatTerm(rt), scenTerms(sts) {
    setEnvironment(e);
}

// The copy shares the terms but calls setEnvironment for itself, as it is an object of its own.
TermWrapper::TermWrapper(const TermWrapper& a)
    : EnvObject(a.env), repeatTerm(a.repeatTerm), scenTerms(a.scenTerms) {
    setEnvironment(a.env);
}

TermWrapper& TermWrapper::operator=(const TermWrapper& o) {
    env = o.env;
    repeatTerm = o.repeatTerm;
    scenTerms = o.scenTerms;
    return *this;
}

TermWrapper::TermWrapper(Env* e, double v) : EnvObject(e), repeatTerm(nullptr) {
    std::cout << "Tarvex::TermWrapper(Env*,double) called\n";
    buildConstant(*this, e, v);
}

TermWrapper::TermWrapper(Env* e, float v) : EnvObject(e), repeatTerm(nullptr) {
    std::cout << "Tarvex::TermWrapper(Env*,float) called\n";
    buildConstant(*this, e, v);
}

TermWrapper::TermWrapper(Env* e, int v) : EnvObject(e), repeatTerm(nullptr) {
    std::cout << "Tarvex::TermWrapper(Env*,int) called\n";
    buildConstant(*this, e, v);
}

TermWrapper::TermWrapper(Env* e, long_64 v) : EnvObject(e), repeatTerm(nullptr) {
    std::cout << "Tarvex::TermWrapper(Env*,long_64) called\n";
    buildConstant(*this, e, v);
}

TermWrapper::~TermWrapper() {}

void TermWrapper::setEnvironment(Env* e) {
    signInAsObject(e);
}

bool TermWrapper::isDeterministic() const {
    TARVEX_ASSERT(repeatTerm);
    return repeatTerm->isDeterministic();
}

// Only the factories see an empty handle, so meeting one here is an internal fault.
double TermWrapper::getValue() const {
    if (repeatTerm == nullptr) {
        const char* const text = "Error in 'getValue()' - Term is empty.\n";
        std::cout << text << std::flush;
        Utilities::error(nullptr, 0, text, Utilities::ENR);
    }
    return repeatTerm->getValue().getDoubleValue();
}

// A negative index stands for the repeat side; 0 and up select a scenario.
Term* TermWrapper::getTerm(long_64 i) const {
    if (i < 0) return repeatTerm;
    return getScenTerm(static_cast<size_t>(i));
}

// A lone term answers for indexes past the end as well: with one term, index 7 gives that term,
// but with three it throws.
Term* TermWrapper::getScenTerm(size_t i) const {
    if (i < scenTerms.size()) return scenTerms[i];
    if (scenTerms.size() == 1) return scenTerms[0];
    std::cout << i << " <> " << scenTerms.size() << "\n";
    throw std::runtime_error(std::string("Tarvex Internal Error! Please report 501 to ") +
                             Utilities::SUPPORT_ADDRESS + "\n");
}

// The level is the highest over both sides: a repeat term at 2 with scenario terms at 3 and 5
// gives 5. The layer below is taken from the repeat term alone.
int TermWrapper::getLevel() const {
    TARVEX_ASSERT(repeatTerm);
    int lev = repeatTerm->getLevel();
    for (Term* t : scenTerms) {
        if (t->getLevel() > lev) lev = t->getLevel();
    }
    return lev;
}

int TermWrapper::getLayer() const {
    TARVEX_ASSERT(repeatTerm);
    return repeatTerm->getLayer();
}

// Both sides are disconnected together, so that scenario terms do not go on following changes the
// repeat term ignores.
void TermWrapper::disconnect() {
    TARVEX_ASSERT(repeatTerm);
    repeatTerm->disconnect();
    for (Term* t : scenTerms) t->disconnect();
}

void TermWrapper::reconnect() {
    TARVEX_ASSERT(repeatTerm);
    repeatTerm->reconnect();
    for (Term* t : scenTerms) t->reconnect();
}

}  // namespace Tarvex_Impl
