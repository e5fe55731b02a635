#ifndef TARVEX_STRICTBOOL_H
#define TARVEX_STRICTBOOL_H

#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "binding.h"

namespace Binding {

// A yes/no parameter. pybind11 would take anything with a truth value for a bool (None, any
// object with __bool__, a NumPy array); a flag takes booleans (NumPy's too) and numbers only.
struct Flag {
    bool value = false;
};

// Whether T is bool or a (nested) list of bools.
template <class T>
struct HoldsBool : std::is_same<T, bool> {};
template <class T>
struct HoldsBool<std::vector<T>> : HoldsBool<T> {};

// A bool that is a value of the model takes True and False (NumPy's too) and nothing else:
// the numbers reach the overloads for numbers first.
template <class T>
pybind11::arg valueArg(const char* name) {
    return pybind11::arg(name).noconvert(HoldsBool<T>::value);
}

// defInOrder for forms whose parameters may be bool values: each parameter named in turn.
template <class... Ps, class F, class... Names>
void defValueForm(EnvClass& env, Sig<Ps...>, const char* name, const char* doc, const F& f, Names... names) {
    env.def(name, [f](Env& e, Ps... ps) { return f(e, ps...); }, valueArg<Ps>(names)..., doc);
}
template <class... Sigs, class F, class... Names>
void defValuesInOrder(EnvClass& env, Order<Sigs...>, const char* name, const char* doc, const F& f,
                      Names... names) {
    (defValueForm(env, Sigs{}, name, doc, f, names...), ...);
}

}  // namespace Binding

namespace pybind11 {
namespace detail {

template <>
class type_caster<Binding::Flag> {
public:
    bool load(handle src, bool convert) {
        type_caster<bool> strict;
        if (strict.load(src, false)) {
            value.value = static_cast<bool>(strict);
            return true;
        }
        if (const object held = Binding::heldScalar(src)) return load(held, convert);
        if (!isNumber(src)) return false;
        const int truth = PyObject_IsTrue(src.ptr());
        if (truth < 0) {
            Binding::conversionFailed();
            return false;
        }
        value.value = truth != 0;
        return true;
    }
    static handle cast(Binding::Flag f, return_value_policy, handle) {
        return handle(f.value ? Py_True : Py_False).inc_ref();
    }
    PYBIND11_TYPE_CASTER(Binding::Flag, const_name("bool"));

private:
    // A real number: a container (a NumPy array of one or more dimensions included) or a complex
    // number is none.
    static bool isNumber(handle src) {
        PyObject* o = src.ptr();
        return PyNumber_Check(o) && !PySequence_Check(o) && !PyComplex_Check(o);
    }
};

}  // namespace detail
}  // namespace pybind11

#endif
