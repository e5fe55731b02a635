#ifndef TARVEX_BINDING_NUMBER_CASTER_H
#define TARVEX_BINDING_NUMBER_CASTER_H

#include <limits>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "conversionFailure.h"
#include "listCaster.h"

// Every number the module takes from Python passes here. pybind11 alone would take any object with
// __int__ for an int where conversions are allowed, so a NumPy float32, a Fraction or a Decimal
// reached the integer forms and lost its fraction. These casters replace pybind11's for the number
// types the binding reads; each header of the binding that includes pybind11 includes this one, so
// that every file of the module agrees on them.
namespace Binding {

// An integer: a Python int or bool or a NumPy integer of any width (NumPy's bool where conversions
// are allowed, as pybind11 takes it). False for anything else. An integer beyond long is refused
// (refuseBeyondLong), whatever form would have taken it.
bool readInteger(pybind11::handle src, bool convert, long& out);

// A real: a Python float; where conversions are allowed, also any other real number (an integer,
// NumPy's floats of every width, a Fraction, a Decimal). Complex numbers, strings, containers and
// other objects are none, and so is a finite number beyond the range of a double (as Python refuses
// to make a float of such an int or Fraction); an infinity stays one. An integer beyond long is
// refused as readInteger refuses it.
bool readReal(pybind11::handle src, bool convert, double& out);

// Raises OverflowError naming the integer (one with an index), which lies beyond the 64 bits of
// long: the library holds every integer exactly or not at all, as NumPy's int64 does.
[[noreturn]] void refuseBeyondLong(pybind11::handle integer);

// A complex number that is not a real one: Python's complex and NumPy's complex scalars (which
// convert to their real part through float() and int(), the imaginary part dropped).
bool isComplex(pybind11::handle src);

// What an array of no dimensions holds (NumPy's scalar of the array's type), which every reader
// takes in its place; None for any other object.
pybind11::object heldScalar(pybind11::handle src);

// Each reader above throws on an error other than a failed conversion (see conversionFailed).

// A number of its own kind, shown as a float: an integer as readInteger takes it, otherwise a real
// as readReal does. A list of them keeps each number's kind where the list mixes integers and reals
// (a list of one type reaches the form of that type first); set_value's first form takes one, so
// that a loop setting ints does not pay for a whole failed attempt at the float form at every call.
struct RealOrInt {
    double real = 0;
    long integer = 0;
    bool isInteger = false;
};

}  // namespace Binding

namespace pybind11 {
namespace detail {

template <class T>
class NumberCaster {
public:
    bool load(handle src, bool convert) {
        if constexpr (std::is_integral<T>::value) {
            long v = 0;
            if (!Binding::readInteger(src, convert, v) || v < std::numeric_limits<T>::min() ||
                v > std::numeric_limits<T>::max())
                return false;
            value = static_cast<T>(v);
        } else {
            double v = 0;
            if (!Binding::readReal(src, convert, v)) return false;
            value = static_cast<T>(v);
        }
        return true;
    }
    static handle cast(T src, return_value_policy, handle) {
        if constexpr (std::is_integral<T>::value) {
            return PyLong_FromLong(src);
        } else {
            return PyFloat_FromDouble(src);
        }
    }
    PYBIND11_TYPE_CASTER(T, const_name<std::is_integral<T>::value>("int", "float"));
};

template <>
class type_caster<Binding::RealOrInt> {
public:
    bool load(handle src, bool convert) {
        value.isInteger = !PyFloat_Check(src.ptr()) && Binding::readInteger(src, convert, value.integer);
        return value.isInteger || Binding::readReal(src, convert, value.real);
    }
    PYBIND11_TYPE_CASTER(Binding::RealOrInt, const_name("float"));
};

template <>
class type_caster<long> : public NumberCaster<long> {};
template <>
class type_caster<int> : public NumberCaster<int> {};
// The values of an enumeration whose members are all non-negative (its constructor takes one).
template <>
class type_caster<unsigned int> : public NumberCaster<unsigned int> {};
template <>
class type_caster<double> : public NumberCaster<double> {};
template <>
class type_caster<float> : public NumberCaster<float> {};

}  // namespace detail
}  // namespace pybind11

#endif
