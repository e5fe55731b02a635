#ifndef TARVEX_BINDING_H
#define TARVEX_BINDING_H

#include <iostream>
#include <utility>

#include <pybind11/iostream.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace Binding {

// Runs f with std::cout sent to the object sys.stdout holds now (looked up at every call, so a
// notebook's or a test's capture receives the text); the buffered rest is delivered and
// std::cout restored also when f throws.
template <class F>
decltype(auto) withPythonStdout(F&& f) {
    py::scoped_ostream_redirect redirect(std::cout, py::module_::import("sys").attr("stdout"));
    return std::forward<F>(f)();
}

// The registration steps, called by the module in the order that docstring signatures rely on.
void bindConstraint(py::module_& m);
void bindTerm(py::module_& m);
void bindStatusType(py::module_& m);
void bindConditionHandles(py::module_& m);
void bindAggregatorType(py::module_& m);
void bindEnv(py::module_& m);

}  // namespace Binding

#endif
