#include "redirectedCall.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "binding.h"
#include "coutRouter.h"
#include "general_includes.h"
#include "processOutput.h"

namespace Binding {

namespace {

// Python's main thread, the only one that runs signal handlers.
unsigned long mainThread = 0;

// What a signal handler raised while a call without an exception of its own (a build) waited for
// its output, to be raised once the call has returned. (The module loads under other interpreters
// too, to refuse them: no function of 3.12 alone here.)
struct Raised {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};
Raised raisedAfterCall;

// Signals are looked at this seldom: the engine asks at every test of its work limit.
constexpr std::chrono::milliseconds SIGNAL_POLL_INTERVAL(5);

// The bytes at the end of text[0, n) that begin a UTF-8 character still incomplete: a Python
// string holds whole characters, so they wait for the next piece.
size_t incompleteTail(const char* text, size_t n) {
    const auto fromEnd = [&](size_t d) { return static_cast<unsigned char>(text[n - 1 - d]); };
    if (n == 0 || (fromEnd(0) & 0x80) == 0) return 0;
    for (size_t d = 0; d < std::min<size_t>(n, 3); ++d) {
        const unsigned char b = fromEnd(d);
        if ((b & 0xC0) != 0xC0) continue;
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return d + 1 < length ? d + 1 : 0;
    }
    return 0;
}

// How much of text[0, n) the next write to a Python stream takes: at most `piece` bytes, ending at
// a line end, so that what a signal handler or a callback prints there lands between two lines. A
// line longer than a piece goes in pieces; a line whose end has not come yet waits for it, unless
// `cutLineToo`.
size_t nextPiece(const char* text, size_t n, size_t piece, bool cutLineToo) {
    const size_t k = std::min(piece, n);
    if (const void* end = ::memrchr(text, '\n', k)) return static_cast<size_t>(static_cast<const char*>(end) - text) + 1;
    if (!cutLineToo && std::memchr(text + k, '\n', n - k) == nullptr) return 0;
    return k - incompleteTail(text, k);
}

// A bound method of the stream, or a null object with its error kept by keep.
template <class Keep>
py::object method(const py::object& stream, const char* name, Keep keep) {
    PyObject* m = PyObject_GetAttrString(stream.ptr(), name);
    if (m == nullptr) keep();
    return py::reinterpret_steal<py::object>(m);
}

// sys.stdout: a missing one raises as reading it from Python would.
py::object pythonStdout() {
    PyObject* out = PySys_GetObject("stdout");
    if (out == nullptr) return py::module_::import("sys").attr("stdout");
    return py::reinterpret_borrow<py::object>(out);
}

// module.name, as Python reads it: from a plain module's namespace where it holds the name (the
// module type has no attribute of such a name, which would come first), without the general
// look-up of attributes; otherwise as any attribute.
py::object moduleAttribute(PyObject* module, PyObject* name) {
    if (PyModule_CheckExact(module)) {
        if (PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name))
            return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred() != nullptr) return py::object();
    }
    return py::reinterpret_steal<py::object>(PyObject_GetAttr(module, name));
}

// How often a search lets the other threads run: every switch interval, as the interpreter's own
// loop does for a thread that asks for the lock.
std::chrono::steady_clock::duration othersTurn() {
    const double interval = py::cast<double>(py::module_::import("sys").attr("getswitchinterval")());
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
}

// How long a search stays out of the interpreter at its turn: long enough for a thread woken by
// the release to take the lock. Taken straight back, the lock would change hands without that
// thread, which then waits a whole switch interval more before it asks again.
constexpr std::chrono::microseconds HANDOFF(50);

