#ifndef KELMAR_USERCODE_H
#define KELMAR_USERCODE_H

#include <utility>

namespace Tarvex_Impl {

// The library runs its user's code: a callback of the model, the write of an output stream, a
// signal handler. A call that code makes into the library is the user's own call, not the
// library's work inside the call that ran the code, even on the same thread; the depth tells
// them apart. A host that calls the library from code of its own counts each such call as a
// level too (the Python module: every call from Python), so that its code, run anywhere inside
// a call, comes back at least one level deeper than the call.
class UserCode {
public:
    UserCode() noexcept { ++depth_; }
    ~UserCode() { --depth_; }
    UserCode(const UserCode&) = delete;
    UserCode& operator=(const UserCode&) = delete;

    // How many user code runs the calling thread is inside.
    static int depth() noexcept { return depth_; }
    // The calling thread, as a token no other running thread has.
    static const void* thread() noexcept { return &depth_; }

    // f(), run as user code.
    template <class F>
    static decltype(auto) run(F&& f) {
        const UserCode scope;
        return std::forward<F>(f)();
    }

private:
    static inline thread_local int depth_ = 0;
};

}  // namespace Tarvex_Impl

#endif
