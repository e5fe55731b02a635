#ifndef TARVEX_BINDING_CALLBACK_RESULT_H
#define TARVEX_BINDING_CALLBACK_RESULT_H

#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "arrayReading.h"
#include "claimedLength.h"
#include "numberCaster.h"
#include "userSample.h"

namespace Binding {

namespace py = pybind11;

// Reading what a callback returned. pybind11 reads a number through the object's __float__ or
// __index__ (a truth value through __bool__) and drops whatever that raised, reporting a failed
// cast: an interrupt, a MemoryError or an error of the number's own code would be lost. The values
// are read here as pybind11 reads them, except that only a failed conversion (TypeError,
// ValueError, OverflowError) refuses the value; anything else raised there passes on unchanged.
// Each reader gives false for a value it refuses.
bool readResult(py::handle x, double& out);
bool readResult(py::handle x, int& out);
bool readResult(py::handle x, bool& out);

// A sampler's values (a sequence as below): integers as the integer forms take them (Python's bools
// and NumPy's among them) are held exactly while every value is one; any other number makes the
// sample one of reals. An integer beyond long cannot be held: it is refused as every argument's is
// (refuseBeyondLong).
bool readResult(py::handle x, Tarvex::UserSample& out);

// A sequence other than a string or bytes, read by position (positionalSequence). A length that
// lies is refused (ClaimedLength::Refusal).
template <class T>
bool readResult(py::handle x, std::vector<T>& out) {
    const py::object sequence = positionalSequence(x);
    if (!sequence) return false;
    return ClaimedLength::read(sequence, out, [&out](py::handle item) {
        T value;
        if (!readResult(item, value)) return false;
        out.push_back(std::move(value));
        return true;
    });
}

// A sequence of two (whose length is not taken on trust either).
template <class A, class B>
bool readResult(py::handle x, std::pair<A, B>& out) {
    if (PySequence_Check(x.ptr()) == 0) return false;
    std::vector<py::object> items;
    const auto keep = [&items](py::handle item) {
        items.push_back(py::reinterpret_borrow<py::object>(item));
        return true;
    };
    if (!ClaimedLength::read(x, items, keep) || items.size() != 2) return false;
    try {
        if (!readResult(items[0], out.first)) return false;
    } catch (const ClaimedLength::Refusal& refusal) {
        throw refusal.within(0);
    }
    try {
        return readResult(items[1], out.second);
    } catch (const ClaimedLength::Refusal& refusal) {
        throw refusal.within(1);
    }
}

// What each kind of result must be, for the refusal of another.
inline const char* wantedResult(const double&) { return "a number"; }
inline const char* wantedResult(const bool&) { return "a truth value (a bool or a number)"; }
inline const char* wantedResult(const std::vector<double>&) { return "a sequence of numbers"; }
inline const char* wantedResult(const std::vector<std::vector<double>>&) {
    return "a sequence of sequences of numbers";
}
inline const char* wantedResult(const Tarvex::UserSample&) { return "a sequence of numbers"; }
inline const char* wantedResult(const std::vector<Tarvex::UserSample>&) {
    return "a sequence of sequences of numbers";
}
inline const char* wantedResult(const std::pair<std::vector<int>, std::vector<double>>&) {
    return "a pair of a sequence of ints and a sequence of numbers";
}

// Refuses x, which the method `qualified` (Interface::method) of owner returned: the error names
// the owner's class, the method and what it returned (a forgotten return gives None), and is a
// cast error as pybind11's own.
[[noreturn]] void refuseResult(py::handle x, py::handle owner, const char* qualified, const char* wanted);

// An integer beyond long in a result (refuseBeyondLong's OverflowError, raised) is refused naming
// the method too; any other error is left to the caller.
void nameBeyondLong(py::error_already_set& raised, py::handle owner, const char* qualified);

// Refuses a result whose length (or that of a sequence in it) lied, in the same way.
[[noreturn]] void refuseLength(const ClaimedLength::Refusal& refusal, py::handle owner, const char* qualified);

}  // namespace Binding

#endif
