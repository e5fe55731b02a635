#include "overrideLookup.h"

#include <utility>

namespace py = pybind11;

namespace Binding {

PyObject* OverrideLookup::interned() const {
    if (interned_ == nullptr) interned_ = PyUnicode_InternFromString(name_);
    return interned_;
}

py::function OverrideLookup::find(const void* self, const py::detail::type_info* type) const {
    const py::handle owner = py::detail::get_object_handle(self, type);
    if (!owner) return py::function();
    // (pybind11's own record: a class found without an override keeps none, whoever looks)
    auto key = std::make_pair(static_cast<const PyObject*>(py::type::handle_of(owner).ptr()), name_);
    const bool notOverridden = py::detail::with_internals([&key](py::detail::internals& internals) {
        return internals.inactive_override_cache.count(key) != 0;
    });
    if (notOverridden) return py::function();
    PyObject* name = interned();
    if (name == nullptr) throw py::error_already_set();
    py::object attribute = py::reinterpret_steal<py::object>(PyObject_GetAttr(owner.ptr(), name));
    if (!attribute) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) throw py::error_already_set();
        PyErr_Clear();
    }
    py::function override = std::move(attribute);
    if (override.is_cpp_function()) {
        py::detail::with_internals(
            [&key](py::detail::internals& internals) { internals.inactive_override_cache.insert(std::move(key)); });
        return py::function();
    }
    if (calledFromOverride(owner.ptr())) return py::function();
    return override;
}

// The override calling the C++ function it overrides (through super()) calls the C++ class's
// own, not itself again.
bool OverrideLookup::calledFromOverride(PyObject* owner) const {
    const py::object frameObject =
        py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyThreadState_GetFrame(PyThreadState_Get())));
    if (!frameObject) return false;
    PyCodeObject* code = PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frameObject.ptr()));
    const py::object codeObject = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(code));
    // (an interned string is the only interned one of its text: an interned name other than this
    // one differs; a name that is not interned is compared by its text)
    PyObject* const codeName = code->co_name;
    const bool named = codeName == interned_ ||
                       (PyUnicode_CHECK_INTERNED(codeName) == 0 && PyUnicode_CompareWithASCIIString(codeName, name_) == 0);
    if (!named || code->co_argcount <= 0) return false;
#if PY_VERSION_HEX >= 0x030d0000
    const py::object locals = py::reinterpret_steal<py::object>(PyEval_GetFrameLocals());
#else
    const py::object locals = py::reinterpret_borrow<py::object>(PyEval_GetLocals());
#endif
    if (!locals) return false;
    const py::object names = py::reinterpret_steal<py::object>(PyCode_GetVarnames(code));
    if (!names) throw py::error_already_set();
    return py::detail::dict_getitem(locals.ptr(), PyTuple_GET_ITEM(names.ptr(), 0)) == owner;
}

}  // namespace Binding
