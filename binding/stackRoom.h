#ifndef TARVEX_BINDING_STACK_ROOM_H
#define TARVEX_BINDING_STACK_ROOM_H

#include <cstddef>

namespace Binding {

// What is left of the calling thread's stack. Every call of the library may take the engine's
// frames, and a thread's stack may be small (a Python thread's: threading.stack_size) or nearly
// spent by the calls around it (a solve or a build started from a callback or from the output
// stream's write, as the README allows, level after level): it would run out inside the engine.
// So any call, the first on its thread included, is refused with RecursionError where less than
// ROOM is left.
class StackRoom {
public:
    // What one call takes of the stack at most (a solve, its callbacks' calls into Python
    // included), with room to spare.
    static constexpr size_t ROOM = 128 << 10;

    // Raises RecursionError (as a Python error set and thrown) where the stack has too little room.
    static void forCall() {
        if (left() < ROOM) refuse();
    }

private:
    [[noreturn]] static void refuse();
    // Bytes of the calling thread's stack below the caller's frame; the largest value where unknown.
    static size_t left();
};

}  // namespace Binding

#endif
