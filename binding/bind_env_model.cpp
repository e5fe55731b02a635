#include <string>
#include <vector>

#include "binding.h"

namespace Binding {

using Terms = std::vector<Term>;

void bindEnvControl(EnvClass& env) {
    // The implementation keeps the address of the handle that created it and calls back through
    // it during solves: the handle lives on the heap, owned by the Python object, and never moves.
    env.def(py::init([](bool stochastic) { return withPythonStdout([&] { return new Env(stochastic); }); }),
            py::arg("stochastic") = false);
    env.def("freeze_term", [](Env& e, Term t) { e.freeze_term(t); }, "Permanently exclude Term from further updates");
    env.def("freeze_terms", [](Env& e, Terms ts) { e.freeze_terms(ts); },
            "Permanently exclude list of Terms from further updates");
    env.def("unfreeze_term", [](Env& e, Term t) { e.unfreeze_term(t); }, "Include Term for updates again");
    env.def("unfreeze_terms", [](Env& e, Terms ts) { e.unfreeze_terms(ts); }, "Include Terms for updates again");
    env.def("version", [](Env& e) { return e.version(); }, "Solver Version");
    env.def("seed", [](Env& e, int s) { e.seed(s); }, "Set solver seed");
    env.def("evaluate", [](Env& e) { e.evaluate(); }, "Evaluate all terms");
}

void bindEnvSolve(EnvClass& env) {
    env.def("get_number_variables", [](Env& e) { return e.get_number_variables(); });
    env.def("get_number_constraints", [](Env& e) { return e.get_number_constraints(); });
}

void bindEnvReport(EnvClass& env) {
    env.def("get_number_evaluations", [](Env& e) { return e.get_number_evaluations(); });
    env.def("end", [](Env& e) { e.end(); });
}

}  // namespace Binding
