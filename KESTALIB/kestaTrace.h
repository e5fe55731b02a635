#ifndef KESTALIB_KESTATRACE_H
#define KESTALIB_KESTATRACE_H

#include <ostream>

#include "general_includes.h"

namespace Dialectic {

// A double in the engine's trace: six significant digits, as the stream prints it, formatted
// without the stream's cost.
struct Num {
    double d;
};

inline std::ostream& operator<<(std::ostream& os, Num x) {
    Utilities::writeDouble(os, x.d);
    return os;
}

// The same text: a trace line prints a double as writeDouble does. The second form lets a
// temporary line begin with a number.
inline Utilities::TraceLine& operator<<(Utilities::TraceLine& line, Num x) { return line << x.d; }
inline Utilities::TraceLine& operator<<(Utilities::TraceLine&& line, Num x) { return line << x.d; }

}  // namespace Dialectic

#endif
