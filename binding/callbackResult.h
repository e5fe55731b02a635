#ifndef TARVEX_BINDING_CALLBACK_RESULT_H
#define TARVEX_BINDING_CALLBACK_RESULT_H

#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "numberCaster.h"

namespace Binding {

namespace py = pybind11;

// Reading what a callback returned. pybind11 reads a number through the object's __float__ or
// __index__ (a truth value through __bool__) and drops whatever that raised, reporting a failed
// cast: an interrupt raised there (KeyboardInterrupt, Ctrl-C surfacing in it) would be lost. The
// values are read here as pybind11 reads them, except that an exception not derived from
// Exception passes on; any other failure is the cast's failure, with pybind11's text. Each
// reader gives false for a value it refuses.
bool readResult(py::handle x, double& out);
bool readResult(py::handle x, int& out);
bool readResult(py::handle x, bool& out);

// A sequence other than a string or bytes.
template <class T>
bool readResult(py::handle x, std::vector<T>& out) {
    if (PySequence_Check(x.ptr()) == 0 || PyBytes_Check(x.ptr()) || PyUnicode_Check(x.ptr())) return false;
    const py::sequence items = py::reinterpret_borrow<py::sequence>(x);
    out.clear();
    out.reserve(items.size());
    for (const py::handle item : items) {
        T value;
        if (!readResult(item, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// A sequence of two.
template <class A, class B>
bool readResult(py::handle x, std::pair<A, B>& out) {
    if (PySequence_Check(x.ptr()) == 0) return false;
    const py::sequence items = py::reinterpret_borrow<py::sequence>(x);
    if (items.size() != 2) return false;
    return readResult(items[0], out.first) && readResult(items[1], out.second);
}

template <class R>
[[noreturn]] void refuseResult(py::handle x) {
    const std::string type = py::str(py::type::handle_of(x)).cast<std::string>();
#if defined(PYBIND11_DETAILED_ERROR_MESSAGES)
    throw py::cast_error("Unable to cast Python instance of type " + type + " to C++ type '" +
                         py::type_id<R>() + "'");
#else
    throw py::cast_error("Unable to cast Python instance of type " + type +
                         " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in "
                         "debug mode for details)");
#endif
}

template <class R>
R callbackResult(py::handle x) {
    R result{};
    if (!readResult(x, result)) refuseResult<R>(x);
    return result;
}

}  // namespace Binding

#endif
