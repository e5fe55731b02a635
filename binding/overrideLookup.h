#ifndef TARVEX_BINDING_OVERRIDE_LOOKUP_H
#define TARVEX_BINDING_OVERRIDE_LOOKUP_H

#include <Python.h>

#include <pybind11/pybind11.h>

namespace Binding {

// The Python method that overrides a virtual function of a bound C++ class, found as pybind11's
// get_override finds it: the same record of classes that do not override it, no override for a
// call made from inside the override itself on the same object, and any failure of the look-up
// but a missing attribute raised. A callback runs at every evaluation of a model, so its name is
// made a Python string once, interned: the look-up builds no string, and Python's type cache,
// which knows names by identity, finds the method without walking the class's bases.
class OverrideLookup {
public:
    // name: a string that lives as long as the program (a literal).
    explicit constexpr OverrideLookup(const char* name) : name_(name) {}
    OverrideLookup(const OverrideLookup&) = delete;
    OverrideLookup& operator=(const OverrideLookup&) = delete;

    // The override of self (the C++ object of a Python instance of the class registered as
    // `type`), or a null function where it has none.
    pybind11::function find(const void* self, const pybind11::detail::type_info* type) const;
    const char* name() const { return name_; }

private:
    // The interned name (a reference held for good); null where it could not be made.
    PyObject* interned() const;
    // Whether the innermost Python frame runs a function of this name on `owner` itself.
    bool calledFromOverride(PyObject* owner) const;

    const char* name_;
    mutable PyObject* interned_ = nullptr;
};

}  // namespace Binding

#endif
