#ifndef KELMAR_INDEXCHECK_H
#define KELMAR_INDEXCHECK_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace Tarvex_Impl {

// Indexed getters reach user input through the facade: an index outside 0..size-1 is
// refused instead of reading past a list.
inline void checkIndex(int i, std::size_t size, const char* object) {
    if (i < 0 || static_cast<std::size_t>(i) >= size)
        throw std::runtime_error(std::string("Error in ") + object + "! Index " +
                                 std::to_string(i) + " is out of range\n");
}

}  // namespace Tarvex_Impl

#endif