// A stream's write on another thread than the main one, under way as the interpreter ends,
// holds the stream's own lock (Python gives its lock up around the system call): the thread is
// ended there, and the interpreter's last flush of that stream then ends the process with a
// fatal error. So the exit waits for such writes, a second at most, and from then on the text
// of those threads is dropped rather than handed to Python.
std::atomic<int> streamCallsOfOthers{0};
bool interpreterExits = false;  // read and written with the interpreter lock held
constexpr auto STREAM_CALLS_PATIENCE = std::chrono::seconds(1);
constexpr auto EXIT_LOOKS_EVERY = std::chrono::milliseconds(1);

bool onMainThread() { return PyThread_get_thread_ident() == mainThread; }

struct StreamCallOfOther {
    StreamCallOfOther() { ++streamCallsOfOthers; }
    ~StreamCallOfOther() { --streamCallsOfOthers; }
};

// At the interpreter's exit, before it ends the other threads.
void othersStreamCallsDone() {
    interpreterExits = true;
    const auto until = std::chrono::steady_clock::now() + STREAM_CALLS_PATIENCE;
    while (streamCallsOfOthers.load() > 0 && std::chrono::steady_clock::now() < until) {
        PyThreadState* self = PyEval_SaveThread();
        std::this_thread::sleep_for(EXIT_LOOKS_EVERY);
        PyEval_RestoreThread(self);
        // Ctrl-C at exit gives up the wait at once
        if (PyErr_CheckSignals() != 0) {
            PyErr_Clear();
            return;
        }
    }
}

// Left until the process ends: releasing it would need the interpreter lock, which an ending
// thread no longer has.
template <class T>
void leaveBehind(T& held) {
    static_cast<void>(new T(std::move(held)));
}

}  // namespace

int RedirectedCall::raiseAfterCall(void*) {
    own_.buildGaveUp = false;
    ProcessOutput::forget();
    const Raised raised = std::exchange(raisedAfterCall, Raised{});
    PyErr_Restore(raised.type, raised.value, raised.traceback);
    return -1;
}

bool RedirectedCall::raiseOnceReturned() {
    Raised& r = raisedAfterCall;
    if (r.type != nullptr) return true;  // the first one goes on
    PyErr_Fetch(&r.type, &r.value, &r.traceback);
    if (Py_AddPendingCall(raiseAfterCall, nullptr) == 0) return true;
    const Raised lost = std::exchange(r, Raised{});
    PyErr_Restore(lost.type, lost.value, lost.traceback);
    return false;
}

RedirectedCall::RedirectedCall()
    : outer_(own_.innermost),
      lastPoll_(std::chrono::steady_clock::now()),
      lastFlush_(lastPoll_),
      ownFrom_(ProcessOutput::ownPosition()),
      lastTurn_(lastPoll_) {
    Utilities::stopRequest = &RedirectedCall::stopRequested;
    // text refused before (a thread the interpreter ended inside a write) silences nothing now
    std::cout.clear();
    // The text of an enclosing call of this thread comes before this call's (a call made by a
    // finaliser runs no callback first).
    if (outer_ != nullptr) {
        beforePython();
        std::cout.flush();
    }
    const py::object out = pythonStdout();
    const auto failed = [this] { keepRaised(); };
    if (out.is_none()) {
        // No Python stream, as print() takes None: the text goes to file descriptor 1 if it is open.
        redirected_ = false;
    } else if (writesToProcessStdout(out)) {
        // Python's text so far comes first; the library's follows it on file descriptor 1.
        const py::object flush = method(out, "flush", failed);
        if (flush) callPython(flush, nullptr, 0);
        redirected_ = dropping_;
    } else {
        write_ = method(out, "write", failed);
        if (write_) flush_ = method(out, "flush", failed);
        if (!write_ || !flush_) dropping_ = true;
        redirected_ = true;
    }
    own_.innermost = this;
    trace_ = Utilities::TraceGate::enterWriting(redirected_ ? nullptr : CoutRouter::original());
    // The text that any thread left for file descriptor 1 comes before this call's, which the
    // Python object may write there too (a signal meanwhile is this call's).
    if (redirected_) ProcessOutput::everythingSoFarWritten(true);
}

