#ifndef TARVEX_BINDING_PYBIND11_RELEASE_H
#define TARVEX_BINDING_PYBIND11_RELEASE_H

// Read ahead of every source of the module (the build includes it first): pybind11 is compiled as
// a release build has it, its internal assertions off, so that a failure Python reports on the way
// (an allocation that fails) reaches Python as that exception instead of aborting the process. Its
// error texts stay the detailed ones, and the code after it sees assert() as the build sets it.
// The library's own assertions never depend on NDEBUG.
#ifndef NDEBUG
#define NDEBUG
#define TARVEX_NDEBUG_FOR_PYBIND11_ONLY
#endif
#ifndef PYBIND11_DETAILED_ERROR_MESSAGES
#define PYBIND11_DETAILED_ERROR_MESSAGES
#endif

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#ifdef TARVEX_NDEBUG_FOR_PYBIND11_ONLY
#undef NDEBUG
#undef TARVEX_NDEBUG_FOR_PYBIND11_ONLY
#include <assert.h>
#endif

#endif
