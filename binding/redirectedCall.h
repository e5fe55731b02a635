#ifndef TARVEX_BINDING_REDIRECTED_CALL_H
#define TARVEX_BINDING_REDIRECTED_CALL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "general_includes.h"
#include "numberCaster.h"
#include "threadPart.h"
#include "userCode.h"

namespace Binding {

namespace py = pybind11;

// Where the library's standard output goes during one Python call: where Python's sys.stdout,
// as the call finds it, sends text. When that object is the interpreter's own standard output
// (over file descriptor 1, in UTF-8), the text goes straight to the process's standard output,
// which gives the same bytes without Python calls (ProcessOutput, in whole lines in the order all
// threads write them); any other object receives the
// call's text through its write, in pieces of at most 1024 bytes, and its flush, at most every
// 0.2 s of wall time and when the call ends: a flush may be a round trip to another thread (a
// notebook kernel's), which the trace's flush at every line would pay some 100,000 times a
// solve. The text batched so far is written before the call runs Python code (a callback, a
// signal handler, another thread's turn), so Python's own output keeps its place. The first
// Python exception of that write or flush is kept, the text after it dropped, and the exception
// raised when the call has ended. While the call runs, pending signals' handlers run at the
// search's checks. Whatever Python code of the call raised (a handler, a callback, the stream)
// ends its search by its class alone: an interrupt (not derived from Exception: Ctrl-C's
// KeyboardInterrupt) as a reached limit does, an ordinary error at once, as a callback's error
// does; either is raised the same way. At the same checks the search lets the interpreter's other threads run
// for a moment.
class RedirectedCall {
public:
    RedirectedCall();
    // Ends the output of a call that finish() did not end (nothing is raised then).
    ~RedirectedCall();
    RedirectedCall(const RedirectedCall&) = delete;
    RedirectedCall& operator=(const RedirectedCall&) = delete;

    // Ends the output; then rethrows the call's own failure, if any (a library error as PyExp
    // caused by the kept exception), else raises the kept exception, if any.
    void finish(std::exception_ptr failure);
    // Ends the output, the rest of the call's text delivered; raises nothing (finish() does).
    void end();

    // The calling thread's innermost running call, null when none.
    static RedirectedCall* current() { return own_.innermost; }
    // Text of the call's thread; deliver() flushes it on the process's standard output, or hands
    // what is batched on to the Python object (flush: std::cout was flushed, else the batch is
    // full) or keeps it for the Python object's next flush. put(s, n, true): the text, then
    // deliver(true).
    void put(const char* s, size_t n, bool flush = false);
    void deliver(bool flush);
    // Whether the search of the calling thread should stop now: an interrupt surfaced in a
    // pending signal's handler, the Python object's write or flush or a callback; throws the
    // ordinary error kept meanwhile. Signals are looked at every few ms only, and then the other
    // threads get their turn.
    static bool stopRequested();
    // What a callback of the model raised. An interrupt (not derived from Exception) is kept and
    // raised when the call has ended; the search stops as at a reached limit. Any exception is
    // also held until the call ends: a thread that the interpreter ends while the solve settles
    // it (the search's ending gives the lock up) leaves it behind rather than release it without
    // the interpreter lock. The first and the latest are held, which are those a solve carries.
    static void raisedInCallback(const py::error_already_set& raised);

    // Runs f, which enters the interpreter: user code, where other threads may run meanwhile.
    // The draws of the process's random stream stay the calling thread's call's own, and the
    // library's calls made meanwhile are the user's, not the call's own work. When the
    // interpreter ends the thread there (a daemon thread at exit: it unwinds without the
    // interpreter lock), nothing on the way touches Python or the stream's turns any more.
    template <class F>
    static auto intoPython(F&& f) {
        beforePython();
        return asUser(std::forward<F>(f));
    }
    // The interpreter ends the calling thread: the calls of the thread leave Python alone.
    static void threadEnds();
    // Before the library's text goes on after Python code ran on this thread (a callback, a
    // signal handler, another thread's turn): what that code printed into the buffer of the
    // process's own Python stdout is flushed first, so that it keeps its place where that buffer
    // holds it (a file or pipe without PYTHONUNBUFFERED). Once per run of Python code, at the
    // library's next text only. Gives the calling thread's innermost call (current()).
    static RedirectedCall* pythonTextFirst() {
        const Own& own = Utilities::threadPart(own_);
        if (!own.pythonRan) return own.innermost;
        flushPythonText();
        return current();
    }

