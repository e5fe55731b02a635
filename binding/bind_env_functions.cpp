/*
 * Adds the term-building functions to the Python environment class: one-argument mathematics,
 * two-argument functions, ranked selections, indicator terms and if-then-else. Each Python call
 * ends in a lambda that forwards to an Env method, which builds the result. Where an argument may
 * be a term or a number, an Order type lists the accepted C++ signatures and one generic lambda is
 * instantiated for them. The two bind functions share no state beyond the class object they are
 * given.
 */
#include <vector>

#include "binding.h"
#include "constructedOnly.h"
#include "strictBool.h"

namespace Binding {

namespace {

// The integer form right of the term is a long one, so that an int beyond 32 bits stays the exact
// integer it is (a double form would take it rounded); it shows as int as the other forms do.
using BinaryFunctionOrder = Order<Sig<Term, Term>, Sig<Term, long>, Sig<Term, double>, Sig<Term, float>,
                                  Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>>;
using AbsOrder = Order<Sig<Term, Term>, Sig<Term, long>, Sig<Term, int>, Sig<Term, double>, Sig<Term, float>,
                       Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>>;
using ScalarBaseOrder = Order<Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>, Sig<Term, Term>>;

// The if-then-else forms with both branches numbers: one row per type of the then-branch.
template <class X>
using IfRow = Order<Sig<Term, X, long>, Sig<Term, X, double>, Sig<Term, X, int>, Sig<Term, X, float>, Sig<Term, X, bool>>;
using IfOtherwiseScalar =
    Order<Sig<Term, Term, long>, Sig<Term, Term, int>, Sig<Term, Term, double>, Sig<Term, Term, float>, Sig<Term, Term, bool>>;
using IfThenScalar =
    Order<Sig<Term, long, Term>, Sig<Term, int, Term>, Sig<Term, double, Term>, Sig<Term, float, Term>, Sig<Term, bool, Term>>;

// Registers one group of if_ forms. The signatures travel as the type O, deduced from the value
// passed, and the single generic lambda is compiled for them, so each listed combination needs an
// if_ call on Env that accepts it.
template <class O>
void defIf(EnvClass& env, O order) {
    defValuesInOrder(env, order, "if_", "then while condition is true (not 0), else otherwise",
                     [](Env& e, auto c, auto t, auto o) { return e.if_(c, t, o); }, "condition", "then", "otherwise");
}

// A rank as the selections take it: a real one is its constant term, which the selection rounds
// as it rounds the value of any term rank.
template <class R>
R rank(Env&, R r) {
    // Terms and long ranks come through here unchanged; a double takes the overload below.
    return r;
}
// A double fits both overloads exactly, and C++ then prefers the non-template one. A long would
// need a conversion here, so it picks the template: rank(e, 2L) stays the integer 2, while rank(e,
// 2.0) becomes a constant term.
Term rank(Env& e, double r) { return e.convert(r); }

}  // namespace

void bindEnvFunctions(EnvClass& env) {
    // The name abs is registered again further down with two arguments; the number of arguments
    // tells the forms apart.
    env.def("abs", [](Env& e, Term a) { return e.abs(a); }, "The absolute value of a",
            py::arg("a"), py::pos_only());
    env.def("sqr", [](Env& e, Term a) { return e.sqr(a); }, "The square of a",
            py::arg("a"), py::pos_only());
    env.def("sqrt", [](Env& e, Term a) { return e.sqrt(a); }, "The square root of a",
            py::arg("a"), py::pos_only());
    env.def("norm_cdf", [](Env& e, Term a) { return e.norm_cdf(a); }, "The standard normal distribution function at a",
            py::arg("a"), py::pos_only());
    env.def("probit", [](Env& e, Term a) { return e.probit(a); }, "The standard normal quantile at a (the inverse of norm_cdf)",
            py::arg("a"), py::pos_only());
    env.def("exp", [](Env& e, Term a) { return e.exp(a); }, "e to the power a",
            py::arg("a"), py::pos_only());
    env.def("log", [](Env& e, Term a) { return e.log(a); }, "The natural logarithm of a",
            py::arg("a"), py::pos_only());
    env.def("min_0", [](Env& e, Term a) { return e.min_0(a); }, "The smaller of a and 0",
            py::arg("a"), py::pos_only());
    env.def("max_0", [](Env& e, Term a) { return e.max_0(a); }, "The larger of a and 0",
            py::arg("a"), py::pos_only());
    env.def("sin", [](Env& e, Term a) { return e.sin(a); }, "The sine of a",
            py::arg("a"), py::pos_only());
    env.def("cos", [](Env& e, Term a) { return e.cos(a); }, "The cosine of a",
            py::arg("a"), py::pos_only());
    env.def("ceil", [](Env& e, Term a) { return e.ceil(a); }, "a rounded up to an integer",
            py::arg("a"), py::pos_only());
    env.def("floor", [](Env& e, Term a) { return e.floor(a); }, "a rounded down to an integer",
            py::arg("a"), py::pos_only());
    // Halves go away from 0, so 2.5 gives 3 and -2.5 gives -3, unlike Python's own round, which
    // takes 2.5 to 2.
    env.def("round", [](Env& e, Term a) { return e.round(a); }, "a rounded to the nearest integer (halves away from 0)",
            py::arg("a"), py::pos_only());
    // Differs from floor below 0: -2.5 becomes -2 here and -3 with floor.
    env.def("trunc", [](Env& e, Term a) { return e.trunc(a); }, "a rounded towards 0 to an integer",
            py::arg("a"), py::pos_only());

    // AbsOrder is BinaryFunctionOrder plus a form with an int on the right. In both lists each
    // form has a Term on at least one side.
    defInOrder(env, AbsOrder{}, "abs", [](Env& e, auto a, auto b) { return e.abs(a, b); },
               "The absolute difference of a and b, abs(a - b)", py::arg("a"), py::arg("b"), py::pos_only());
    defInOrder(env, BinaryFunctionOrder{}, "eucl", [](Env& e, auto a, auto b) { return e.eucl(a, b); },
               "The squared difference of a and b, (a - b) squared", py::arg("a"), py::arg("b"), py::pos_only());
    // The exponent is a Term in each of these forms; only the base may be a plain number. With
    // base 2 and an exponent of value 2.6, the exponent rounds to 3 and the result is 8.
    defInOrder(env, ScalarBaseOrder{}, "power_round_exp", [](Env& e, auto a, auto b) { return e.power_round_exp(a, b); },
               py::arg("base"), py::arg("exponent"),
               "base to the power of exponent rounded to an integer");
    // Takes the exponent unrounded, and also as a plain number, for which power_round_exp has no
    // form.
    defInOrder(env, BinaryFunctionOrder{}, "power", [](Env& e, auto a, auto b) { return e.power(a, b); },
               py::arg("base"), py::arg("exponent"),
               "base to the power of exponent");
    // Both operands are rounded first: -7.4 and 3.2 become -7 and 3, and the remainder is -1,
    // where Python's % would give 2.
    defInOrder(env, BinaryFunctionOrder{}, "round_mod", [](Env& e, auto a, auto b) { return e.round_mod(a, b); },
               py::arg("target"), py::arg("modulus"),
               "The remainder of target rounded by modulus rounded (its sign that of target)");
    // Rounding comes before the division: 7.6 by 2.4 is 8 by 2, which gives 4. The div form below
    // divides the unrounded values, about 3.17, and gives 3.
    defInOrder(env, BinaryFunctionOrder{}, "round_div", [](Env& e, auto a, auto b) { return e.round_div(a, b); },
               py::arg("target"), py::arg("divisor"),
               "The quotient of target rounded by divisor rounded, truncated towards 0");
    defInOrder(env, BinaryFunctionOrder{}, "div", [](Env& e, auto a, auto b) { return e.div(a, b); },
               py::arg("target"), py::arg("divisor"),
               "The quotient of target by divisor, truncated towards 0");
}

void bindEnvSelections(EnvClass& env) {
    // A rank of a term, an integer or a real; each int is a long (an int form would show twice).
    using RankOrder = Order<Sig<Term, Terms>, Sig<long, Terms>, Sig<double, Terms>>;
    // The index passes through rank first, so Env receives a Term or a long and never a double.
    // Among values 7, 3, 5, rank 0 gives [3, 1] and rank 1 gives [5, 2].
    defInOrder(env, RankOrder{}, "ith_smallest_value",
               [](Env& e, auto index, Terms terms) { return e.ith_smallest_value(rank(e, index), terms); }, py::arg("index"),
               py::arg("terms"),
               "[the value of rank index among the terms counted from the smallest (from 0), its position in terms]");
    defInOrder(env, RankOrder{}, "ith_largest_value",
               [](Env& e, auto index, Terms terms) { return e.ith_largest_value(rank(e, index), terms); }, py::arg("index"),
               py::arg("terms"),
               "[the value of rank index among the terms counted from the largest (from 0), its position in terms]");
    // The C++ method is called boolean because bool is a keyword there. The three forms under this
    // name differ in the type of their first argument, which decides the one that runs.
    env.def("bool", [](Env& e, Tarvex::Partition p, int item, int index) { return e.boolean(p, item, index); },
            py::arg("partition"), py::arg("item"), py::arg("index"),
            "A term: 1 while the item lies in set index of the partition, else 0");
    env.def("bool", [](Env& e, Tarvex::SwitchCondition c, int index) { return e.boolean(c, index); },
            py::arg("switchCondition"), py::arg("index"),
            "A term: 1 while case index of the switch condition holds, else 0");
    env.def("bool", [](Env& e, Tarvex::IntervalCondition c, double low, double high) { return e.boolean(c, low, high); },
            py::arg("intervalCondition"), py::arg("low"), py::arg("high"),
            "A term: 1 while the interval condition's indicator lies between low and high, else 0");
    defIf(env, Order<Sig<Term, Term, Term>>{});
    defIf(env, IfOtherwiseScalar{});
    defIf(env, IfThenScalar{});
    // Each row fixes the type of the then-branch and runs through five types for the
    // otherwise-branch, so the five rows give 25 forms. With the 11 above that have a Term in a
    // branch, if_ has 36; the condition is a Term in all of them.
    defIf(env, IfRow<long>{});
    defIf(env, IfRow<double>{});
    defIf(env, IfRow<int>{});
    defIf(env, IfRow<float>{});
    defIf(env, IfRow<bool>{});
    env.def("scalar_product", [](Env& e, Terms a, Terms b) { return e.scalar_product(a, b); },
            "The sum over k of a[k] * b[k]", py::arg("a"), py::arg("b"), py::pos_only());
}

}  // namespace Binding
