/*
 * Gives Python the decision handles Permutation and ConvexCombination, the sub-model handles LP,
 * EQSystem and Sorting, and the Env methods that return them. The classes register no constructor
 * here, so a script gets a handle from an Env method and then reads terms from it. The classes
 * have to be registered before bindEnvStructured runs: pybind11 writes return types into the
 * docstring signatures at def time and falls back to the C++ name of a class it does not know yet.
 * The lambdas only forward to the C++ objects and keep no state.
 */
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

// Lambdas stand in for member pointers because names such as get_permutation exist with and
// without an index: a bare &Permutation::get_permutation would be ambiguous, while a call picks
// its overload. From Python, the argument count decides between the two.
void bindStructuredDecisions(py::module_& m) {
    // With elements 2, 0, 1 at positions 0, 1, 2, get_permutation gives 2, 0, 1 and
    // get_permutation_inverse gives 1, 2, 0. get_variable(i) goes by element, so it lines up with
    // the inverse: element 0 sits at position 1.
    EnteredClass<Permutation>(m, "Permutation")
        .def("get_permutation", [](Permutation p) { return p.get_permutation(); },
             "Terms: the element at each position")
        .def("get_permutation", [](Permutation p, int i) { return p.get_permutation(i); },
             "A term: the element at position i", py::arg("i"), py::pos_only())
        .def("get_variables", [](Permutation p) { return p.get_variables(); },
             "The decisions behind the permutation: the position of each element")
        .def("get_variable", [](Permutation p, int i) { return p.get_variable(i); },
             "The decision behind element i: its position", py::arg("i"), py::pos_only())
        .def("get_permutation_inverse", [](Permutation p) { return p.get_permutation_inverse(); },
             "Terms: the position of each element")
        .def("get_permutation_inverse", [](Permutation p, int i) { return p.get_permutation_inverse(i); },
             "A term: the position of element i", py::arg("i"), py::pos_only());
    EnteredClass<ConvexCombination>(m, "ConvexCombination")
        .def("get_combination", [](ConvexCombination c) { return c.get_combination(); },
             "Terms: the weights, at least 0 and summing to 1")
        .def("get_combination", [](ConvexCombination c, int i) { return c.get_combination(i); },
             "A term: weight i", py::arg("i"), py::pos_only())
        .def("get_variables", [](ConvexCombination c) { return c.get_variables(); },
             "The decisions behind the weights")
        .def("get_variable", [](ConvexCombination c, int i) { return c.get_variable(i); },
             "The decision behind weight i", py::arg("i"), py::pos_only());
}

void bindSubModels(py::module_& m) {
    // The values carry no flag of their own: get_solution_status tells whether an optimum stands
    // behind the solution and objective, and get_dual_status whether the row and column duals can
    // be read.
    EnteredClass<LP>(m, "LP")
        .def("get_solution", [](LP lp) { return lp.get_solution(); },
             "Terms: the value of each column in the LP's solution")
        .def("get_solution_status", [](LP lp) { return lp.get_solution_status(); },
             "A term: 1 optimal, 0 infeasible, 2 unbounded, -1 other, 3 while the condition is false")
        .def("get_dual_status", [](LP lp) { return lp.get_dual_status(); },
             "A term: true while the dual values are valid")
        .def("get_objective", [](LP lp) { return lp.get_objective(); },
             "A term: the LP's optimal objective value")
        .def("get_row_duals", [](LP lp) { return lp.get_row_duals(); },
             "Terms: the dual value of each row")
        .def("get_column_duals", [](LP lp) { return lp.get_column_duals(); },
             "Terms: the dual value (reduced cost) of each column")
        .def("get_row_sums", [](LP lp) { return lp.get_row_sums(); },
             "Terms: the activity of each row");
    // The codes are not the LP's: 0 means singular here, and a false condition shares -1 with an
    // unsolved system, where the LP has 3 for it.
    EnteredClass<EQSystem>(m, "EQSystem")
        .def("get_solutions", [](EQSystem s) { return s.get_solutions(); },
             "Terms: the solution for each right-hand side")
        .def("get_solution", [](EQSystem s, int i) { return s.get_solution(i); },
             "Terms: the solution for right-hand side i", py::arg("i"), py::pos_only())
        .def("get_solution_status", [](EQSystem s) { return s.get_solution_status(); },
             "A term: 1 solved, 0 singular, -1 not solved (or the condition is false)");
    // For the values 30, 10, 20, get gives 10, 20, 30, get_permutation gives 1, 2, 0 and
    // get_permutation_inverse gives 2, 0, 1. So get_position(0) is 2, as 30 comes last, and
    // get_original_position(0) is 1, as 10 came from index 1.
    EnteredClass<Sorting>(m, "Sorting")
        .def("get", [](Sorting s) { return s.get(); },
             "Terms: the values in sorted order")
        .def("get", [](Sorting s, int t) { return s.get(t); },
             "A term: the value at sorted position t", py::arg("t"), py::pos_only())
        .def("get_permutation", [](Sorting s) { return s.get_permutation(); },
             "Terms: for each sorted position, the original index of its element")
        .def("get_permutation_inverse", [](Sorting s) { return s.get_permutation_inverse(); },
             "Terms: for each original index, its sorted position")
        .def("get_position", [](Sorting s, int t) { return s.get_position(t); },
             "A term: the sorted position of original element t", py::arg("t"), py::pos_only())
        .def("get_original_position", [](Sorting s, int t) { return s.get_original_position(t); },
             "A term: the original index of the element at sorted position t", py::arg("t"), py::pos_only());
}

