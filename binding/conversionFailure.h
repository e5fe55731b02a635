#ifndef TARVEX_BINDING_CONVERSION_FAILURE_H
#define TARVEX_BINDING_CONVERSION_FAILURE_H

#include <pybind11/pybind11.h>

namespace Binding {

// Reads the error that Python set while an argument was converted. A failed conversion (TypeError,
// ValueError, OverflowError) is cleared and true returned: the argument is not of the type wanted.
// Anything else (an interrupt, SystemExit, a failed allocation, an error of the object's own code)
// is thrown on unchanged, so that it reaches the caller instead of a misleading TypeError.
bool conversionFailed();

// The same for a probe of an index of an object: a LookupError there also only says that the
// object is not what was probed for. (A length that cannot be read is a failed conversion only
// when it is one: len() raises TypeError for an object without a length, and a LookupError from a
// __len__ is the object's own error.)
bool probeFailed();

}  // namespace Binding

#endif
