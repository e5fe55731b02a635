#ifndef KESTALIB_TRACEGATE_H
#define KESTALIB_TRACEGATE_H

#include <cstddef>
#include <streambuf>

namespace Utilities {

// Whether the trace of the calling thread's current library call goes nowhere: std::cout writes
// into the process's standard output and file descriptor 1 is the null device. The trace is then
// neither formatted nor written; what it would leave behind on the stream (its precision) is kept.
// The decision is taken once when a call begins and belongs to that call and its thread: a call
// nested in it keeps it, another thread's calls take their own.
class TraceGate {
public:
    // Read on every trace line: a thread-local flag, nothing else.
    static bool silent() { return silent_; }

    // Text put into `buffer` reaches the null device only: it is std::cout's own buffer, over
    // file descriptor 1 on the null device.
    static bool discards(const std::streambuf* buffer);
    // std::cout's buffer `from` hands the text of a call with no destination of its own on to
    // `to` unchanged: it discards what `to` discards.
    static void forwards(const std::streambuf* from, const std::streambuf* to);

    // A call of the library begins: an enclosing call's decision holds, else std::cout's buffer
    // and file descriptor 1 decide.
    static void enter();
    // A call whose output destination its caller knows (the Python module): decides anew.
    static void enter(bool silent);
    // The call ends: the enclosing call's decision is back.
    static void leave();

    // Bytes of trace text built so far by the calling thread (for tests).
    static size_t formattedBytes() { return formatted_; }
    static void countFormatted(size_t n) { formatted_ += n; }

    // The library call of a C++ caller, for its length.
    class Scope {
    public:
        Scope() { enter(); }
        ~Scope() { leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    static void enterAs(bool silent);

    static inline thread_local bool silent_ = false;
    static inline const std::streambuf* forwarder_ = nullptr;
    static inline const std::streambuf* forwardedTo_ = nullptr;
    static inline thread_local size_t formatted_ = 0;
};

}  // namespace Utilities

#endif
