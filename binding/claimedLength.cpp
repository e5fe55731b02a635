/*
 * Checks the length a Python sequence claims, fetches its items and words the refusal when the
 * claim does not hold. A Refusal keeps the claimed length, the missing index and the path as
 * values beside its message, so within() can extend it at each enclosing sequence and text() can
 * word it again once the argument or result is known.
 */
#include "claimedLength.h"

#include <unistd.h>

#include <limits>

#include "conversionFailure.h"

namespace py = pybind11;

namespace Binding {

namespace {

// What the machine's memory holds: no conversion can hold more, whatever a sequence claims.
size_t memoryBytes() {
    // Worked out once; where sysconf cannot tell, the largest size_t stands in and hardly limits
    // anything.
    static const size_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize)
                                         : std::numeric_limits<size_t>::max();
    }();
    return bytes;
}

std::string plainText(Py_ssize_t claimed, Py_ssize_t missing, const std::string& where, const std::string& what) {
    const std::string sequence = where + what;
    const std::string length = " gives its length as " + std::to_string(claimed);
    if (missing < 0) return sequence + length + ", more items than this machine's memory can hold";
    return sequence + length + " but has no item " + std::to_string(missing);
}

}  // namespace

ClaimedLength::Refusal::Refusal(Py_ssize_t claimed, Py_ssize_t missing, std::string where)
    : std::runtime_error(plainText(claimed, missing, where, "a sequence")),
      claimed_(claimed),
      missing_(missing),
      where_(std::move(where)) {}

std::string ClaimedLength::Refusal::text(const std::string& what) const {
    return plainText(claimed_, missing_, where_, what);
}

ClaimedLength::Refusal ClaimedLength::Refusal::within(Py_ssize_t index) const {
    // The path runs from the innermost sequence outwards: within(2), then within(0), gives "item 2
    // of item 0 of ".
    return Refusal(claimed_, missing_, where_ + "item " + std::to_string(index) + " of ");
}

Py_ssize_t ClaimedLength::length(py::handle seq, size_t itemSize) {
    const Py_ssize_t n = PyObject_Size(seq.ptr());
    if (n < 0) {
        conversionFailed();
        return -1;
    }
    // Dividing avoids the overflow that n * itemSize could have: 16 GiB and 8-byte items allow
    // 2^31 items.
    if (static_cast<size_t>(n) > memoryBytes() / itemSize) throw Refusal(n, -1, "");
    return n;
}

py::object ClaimedLength::itemOf(py::handle seq, Py_ssize_t n, Py_ssize_t i) {
    PyObject* item = PySequence_GetItem(seq.ptr(), i);
    if (item != nullptr) return py::reinterpret_steal<py::object>(item);
    // Only an IndexError says that the sequence ended early; any other error is thrown on.
    if (PyErr_ExceptionMatches(PyExc_IndexError) == 0) throw py::error_already_set();
    PyErr_Clear();
    throw Refusal(n, i, "");
}

std::string ClaimedLength::argumentNamed(py::handle src) {
    const py::detail::function_call* call = py::detail::loading_call::current();
    if (call == nullptr) return "";
    const py::detail::function_record& f = call->func;
    for (size_t i = 0; i < call->args.size(); ++i) {
        // Compared by identity, so an object passed twice is named by its first place.
        if (!call->args[i].is(src)) continue;
        const char* name = i < f.args.size() ? f.args[i].name : nullptr;
        // pybind11's signatures call an unnamed argument by its place after self
        const std::string shown =
            name != nullptr && *name != '\0' ? name : "arg" + std::to_string(i - (f.is_method && i > 0 ? 1 : 0));
        return "the argument '" + shown + "' of " + f.name + "()";
    }
    return "";
}

}  // namespace Binding
