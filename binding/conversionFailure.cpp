/*
 * Sorts the pending Python error: a listed type is cleared and gives true, anything else is
 * thrown.
 */
#include "conversionFailure.h"

namespace py = pybind11;

namespace Binding {

namespace {

// An error must be set on entry; false is never returned.
bool clearedIfAny(std::initializer_list<PyObject*> types) {
    for (PyObject* type : types) {
        if (PyErr_ExceptionMatches(type) != 0) {
            PyErr_Clear();
            return true;
        }
    }
    throw py::error_already_set();
}

}  // namespace

bool conversionFailed() { return clearedIfAny({PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError}); }

bool probeFailed() {
    return clearedIfAny({PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError, PyExc_LookupError});
}

}  // namespace Binding
