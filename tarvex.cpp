#include <stdexcept>

#include <pybind11/gil_safe_call_once.h>

#include "binding/binding.h"
#include "binding/constructedOnly.h"
#include "binding/coutRouter.h"
#include "binding/processOutput.h"

// Registers the library's Python classes in the order that signatures in docstrings rely on.
static void exposeClasses(py::module_ m) {
    using namespace Binding;
    bindConstraint(m);
    bindTerm(m);
    bindStatusType(m);
    bindStructuredDecisions(m);
    bindConditionHandles(m);
    bindTensorClasses(m);
    bindSubModels(m);
    bindAggregatorType(m);

    EnvClass env(m, "Env");
    bindEnvControl(env);
    bindEnvConvert(env);
    bindEnvSearch(env);
    bindEnvVariables(env);
    bindEnvPosting(env);
    bindEnvSolve(env);
    // The constraint forms of and_ and or_ come before their term forms.
    bindEnvConstraints(env);
    bindEnvReport(env);
    bindEnvFunctions(env);
    bindEnvConditions(env);
    bindEnvSelections(env);
    bindEnvAggregates(env);
    bindEnvTensors(env);
    bindEnvStructured(env);
    bindEnvRandom(env);
    bindEnvUserDefined(env);
    // the callback classes and their trampolines follow the environment
    bindCallbacks(m);
}

PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> pyExp;

py::handle Binding::libraryErrorType() { return pyExp.get_stored(); }

PYBIND11_MODULE(tarvexdemo, m) {
    Binding::CoutRouter::install();
    Binding::RedirectedCall::installWaits();
    Binding::RedirectedCall output;
    m.doc() = "Mervale Tarvex Optimization Demo System";
    pyExp.call_once_and_store_result(
        [&]() { return py::exception<std::runtime_error>(m, "PyExp", PyExc_Exception); });
    // Asked before pybind11's own translators, so every library error arrives as PyExp.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::runtime_error& e) {
            if (Binding::memoryErrorPending()) return;  // the MemoryError set goes on
            py::set_error(pyExp.get_stored(), e.what());
        }
    });
    exposeClasses(m);
    // Where file descriptor 1 is about to point elsewhere: the text the library holds, whoever
    // wrote it (as fflush(stdout) for C's stream), goes where it was written for, now.
    m.def(
        "flush_output",
        [] { Binding::ProcessOutput::everythingSoFarWritten(); },
        "Writes all text the library holds for standard output, of every thread, and waits until it is written");
    output.finish(nullptr);
}
