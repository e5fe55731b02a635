#include "numberCaster.h"

#include <cmath>
#include <cstring>
#include <string>

#include <pybind11/gil_safe_call_once.h>

namespace py = pybind11;

namespace Binding {

namespace {

bool isNumpyBool(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

// A container with a length (a NumPy array of one or more dimensions is one; one of none is not).
bool hasLength(PyObject* o) {
    if (PySequence_Check(o) == 0) return false;
    if (PyObject_Size(o) >= 0) return true;
    conversionFailed();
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
        conversionFailed();
        return false;
    }
    out = v;
    return true;
}

// A conversion that gave an infinity from a finite number (a NumPy longdouble or a Decimal beyond
// the range of a double) failed, as that of an int or a Fraction there does.
bool inRange(PyObject* o, double v) {
    if (!std::isinf(v)) return true;
    const py::float_ infinity(v);
    const int same = PyObject_RichCompareBool(o, infinity.ptr(), Py_EQ);
    if (same < 0) {
        conversionFailed();
        return false;
    }
    return same == 1;
}

// The integer o (an int or any object with an index, NumPy's integers among them) into out;
// false where it has none after all (its index raised a failed conversion). An integer beyond
// the 64 bits of long is refused with OverflowError naming it, as NumPy refuses it for int64:
// taken as the double nearest to it, it would read as another integer.
bool exactInteger(PyObject* o, long& out) {
    const py::object index = py::reinterpret_steal<py::object>(PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Index(o));
    if (!index) {
        conversionFailed();
        return false;
    }
    const long v = PyLong_AsLong(index.ptr());
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();  // an int's only failure: beyond long
        refuseBeyondLong(index);
    }
    out = v;
    return true;
}

}  // namespace

void refuseBeyondLong(py::handle integer) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(integer.ptr()));
    if (!index) throw py::error_already_set();
    std::string shown;
    if (PyObject* text = PyObject_Str(index.ptr())) {
        shown = py::reinterpret_steal<py::str>(text);
    } else {
        // an int too long for str() (Python's limit on digits) is named by its size
        if (PyErr_ExceptionMatches(PyExc_ValueError) == 0) throw py::error_already_set();
        PyErr_Clear();
        shown = "of " + py::str(index.attr("bit_length")()).cast<std::string>() + " bits";
    }
    PyErr_SetString(PyExc_OverflowError,
                    ("The integer " + shown +
                     " lies beyond the 64-bit integers (-9223372036854775808 to 9223372036854775807) that the "
                     "library holds exactly.\nWhere a real serves, float() of it gives the double nearest to it.")
                        .c_str());
    throw py::error_already_set();
}

// NumPy's complex types are not Python complex numbers but register as complex ones.
bool isComplex(py::handle src) {
    PyObject* o = src.ptr();
    if (PyComplex_Check(o)) return true;
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> numbers;
    const py::object& module = numbers.call_once_and_store_result([] { return py::module_::import("numbers"); })
                                   .get_stored();
    const py::object complexType = module.attr("Complex"), realType = module.attr("Real");
    const int complexNumber = PyObject_IsInstance(o, complexType.ptr());
    const int realNumber = complexNumber == 1 ? PyObject_IsInstance(o, realType.ptr()) : 0;
    if (complexNumber < 0 || realNumber < 0) return conversionFailed();
    return complexNumber == 1 && realNumber == 0;
}

py::object heldScalar(py::handle src) {
    PyObject* o = src.ptr();
    if (o == nullptr || PySequence_Check(o) == 0 || hasLength(o)) return py::object();
    const py::tuple noIndex;
    PyObject* item = PyObject_GetItem(o, noIndex.ptr());
    if (item == nullptr) {
        probeFailed();
        return py::object();
    }
    py::object held = py::reinterpret_steal<py::object>(item);
    // An array type whose empty index gives an array again is read as itself.
    if (PySequence_Check(item) != 0 && !hasLength(item)) return py::object();
    return held;
}

bool readInteger(py::handle src, bool convert, long& out) {
    PyObject* o = src.ptr();
    if (o == nullptr) return false;
    if (PyLong_Check(o)) return exactInteger(o, out);
    if (isNumpyBool(o)) {
        if (!convert) return false;
        out = PyObject_IsTrue(o) == 1;
        return true;
    }
    if (const py::object held = heldScalar(src)) return readInteger(held, convert, out);
    return PyIndex_Check(o) && exactInteger(o, out);
}

bool readReal(py::handle src, bool convert, double& out) {
    PyObject* o = src.ptr();
    if (o == nullptr) return false;
    if (PyFloat_Check(o)) return converted(PyFloat_AsDouble(o), out);
    if (!convert) return false;
    if (const py::object held = heldScalar(src)) return readReal(held, convert, out);
    long integer = 0;
    if ((PyLong_Check(o) || PyIndex_Check(o)) && exactInteger(o, integer)) {
        out = static_cast<double>(integer);
        return true;
    }
    return isReal(o) && converted(PyFloat_AsDouble(o), out) && inRange(o, out);
}

}  // namespace Binding
