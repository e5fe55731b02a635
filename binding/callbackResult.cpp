#include "callbackResult.h"

namespace Binding {

namespace {

// The Python error set now: an interrupt passes on; anything else is cleared, and the value
// refused.
bool refusedUnlessInterrupt() {
    if (PyErr_ExceptionMatches(PyExc_Exception) == 0) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// After a failed first reading, pybind11 tries float(x) or int(x) once for anything Python
// takes as a number.
py::object asNumber(py::handle x, PyObject* (*convert)(PyObject*)) {
    refusedUnlessInterrupt();
    if (PyNumber_Check(x.ptr()) == 0) return py::object();
    PyObject* number = convert(x.ptr());
    if (number == nullptr) refusedUnlessInterrupt();
    return py::reinterpret_steal<py::object>(number);
}

}  // namespace

bool readResult(py::handle x, double& out) {
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        const py::object number = asNumber(x, PyNumber_Float);
        if (!number) return false;
        d = PyFloat_AsDouble(number.ptr());
    }
    out = d;
    return true;
}

bool readResult(py::handle x, int& out) {
    if (PyFloat_Check(x.ptr())) return false;
    long v = PyLong_AsLong(x.ptr());
    if (v == -1 && PyErr_Occurred()) {
        const py::object number = asNumber(x, PyNumber_Long);
        if (!number) return false;
        v = PyLong_AsLong(number.ptr());
        if (v == -1 && PyErr_Occurred()) return refusedUnlessInterrupt();
    }
    if (v != static_cast<int>(v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool readResult(py::handle x, bool& out) {
    if (x.ptr() == Py_True || x.ptr() == Py_False) {
        out = x.ptr() == Py_True;
        return true;
    }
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
    return PyErr_Occurred() ? refusedUnlessInterrupt() : false;
}

}  // namespace Binding