    // Whether the calling thread handles an exception or unwinds. The interpreter lock is not
    // given up then, nor Python code run that may give it up (a stream's write, a signal
    // handler): the interpreter may end the thread as it takes the lock back, and that unwinding
    // must neither meet a handler in progress nor begin inside another unwinding.
    static bool exceptionInFlight() {
        return std::uncaught_exceptions() > 0 || abi::__cxa_current_exception_type() != nullptr;
    }
    // Whether the calling thread holds the interpreter lock.
    static bool holdsInterpreter();
    // Whether the calling thread is Python's main thread.
    static bool isMainThread();
    // Whether the calling thread, which holds the interpreter lock, is the interpreter's only one:
    // then giving the lock up costs nothing and gains nothing.
    static bool aloneInInterpreter();
    // For a thread waiting for its output outside the interpreter: runs Python's signal handlers
    // (on Python's main thread) and tells whether one raised. The call it interrupts then stops
    // as a search stops at a signal and raises what the handler raised; a call that keeps no
    // exception (a build) raises it as soon as it has returned. The wait goes on as long as the
    // output's reader takes text (the call's text is out before the call raises): it ends, and
    // the call waits for its output no more, where the reader stopped (givesUpWaiting).
    static bool interruptedWhileWaiting();
    // How many handlers raised in the calling thread's waits so far.
    static unsigned raisesInWaits() { return own_.raisesInWaits; }
    // The reader stopped after a handler raised: the calling thread's call waits no more.
    static void givesUpWaiting();
    // The same as a wait begins, the interpreter lock still held: a signal that came just before
    // would interrupt no write.
    static bool interruptedBeforeWait();
    // Whether the calling thread waits for its output no more: its call gave up, or it unwinds.
    static bool waitsNoMore();
    // Runs f, which touches nothing of Python's, with the interpreter lock given up: a write or
    // read that may wait for long, maybe for another thread of the program. The other threads
    // run meanwhile as during user code (the calling call keeps its environment). The caller
    // holds the lock.
    // Alone in the interpreter, no Python code ran meanwhile unless a signal handler did: the
    // library's next text needs no flush of Python's stream first.
    // While an exception is in flight the lock stays held (exceptionInFlight).
    template <class F>
    static void outsideInterpreter(F&& f) {
        if (exceptionInFlight()) return static_cast<void>(f());
        const bool others = !aloneInInterpreter();
        const bool before = std::exchange(own_.pythonRan, false);
        bool handlers = false;
        asUser([&] {
            PyThreadState* self = PyEval_SaveThread();
            try {
                f();
            } catch (...) {
                PyEval_RestoreThread(self);
                throw;
            }
            handlers = own_.pythonRan;
            PyEval_RestoreThread(self);
            return true;
        });
        own_.pythonRan = before || handlers || others;
    }
    // Lets the library's waits on files run outside the interpreter (waitOutside).
    static void installWaits();

private:
    // What one write of the Python object receives at most, and what a call batches for it: whole
    // pieces go on at std::cout's flushes, which the trace makes outside its destructors (a
    // daemon thread may be ended inside the write, and its unwinding must not cross one).
    static constexpr size_t PIECE = 1024;
    static constexpr size_t CAPACITY = 8 * PIECE;
    static constexpr std::chrono::milliseconds FLUSH_INTERVAL{200};

