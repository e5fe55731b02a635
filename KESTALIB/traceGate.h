#ifndef KESTALIB_TRACEGATE_H
#define KESTALIB_TRACEGATE_H

#include <cstddef>
#include <streambuf>

#include "threadPart.h"

namespace Utilities {

// Whether the trace of the calling thread's current library call goes nowhere: std::cout writes
// into the process's standard output and file descriptor 1 is the null device (or closed). The trace is then
// neither formatted nor written; what it would leave behind on the stream (its precision) is kept.
// std::cout's buffer is looked at when a call begins, file descriptor 1 when the call first traces
// a line (a call that traces nothing costs no system call). The decision belongs to that call and
// its thread: a call nested in it keeps it, another thread's calls take their own.
class TraceGate {
public:
    // Read on every trace line: a thread-local flag, and once a call a look at file descriptor 1.
    static bool silent() {
        return own_.decision == Decision::FD1_DECIDES ? decide() : own_.decision == Decision::SILENT;
    }

    // How a buffer takes a piece of text and the flush after it in one step.
    using FlushedPut = void (*)(const char* s, size_t n);
    // std::cout's buffer `from` hands the text of a call with no destination of its own on to
    // `to` unchanged: it discards what `to` discards. `putFlushed` (or null) is its step for a
    // piece of text and a flush.
    static void forwards(const std::streambuf* from, const std::streambuf* to, FlushedPut putFlushed = nullptr);
    // The one step for a piece of text and a flush into `buffer`, where it has one (else null): a
    // trace flushes most of its lines.
    static FlushedPut flushedPutInto(const std::streambuf* buffer) {
        return buffer == forwarder_ ? putFlushed_ : nullptr;
    }
    // The process has no standard output to write to (its owner found file descriptor 1 closed
    // as it began): the text std::cout's own buffer receives goes nowhere, whatever later takes
    // file descriptor 1.
    static void processOutputGone() { processOutputGone_ = true; }

    // A call's decision, or the look at file descriptor 1 that it waits for.
    enum class Decision : unsigned char { LOUD, SILENT, FD1_DECIDES };
    // What a call's entry changed, kept by the call (on its caller's stack) until it leaves: the
    // enclosing call's decision, and the call's own as it began.
    struct Entered {
        Decision outer;
        Decision own;
    };

    // A call of the library begins: an enclosing call's decision holds, else std::cout's buffer
    // and file descriptor 1 decide.
    static Entered enter();
    // A call whose output destination its caller knows (the Python module) decides anew: its text
    // goes into `buffer`, std::cout's (null: into none of std::cout's, such as a Python object).
    static Entered enterWriting(const std::streambuf* buffer);
    // The call ends: the enclosing call's decision is back, or the one file descriptor 1 gave
    // where both waited for that look (the enclosing call would find the same).
    static void leave(Entered entered);

    // Bytes of trace text built so far by the calling thread (for tests).
    static size_t formattedBytes() { return own_.formatted; }
    // That count, for a trace line of the calling thread to add to (one look-up a line).
    static size_t& formattedCount() { return threadPart(own_).formatted; }

    // The library call of a C++ caller, for its length.
    class Scope {
    public:
        Scope() : entered_(enter()) {}
        ~Scope() { leave(entered_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Entered entered_;
    };

    // A part of a call whose text would tell of nothing the call does for its caller (putting
    // back what a fresh model holds) writes none on its thread: no trace, and std::cout's router
    // (the Python module's) drops the plain prints as well.
    class Silenced {
    public:
        Silenced() : outer_(own_.discarding), entered_(enterAs(Decision::SILENT)) {
            own_.discarding = true;
        }
        ~Silenced() {
            leave(entered_);
            own_.discarding = outer_;
        }
        Silenced(const Silenced&) = delete;
        Silenced& operator=(const Silenced&) = delete;

    private:
        bool outer_;
        Entered entered_;
    };
    // Whether the calling thread's text is to be dropped (Silenced).
    static bool discarding() { return own_.discarding; }

private:
    static Entered enterAs(Decision d);
    // File descriptor 1 decides for the current call (and, as they leave, the enclosing calls
    // that wait for it).
    static bool decide();

    // The calling thread's part, in one variable: built into a shared object, the library reaches
    // each thread-local variable through a call, and every write through std::cout's router asks
    // for both the decision and whether the text is dropped.
    struct OwnState {
        Decision decision;
        bool discarding;
        // the calls running on the thread, nested
        unsigned depth;
        size_t formatted;
    };
    static inline thread_local OwnState own_{Decision::LOUD, false, 0, 0};
    static inline const std::streambuf* forwarder_ = nullptr;
    static inline const std::streambuf* forwardedTo_ = nullptr;
    static inline FlushedPut putFlushed_ = nullptr;
    static inline bool processOutputGone_ = false;
};

}  // namespace Utilities

#endif
