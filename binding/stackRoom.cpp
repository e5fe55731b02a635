#include "stackRoom.h"

#include <pthread.h>

#include <cstdint>
#include <limits>

#include <pybind11/pybind11.h>

namespace Binding {

namespace {

// The lowest address of the calling thread's stack (0 where the system does not tell), looked up
// once per thread: for the main thread the system reads the process's memory map.
struct StackBottom {
    uintptr_t address = 0;
    bool known = false;
};
thread_local StackBottom bottom;

uintptr_t stackBottom() {
    if (bottom.known) return bottom.address;
    bottom.known = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) bottom.address = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attributes);
    return bottom.address;
}

}  // namespace

size_t StackRoom::left() {
    const uintptr_t low = stackBottom();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low == 0 || here <= low) return std::numeric_limits<size_t>::max();
    return here - low;
}

void StackRoom::refuse() {
    PyErr_SetString(PyExc_RecursionError,
                    "the thread's stack has no room for a call of the library, which takes up to 128 KiB of it (a "
                    "thread made with a smaller threading.stack_size, or calls nested level after level: a solve "
                    "or build started from a callback or from the output stream)");
    throw pybind11::error_already_set();
}

}  // namespace Binding
