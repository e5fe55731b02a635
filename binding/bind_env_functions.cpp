#include "binding.h"

namespace Binding {

namespace {

// No (Term, long) form: an int right of the term reaches (Term, int), a larger one (Term, double).
using BinaryFunctionOrder = Order<Sig<Term, Term>, Sig<Term, int>, Sig<Term, double>, Sig<Term, float>,
                                  Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>>;
using AbsOrder = Order<Sig<Term, Term>, Sig<Term, long>, Sig<Term, int>, Sig<Term, double>, Sig<Term, float>,
                       Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>>;
using ScalarBaseOrder = Order<Sig<long, Term>, Sig<int, Term>, Sig<double, Term>, Sig<float, Term>, Sig<Term, Term>>;

}  // namespace

void bindEnvFunctions(EnvClass& env) {
    env.def("abs", [](Env& e, Term a) { return e.abs(a); });
    env.def("sqr", [](Env& e, Term a) { return e.sqr(a); });
    env.def("sqrt", [](Env& e, Term a) { return e.sqrt(a); });
    env.def("norm_cdf", [](Env& e, Term a) { return e.norm_cdf(a); });
    env.def("probit", [](Env& e, Term a) { return e.probit(a); });
    env.def("exp", [](Env& e, Term a) { return e.exp(a); });
    env.def("log", [](Env& e, Term a) { return e.log(a); });
    env.def("min_0", [](Env& e, Term a) { return e.min_0(a); });
    env.def("max_0", [](Env& e, Term a) { return e.max_0(a); });
    env.def("sin", [](Env& e, Term a) { return e.sin(a); });
    env.def("cos", [](Env& e, Term a) { return e.cos(a); });
    env.def("ceil", [](Env& e, Term a) { return e.ceil(a); });
    env.def("floor", [](Env& e, Term a) { return e.floor(a); });
    env.def("round", [](Env& e, Term a) { return e.round(a); });
    env.def("trunc", [](Env& e, Term a) { return e.trunc(a); });

    defInOrder(env, AbsOrder{}, "abs", [](Env& e, auto a, auto b) { return e.abs(a, b); });
    defInOrder(env, BinaryFunctionOrder{}, "eucl", [](Env& e, auto a, auto b) { return e.eucl(a, b); });
    defInOrder(env, ScalarBaseOrder{}, "power_round_exp", [](Env& e, auto a, auto b) { return e.power_round_exp(a, b); },
               py::arg("base"), py::arg("exponent"));
    defInOrder(env, BinaryFunctionOrder{}, "power", [](Env& e, auto a, auto b) { return e.power(a, b); },
               py::arg("base"), py::arg("exponent"));
    defInOrder(env, BinaryFunctionOrder{}, "round_mod", [](Env& e, auto a, auto b) { return e.round_mod(a, b); },
               py::arg("target"), py::arg("modulus"));
    defInOrder(env, BinaryFunctionOrder{}, "round_div", [](Env& e, auto a, auto b) { return e.round_div(a, b); },
               py::arg("target"), py::arg("divisor"));
    defInOrder(env, BinaryFunctionOrder{}, "div", [](Env& e, auto a, auto b) { return e.div(a, b); },
               py::arg("target"), py::arg("divisor"));
}

}  // namespace Binding