RedirectedCall::~RedirectedCall() { end(); }

bool RedirectedCall::writesToProcessStdout(const py::object& out) {
    const py::module_ sys = py::module_::import("sys");
    if (!out.is(sys.attr("__stdout__"))) return false;
    if (!out.get_type().is(py::module_::import("io").attr("TextIOWrapper"))) return false;
    try {
        // write or flush replaced on the object itself must still be called
        const py::dict own = out.attr("__dict__");
        if (own.contains("write") || own.contains("flush")) return false;
        if (py::cast<bool>(out.attr("closed"))) return false;
        if (py::cast<int>(out.attr("fileno")()) != 1) return false;
        // UTF-8 gives back exactly the bytes that the text was decoded from; newline translation
        // is not readable from the stream and is left as Python sets it up (none).
        const py::object codec = py::module_::import("codecs").attr("lookup")(out.attr("encoding"));
        return py::cast<std::string>(codec.attr("name")) == "utf-8";
    } catch (const py::error_already_set&) {
        return false;
    } catch (const py::cast_error&) {
        return false;
    }
}

void RedirectedCall::put(const char* s, size_t n, bool flush) {
    // Text the library writes from inside the stream's own write is dropped, and so is the text
    // written while the thread ends.
    const bool taken = !(delivering_ || ending_ || dropping_);
    if (taken && !redirected_) return ProcessOutput::putText(s, n, flush);
    while (taken && n > 0 && !dropping_) {
        const size_t k = std::min(n, CAPACITY - used_);
        std::memcpy(buf_ + used_, s, k);
        used_ += k;
        s += k;
        n -= k;
        if (used_ == CAPACITY) deliver(false);
        // (full while an exception is in flight, which the stream must not see: the rest is lost)
        if (used_ == CAPACITY) break;
    }
    if (flush) deliver(true);
}

void RedirectedCall::deliver(bool flush) {
    if (ending_) return;
    if (!redirected_) return ProcessOutput::flushText();
    // a full batch (a long line) goes on at once, whole pieces at a flush of std::cout, the rest
    // with the stream's own flush
    const bool due = std::chrono::steady_clock::now() - lastFlush_ >= FLUSH_INTERVAL;
    writeOut(!flush || due);
    if (due) flushStream();
}

void RedirectedCall::beforePython() {
    RedirectedCall* call = own_.innermost;
    if (call != nullptr && !call->ending_) {
        // a print there lands between the library's lines
        if (call->redirected_) call->writeOut(true);
    }
    if (call == nullptr || call->putOwnText()) ProcessOutput::allWritten();
}

// Text that earlier calls of the thread left waiting (a pipe gathers it) is not this call's:
// a call that sent nothing to the process's standard output does not wait for it.
bool RedirectedCall::putOwnText() const { return ProcessOutput::ownPosition() != ownFrom_; }

void RedirectedCall::writeOut(bool all, bool cutLineToo) {
    // A stream that calls the library back must not receive the same text again; while an
    // exception is in flight the text waits for the call's end.
    if (dropping_ || delivering_ || ending_ || exceptionInFlight()) return;
    delivering_ = true;
    size_t done = 0;
    while (used_ - done >= (all ? 1 : PIECE)) {
        // a line that fills the batch alone goes on in pieces, to make room
        const bool cut = cutLineToo || (done == 0 && used_ == CAPACITY);
        const size_t whole = nextPiece(buf_ + done, used_ - done, PIECE, cut);
        if (whole == 0) break;
        // an interrupted write may have left part of the piece in the stream: it is flushed too
        unflushed_ = true;
        if (!callPython(write_, buf_ + done, whole)) {
            done = 0;  // the batch was dropped
            break;
        }
        done += whole;
    }
    std::memmove(buf_, buf_ + done, used_ - done);
    used_ -= done;
    delivering_ = false;
}

