#ifndef TARVEX_CONSTRUCTEDONLY_H
#define TARVEX_CONSTRUCTEDONLY_H

#include <string>

#include <pybind11/pybind11.h>

#include "canvasHandle.h"
#include "env.h"
#include "numberCaster.h"
#include "tensorHandle.h"

namespace Binding {

// An object made by Cls.__new__(Cls) alone has no C++ value: pybind11 would hand raw memory to
// the call. Such an object is refused wherever the library's classes are read from Python.
template <class T>
class ConstructedOnly : public pybind11::detail::type_caster_base<T> {
public:
    bool load(pybind11::handle src, bool convert) {
        refuseUnconstructed(src, this->typeinfo);
        return pybind11::detail::type_caster_base<T>::load(src, convert);
    }

    // Throws for an instance of the class registered as info that has no C++ value.
    static void refuseUnconstructed(pybind11::handle src, const pybind11::detail::type_info* info) {
        if (!src || info == nullptr || !PyType_IsSubtype(Py_TYPE(src.ptr()), info->type)) return;
        auto* inst = reinterpret_cast<pybind11::detail::instance*>(src.ptr());
        const pybind11::detail::value_and_holder v = inst->get_value_and_holder(info, false);
        if (v.inst == nullptr || v.value_ptr() != nullptr) return;
        const std::string text = std::string(Py_TYPE(src.ptr())->tp_name) +
                                 " object was never initialised: its __init__ did not run";
        PyErr_SetString(PyExc_TypeError, text.c_str());
        throw pybind11::error_already_set();
    }
};

}  // namespace Binding

// Every class the module exposes reads its instances through the check above. Each file of the
// binding that reads one of them includes this header, so that all of them agree on the caster.
#define TARVEX_CONSTRUCTED_ONLY(T) \
    template <>                   \
    class type_caster<T> : public Binding::ConstructedOnly<T> {};

namespace pybind11 {
namespace detail {

TARVEX_CONSTRUCTED_ONLY(Tarvex::Env)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Term)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Constraint)
TARVEX_CONSTRUCTED_ONLY(Tarvex::StatusType)
TARVEX_CONSTRUCTED_ONLY(Tarvex::AggregatorType)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Partition)
TARVEX_CONSTRUCTED_ONLY(Tarvex::SwitchCondition)
TARVEX_CONSTRUCTED_ONLY(Tarvex::IntervalCondition)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Tensor)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Canvas)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Permutation)
TARVEX_CONSTRUCTED_ONLY(Tarvex::ConvexCombination)
TARVEX_CONSTRUCTED_ONLY(Tarvex::LP)
TARVEX_CONSTRUCTED_ONLY(Tarvex::EQSystem)
TARVEX_CONSTRUCTED_ONLY(Tarvex::Sorting)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserEvalTerm)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserEvalVector)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserTermFactory)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserVectorFactory)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserDistribution)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserVectorDistribution)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserStochTerm)
TARVEX_CONSTRUCTED_ONLY(Tarvex::UserStochVector)

}  // namespace detail
}  // namespace pybind11

#undef TARVEX_CONSTRUCTED_ONLY

#endif
