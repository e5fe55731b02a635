#include <string>
#include <vector>

#include "binding.h"
#include "constructedOnly.h"

namespace Binding {

using Tarvex::Constraint;

namespace {

using EnforceOrder = WithTail<ComparisonOrder, std::string>::type;

template <class F>
void defEnforce(EnvClass& env, const char* name, const char* doc, const F& f) {
    defInOrder(env, EnforceOrder{}, name, f, py::arg("term_a"), py::arg("term_b"), py::arg("name") = "", doc);
}

// A comparison takes its two operands by position only.
template <class F>
void defComparison(EnvClass& env, const char* name, const char* doc, const F& f) {
    defInOrder(env, ComparisonOrder{}, name, f, py::arg("term_a"), py::arg("term_b"), py::pos_only(), doc);
}

}  // namespace

void bindEnvPosting(EnvClass& env) {
    env.def("enforce", [](Env& e, Constraint c, std::string name) { e.enforce(c, name); }, py::arg("constraint"),
            py::arg("name") = "",
            "Post a constraint (made by leq ... neq, and_ or or_) under a name");
    env.def("unenforce", [](Env& e, Constraint c) { e.unenforce(c); }, py::arg("constraint"),
            "Remove a posted constraint");
    defEnforce(env, "enforce_leq", "Post the constraint term_a <= term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_leq(a, b, n); });
    defEnforce(env, "enforce_lt", "Post the constraint term_a < term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_lt(a, b, n); });
    defEnforce(env, "enforce_geq", "Post the constraint term_a >= term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_geq(a, b, n); });
    defEnforce(env, "enforce_gt", "Post the constraint term_a > term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_gt(a, b, n); });
    defEnforce(env, "enforce_eq", "Post the constraint term_a == term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_eq(a, b, n); });
    defEnforce(env, "enforce_neq", "Post the constraint term_a != term_b under a name",
               [](Env& e, auto a, auto b, std::string n) { e.enforce_neq(a, b, n); });
}

void bindEnvConstraints(EnvClass& env) {
    using Constraints = std::vector<Constraint>;
    env.def("and_", [](Env& e, Constraints cs) { return e.and_(cs); }, "Create conjunctive constraint",
            py::arg("constraints"), py::pos_only());
    env.def("or_", [](Env& e, Constraints cs) { return e.or_(cs); }, "Create disjunctive constraint",
            py::arg("constraints"), py::pos_only());
    env.def("infeasbility", [](Env& e) { return e.infeasibility(); },
            "A term: the sum of the penalties of the constraints posted so far (0 while all hold)");
    env.def("fulfills_all_constraints_posted_so_far", [](Env& e) { return e.fulfills_all_constraints_posted_so_far(); },
            "A term: 1 while the penalties of the constraints posted so far sum to at most 0.5, else 0");
    defComparison(env, "leq", "The constraint term_a <= term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.leq(a, b); });
    defComparison(env, "lt", "The constraint term_a < term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.lt(a, b); });
    defComparison(env, "geq", "The constraint term_a >= term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.geq(a, b); });
    defComparison(env, "gt", "The constraint term_a > term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.gt(a, b); });
    defComparison(env, "eq", "The constraint term_a == term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.eq(a, b); });
    defComparison(env, "neq", "The constraint term_a != term_b, for enforce, and_ or or_",
                  [](Env& e, auto a, auto b) { return e.neq(a, b); });
}

}  // namespace Binding
