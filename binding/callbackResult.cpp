/*
 * Turns the Python object a callback returned into a C++ value, and words the error for one that
 * cannot be used. The readers give false for a value of the wrong kind and let errors other than a
 * failed conversion through as exceptions; the sample reader falls back on the reader of doubles
 * for an item that is no integer. The functions after them use ownMethod to name the user's class
 * and method in their errors.
 */
#include "callbackResult.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "conversionFailure.h"
#include "refusalHint.h"

namespace Binding {

namespace {

// The Python error set now: a failed conversion is cleared and the value refused; anything else
// passes on.
bool refused() { return !conversionFailed(); }

// After a failed first reading, pybind11 tries float(x) or int(x) once for anything Python
// takes as a number.
py::object asNumber(py::handle x, PyObject* (*convert)(PyObject*)) {
    // The first reading left its error set: it has to be cleared, or thrown on, before Python is
    // called again.
    refused();
    if (PyNumber_Check(x.ptr()) == 0) return py::object();
    PyObject* number = convert(x.ptr());
    if (number == nullptr) refused();
    return py::reinterpret_steal<py::object>(number);
}

// A complex number, which float() or int() of a NumPy complex would cut to its real part.
bool complexNumber(py::handle x) {
    return !PyFloat_Check(x.ptr()) && !PyLong_Check(x.ptr()) && isComplex(x);
}

}  // namespace

bool readResult(py::handle x, double& out) {
    if (complexNumber(x)) return false;
    double d = PyFloat_AsDouble(x.ptr());
    // -1.0 is also a valid value, so only a pending error marks a failure.
    if (d == -1.0 && PyErr_Occurred()) {
        const py::object number = asNumber(x, PyNumber_Float);
        if (!number) return false;
        d = PyFloat_AsDouble(number.ptr());
    }
    out = d;
    return true;
}

bool readResult(py::handle x, int& out) {
    // Floats are turned away first, so even 2.0 is refused and never reaches int() below.
    if (PyFloat_Check(x.ptr()) || complexNumber(x)) return false;
    long v = PyLong_AsLong(x.ptr());
    if (v == -1 && PyErr_Occurred()) {
        const py::object number = asNumber(x, PyNumber_Long);
        if (!number) return false;
        v = PyLong_AsLong(number.ptr());
        // An int such as 2**70 ends here: the first reading overflows, int() gives the same value
        // back, the second overflows again, and refused() clears the error and gives false.
        if (v == -1 && PyErr_Occurred()) return refused();
    }
    // Where long is wider than int, 2147483648 changes in the cast and is refused instead of
    // wrapping.
    if (v != static_cast<int>(v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool readResult(py::handle x, bool& out) {
    if (x.ptr() == Py_True || x.ptr() == Py_False) {
        out = x.ptr() == Py_True;
        return true;
    }
    // Stays -1 for an object without nb_bool, so a list, whose truth Python takes from its length,
    // is refused.
    int truth = -1;
    if (x.is_none()) {
        truth = 0;
    } else if (PyNumberMethods* number = Py_TYPE(x.ptr())->tp_as_number) {
        if (number->nb_bool != nullptr) truth = number->nb_bool(x.ptr());
    }
    if (truth == 0 || truth == 1) {
        out = truth == 1;
        return true;
    }
    return PyErr_Occurred() ? refused() : false;
}

bool readResult(py::handle given, Tarvex::UserSample& out) {
    const py::object x = positionalSequence(given);
    if (!x) return false;
    std::vector<double> reals;
    // Filled beside reals up to the first non-integer: for [1, 2, 2.5] it stops at 1, 2 while
    // reals gets all three, so no item is read twice.
    std::vector<long_64> integers;
    bool integral = true;
    const bool read = ClaimedLength::read(x, reals, [&](py::handle item) {
        long integer = 0;
        if (readInteger(item, true, integer)) {
            reals.push_back(static_cast<double>(integer));
            if (integral) integers.push_back(integer);
            return true;
        }
        double real = 0;
        if (!readResult(item, real)) return false;
        reals.push_back(real);
        integral = false;
        return true;
    });
    if (!read) return false;
    // An empty sequence leaves integral true and so gives an empty integer sample.
    out = integral ? Tarvex::UserSample(std::move(integers)) : Tarvex::UserSample(std::move(reals));
    return true;
}

namespace {

// The method as the user's class has it: "MyDistribution.sample_n" for the method qualified
// "UserDistribution::sample_n" of owner (the interface's name where there is no owner).
std::string ownMethod(py::handle owner, const char* qualified) {
    const char* separator = std::strstr(qualified, "::");
    const std::string interface(qualified, separator != nullptr ? separator - qualified : 0);
    const std::string method = separator != nullptr ? separator + 2 : qualified;
    const std::string cls = owner ? Py_TYPE(owner.ptr())->tp_name : interface;
    return cls + "." + method;
}

}  // namespace

void refuseResult(py::handle x, py::handle owner, const char* qualified, const char* wanted) {
    const std::string what =
        x.is_none() ? "None" : std::string("an object of type '") + Py_TYPE(x.ptr())->tp_name + "'";
    const std::string beyond = RefusalHint::intBeyondDouble(x.ptr())
                                   ? std::string("\nThe result holds ") + RefusalHint::BEYOND_DOUBLE +
                                         ": return a float or a smaller int"
                                   : "";
    throw py::cast_error(ownMethod(owner, qualified) + " returned " + what + ", where " + qualified +
                         " must return " + wanted + beyond);
}

void nameBeyondLong(py::error_already_set& raised, py::handle owner, const char* qualified) {
    if (!raised.matches(PyExc_OverflowError)) return;
    std::string text = py::str(raised.value());
    const size_t named = text.find(" lies beyond");
    // An OverflowError without this phrase is left alone: the function returns and the caller
    // still holds raised.
    if (named == std::string::npos) return;
    text.insert(named, " (returned by " + ownMethod(owner, qualified) + ")");
    PyErr_SetString(PyExc_OverflowError, text.c_str());
    throw py::error_already_set();
}

void refuseLength(const ClaimedLength::Refusal& refusal, py::handle owner, const char* qualified) {
    // The path inside the result comes first, as in "item 3 of the result of
    // MyDistribution.sample_n gives its length as 5 but has no item 2".
    throw py::cast_error(refusal.text("the result of " + ownMethod(owner, qualified)));
}

}  // namespace Binding
