#ifndef TARVEX_BINDING_STACK_ROOM_H
#define TARVEX_BINDING_STACK_ROOM_H

#include <cstddef>

namespace Binding {

// What is left of the calling thread's stack. A call of the library made inside another one of the
// same thread (a solve or a build started from a callback or from the output stream's write, as
// the README allows, level after level) takes the engine's frames again each time, and a thread's
// stack (a Python thread's may be small: threading.stack_size) would run out inside the engine:
// such a call is refused with RecursionError where less than ROOM is left.
class StackRoom {
public:
    // What one call takes of the stack at most (a solve, its callbacks' calls into Python
    // included), with room to spare.
    static constexpr size_t ROOM = 128 << 10;

    // Raises RecursionError (as a Python error set and thrown) where the stack has too little room.
    static void forNestedCall();

private:
    // Bytes of the calling thread's stack below the caller's frame; the largest value where unknown.
    static size_t left();
};

}  // namespace Binding

#endif
