#include <stdexcept>

#include <pybind11/operators.h>

#include "binding.h"
#include "constructedOnly.h"
#include "fastMethod.h"
#include "strictBool.h"
#include "env.h"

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

// Python looks a comparison up as a bound method, which it must allocate, and takes a failed
// allocation there for an unsupported comparison: `x > 0.2` raised TypeError and `==` fell back to
// identity. The class's own comparison methods are called here unbound, so that only the call
// can fail (and its failure is raised). Set last: assigning a comparison method to the class
// brings Python's look-up back, as it does for a Python subclass. The method found is held while
// it runs: the conversion of the other operand runs Python code, which may take the method out of
// the class.
PyObject* comparisonNames[6];  // by Python's comparison code (Py_LT ... Py_GE)

PyObject* compareUnbound(PyObject* self, PyObject* other, int op) {
    PyObject* const found = _PyType_Lookup(Py_TYPE(self), comparisonNames[op]);
    if (found == nullptr) Py_RETURN_NOTIMPLEMENTED;
    const py::object method = py::reinterpret_borrow<py::object>(
        PyInstanceMethod_Check(found) ? PyInstanceMethod_GET_FUNCTION(found) : found);
    PyObject* args[] = {self, other};
    return PyObject_Vectorcall(method.ptr(), args, 2, nullptr);
}

void compareWithoutBinding(const py::handle cls) {
    static const char* const names[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
    for (int op = Py_LT; op <= Py_GE; ++op) {
        if (comparisonNames[op] == nullptr) comparisonNames[op] = PyUnicode_InternFromString(names[op]);
        if (comparisonNames[op] == nullptr) throw py::error_already_set();
    }
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_richcompare = compareUnbound;
}

// One operator with a term on both sides, then for each scalar type the reflected and the
// direct form, so that the number keeps its side; unaccepted operands answer NotImplemented.
template <class Op>
void bindOperator(EnteredClass<Term>& term, Op op) {
    term.def(op(py::self, py::self));
    term.def(op(long(), py::self)).def(op(py::self, long()));
    term.def(op(int(), py::self)).def(op(py::self, int()));
    term.def(op(double(), py::self)).def(op(py::self, double()));
    term.def(op(float(), py::self)).def(op(py::self, float()));
}

void bindOperators(EnteredClass<Term>& term) {
    bindOperator(term, [](auto a, auto b) { return a + b; });
    bindOperator(term, [](auto a, auto b) { return a - b; });
    bindOperator(term, [](auto a, auto b) { return a * b; });
    bindOperator(term, [](auto a, auto b) { return a / b; });
    bindOperator(term, [](auto a, auto b) { return a % b; });
    bindOperator(term, [](auto a, auto b) { return a ^ b; });  // the facade's power
    bindOperator(term, [](auto a, auto b) { return a <= b; });
    bindOperator(term, [](auto a, auto b) { return a < b; });
    bindOperator(term, [](auto a, auto b) { return a >= b; });
    bindOperator(term, [](auto a, auto b) { return a > b; });
    bindOperator(term, [](auto a, auto b) { return a == b; });
    bindOperator(term, [](auto a, auto b) { return a != b; });
}

void setValue(Term t, RealOrInt v) { v.isInteger ? t.set_value(v.integer) : t.set_value(v.real); }

// x.set_value(v) of a float or of an int that fits a long, as the first form takes it.
bool setValueFast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 1 || (PyFloat_CheckExact(args[0]) == 0 && PyLong_CheckExact(args[0]) == 0)) return false;
    Term* const term = FastMethod::loadSelf<Term>(self);
    py::detail::make_caster<RealOrInt> value;
    if (term == nullptr || !value.load(args[0], false)) return false;
    EnteredClass<Term>::Entry entry;
    setValue(*term, py::detail::cast_op<RealOrInt>(value));
    return true;
}

}  // namespace

void bindConstraint(py::module_& m) { EnteredClass<Tarvex::Constraint>(m, "Constraint"); }

void bindTerm(py::module_& m) {
    EnteredClass<Term> term(m, "Term");
    term.def(py::init<>());
    bindOperators(term);
    // Python's and/or/not would silently take a term for true; the model needs the
    // environment's functions instead.
    term.def("__bool__", [](const Term&) -> bool {
        throw std::runtime_error(
            "You cannot use Tarvex::Term in combination with 'and', 'or', and 'not'\n\t Please use the "
            "corresponding environment functions\nNOTE: This message may be the result of Python trying to "
            "convert a Term into a Boolean value implicitly, for example when using Env::convert on a list "
            "that contains Terms.\n");
    });
    term.def("not_", [](Term t) { return !t; }, "A term: 1 while this term is 0, else 0");
    term.def("__neg__", [](Term t) { return -t; });
    term.def("get_value", [](Term t) { return t.get_value(); }, "The term's value now");
    term.def("status_ok", [](Term t) { return t.status_ok(); }, "Whether the term's value is defined");
    term.def("is_deterministic", [](Term t) { return t.is_deterministic(); },
             "Whether the term has one value in every scenario");
    term.def("get_values", [](Term t) { return t.get_values(); }, "The term's value in each scenario");
    term.def("set_value", setValue, "Set the value of a decision or constant",
             py::arg("value"), py::pos_only());
    term.def("set_value", [](Term t, long v) { t.set_value(v); }, "Set the value of a decision or constant",
             py::arg("value"), py::pos_only());
    term.def("set_value", [](Term t, bool v) { t.set_value(v); }, valueArg<bool>("value"), py::pos_only(),
             "Set the value of a decision or constant");
    FastMethod::install(term, "set_value", setValueFast);
    compareWithoutBinding(term);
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
    compareWithoutBinding(status);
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
    compareWithoutBinding(aggregator);
}

}  // namespace Binding