void RedirectedCall::flushStream() {
    if (!unflushed_ || dropping_ || delivering_ || ending_ || exceptionInFlight()) return;
    delivering_ = true;
    unflushed_ = false;
    callPython(flush_, nullptr, 0);
    lastFlush_ = std::chrono::steady_clock::now();
    delivering_ = false;
}

bool RedirectedCall::callPython(const py::object& m, const char* text, size_t n) {
    // the result, whatever the stream returns, goes inside: its finaliser is the stream's code
    const auto called = [](PyObject* result) {
        Py_XDECREF(result);
        return result != nullptr;
    };
    std::optional<StreamCallOfOther> counted;
    if (!onMainThread()) {
        if (interpreterExits) return true;
        counted.emplace();
    }
    bool done = false;
    if (text == nullptr) {
        done = intoPython([&] { return called(PyObject_CallNoArgs(m.ptr())); });
    } else {
        PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(n), nullptr);
        if (s != nullptr) {
            done = intoPython([&] { return called(PyObject_CallOneArg(m.ptr(), s)); });
            Py_DECREF(s);
        }
    }
    if (!done) keepRaised();
    return done;
}

void RedirectedCall::keepRaised() {
    py::error_already_set raised;
    // The text batched is lost; after an interrupt (Ctrl-C inside the stream's Python code) the
    // stream still works and receives the rest.
    used_ = 0;
    if (raised.matches(PyExc_Exception)) dropping_ = true;
    keep(std::move(raised));
}

void RedirectedCall::keep(py::error_already_set raised) {
    // The class alone decides, whoever raised it: an interrupt (not derived from Exception) ends
    // the search as a reached limit does, and it is what the call raises even after an ordinary
    // error, which becomes its context; an ordinary error ends the search at its next check as a
    // callback's error does.
    const bool interrupt = !raised.matches(PyExc_Exception);
    if (interrupt) stop_ = true;
    if (!kept_) {
        failing_ = !interrupt;
        kept_ = std::move(raised);
    } else if (interrupt && kept_->matches(PyExc_Exception)) {
        PyException_SetContext(raised.value().ptr(), kept_->value().inc_ref().ptr());
        kept_ = std::move(raised);
    }
}

bool RedirectedCall::stopRequested() {
    RedirectedCall* call = own_.innermost;
    return call != nullptr && call->pollSignals();
}

void RedirectedCall::raisedInCallback(const py::error_already_set& raised) {
    RedirectedCall* call = own_.innermost;
    if (call == nullptr) return;
    if (!raised.matches(PyExc_Exception)) call->keep(raised);
    if (!call->firstRaised_) call->firstRaised_ = raised;
    else call->lastRaised_ = raised;
}

void RedirectedCall::flushPythonText() {
    RedirectedCall* call = own_.innermost;
    // a Python object receives the library's text after what the code printed into it
    if (call != nullptr && (call->redirected_ || call->ending_ || call->delivering_)) {
        own_.pythonRan = false;
        return;
    }
    if (!holdsInterpreter() || exceptionInFlight()) return;
    // made once: a call that writes text after Python code ran allocates nothing to find the stream
    static PyObject* sys = nullptr;
    static PyObject* stdoutName = nullptr;
    static PyObject* flushName = nullptr;
    if (sys == nullptr) sys = PyImport_ImportModule("sys");
    if (stdoutName == nullptr) stdoutName = PyUnicode_InternFromString("__stdout__");
    if (flushName == nullptr) flushName = PyUnicode_InternFromString("flush");
    if (sys == nullptr || stdoutName == nullptr || flushName == nullptr) {
        PyErr_Clear();
        own_.pythonRan = false;
        return;
    }
    // (a reference of its own: the flush may replace it)
    const py::object stream = moduleAttribute(sys, stdoutName);
    if (!stream) PyErr_Clear();
    // (another thread's flush as the interpreter ends would hold the stream's lock for good)
    std::optional<StreamCallOfOther> counted;
    if (!onMainThread()) {
        if (interpreterExits) return;
        counted.emplace();
    }
    if (stream && !stream.is_none()) {
        const bool done = asUser([&] {
            PyObject* r = PyObject_CallMethodNoArgs(stream.ptr(), flushName);
            Py_XDECREF(r);
            return r != nullptr;
        });
        if (!done) flushFailed(call);
    }
    own_.pythonRan = false;
}

