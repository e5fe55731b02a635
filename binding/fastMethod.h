#ifndef TARVEX_BINDING_FAST_METHOD_H
#define TARVEX_BINDING_FAST_METHOD_H

#include <Python.h>

#include <typeinfo>

#include <pybind11/pybind11.h>

#include "constructedOnly.h"

namespace Binding {

// A method that loops call in great numbers (set a value, evaluate), taken out of Python's and
// pybind11's general call protocol for its common calls. It stands in the class in place of the
// method pybind11 registered and, like Python's own methods, makes no bound method and no tuple
// of arguments: a call goes to its handler, which takes the calls it knows (exact types, no
// keywords) and runs them as pybind11 would; every other call goes on to pybind11's function with
// the same arguments, so that conversions, overload order and error texts stay pybind11's. To
// the class and to Python's tools it is the instance method pybind11 had put there: its
// attributes are those of pybind11's function (name, docstring), which is its __func__.
class FastMethod {
public:
    // Runs a call of the method on self with positional arguments args[0 .. nargs): false, having
    // done nothing, for a call it does not take. A call it takes returns None; what it throws is
    // raised as pybind11 raises it.
    using Handler = bool (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

    // Puts the method in front of cls.name, registered through pybind11: after its last overload,
    // which pybind11 would otherwise no longer add to the others.
    static void install(pybind11::handle cls, const char* name, Handler handler);

    // self's object of the bound C++ class T, loaded as the binding's caster loads it (which
    // throws for an instance that has none); null where self is not one (pybind11 then decides).
    // The class's registration is looked up once.
    template <class T>
    static T* loadSelf(PyObject* self) {
        static const pybind11::detail::type_info* const registered = pybind11::detail::get_type_info(typeid(T));
        pybind11::detail::make_caster<T>::refuseUnconstructed(self, registered);
        pybind11::detail::type_caster_generic caster(registered);
        return caster.load(self, false) ? static_cast<T*>(caster.value) : nullptr;
    }
};

}  // namespace Binding

#endif
