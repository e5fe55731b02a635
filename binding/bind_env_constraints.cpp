#include <string>
#include <vector>

#include "binding.h"
#include "constructedOnly.h"

namespace Binding {

using Tarvex::Constraint;

namespace {

using EnforceOrder = WithTail<ComparisonOrder, std::string>::type;

template <class F>
void defEnforce(EnvClass& env, const char* name, const F& f) {
    defInOrder(env, EnforceOrder{}, name, f, py::arg("term_a"), py::arg("term_b"), py::arg("name") = "");
}

}  // namespace

void bindEnvPosting(EnvClass& env) {
    env.def("enforce", [](Env& e, Constraint c, std::string name) { e.enforce(c, name); }, py::arg("constraint"),
            py::arg("name") = "");
    env.def("unenforce", [](Env& e, Constraint c) { e.unenforce(c); }, py::arg("constraint"));
    defEnforce(env, "enforce_leq", [](Env& e, auto a, auto b, std::string n) { e.enforce_leq(a, b, n); });
    defEnforce(env, "enforce_lt", [](Env& e, auto a, auto b, std::string n) { e.enforce_lt(a, b, n); });
    defEnforce(env, "enforce_geq", [](Env& e, auto a, auto b, std::string n) { e.enforce_geq(a, b, n); });
    defEnforce(env, "enforce_gt", [](Env& e, auto a, auto b, std::string n) { e.enforce_gt(a, b, n); });
    defEnforce(env, "enforce_eq", [](Env& e, auto a, auto b, std::string n) { e.enforce_eq(a, b, n); });
    defEnforce(env, "enforce_neq", [](Env& e, auto a, auto b, std::string n) { e.enforce_neq(a, b, n); });
}

void bindEnvConstraints(EnvClass& env) {
    using Constraints = std::vector<Constraint>;
    env.def("and_", [](Env& e, Constraints cs) { return e.and_(cs); }, "Create conjunctive constraint");
    env.def("or_", [](Env& e, Constraints cs) { return e.or_(cs); }, "Create disjunctive constraint");
    env.def("infeasbility", [](Env& e) { return e.infeasibility(); });
    env.def("fulfills_all_constraints_posted_so_far", [](Env& e) { return e.fulfills_all_constraints_posted_so_far(); });
    defInOrder(env, ComparisonOrder{}, "leq", [](Env& e, auto a, auto b) { return e.leq(a, b); });
    defInOrder(env, ComparisonOrder{}, "lt", [](Env& e, auto a, auto b) { return e.lt(a, b); });
    defInOrder(env, ComparisonOrder{}, "geq", [](Env& e, auto a, auto b) { return e.geq(a, b); });
    defInOrder(env, ComparisonOrder{}, "gt", [](Env& e, auto a, auto b) { return e.gt(a, b); });
    defInOrder(env, ComparisonOrder{}, "eq", [](Env& e, auto a, auto b) { return e.eq(a, b); });
    defInOrder(env, ComparisonOrder{}, "neq", [](Env& e, auto a, auto b) { return e.neq(a, b); });
}

}  // namespace Binding
