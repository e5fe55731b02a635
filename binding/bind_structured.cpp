#include <vector>

#include "binding.h"
#include "constructedOnly.h"
#include "strictBool.h"

namespace Binding {

using Tarvex::ConvexCombination;
using Tarvex::EQSystem;
using Tarvex::LP;
using Tarvex::Permutation;
using Tarvex::Sorting;
using TermRows = std::vector<Terms>;

void bindStructuredDecisions(py::module_& m) {
    EnteredClass<Permutation>(m, "Permutation")
        .def("get_permutation", [](Permutation p) { return p.get_permutation(); })
        .def("get_permutation", [](Permutation p, int i) { return p.get_permutation(i); })
        .def("get_variables", [](Permutation p) { return p.get_variables(); })
        .def("get_variable", [](Permutation p, int i) { return p.get_variable(i); })
        .def("get_permutation_inverse", [](Permutation p) { return p.get_permutation_inverse(); })
        .def("get_permutation_inverse", [](Permutation p, int i) { return p.get_permutation_inverse(i); });
    EnteredClass<ConvexCombination>(m, "ConvexCombination")
        .def("get_combination", [](ConvexCombination c) { return c.get_combination(); })
        .def("get_combination", [](ConvexCombination c, int i) { return c.get_combination(i); })
        .def("get_variables", [](ConvexCombination c) { return c.get_variables(); })
        .def("get_variable", [](ConvexCombination c, int i) { return c.get_variable(i); });
}

void bindSubModels(py::module_& m) {
    EnteredClass<LP>(m, "LP")
        .def("get_solution", [](LP lp) { return lp.get_solution(); })
        .def("get_solution_status", [](LP lp) { return lp.get_solution_status(); })
        .def("get_dual_status", [](LP lp) { return lp.get_dual_status(); })
        .def("get_objective", [](LP lp) { return lp.get_objective(); })
        .def("get_row_duals", [](LP lp) { return lp.get_row_duals(); })
        .def("get_column_duals", [](LP lp) { return lp.get_column_duals(); })
        .def("get_row_sums", [](LP lp) { return lp.get_row_sums(); });
    EnteredClass<EQSystem>(m, "EQSystem")
        .def("get_solutions", [](EQSystem s) { return s.get_solutions(); })
        .def("get_solution", [](EQSystem s, int i) { return s.get_solution(i); })
        .def("get_solution_status", [](EQSystem s) { return s.get_solution_status(); });
    EnteredClass<Sorting>(m, "Sorting")
        .def("get", [](Sorting s) { return s.get(); })
        .def("get", [](Sorting s, int t) { return s.get(t); })
        .def("get_permutation", [](Sorting s) { return s.get_permutation(); })
        .def("get_permutation_inverse", [](Sorting s) { return s.get_permutation_inverse(); })
        .def("get_position", [](Sorting s, int t) { return s.get_position(t); })
        .def("get_original_position", [](Sorting s, int t) { return s.get_original_position(t); });
}

void bindEnvStructured(EnvClass& env) {
    env.def("permutation", [](Env& e, int n) { return e.permutation(n); }, py::arg("numberOfPositions"));
    env.def("permutation", [](Env& e, std::vector<int> init) { return e.permutation(init); }, py::arg("init"));
    env.def("lp",
            [](Env& e, Terms obj, Terms varBounds, Terms rowBounds, TermRows matrix, Flag maximize, Term condition) {
                return e.lp(obj, varBounds, rowBounds, matrix, maximize.value, condition);
            },
            py::arg("objective"), py::arg("varBounds"), py::arg("rowBounds"), py::arg("matrix"), py::arg("maximize"),
            py::arg("condition"));
    env.def("lp",
            [](Env& e, Terms obj, Terms varBounds, Terms rowBounds, TermRows matrix, Flag maximize) {
                return e.lp(obj, varBounds, rowBounds, matrix, maximize.value);
            },
            py::arg("objective"), py::arg("varBounds"), py::arg("rowBounds"), py::arg("matrix"), py::arg("maximize"));
    env.def("equation_system",
            [](Env& e, TermRows matrix, TermRows rhs, Term condition) { return e.equation_system(matrix, rhs, condition); },
            py::arg("matrix"), py::arg("rhs"), py::arg("condition"));
    env.def("equation_system", [](Env& e, TermRows matrix, TermRows rhs) { return e.equation_system(matrix, rhs); },
            py::arg("matrix"), py::arg("rhs"));
    // The form with a condition names its row indices "row", the form without "rows".
    env.def("equation_system",
            [](Env& e, Terms nonzeros, std::vector<int> rows, std::vector<int> cols, TermRows rhs, Term condition) {
                return e.equation_system(nonzeros, rows, cols, rhs, condition);
            },
            py::arg("nonzeros"), py::arg("row"), py::arg("columns"), py::arg("rhs"), py::arg("condition"));
    env.def("equation_system",
            [](Env& e, Terms nonzeros, std::vector<int> rows, std::vector<int> cols, TermRows rhs) {
                return e.equation_system(nonzeros, rows, cols, rhs);
            },
            py::arg("nonzeros"), py::arg("rows"), py::arg("columns"), py::arg("rhs"));
    env.def("int_sorting", [](Env& e, Terms terms) { return e.int_sorting(terms); });
    env.def("float_sorting", [](Env& e, Terms terms) { return e.float_sorting(terms); });
    env.def("partial_sorting",
            [](Env& e, Terms terms, int top, Flag maximize) { return e.partial_sorting(terms, top, maximize.value); },
            py::arg("terms"), py::arg("topNumber"), py::arg("maximize"));
    env.def("convex_combination", [](Env& e, int n) { return e.convex_combination(n); }, py::arg("size"));
    env.def("convex_combination", [](Env& e, std::vector<double> init) { return e.convex_combination(init); },
            py::arg("init"));
}

}  // namespace Binding
