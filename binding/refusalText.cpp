#include "refusalText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "refusalHint.h"

namespace py = pybind11;

namespace Binding {

namespace {

// pybind11's own dispatcher, which every function of the module shares.
PyCFunctionWithKeywords original = nullptr;

constexpr Py_ssize_t QUOTED = 200;
constexpr const char* INVOKED = "\nInvoked with: ";
constexpr const char* NOTE = "\n\nDid you forget";

// x's repr, cut as Python cuts a value it quotes (%.200R).
std::string quoted(PyObject* x) {
    PyObject* r = PyObject_Repr(x);
    PyObject* part = r != nullptr ? PyUnicode_Substring(r, 0, QUOTED) : nullptr;
    Py_XDECREF(r);
    const char* text = part != nullptr ? PyUnicode_AsUTF8(part) : nullptr;
    std::string s = text != nullptr ? text : "<repr raised Error>";
    Py_XDECREF(part);
    if (text == nullptr) PyErr_Clear();
    return s;
}

// The arguments as pybind11 lists them (self too, but for a constructor's).
std::string invokedWith(PyObject* args, PyObject* kwargs, bool constructor) {
    std::string s;
    for (Py_ssize_t i = constructor ? 1 : 0; i < PyTuple_GET_SIZE(args); ++i)
        s += (s.empty() ? "" : ", ") + quoted(PyTuple_GET_ITEM(args, i));
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return s;
    s += s.empty() ? "kwargs: " : "; kwargs: ";
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    for (bool first = true; PyDict_Next(kwargs, &pos, &key, &value); first = false) {
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (name == nullptr) PyErr_Clear();
        s += std::string(first ? "" : ", ") + (name != nullptr ? name : "?") + "=" + quoted(value);
    }
    return s;
}

// The signatures of a refusal's numbered list ("    1. (a: int) -> None" a line), each once: forms
// that differ only in C++ (long and int, double and float) read the same in Python.
std::vector<std::string> distinctSignatures(const std::string& listed) {
    std::vector<std::string> distinct;
    size_t start = 0;
    for (size_t end = listed.find('\n'); end != std::string::npos; start = end + 1, end = listed.find('\n', start)) {
        const std::string line = listed.substr(start, end - start);
        const size_t dot = line.find(". ");
        if (dot == std::string::npos) continue;
        const std::string signature = line.substr(dot + 2);
        if (std::find(distinct.begin(), distinct.end(), signature) == distinct.end()) distinct.push_back(signature);
    }
    return distinct;
}

}  // namespace

PyObject* RefusalText::dispatch(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* result = original(self, args, kwargs);
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) cut(args, kwargs);
    return result;
}

// The refusal set now gets its arguments cut, each signature listed once and, where the arguments
// show a common slip, a last line that says what to call instead; any other TypeError stays as it is.
void RefusalText::cut(PyObject* args, PyObject* kwargs) {
    // (the module loads under other Pythons too, to refuse them: no function of 3.12 alone here)
    PyObject *type, *raised, *traceback;
    PyErr_Fetch(&type, &raised, &traceback);
    PyErr_NormalizeException(&type, &raised, &traceback);
    PyObject* message = raised != nullptr ? PyObject_Str(raised) : nullptr;
    const char* text = message != nullptr ? PyUnicode_AsUTF8(message) : nullptr;
    const std::string whole = text != nullptr ? text : "";
    Py_XDECREF(message);
    const size_t at = whole.find(INVOKED);
    if (text != nullptr && at != std::string::npos && whole.find("(): incompatible ") < at) {
        const size_t note = whole.rfind(NOTE);
        const bool constructor = whole.find("incompatible constructor arguments") < at;
        const size_t listed = whole.find('\n') + 1;
        const std::vector<std::string> signatures = distinctSignatures(whole.substr(listed, at - listed));
        const std::string hint = RefusalHint::of(signatures, args, kwargs, constructor);
        std::string shown = whole.substr(0, listed);
        for (size_t i = 0; i < signatures.size(); ++i)
            shown += "    " + std::to_string(i + 1) + ". " + signatures[i] + "\n";
        shown += INVOKED + invokedWith(args, kwargs, constructor) +
                 (note != std::string::npos && note > at ? whole.substr(note) : "") + (hint.empty() ? "" : "\n" + hint);
        // the exception itself stays, with its cause and traceback
        PyObject* newArgs = Py_BuildValue("(s)", shown.c_str());
        if (newArgs == nullptr || PyObject_SetAttrString(raised, "args", newArgs) != 0) PyErr_Clear();
        Py_XDECREF(newArgs);
    }
    PyErr_Clear();
    PyErr_Restore(type, raised, traceback);
}

// Points x's functions (a function, a method, a static method, a property's accessors, whatever
// stands for a function as its __func__) at the dispatch above.
void RefusalText::reach(PyObject* x) {
    if (PyCFunction_Check(x)) {
        PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(x)->m_ml;
        if ((def->ml_flags & METH_KEYWORDS) == 0) return;
        const auto meth = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
        if (original == nullptr) original = meth;
        if (meth == original)
            def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&RefusalText::dispatch));
    } else if (PyInstanceMethod_Check(x)) {
        reach(PyInstanceMethod_GET_FUNCTION(x));
    } else if (!PyUnicode_Check(x) && !PyType_Check(x)) {
        // a static method, a property, the module's own fast method
        for (const char* name : {"__func__", "fget", "fset"}) {
            PyObject* f = PyObject_GetAttrString(x, name);
            if (f == nullptr) PyErr_Clear();
            else if (f != Py_None) reach(f);
            Py_XDECREF(f);
        }
    }
}

void RefusalText::install(py::module_& m) {
    // a function of the module's own first: what pybind11's dispatcher is
    reach(m.attr("flush_output").ptr());
    for (const auto item : m.attr("__dict__").cast<py::dict>()) {
        PyObject* x = item.second.ptr();
        if (!PyType_Check(x)) {
            reach(x);
            continue;
        }
        PyObject* own = reinterpret_cast<PyTypeObject*>(x)->tp_dict;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(own, &pos, &key, &value)) reach(value);
    }
}

}  // namespace Binding
