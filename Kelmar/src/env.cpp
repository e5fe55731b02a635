#include "env.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "envImpl.h"
#include "facadeTexts.h"
#include "operatorFactories.h"
#include "termWrapper.h"
#include "value.h"

namespace Tarvex {

namespace {

const char* const UNARY_FOREIGN =
    "Unary operator on term that does not belong to the invoking environment!\n";
const char* const BINARY_FOREIGN =
    "Binary operator on terms that do not share the same environment!\n";
const char* const AGGREGATE_FOREIGN =
    "Aggregate operator on terms that do not share the same environment!\n";
const char* const FREEZE_FOREIGN =
    "Cannot freeze or unfreeze a term that does not belong to the invoking environment!\n";

const char* const AGGREGATOR_NAMES[] = {"And",
                                        "Max",
                                        "Mean",
                                        "Min",
                                        "Norm_1",
                                        "Average_Absolute_Value",
                                        "Norm_2",
                                        "RMSV",
                                        "Or",
                                        "Product",
                                        "Sample_Variance",
                                        "Geometric_Mean",
                                        "STDEV",
                                        "Sum",
                                        "Variance",
                                        "ArgMax",
                                        "ArgMin"};

Term handleOf(Tarvex_Impl::TermWrapper* w) {
    Term t;
    t.impl = w;
    return t;
}

// A bool inside a list becomes the integer 0 or 1; every other number keeps its kind.
template <class T>
DataStructures::Value elementValue(T x) {
    return DataStructures::Value(x);
}

DataStructures::Value elementValue(bool x) { return DataStructures::Value(long_64(x ? 1 : 0)); }

// Nested lists convert element by element in row-major order, keeping their shape.
template <class T>
struct Converted {
    typedef Term type;
    static Term run(Env& e, const T& x) { return Term(e, elementValue(x)); }
};

template <class T>
struct Converted<std::vector<T>> {
    typedef std::vector<typename Converted<T>::type> type;
    static type run(Env& e, const std::vector<T>& x) {
        type result;
        result.reserve(x.size());
        for (const auto& item : x) result.push_back(Converted<T>::run(e, item));
        return result;
    }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const AggregatorType& aggType) {
    if (aggType >= Aand && aggType <= Aargmin) out << AGGREGATOR_NAMES[aggType];
    return out;
}

Env::Env(bool stochastic) : impl(nullptr) { impl = new Tarvex_Impl::Env(this, stochastic); }

Env::Env(Tarvex_Impl::Env* e) : impl(e) {}

Env::Env(const Env& e) : impl(e.impl) {}

Env& Env::operator=(const Env& e) {
    impl = e.impl;
    return *this;
}

Env::~Env() {}

void Env::end() {
    delete impl;
    impl = nullptr;
}

std::string Env::version() { return "Mervale Tarvex Version 2.1.0"; }

void Env::seed(int s) { live()->seed(s); }

int Env::get_number_variables() { return live()->getNumberVariables(); }

int Env::get_number_constraints() { return live()->getNumberConstraints(); }

long_64 Env::get_number_evaluations() { return live()->getNumberEvaluations(); }

void Env::evaluate() { live()->evaluate(); }

Tarvex_Impl::Env* Env::live() {
    if (impl == nullptr) throw std::runtime_error(Facade::ENDED_ENVIRONMENT);
    return impl;
}

Tarvex_Impl::TermWrapper* Env::own(const Term& t, const char* foreignText) {
    Tarvex_Impl::Env* e = live();
    if (t.impl == nullptr) throw std::runtime_error(Facade::EMPTY_TERM);
    if (t.impl->getEnvironment() != e) throw std::runtime_error(foreignText);
    return t.impl;
}

Term Env::convert(bool x) {
    live();
    return Term(*this, DataStructures::Value(x));
}

template <class T, EnableScalar<T>>
Term Env::convert(T x) {
    live();
    return Term(*this, DataStructures::Value(x));
}

#define TARVEX_CONVERT_NESTED(VECTOR)                                   \
    template <class T, EnableElement<T>>                                \
    VECTOR<Term> Env::convert(const VECTOR<T>& x) {                     \
        live();                                                         \
        return Converted<VECTOR<T>>::run(*this, x);                     \
    }                                                                   \
    template VECTOR<Term> Env::convert<int>(const VECTOR<int>&);        \
    template VECTOR<Term> Env::convert<long>(const VECTOR<long>&);      \
    template VECTOR<Term> Env::convert<float>(const VECTOR<float>&);    \
    template VECTOR<Term> Env::convert<double>(const VECTOR<double>&);  \
    template VECTOR<Term> Env::convert<bool>(const VECTOR<bool>&);

template Term Env::convert<int>(int);
template Term Env::convert<long>(long);
template Term Env::convert<float>(float);
template Term Env::convert<double>(double);
TARVEX_CONVERT_NESTED(std::vector)
TARVEX_CONVERT_NESTED(Vector2)
TARVEX_CONVERT_NESTED(Vector3)
TARVEX_CONVERT_NESTED(Vector4)
TARVEX_CONVERT_NESTED(Vector5)
TARVEX_CONVERT_NESTED(Vector6)

#undef TARVEX_CONVERT_NESTED

// An ended environment or an empty operand gives an empty result; a foreign term is refused.
Term Env::unary_operator(UnaryOperator op, Term a) {
    if (impl == nullptr || a.impl == nullptr) return Term();
    return handleOf(Tarvex_Impl::unaryOperator(op, own(a, UNARY_FOREIGN)));
}

Term Env::binary_operator(BinaryOperator op, Term a, Term b) {
    if (impl == nullptr || a.impl == nullptr || b.impl == nullptr) return Term();
    Tarvex_Impl::TermWrapper* left = own(a, BINARY_FOREIGN);
    return handleOf(Tarvex_Impl::binaryOperator(op, left, own(b, BINARY_FOREIGN)));
}

template <class T>
Term Env::binary_operator(BinaryOperator op, Term a, T b) {
    if (impl == nullptr || a.impl == nullptr) return Term();
    return handleOf(
        Tarvex_Impl::binaryOperator(op, own(a, BINARY_FOREIGN), DataStructures::Value(b)));
}

template <class T>
Term Env::binary_operator(BinaryOperator op, T a, Term b) {
    if (impl == nullptr || b.impl == nullptr) return Term();
    return handleOf(
        Tarvex_Impl::binaryOperator(op, DataStructures::Value(a), own(b, BINARY_FOREIGN)));
}

#define TARVEX_UNARY_FUNCTION(NAME, CODE) \
    Term Env::NAME(Term a) { return unary_operator(CODE, a); }

TARVEX_UNARY_FUNCTION(abs, Uabs)
TARVEX_UNARY_FUNCTION(sqr, Usqr)
TARVEX_UNARY_FUNCTION(norm_cdf, UnormCDF)
TARVEX_UNARY_FUNCTION(probit, Uprobit)
TARVEX_UNARY_FUNCTION(sqrt, Usqrt)
TARVEX_UNARY_FUNCTION(exp, Uexp)
TARVEX_UNARY_FUNCTION(log, Ulog)
TARVEX_UNARY_FUNCTION(min_0, Umin0)
TARVEX_UNARY_FUNCTION(max_0, Umax0)
TARVEX_UNARY_FUNCTION(sin, Usin)
TARVEX_UNARY_FUNCTION(cos, Ucos)
TARVEX_UNARY_FUNCTION(ceil, Uceil)
TARVEX_UNARY_FUNCTION(floor, Ufloor)
TARVEX_UNARY_FUNCTION(round, Uround)
TARVEX_UNARY_FUNCTION(trunc, Utrunc)

#undef TARVEX_UNARY_FUNCTION

#define TARVEX_SCALAR_BASE_FUNCTION(NAME, CODE)                   \
    Term Env::NAME(Term a, Term b) { return binary_operator(CODE, a, b); } \
    template <class T, EnableScalar<T>>                           \
    Term Env::NAME(T a, Term b) {                                 \
        return binary_operator(CODE, a, b);                       \
    }                                                             \
    template Term Env::NAME<int>(int, Term);                      \
    template Term Env::NAME<long>(long, Term);                    \
    template Term Env::NAME<float>(float, Term);                  \
    template Term Env::NAME<double>(double, Term);

#define TARVEX_BINARY_FUNCTION(NAME, CODE)          \
    TARVEX_SCALAR_BASE_FUNCTION(NAME, CODE)         \
    template <class T, EnableScalar<T>>             \
    Term Env::NAME(Term a, T b) {                   \
        return binary_operator(CODE, a, b);         \
    }                                               \
    template Term Env::NAME<int>(Term, int);        \
    template Term Env::NAME<long>(Term, long);      \
    template Term Env::NAME<float>(Term, float);    \
    template Term Env::NAME<double>(Term, double);

TARVEX_BINARY_FUNCTION(abs, Babs)
TARVEX_BINARY_FUNCTION(eucl, Beucl)
TARVEX_SCALAR_BASE_FUNCTION(power_round_exp, BroundExpPow)
TARVEX_BINARY_FUNCTION(power, Bpow)
TARVEX_BINARY_FUNCTION(round_mod, BroundMod)
TARVEX_BINARY_FUNCTION(div, Bdiv)
TARVEX_BINARY_FUNCTION(round_div, BroundDiv)

#undef TARVEX_BINARY_FUNCTION
#undef TARVEX_SCALAR_BASE_FUNCTION

Term Env::aggregate(AggregatorType aggType, std::vector<Term> terms) {
    if (impl == nullptr) return Term();
    if (terms.empty()) {
        std::cout << "Warning: Your model aggregates over an empty list using aggregator "
                  << aggType << std::endl;
        return handleOf(impl->emptyAggregator(aggType));
    }
    std::vector<Tarvex_Impl::TermWrapper*> list;
    list.reserve(terms.size());
    for (const Term& t : terms) list.push_back(own(t, AGGREGATE_FOREIGN));
    return handleOf(impl->createAggregator(aggType, std::move(list)));
}

#define TARVEX_AGGREGATE(NAME, CODE) \
    Term Env::NAME(std::vector<Term> terms) { return aggregate(CODE, std::move(terms)); }

TARVEX_AGGREGATE(and_, Aand)
TARVEX_AGGREGATE(max, Amax)
TARVEX_AGGREGATE(mean, Amean)
TARVEX_AGGREGATE(min, Amin)
TARVEX_AGGREGATE(norm1, Anorm1)
TARVEX_AGGREGATE(average_absolute_value, Aaav)
TARVEX_AGGREGATE(norm2, Anorm2)
TARVEX_AGGREGATE(rmsv, Armsv)
TARVEX_AGGREGATE(or_, Aor)
TARVEX_AGGREGATE(prod, Aprod)
TARVEX_AGGREGATE(sample_variance, AsampleVar)
TARVEX_AGGREGATE(geometric_mean, AgeoMean)
TARVEX_AGGREGATE(standard_deviation, Astdev)
TARVEX_AGGREGATE(sum, Asum)
TARVEX_AGGREGATE(variance, Avar)
TARVEX_AGGREGATE(argmax, Aargmax)
TARVEX_AGGREGATE(argmin, Aargmin)

#undef TARVEX_AGGREGATE

void Env::freeze_term(Term t) { live()->freezeTerm(own(t, FREEZE_FOREIGN)); }

void Env::unfreeze_term(Term t) { live()->unfreezeTerm(own(t, FREEZE_FOREIGN)); }

// Every handle is checked before the first one is frozen; a refusal of the implementation
// leaves the earlier ones frozen.
void Env::freeze_terms(std::vector<Term> terms) {
    live();
    for (const Term& t : terms) own(t, FREEZE_FOREIGN);
    for (const Term& t : terms) impl->freezeTerm(t.impl);
}

void Env::unfreeze_terms(std::vector<Term> terms) {
    live();
    for (const Term& t : terms) own(t, FREEZE_FOREIGN);
    for (const Term& t : terms) impl->unfreezeTerm(t.impl);
}

}  // namespace Tarvex
