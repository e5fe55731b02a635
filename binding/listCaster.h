#ifndef TARVEX_BINDING_LIST_CASTER_H
#define TARVEX_BINDING_LIST_CASTER_H

#include <memory>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "conversionFailure.h"

namespace pybind11 {
namespace detail {

// A list of the binding: pybind11's, except that a sequence without a length (a NumPy array of no
// dimensions) is no list, so that the forms taking a number get it, and that an error raised while
// the length is read passes on unless it only says there is none (a TypeError, as len() raises).
template <class T>
class type_caster<std::vector<T, std::allocator<T>>> : public list_caster<std::vector<T, std::allocator<T>>, T> {
public:
    bool load(handle src, bool convert) {
        PyObject* o = src.ptr();
        if (PySequence_Check(o) != 0 && PyObject_Size(o) < 0) {
            Binding::conversionFailed();
            return false;
        }
        return list_caster<std::vector<T, std::allocator<T>>, T>::load(src, convert);
    }
};

}  // namespace detail
}  // namespace pybind11

#endif
