#include <stdexcept>

#include "binding.h"
#include "operatorFactories.h"
#include "statusType.h"
#include "term.h"

namespace Binding {

using Tarvex::Term;

namespace {

// pybind11 lets members of a plain C++ enumeration compare equal to ints; here a member equals
// only the same member.
template <class E>
void compareMembersOnly(py::enum_<E>& cls) {
    auto same = [](const py::object& a, const py::object& b) {
        return py::type::handle_of(a).is(py::type::handle_of(b)) && py::int_(a).equal(py::int_(b));
    };
    cls.attr("__eq__") = py::cpp_function(same, py::name("__eq__"), py::is_method(cls), py::arg("other"));
    cls.attr("__ne__") = py::cpp_function([same](const py::object& a, const py::object& b) { return !same(a, b); },
                                          py::name("__ne__"), py::is_method(cls), py::arg("other"));
}

}  // namespace

void bindTerm(py::module_& m) {
    py::class_<Term> term(m, "Term");
    term.def(py::init<>());
    // Python's and/or/not would silently take a term for true; the model needs the
    // environment's functions instead.
    term.def("__bool__", [](const Term&) -> bool {
        throw std::runtime_error(
            "You cannot use Tarvex::Term in combination with 'and', 'or', and 'not'\n\t Please use the "
            "corresponding environment functions\nNOTE: This message may be the result of Python trying to "
            "convert a Term into a Boolean value implicitly, for example when using Env::convert on a list "
            "that contains Terms.\n");
    });
}

void bindStatusType(py::module_& m) {
    py::enum_<Tarvex::StatusType> status(m, "StatusType");
    status.value("optimal", Tarvex::optimal)
        .value("unoptimized", Tarvex::unoptimized)
        .value("infeasibleProblem", Tarvex::infeasibleProblem)
        .value("infeasibleSolution", Tarvex::infeasibleSolution)
        .value("malformed", Tarvex::malformed)
        .value("bounded", Tarvex::bounded)
        .value("timeout", Tarvex::timeout)
        .export_values();
    compareMembersOnly(status);
}

void bindAggregatorType(py::module_& m) {
    using namespace Tarvex;
    py::enum_<AggregatorType> aggregator(m, "AggregatorType");
    aggregator.value("And", Aand)
        .value("Max", Amax)
        .value("Mean", Amean)
        .value("Min", Amin)
        .value("Norm_1", Anorm1)
        .value("Average_Absolute_Value", Aaav)
        .value("Norm_2", Anorm2)
        .value("RMSV", Armsv)
        .value("Or", Aor)
        .value("Product", Aprod)
        .value("Sample_Variance", AsampleVar)
        .value("Geometric_Mean", AgeoMean)
        .value("STDEV", Astdev)
        .value("Sum", Asum)
        .value("Variance", Avar)
        .value("ArgMax", Aargmax)
        .value("ArgMin", Aargmin)
        .export_values();
    compareMembersOnly(aggregator);
}

}  // namespace Binding
