#include "fastMethod.h"

#include <cstddef>
#include <cxxabi.h>
#include <string>

namespace py = pybind11;

namespace Binding {

namespace {

// The method as Python sees it: a callable that Python's method look-up calls with the instance as
// its first argument (a method descriptor), as it calls the methods of its own types.
struct Method {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* function;  // pybind11's, taking every call the handler does not
    FastMethod::Handler handler;
    PyObject* weakrefs;  // so that observers can hold the method weakly, as any method
};

Method* asMethod(PyObject* o) { return reinterpret_cast<Method*>(o); }

// As pybind11's dispatcher raises what a call threw; a thread the interpreter ends unwinds on.
PyObject* call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Method* method = asMethod(callable);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs >= 1 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) {
        try {
            if (method->handler(args[0], args + 1, nargs - 1)) Py_RETURN_NONE;
        } catch (py::error_already_set& e) {
            e.restore();
            return nullptr;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            py::detail::try_translate_exceptions();
            return nullptr;
        }
    }
    return PyObject_Vectorcall(method->function, args, nargsf, kwnames);
}

// The class and its instances see it as they saw the instance method that pybind11 put in the
// class: the method itself from the class (pybind11's metaclass returns that one as it is), a
// bound method from an instance; its attributes are those of pybind11's function, the function
// itself is __func__.
PyObject* get(PyObject* self, PyObject* instance, PyObject*) {
    return instance == nullptr ? Py_NewRef(self) : PyMethod_New(self, instance);
}

PyObject* getAttribute(PyObject* self, PyObject* name) {
    if (PyObject* found = _PyType_Lookup(Py_TYPE(self), name)) {
        const py::object own = py::reinterpret_borrow<py::object>(found);
        const descrgetfunc get = Py_TYPE(found)->tp_descr_get;
        return get != nullptr ? get(found, self, reinterpret_cast<PyObject*>(Py_TYPE(self))) : Py_NewRef(found);
    }
    return PyObject_GetAttr(asMethod(self)->function, name);
}

PyObject* functionAttribute(PyObject* self, void* name) {
    return PyObject_GetAttrString(asMethod(self)->function, static_cast<const char*>(name));
}

PyObject* repr(PyObject* self) {
    const py::object name = py::reinterpret_steal<py::object>(functionAttribute(self, const_cast<char*>("__name__")));
    return name ? PyUnicode_FromFormat("<instancemethod %S at %p>", name.ptr(), self) : nullptr;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(asMethod(self)->function);
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(asMethod(self)->function);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (asMethod(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The class's own attributes that would hide the function's.
char docName[] = "__doc__", moduleName[] = "__module__";
PyGetSetDef attributes[] = {
    {docName, functionAttribute, nullptr, nullptr, docName},
    {moduleName, functionAttribute, nullptr, nullptr, moduleName},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__func__", Py_T_OBJECT_EX, offsetof(Method, function), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Method, vectorcall), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(Method, weakrefs), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* methodType() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    PyType_Slot slots[] = {
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(get)},
        {Py_tp_getattro, reinterpret_cast<void*>(getAttribute)},
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_getset, attributes},
        {Py_tp_members, members},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {0, nullptr},
    };
    PyType_Spec layout = {"tarvexdemo.instancemethod", sizeof(Method), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR |
                            Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                            Py_TPFLAGS_IMMUTABLETYPE,
                        slots};
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&layout));
    if (type == nullptr) throw py::error_already_set();
    return type;
}

}  // namespace

void FastMethod::install(py::handle cls, const char* name, Handler handler) {
    PyObject* const registered = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
    if (registered == nullptr || PyInstanceMethod_Check(registered) == 0)
        py::pybind11_fail(std::string("FastMethod: no method registered as ") + name);
    py::object function = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(registered));
    Method* method = PyObject_GC_New(Method, methodType());
    if (method == nullptr) throw py::error_already_set();
    method->vectorcall = call;
    method->function = function.release().ptr();
    method->handler = handler;
    method->weakrefs = nullptr;
    PyObject_GC_Track(method);
    py::setattr(cls, name, py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method)));
}

}  // namespace Binding