// What the flush raised is what the code's own print would have met later: the call raises it
// once it has ended (its search ends as its class says), and a call that keeps no exception
// raises it once it has returned.
void RedirectedCall::flushFailed(RedirectedCall* call) {
    if (call == nullptr) {
        if (!raiseOnceReturned()) PyErr_Clear();
        return;
    }
    call->keep(py::error_already_set());
}

void RedirectedCall::threadEnds() {
    for (RedirectedCall* call = own_.innermost; call != nullptr; call = call->outer_) call->ending_ = true;
}

bool RedirectedCall::pollSignals() {
    if (stop_) return true;
    failIfKept();
    const auto now = std::chrono::steady_clock::now();
    // read at a call's first look only: most calls never search
    if (turn_ == std::chrono::steady_clock::duration::zero()) turn_ = othersTurn();
    if (now - lastTurn_ >= turn_) {
        letOthersRun();
        lastTurn_ = std::chrono::steady_clock::now();
    }
    if (now - lastPoll_ < SIGNAL_POLL_INTERVAL) return false;
    // (signal handlers wait for the end of a handler or an unwinding in progress)
    if (exceptionInFlight()) return false;
    lastPoll_ = now;
    // a handler is Python code: it runs as the stream's write does
    if (intoPython([] { return PyErr_CheckSignals(); }) == 0) return false;
    keep(py::error_already_set());
    failIfKept();
    return stop_;
}

// The search meets an ordinary error kept meanwhile as it meets a callback's: it ends there, the
// status as it was, and settles on its best point (the error passes on once only).
void RedirectedCall::failIfKept() {
    if (!failing_ || exceptionInFlight()) return;
    failing_ = false;
    throw *kept_;
}

// Only one thread's library code runs at a time: the others wait for the lock, and a solve
// gives it up at its work checks, where its state is whole (and, running no library code,
// around writes and reads that may wait).
void RedirectedCall::letOthersRun() {
    // (not while an exception is in flight: see exceptionInFlight)
    if (exceptionInFlight() || aloneInInterpreter()) return;
    outsideInterpreter([] { std::this_thread::sleep_for(HANDOFF); });
}

bool RedirectedCall::aloneInInterpreter() {
    PyThreadState* first = PyInterpreterState_ThreadHead(PyInterpreterState_Get());
    return first != nullptr && PyThreadState_Next(first) == nullptr;
}

bool RedirectedCall::interruptedWhileWaiting() {
    if (PyThread_get_thread_ident() != mainThread) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = signalRaised();
    own_.pythonRan = true;  // a handler may have printed
    PyGILState_Release(state);
    return raised;
}

bool RedirectedCall::interruptedBeforeWait() {
    if (PyThread_get_thread_ident() != mainThread) return false;
    // where no handler raised, the look ran no Python code of the program's
    const bool ran = own_.pythonRan;
    const bool raised = asUser([] { return signalRaised(); });
    own_.pythonRan = ran || raised;
    return raised;
}

bool RedirectedCall::signalRaised() {
    if (PyErr_CheckSignals() == 0) return false;
    ++own_.raisesInWaits;
    if (own_.innermost != nullptr) own_.innermost->keep(py::error_already_set());
    else if (raisedAfterCall.type == nullptr) raiseOnceReturned();
    PyErr_Clear();  // a second interrupt before the first was raised
    return true;
}

void RedirectedCall::givesUpWaiting() {
    if (own_.innermost != nullptr) own_.innermost->waitsNoMore_ = true;
    else own_.buildGaveUp = raisedAfterCall.type != nullptr;
}

