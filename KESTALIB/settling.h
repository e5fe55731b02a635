#ifndef KESTALIB_SETTLING_H
#define KESTALIB_SETTLING_H

#include <cxxabi.h>
#include <exception>
#include <stdexcept>

#include "general_includes.h"

namespace Dialectic {

// Runs a part of a solve (a search run, the clean-up). A failure that is not the library's own
// (a callback's exception, memory running out) goes to settle, which leaves the model at the
// best solution and then ends the part (after an interrupt) or passes the failure on. The
// library's own failures pass on at once, the model they leave shows their cause (an undefined
// objective); so does the unwinding of a thread that the host ends. Settling runs after the
// handler has ended: it may run the host's code, which may end the thread (a forced unwinding
// must meet no handler in progress).
template <class Run, class Settle>
double settledOnFailure(Run run, Settle settle) {
    std::exception_ptr failure;
    try {
        return run();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::runtime_error&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    return settle(failure);
}

// Runs f while a failure is settled: a failure of f gives way to the first one, the one
// reported.
template <class F>
void quietly(F f) {
    try {
        f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

// Whether the host asks the search to stop (Utilities::stopRequested), asked while a failure is
// settled: the asking may raise a second failure (a handler raising again), which gives way to
// the first, the one reported, as in quietly.
inline bool stopRequestedWhileSettling() {
    bool asked = false;
    quietly([&asked] { asked = Utilities::stopRequested(); });
    return asked;
}

}  // namespace Dialectic

#endif
