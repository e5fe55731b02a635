#include "numberCaster.h"

#include <cstring>

#include <pybind11/gil_safe_call_once.h>

namespace py = pybind11;

namespace Binding {

namespace {

bool isNumpyBool(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

// NumPy's complex types are not Python complex numbers but register as complex ones.
bool isComplex(PyObject* o) {
    if (PyComplex_Check(o)) return true;
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> numbers;
    const py::object& module = numbers.call_once_and_store_result([] { return py::module_::import("numbers"); })
                                   .get_stored();
    const py::object complexType = module.attr("Complex"), realType = module.attr("Real");
    const int complexNumber = PyObject_IsInstance(o, complexType.ptr());
    const int realNumber = complexNumber == 1 ? PyObject_IsInstance(o, realType.ptr()) : 0;
    if (complexNumber < 0 || realNumber < 0) {
        PyErr_Clear();
        return true;
    }
    return complexNumber == 1 && realNumber == 0;
}

// A container with a length (a NumPy array of one or more dimensions is one; one of none is not).
bool hasLength(PyObject* o) {
    if (PySequence_Check(o) == 0) return false;
    if (PyObject_Size(o) >= 0) return true;
    PyErr_Clear();
    return false;
}

// A number with a float value: no container, no complex number. The type of the last real scalar
// met is kept (alive), so that the elements of an array of NumPy floats skip the checks; an array
// of no dimensions is a real too, but its type is that of every array.
bool isReal(PyObject* o) {
    static PyTypeObject* lastScalarType = nullptr;
    PyTypeObject* type = Py_TYPE(o);
    if (PyLong_Check(o) || PyFloat_Check(o) || type == lastScalarType) return true;
    const PyNumberMethods* number = type->tp_as_number;
    if (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr)) return false;
    if (hasLength(o) || isComplex(o)) return false;
    if (PySequence_Check(o) == 0) {
        Py_INCREF(type);
        Py_XDECREF(lastScalarType);
        lastScalarType = type;
    }
    return true;
}

// v, the result of a conversion by the C API, unless the conversion failed (its error is cleared).
template <class T>
bool converted(T v, T& out) {
    if (v == static_cast<T>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool readInteger(py::handle src, bool convert, long& out) {
    PyObject* o = src.ptr();
    if (o == nullptr) return false;
    if (isNumpyBool(o)) {
        if (!convert) return false;
        out = PyObject_IsTrue(o) == 1;
        return true;
    }
    return (PyLong_Check(o) || PyIndex_Check(o)) && converted(PyLong_AsLong(o), out);
}

bool readReal(py::handle src, bool convert, double& out) {
    PyObject* o = src.ptr();
    return o != nullptr && (PyFloat_Check(o) || (convert && isReal(o))) && converted(PyFloat_AsDouble(o), out);
}

}  // namespace Binding