// A call made inside one that gave up (by a callback) does not wait either.
bool RedirectedCall::waitsNoMore() {
    // A thread that unwinds (an error, or the interpreter ending it) or handles an exception waits
    // for no reader: taking the interpreter lock back after such a wait could begin a second
    // unwinding inside the first, or one that meets the handler.
    if (exceptionInFlight()) return true;
    for (const RedirectedCall* call = own_.innermost; call != nullptr; call = call->outer_)
        if (call->waitsNoMore_ || call->ending_) return true;
    return own_.buildGaveUp;
}

bool RedirectedCall::isMainThread() { return onMainThread(); }

bool RedirectedCall::holdsInterpreter() { return py::detail::get_thread_state_unchecked() != nullptr; }

// A handler that raises ends the work; a call of the search keeps the exception as a
// callback's interrupt, and any other call raises it once the work has given up.
void RedirectedCall::installWaits() {
    mainThread = py::cast<unsigned long>(py::module_::import("threading").attr("main_thread")().attr("ident"));
    py::module_::import("atexit").attr("register")(py::cpp_function([] { othersStreamCallsDone(); }));
    Utilities::waitOutside = [](void (*work)(void*), void* context) {
        if (!holdsInterpreter()) return work(context);
        std::optional<py::error_already_set> raised;
        own_.raisedInWait = &raised;
        outsideInterpreter([&] { work(context); });
        own_.raisedInWait = nullptr;
        if (!raised) return;
        if (own_.innermost == nullptr) throw std::move(*raised);
        own_.innermost->keep(std::move(*raised));
    };
    Utilities::afterSignal = [] {
        if (own_.raisedInWait == nullptr) return true;
        const PyGILState_STATE state = PyGILState_Ensure();
        const bool handled = PyErr_CheckSignals() == 0;
        if (!handled) own_.raisedInWait->emplace();
        own_.pythonRan = true;
        PyGILState_Release(state);
        return handled;
    };
}

void RedirectedCall::end() {
    // (also after an end that the interpreter ended the thread in, waiting for the output)
    if (ending_) return abandon();
    if (ended_) return;
    ended_ = true;
    if (redirected_) {
        writeOut(true, true);
        flushStream();
    } else {
        deliver(true);
    }
    // the call's text is out before Python code runs after it
    if (putOwnText()) ProcessOutput::allWritten();
    if (waitsNoMore_) {
        ProcessOutput::forget();
        // the interrupt reaches the enclosing call through the callback that made this one
        if (outer_ != nullptr) outer_->waitsNoMore_ = true;
    }
    Utilities::TraceGate::leave(trace_);
    own_.innermost = outer_;
}

// std::cout keeps the router, which sends every other thread's text where it went before.
void RedirectedCall::abandon() {
    ended_ = true;
    own_.innermost = outer_;
    leaveBehind(write_);
    leaveBehind(flush_);
    leaveBehind(kept_);
    leaveBehind(firstRaised_);
    leaveBehind(lastRaised_);
}

void RedirectedCall::finish(std::exception_ptr failure) {
    end();
    if (failure && !kept_) std::rethrow_exception(failure);
    if (failure) rethrowAfterKept(failure);
    if (kept_) throw *kept_;
}

void RedirectedCall::rethrowAfterKept(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        // The library's error, caused by what the stream or a signal raised during the call.
        kept_->restore();
        py::raise_from(libraryErrorType().ptr(), e.what());
        throw py::error_already_set();
    } catch (py::error_already_set& e) {
        // an interrupt raised in a callback is kept and also passed on
        if (e.value().is(kept_->value())) throw;
        const py::object context =
            py::reinterpret_steal<py::object>(PyException_GetContext(e.value().ptr()));
        if (!context) PyException_SetContext(e.value().ptr(), kept_->value().inc_ref().ptr());
        throw;
    }
}

}  // namespace Binding
