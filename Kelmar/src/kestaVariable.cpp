/*
 * Adapts a decision stored in terms to the Dialectic::Variable interface. The type and the bounds
 * come from the base class, while the values are read from and written to the variable terms
 * behind the wrapper. One set of methods works on the repeat term, the other on the first scenario
 * term, and init writes to both.
 */
#include "kestaVariable.h"

#include "envImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

// A decision's handle holds nothing but variable terms.
VariableTerm* variableTermOf(Term* t) { return static_cast<VariableTerm*>(t); }

}  // namespace

// The constructors differ only in the base constructor they forward to; each stores the wrapper
// through which values are accessed.
KestaVariable::KestaVariable(Env* e, TermWrapper* i, Dialectic::VarType t, double low, double high)
    : EnvObject(e), Dialectic::Variable(t, low, high), impl(i) {}

KestaVariable::KestaVariable(Env* e, TermWrapper* i, double low, double high,
                             std::vector<long> allowed)
    : EnvObject(e), Dialectic::Variable(low, high, allowed), impl(i) {}

KestaVariable::KestaVariable(Env* e, TermWrapper* i, int n, int pInd, int ind, bool dum)
    : EnvObject(e), Dialectic::Variable(n, pInd, ind, dum), impl(i) {}

KestaVariable::KestaVariable(Env* e, TermWrapper* i, int n, int ind)
    : EnvObject(e), Dialectic::Variable(n, ind), impl(i) {}

KestaVariable::~KestaVariable() {}

void KestaVariable::setRepeat(double v) { variableTermOf(impl->repeatTerm)->set(v); }

void KestaVariable::setScenario(double v) {
    // Exactly one scenario term is expected, so a single write covers the scenario side.
    TARVEX_ASSERT(impl->scenTerms.size() == 1);
    variableTermOf(impl->scenTerms[0])->set(v);
}

void KestaVariable::init(double v) {
    variableTermOf(impl->repeatTerm)->init(v);
    // Unlike setScenario, init accepts a decision without a scenario term.
    if (!impl->scenTerms.empty()) variableTermOf(impl->scenTerms[0])->init(v);
}

double KestaVariable::get() { return variableTermOf(impl->repeatTerm)->get(); }

// Reads the first scenario term without a test, so one must exist.
double KestaVariable::getScen() { return variableTermOf(impl->scenTerms[0])->get(); }

double KestaVariable::getLowerBound() { return low; }

double KestaVariable::getUpperBound() { return high; }

Dialectic::VarType KestaVariable::getType() { return type; }

void KestaVariable::setEnvironment(Env* e) {
    signInAsObject(e);
}

}  // namespace Tarvex_Impl
