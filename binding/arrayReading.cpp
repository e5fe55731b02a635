#include "arrayReading.h"

#include <cstring>

#include <pybind11/gil_safe_call_once.h>

#include "conversionFailure.h"

namespace py = pybind11;

namespace Binding {

namespace {

// Looked up on the type, where the protocol lives: an object that is none of its kind costs the
// type's cached look-ups, never a raised AttributeError.
bool offersArray(PyObject* o) {
    static PyObject* const names[] = {PyUnicode_InternFromString("__array__"),
                                      PyUnicode_InternFromString("__array_interface__"),
                                      PyUnicode_InternFromString("__array_struct__")};
    for (PyObject* name : names)
        if (name != nullptr && _PyType_Lookup(Py_TYPE(o), name) != nullptr) return true;
    return false;
}

// NumPy's own types (named "numpy.<type>"): an array, read by position already, or a scalar,
// which is no sequence.
bool ofNumpy(PyObject* o) { return std::strncmp(Py_TYPE(o)->tp_name, "numpy.", 6) == 0; }

}  // namespace

py::object positionalSequence(py::handle src) {
    PyObject* o = src.ptr();
    if (o == nullptr) return py::object();
    if (!PyList_Check(o) && !PyTuple_Check(o) && !ofNumpy(o) && offersArray(o)) {
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> asarray;
        const py::object& read =
            asarray.call_once_and_store_result([] { return py::module_::import("numpy").attr("asarray"); })
                .get_stored();
        PyObject* array = PyObject_CallOneArg(read.ptr(), o);
        if (array == nullptr) {
            conversionFailed();
            return py::object();
        }
        return positionalSequence(py::reinterpret_steal<py::object>(array));
    }
    if (PySequence_Check(o) == 0 || PyBytes_Check(o) || PyUnicode_Check(o)) return py::object();
    return py::reinterpret_borrow<py::object>(src);
}

}  // namespace Binding
