#ifndef KELMAR_TERM_H
#define KELMAR_TERM_H

#include <type_traits>
#include <vector>

#include "handlePointer.h"

namespace DataStructures {
class Value;
}

namespace Tarvex_Impl {
class TermWrapper;
}

namespace Tarvex {

class Env;

// The numeric scalars that stand as operands next to terms.
template <class T>
using EnableScalar =
    std::enable_if_t<std::is_same<T, int>::value || std::is_same<T, long>::value ||
                         std::is_same<T, float>::value || std::is_same<T, double>::value,
                     int>;

// The public term handle: a plain value pointing at a wrapper it does not own.
class Term {
public:
    Term();
    // A new constant term of e holding v.
    Term(Env e, const DataStructures::Value& v);
    Term(const Term& t);
    Term& operator=(const Term& t);
    ~Term();

    void disconnect();
    void reconnect();

    bool is_deterministic();
    bool status_ok();
    double get_value();
    std::vector<double> get_values();
    // Writes val into the main term and every scenario copy; their parents follow at the
    // environment's next update. T is long, double or bool.
    template <class T>
    void set_value(T val);

    Term operator-();
    Term operator!();

    HandlePointer<Tarvex_Impl::TermWrapper> impl;
};

// Arithmetic and comparisons: each builds one new term; a scalar keeps its side.
#define TARVEX_TERM_OPERATOR(OP)                          \
    Term OP(const Term& a, const Term& b);                \
    template <class T, EnableScalar<T> = 0>               \
    Term OP(const Term& a, T b);                          \
    template <class T, EnableScalar<T> = 0>               \
    Term OP(T a, const Term& b);

TARVEX_TERM_OPERATOR(operator+)
TARVEX_TERM_OPERATOR(operator*)
TARVEX_TERM_OPERATOR(operator-)
TARVEX_TERM_OPERATOR(operator/)
TARVEX_TERM_OPERATOR(operator%)
TARVEX_TERM_OPERATOR(operator^)
TARVEX_TERM_OPERATOR(operator<)
TARVEX_TERM_OPERATOR(operator<=)
TARVEX_TERM_OPERATOR(operator>)
TARVEX_TERM_OPERATOR(operator>=)
TARVEX_TERM_OPERATOR(operator==)
TARVEX_TERM_OPERATOR(operator!=)

#undef TARVEX_TERM_OPERATOR

// Logical and/or take a bool as their only scalar.
Term operator&&(const Term& a, const Term& b);
Term operator&&(const Term& a, bool b);
Term operator&&(bool a, const Term& b);
Term operator||(const Term& a, const Term& b);
Term operator||(const Term& a, bool b);
Term operator||(bool a, const Term& b);
template <class T, EnableScalar<T> = 0>
Term operator&&(const Term& a, T b) = delete;
template <class T, EnableScalar<T> = 0>
Term operator&&(T a, const Term& b) = delete;
template <class T, EnableScalar<T> = 0>
Term operator||(const Term& a, T b) = delete;
template <class T, EnableScalar<T> = 0>
Term operator||(T a, const Term& b) = delete;

}  // namespace Tarvex

#endif
