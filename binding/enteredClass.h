#ifndef TARVEX_BINDING_ENTERED_CLASS_H
#define TARVEX_BINDING_ENTERED_CLASS_H

#include <cstdint>
#include <exception>
#include <iostream>
#include <utility>

#include <pybind11/pybind11.h>

#include "numberCaster.h"
#include "processOutput.h"
#include "stackRoom.h"
#include "traceGate.h"
#include "userCode.h"

namespace Binding {

namespace py = pybind11;

// A Python class of the library whose every method is an entry from Python: the call runs one
// level of user code deeper than the Python code that made it. Whatever Python code then runs
// while the call holds an environment (a callback, a stream's write, a signal handler, or the
// finaliser of an object the call releases, such as an exception it drops) enters again one
// level deeper still, so its calls on that environment are refused as a callback's are; the
// library's own work inside the call stays at the call's level and shares its hold.
template <class T, class... Options>
class EnteredClass : public py::class_<T, Options...> {
    using Base = py::class_<T, Options...>;

public:
    using Base::Base;

    // Every form of py::class_::def (named functions, operators, constructors).
    template <class... Args>
    EnteredClass& def(Args&&... args) {
        Base::def(std::forward<Args>(args)..., py::call_guard<Entry>());
        return *this;
    }

    // The guard of every call (also of the calls a FastMethod runs without pybind11). The text a
    // call flushed to the process's standard output (every line, on a terminal) is out when it
    // returns, as C's stream would have written it, with the lines after its last flush; a failed state that std::cout was left in (a
    // thread ended inside a write) silences no later call.
    struct Entry {
        Entry() : flushedBefore(ProcessOutput::flushedPosition()) {
            // the first call of a thread with a small stack too, not only one nested in another
            StackRoom::forCall();
            if (std::cout.rdstate() != std::ios_base::goodbit) std::cout.clear();
        }
        // The wait may give the interpreter lock up, and the interpreter may end a daemon thread
        // as it takes it back: that unwinding passes here. A call that fails hands its text to the
        // writer without waiting, as no second unwinding may begin during one.
        ~Entry() noexcept(false) {
            if (std::uncaught_exceptions() == 0) ProcessOutput::callWritten(flushedBefore);
        }
        uint64_t flushedBefore;
        Tarvex_Impl::UserCode level;
        // The whole call is one call for the decision whether its text goes anywhere, the lines
        // it prints before it reaches the model included.
        Utilities::TraceGate::Scope trace;
    };
};

}  // namespace Binding

#endif
