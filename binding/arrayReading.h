#ifndef TARVEX_BINDING_ARRAY_READING_H
#define TARVEX_BINDING_ARRAY_READING_H

#include <pybind11/pybind11.h>

namespace Binding {

// The sequence whose items, by position, are what src holds as NumPy reads it: numpy.asarray(src)
// for an object of NumPy's array protocol other than a list, a tuple or NumPy's own (a pandas
// Series by its values, whatever its index; a DataFrame as its 2-D array, row by row), whose own
// items (s[i]) may be looked up by label; src itself for any other sequence; None for an object
// that is none (a string and bytes are none), or whose array NumPy refuses (a failed conversion,
// as conversionFailed reads it; any other error passes on).
pybind11::object positionalSequence(pybind11::handle src);

}  // namespace Binding

#endif
