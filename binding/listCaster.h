#ifndef TARVEX_BINDING_LIST_CASTER_H
#define TARVEX_BINDING_LIST_CASTER_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "arrayReading.h"
#include "claimedLength.h"

namespace pybind11 {
namespace detail {

// A list of the binding: pybind11's, except that a sequence without a length (a NumPy array of no
// dimensions) is no list, so that the forms taking a number get it; that an error raised while the
// length is read passes on unless it only says there is none (a TypeError, as len() raises); that
// the length is not taken on trust (a length that lies is refused naming the argument); and that
// an object of NumPy's array protocol is read by position as NumPy reads it (positionalSequence).
template <class T>
class type_caster<std::vector<T, std::allocator<T>>> : public list_caster<std::vector<T, std::allocator<T>>, T> {
public:
    bool load(handle given, bool convert) {
        const object src = Binding::positionalSequence(given);
        if (!src) return false;
        try {
            return Binding::ClaimedLength::read(src, this->value, [this, convert](handle item) {
                make_caster<T> conv;
                if (!conv.load(item, convert)) return false;
                this->value.push_back(cast_op<T&&>(std::move(conv)));
                return true;
            });
        } catch (const Binding::ClaimedLength::Refusal& refusal) {
            const std::string argument = Binding::ClaimedLength::argumentNamed(given);
            if (argument.empty()) throw;
            throw std::runtime_error(refusal.text(argument));
        }
    }
};

}  // namespace detail
}  // namespace pybind11

#endif
