#include <stdexcept>

#include <pybind11/gil_safe_call_once.h>

#include "binding/binding.h"
#include "binding/constructedOnly.h"
#include "binding/coutRouter.h"
#include "binding/outputBlock.h"
#include "binding/processOutput.h"
#include "binding/refusalText.h"
#include "binding/strictBool.h"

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

static void initModule(py::module_& m);

// The module's state (its classes' registration, its output and signal machinery) is the
// process's: it runs in the main interpreter only. A sub-interpreter's import is refused before
// anything is registered, and every later import calls this again (no copy of the main
// interpreter's module is handed to another interpreter): the main interpreter gets its module back.
extern "C" PYBIND11_EXPORT PyObject* PyInit_tarvexdemo() {
    PYBIND11_CHECK_PYTHON_VERSION
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "tarvexdemo runs in the main interpreter only: it cannot be imported in a sub-interpreter");
        return nullptr;
    }
    static PyObject* loaded = nullptr;  // the main interpreter's module, kept for the process
    if (loaded != nullptr) return Py_NewRef(loaded);
    PYBIND11_ENSURE_INTERNALS_READY
    static py::module_::module_def definition;
    auto m = py::module_::create_extension_module("tarvexdemo", nullptr, &definition);
    // a size other than -1: Python calls this again at each import instead of copying the module
    definition.m_size = 0;
    try {
        initModule(m);
        loaded = Py_NewRef(m.ptr());
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

static void initModule(py::module_& m) {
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
    // wrote it (as fflush(stdout) for C's stream), goes where it was written for, now; or, for a
    // program that must not wait for a reader that has stopped, as far as that reader takes it.
    m.def(
        "flush_output",
        [](Binding::Flag waitForReader) { Binding::ProcessOutput::everythingSoFarWritten(!waitForReader.value); },
        py::arg("wait_for_reader") = Binding::Flag{true},
        "Writes all text the library holds for standard output, of every thread, and waits until it is written; "
        "with wait_for_reader=False only while file descriptor 1 has room: the text a reader that is behind or has "
        "stopped does not take stays queued");
    Binding::OutputBlock::install(m);
    Binding::RefusalText::install(m);
    output.finish(nullptr);
}