    // Hands the batched text to the Python object in pieces that end at line ends: all of its
    // whole lines, or the whole pieces only; the line it cut too where `cutLineToo` (and where it
    // fills the batch alone).
    void writeOut(bool all, bool cutLineToo = false);
    void flushStream();

    // Python code may print: the text the calling thread wrote so far is out first, in its
    // Python object or on the process's standard output.
    static void beforePython();
    bool putOwnText() const;
    // Runs Python's signal handlers for a wait for output; whether one raised (then kept).
    static bool signalRaised();
    // The exception set is raised once the running call has returned (a call that keeps none);
    // false where it cannot be (it stays set).
    static bool raiseOnceReturned();
    static int raiseAfterCall(void*);
    // Runs f as user code, where other threads may run.
    template <class F>
    static auto asUser(F&& f) {
        const Tarvex_Impl::UserCode user;
        try {
            auto result = std::forward<F>(f)();
            own_.pythonRan = true;
            return result;
        } catch (abi::__forced_unwind&) {
            threadEnds();
            throw;
        } catch (...) {
            own_.pythonRan = true;
            throw;
        }
    }
    static void flushPythonText();
    static void flushFailed(RedirectedCall* call);
    // The calling thread's part, in one variable: built into a shared object, the module reaches
    // each thread-local variable through a call, and every write through std::cout asks for both
    // whether Python code ran and the innermost call.
    struct Own {
        // the calling thread's innermost running call, null when none
        RedirectedCall* innermost;
        // Python code ran on this thread since the library last wrote text
        bool pythonRan;
        // a signal handler raised while a call without an exception of its own (a build) waited
        // for its output: raised once that call has returned
        bool buildGaveUp;
        // handlers that raised while the thread waited for its output
        unsigned raisesInWaits;
        // what a signal handler raised while the thread's work waited outside the interpreter;
        // null where no such work runs
        std::optional<py::error_already_set>* raisedInWait;
    };
    static inline thread_local Own own_{};

    bool writesToProcessStdout(const py::object& out);
    bool callPython(const py::object& method, const char* text, size_t n);
    // The stream failed: keeps the raised exception; the call's text is dropped from then on
    // unless it was an interrupt.
    void keepRaised();
    // Keeps the first raised exception; an interrupt also stops the search, an ordinary error
    // ends it (failIfKept).
    void keep(py::error_already_set raised);
    bool pollSignals();
    void failIfKept();
    // Gives the interpreter lock up for a moment, where another thread may want it: a thread
    // waiting for it takes its turn.
    static void letOthersRun();
    // The thread ends inside the interpreter: the Python objects held are left behind.
    void abandon();
    [[noreturn]] void rethrowAfterKept(std::exception_ptr failure);

    RedirectedCall* outer_;
    // what the call's entry changed in the trace's decision
    Utilities::TraceGate::Entered trace_{};
    // whether the text goes to a Python object rather than the process's standard output
    bool redirected_ = false;
    bool ended_ = false;
    bool dropping_ = false;
    bool delivering_ = false;
    bool stop_ = false;
    // an ordinary error kept that the search has not met yet
    bool failing_ = false;
    // whether the Python object received text since its last flush
    bool unflushed_ = false;
    // the interpreter ends the thread (it unwinds without the interpreter lock)
    bool ending_ = false;
    py::object write_;
    py::object flush_;
    std::optional<py::error_already_set> kept_;
    std::optional<py::error_already_set> firstRaised_;
    std::optional<py::error_already_set> lastRaised_;
    std::chrono::steady_clock::time_point lastPoll_;
    std::chrono::steady_clock::time_point lastFlush_;
    // a signal ended a wait for the call's output: it waits no more
    bool waitsNoMore_ = false;
    // the calling thread's position in the process's standard output as the call began
    uint64_t ownFrom_ = 0;
    // when the search last let the other threads run, and how often it does
    std::chrono::steady_clock::time_point lastTurn_;
    std::chrono::steady_clock::duration turn_{};
    size_t used_ = 0;
    char buf_[CAPACITY];
};

}  // namespace Binding

#endif
