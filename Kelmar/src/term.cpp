/*
 * Implements the Term handle: reading and setting values, and the operators that build new terms.
 * A handle is a bare pointer to a wrapper, so copies share it. The operators pass through both,
 * scalarRight or scalarLeft, which hold the operands' environments in use and call the build
 * function of a small policy struct, which in turn picks the factory. Operators answer an empty
 * operand with an empty Term, whereas members that read or act on a term throw.
 */
#include "term.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "env.h"
#include "envImpl.h"
#include "facadeHandles.h"
#include "facadeTexts.h"
#include "general_includes.h"
#include "onlyValue.h"
#include "operatorFactories.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex {

namespace {

const char* const NON_DETERMINISTIC_VALUE =
    "Cannot return single value for a non-deterministic term which represents a distribution!\n"
    "Please use Term::get_values() instead\n";
const char* const RANDOM_VALUE =
    "Cannot set a value on a random term: it holds a value per scenario, which its random data "
    "give\n";
const char* const UNDEFINED_VALUE =
    "Cannot return the value of this term at the current setting of decision variables!\n"
    "Term value is undefined\n";

Tarvex_Impl::TermWrapper* present(const Term& t) {
    if (t.impl == nullptr) throw std::runtime_error(Facade::EMPTY_TERM);
    return t.impl;
}

// The wrapper of a term whose environment the call changes, held in use while this lives.
Facade::Building<Tarvex_Impl::TermWrapper> changed(const Term& t, const char* operation) {
    // The test for an empty handle has to precede the read of the environment in the next line.
    Tarvex_Impl::TermWrapper* w = present(t);
    return {w, Facade::changing(w->getEnvironment(), operation)};
}

// A present operand's environment, held in use while the result is built.
Tarvex_Impl::EnvUse::Hold building(const Term& t) {
    // The pointer is not tested here, so callers must have dealt with an empty handle first.
    return Facade::changing(t.impl->getEnvironment(), Facade::BUILD);
}

// An empty operand gives an empty result; the factories refuse terms of two environments.
template <class Op, class Code>
Term both(Code code, const Term& a, const Term& b) {
    // The environment of a is entered before b is tested, and both holds outlast the build.
    if (a.impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold useA = building(a);
    if (b.impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold useB = building(b);
    return Facade::termHandle(Op::build(code, a.impl, b.impl));
}

// The number becomes a Value of its own type and stays the second operand, so x - 3 reaches the
// factory as (x, 3).
template <class Op, class Code, class T>
Term scalarRight(Code code, const Term& a, T b) {
    if (a.impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold use = building(a);
    return Facade::termHandle(Op::build(code, a.impl, DataStructures::Value(b)));
}

// Kept apart from scalarRight because order matters: 3 - x must reach the factory as (3, x).
template <class Op, class Code, class T>
Term scalarLeft(Code code, T a, const Term& b) {
    if (b.impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold use = building(b);
    return Facade::termHandle(Op::build(code, DataStructures::Value(a), b.impl));
}

// The policy structs share one shape, a static build whose operands are each a wrapper or a Value.
// That lets the three helpers above serve all operator families, with the overload of the factory
// chosen by the operand types.
struct Binary {
    template <class A, class B>
    static Tarvex_Impl::TermWrapper* build(BinaryOperator op, const A& a, const B& b) {
        return Tarvex_Impl::binaryOperator(op, a, b);
    }
};

// A comparison with a number: one that is NaN compares with no value, so it is refused before
// the constant is made, as a constraint's bound of NaN is.
struct Comparison {
    template <class A, class B>
    static Tarvex_Impl::TermWrapper* build(BinaryOperator op, const A& a, const B& b) {
        refuseNaN(a);
        refuseNaN(b);
        return Tarvex_Impl::binaryOperator(op, a, b);
    }
    // Chosen for an operand that is a term: only a number given directly is tested.
    static void refuseNaN(Tarvex_Impl::TermWrapper*) {}
    static void refuseNaN(const DataStructures::Value& v) {
        // The type is tested first, so that isnan is asked about doubles alone; a long or a bool
        // cannot be NaN.
        if (DataStructures::isDouble(v) && std::isnan(v.getDoubleValue()))
            throw std::runtime_error(
                "Error in a comparison operator: the number compared is NaN, which no value can be "
                "compared with!\n");
    }
};

struct Aggregate {
    template <class A, class B>
    static Tarvex_Impl::TermWrapper* build(Tarvex_Impl::AggregateOperator op, const A& a,
                                           const B& b) {
        return Tarvex_Impl::aggregateOperator(op, a, b);
    }
};

// A decision's term, or the constant of a domain with one value, which is set as one.
bool heldAsDecision(Tarvex_Impl::Term* t) {
    // A null term answers false, because dynamic_cast of a null pointer gives null.
    return dynamic_cast<Tarvex_Impl::VariableTerm*>(t) != nullptr ||
           dynamic_cast<Tarvex_Impl::OnlyValue*>(t) != nullptr;
}

void writeValue(Tarvex_Impl::Term* t, const DataStructures::Value& v) {
    if (t != nullptr) t->overwrite(v);
}

}  // namespace

Term::Term() : impl(nullptr) {}

Term::Term(Env e, const DataStructures::Value& v) : impl(nullptr) {
    Tarvex_Impl::Env* env = e.impl;
    // Taken before the constant is made, so that the environment is in use for the whole creation.
    const Tarvex_Impl::EnvUse::Hold use = Facade::changing(env, Facade::BUILD);
    impl = env->tracedConstant(v);
}

Term::Term(const Term& t) : impl(t.impl) {}

Term& Term::operator=(const Term& t) {
    impl = t.impl;
    return *this;
}

Term::~Term() {}

// The object returned by changed lives to the end of the statement, so the hold covers the
// disconnect itself.
void Term::disconnect() { changed(*this, Facade::CONNECT)->disconnect(); }

void Term::reconnect() { changed(*this, Facade::CONNECT)->reconnect(); }

bool Term::is_deterministic() { return present(*this)->isDeterministic(); }

// Looks at the repeat term alone, also when the term is random; the scenario copies are not
// consulted.
bool Term::status_ok() { return !present(*this)->repeatTerm->getValue().isUndefined(); }

// Randomness is tested before definedness, so a random term gets the message that points to
// get_values. Callers who want to avoid the second exception can ask status_ok first. Whole
// numbers come back as doubles, so beyond 2^53 neighbours may coincide: 9007199254740993 has no
// double of its own.
double Term::get_value() {
    Tarvex_Impl::TermWrapper* w = present(*this);
    if (!w->isDeterministic()) throw std::runtime_error(NON_DETERMINISTIC_VALUE);
    const DataStructures::Value v = w->repeatTerm->getValue();
    if (v.isUndefined()) throw std::runtime_error(UNDEFINED_VALUE);
    return v.getDoubleValue();
}

// Needs no test for randomness: the environment collects the values, starting from the repeat
// term.
std::vector<double> Term::get_values() {
    Tarvex_Impl::TermWrapper* w = present(*this);
    return w->getEnvironment()->getValues(w->repeatTerm);
}

// Both refusals stand before this method's first write. A value that setPermutationEntry takes is
// finished there, and the plain write at the end is skipped; otherwise domainValue gets to turn
// the number into the one that is stored.
template <class T>
void Term::set_value(T val) {
    const Facade::Building<Tarvex_Impl::TermWrapper> w = changed(*this, Facade::SET_VALUE);
    if (!w->isDeterministic()) throw std::runtime_error(RANDOM_VALUE);
    // a decision's value is a point of the search: it must be a number the search can compare
    if (!std::isfinite(static_cast<double>(val)) && heldAsDecision(w->repeatTerm))
        throw std::runtime_error("Cannot set a decision to a value that is not a finite number\n");
    // a permutation's position or inverse leaf moves its item by a swap: never a half permutation
    if (w->getEnvironment()->setPermutationEntry(w.get(), static_cast<double>(val))) return;
    // every term reads the decisions: a point the model cannot take is never evaluated
    const DataStructures::Value v = w->getEnvironment()->domainValue(w.get(), DataStructures::Value(val));
    // The repeat term and its scenario copies must all receive the same v, or the two sides would
    // compute with different settings of one decision.
    writeValue(w->repeatTerm, v);
    for (Tarvex_Impl::Term* copy : w->scenTerms) writeValue(copy, v);
}

// The template body lives in this source file, so callers elsewhere can link only against the
// types instantiated here. A further type needs its own line.
template void Term::set_value<long>(long);
template void Term::set_value<double>(double);
template void Term::set_value<bool>(bool);

// An empty term gives an empty result here instead of an exception, as with the binary operators.
Term Term::operator-() {
    if (impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold use = building(*this);
    return Facade::termHandle(Tarvex_Impl::unaryOperator(Uminus, impl));
}

Term Term::operator!() {
    if (impl == nullptr) return Term();
    const Tarvex_Impl::EnvUse::Hold use = building(*this);
    return Facade::termHandle(Tarvex_Impl::unaryOperator(Unot, impl));
}

// One use yields nine functions: the form with two terms, and four scalar types on either side. As
// the templates are defined here, a new scalar type needs two more instantiation lines, one for
// each side. The comments of this block must stay outside it, since a line comment ending in a
// backslash would swallow the next line.
#define TARVEX_TERM_OPERATOR(OP, FACTORY, CODE)                              \
    Term OP(const Term& a, const Term& b) { return both<FACTORY>(CODE, a, b); }  \
    template <class T, EnableScalar<T>>                                      \
    Term OP(const Term& a, T b) {                                            \
        return scalarRight<FACTORY>(CODE, a, b);                                 \
    }                                                                        \
    template <class T, EnableScalar<T>>                                      \
    Term OP(T a, const Term& b) {                                            \
        return scalarLeft<FACTORY>(CODE, a, b);                                  \
    }                                                                        \
    template Term OP<int>(const Term&, int);                                 \
    template Term OP<long>(const Term&, long);                               \
    template Term OP<float>(const Term&, float);                             \
    template Term OP<double>(const Term&, double);                           \
    template Term OP<int>(int, const Term&);                                 \
    template Term OP<long>(long, const Term&);                               \
    template Term OP<float>(float, const Term&);                             \
    template Term OP<double>(double, const Term&);

// The comparisons return a Term to be evaluated later, not a bool, and go through Comparison to
// get its NaN test. Overloading does not alter C++ precedence: ^ binds more loosely than + and ==,
// so x ^ 2 + 1 means x ^ (2 + 1), and a power needs its own parentheses.
TARVEX_TERM_OPERATOR(operator+, Aggregate, Tarvex_Impl::Asum)
TARVEX_TERM_OPERATOR(operator*, Aggregate, Tarvex_Impl::Aprod)
TARVEX_TERM_OPERATOR(operator-, Binary, Bminus)
TARVEX_TERM_OPERATOR(operator/, Binary, Bover)
TARVEX_TERM_OPERATOR(operator%, Binary, Bmod)
TARVEX_TERM_OPERATOR(operator^, Binary, Bpow)
TARVEX_TERM_OPERATOR(operator<, Comparison, Blower)
TARVEX_TERM_OPERATOR(operator<=, Comparison, Bleq)
TARVEX_TERM_OPERATOR(operator>, Comparison, Bgreater)
TARVEX_TERM_OPERATOR(operator>=, Comparison, Bgeq)
TARVEX_TERM_OPERATOR(operator==, Comparison, Bequal)
TARVEX_TERM_OPERATOR(operator!=, Comparison, BnotEqual)

#undef TARVEX_TERM_OPERATOR

Term operator&&(const Term& a, const Term& b) { return both<Aggregate>(Tarvex_Impl::Aand, a, b); }
// Overloaded && and || do not short-circuit: both sides are evaluated, and the factory is called
// even where the bool alone would settle the answer.
Term operator&&(const Term& a, bool b) { return scalarRight<Aggregate>(Tarvex_Impl::Aand, a, b); }
Term operator&&(bool a, const Term& b) { return scalarLeft<Aggregate>(Tarvex_Impl::Aand, a, b); }
Term operator||(const Term& a, const Term& b) { return both<Aggregate>(Tarvex_Impl::Aor, a, b); }
// An empty term wins over the bool, so t || true is empty, not true, when t is empty.
Term operator||(const Term& a, bool b) { return scalarRight<Aggregate>(Tarvex_Impl::Aor, a, b); }
Term operator||(bool a, const Term& b) { return scalarLeft<Aggregate>(Tarvex_Impl::Aor, a, b); }

}  // namespace Tarvex