// Forms with equal argument counts (permutation, convex_combination) are told apart by the
// argument's type, the others by count: lp takes 6 or 5 arguments, equation_system 3 or 2 when
// dense and 5 or 4 when sparse. A further form needs a count or types that these do not accept.
void bindEnvStructured(EnvClass& env) {
    env.def("permutation", [](Env& e, int n) { return e.permutation(n); }, py::arg("numberOfPositions"),
            "A permutation decision of the elements 0 to numberOfPositions - 1");
    // The Python list is converted to a vector of its own, so later changes to the list do not
    // reach the decision. [2, 0, 1] puts element 2 at position 0; [0, 0, 1] breaks the rule on
    // init, as 0 comes twice.
    env.def("permutation", [](Env& e, std::vector<int> init) { return e.permutation(init); }, py::arg("init"),
            "A permutation decision starting as init, which lists each element 0 to len(init) - 1 once");
    env.def("lp",
            [](Env& e, Terms obj, Terms varBounds, Terms rowBounds, TermRows matrix, Flag maximize, Term condition) {
                return e.lp(obj, varBounds, rowBounds, matrix, maximize.value, condition);
            },
            py::arg("objective"), py::arg("varBounds"), py::arg("rowBounds"), py::arg("matrix"), py::arg("maximize"),
            py::arg("condition"),
            "An LP sub-model over terms, solved again while condition holds when its terms change");
    // An overload of its own, not a default for condition: the C++ lp is then called without one,
    // and the library settles what that means.
    env.def("lp",
            [](Env& e, Terms obj, Terms varBounds, Terms rowBounds, TermRows matrix, Flag maximize) {
                return e.lp(obj, varBounds, rowBounds, matrix, maximize.value);
            },
            py::arg("objective"), py::arg("varBounds"), py::arg("rowBounds"), py::arg("matrix"), py::arg("maximize"),
            "An LP sub-model over terms, solved again when its terms change");
    // rhs is a list of rows because one system can have several right-hand sides; get_solution(i)
    // of the handle answers for one of them.
    env.def("equation_system",
            [](Env& e, TermRows matrix, TermRows rhs, Term condition) { return e.equation_system(matrix, rhs, condition); },
            py::arg("matrix"), py::arg("rhs"), py::arg("condition"),
            "A linear equation system matrix * x = rhs (dense rows of terms), solved again while condition holds");
    env.def("equation_system", [](Env& e, TermRows matrix, TermRows rhs) { return e.equation_system(matrix, rhs); },
            py::arg("matrix"), py::arg("rhs"),
            "A linear equation system matrix * x = rhs (dense rows of terms)");
    // The form with a condition names its row indices "row", the form without "rows".
    env.def("equation_system",
            [](Env& e, Terms nonzeros, std::vector<int> rows, std::vector<int> cols, TermRows rhs, Term condition) {
                return e.equation_system(nonzeros, rows, cols, rhs, condition);
            },
            py::arg("nonzeros"), py::arg("row"), py::arg("columns"), py::arg("rhs"), py::arg("condition"),
            "A sparse linear equation system (nonzero k at row[k], columns[k]), solved again while condition holds");
    // The three lists are read entry by entry, so they belong together in length and order:
    // nonzeros [a, b] with rows [0, 1] and columns [1, 0] stand for the matrix [[0, a], [b, 0]].
    env.def("equation_system",
            [](Env& e, Terms nonzeros, std::vector<int> rows, std::vector<int> cols, TermRows rhs) {
                return e.equation_system(nonzeros, rows, cols, rhs);
            },
            py::arg("nonzeros"), py::arg("rows"), py::arg("columns"), py::arg("rhs"),
            "A sparse linear equation system (nonzero k at rows[k], columns[k])");
    env.def("int_sorting", [](Env& e, Terms terms) { return e.int_sorting(terms); },
            "A sorting of the terms' values, rounded to integers, in ascending order", py::arg("terms"), py::pos_only());
    env.def("float_sorting", [](Env& e, Terms terms) { return e.float_sorting(terms); },
            "A sorting of the terms' values in ascending order", py::arg("terms"), py::pos_only());
    // For the values 5, 1, 3 and topNumber 2, the first positions hold 1, 3, or 5, 3 with
    // maximize. The doc text promises no order for the positions after them.
    env.def("partial_sorting",
            [](Env& e, Terms terms, int top, Flag maximize) { return e.partial_sorting(terms, top, maximize.value); },
            py::arg("terms"), py::arg("topNumber"), py::arg("maximize"),
            "A sorting whose first topNumber positions hold the smallest values ascending (with maximize the largest, descending)");
    env.def("convex_combination", [](Env& e, int n) { return e.convex_combination(n); }, py::arg("size"),
            "A decision of size weights, each at least 0, that sum to 1");
    // The number of weights is the length of init, so no size is passed: [0.2, 0.3, 0.5] makes
    // three weights.
    env.def("convex_combination", [](Env& e, std::vector<double> init) { return e.convex_combination(init); },
            py::arg("init"),
            "A decision of weights, each at least 0, that sum to 1, starting as init");
}

}  // namespace Binding
