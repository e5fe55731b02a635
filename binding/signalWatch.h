#ifndef TARVEX_BINDING_SIGNAL_WATCH_H
#define TARVEX_BINDING_SIGNAL_WATCH_H

#include <cstdint>

#include <pybind11/pybind11.h>

namespace Binding {

namespace py = pybind11;

// Tells an exception that a Python signal handler raised from the code's own, whatever the
// handler's shape (a function, a partial, a callable object, a decorated function, one raising
// through a helper or resetting itself first) and wherever it lands.
//
// From the first Python code a call of Python's main thread runs (the only thread that runs
// handlers) to the call's end, the interpreter's wakeup file descriptor is the library's: a
// memory file, mapped, into which the interpreter writes one byte at every signal it marks for
// its handler (an OS signal, or one marked by _thread.interrupt_main). Counting those bytes reads
// memory only. A watch, taken as Python code begins (a callback, the stream's write), first runs
// the handlers of signals still pending, so that what they raise is known as theirs; an exception
// the code then leaves is a handler's when a signal was marked meanwhile. (A handler that returned
// and the code's own exception after it, both in one run of the code, cannot be told apart: that
// exception counts as the handler's.) A wakeup descriptor the program had set is put back when
// the call ends and receives the bytes of the signals marked meanwhile.
class SignalWatch {
public:
    // Begins a watch of the calling thread.
    SignalWatch();
    // How many signals have been marked so far (0 where none are watched).
    static uint64_t marks();

    // Runs the handlers of pending signals; true, with their exception set, when one raised.
    static bool pendingRaised();
    // Whether the exception the code left is a signal handler's: a signal was marked since the
    // watch began. (Whatever is not derived from Exception ends a search anyway.)
    bool byHandler() const;

    // Python's main thread, the only one whose code a handler interrupts.
    static void setMainThread(unsigned long ident);
    // A call of the calling thread begins and ends (calls nest).
    static void callBegins();
    static void callEnds();
    // At a search's check, before its own look at pending signals: the record starts afresh
    // when it fills.
    static void compact();

private:
    static bool onMainThread();
    static uint64_t marked();
    // Hands the bytes recorded since the last hand-over to the program's own wakeup descriptor.
    static void forward();
    static void startAfresh();
    static void createRecord();
    static void afterFork();
    static bool install();
    static void uninstall();

    bool watching_;
    uint64_t since_;
};

}  // namespace Binding

#endif
