#ifndef TARVEX_BINDING_REFUSAL_TEXT_H
#define TARVEX_BINDING_REFUSAL_TEXT_H

#include <pybind11/pybind11.h>

namespace Binding {

// pybind11 refuses a call whose arguments fit no signature with a TypeError that quotes every
// argument whole ("Invoked with: ..."): a list of a million strings gives a message of millions
// of characters. The module's functions answer such a refusal with each argument quoted as
// Python's own messages quote a value, cut after 200 characters. Its list of signatures shows each
// once (forms for long and int read the same in Python), and a last line says what the call most
// likely meant where RefusalHint sees it.
class RefusalText {
public:
    // Cuts the refusals of every function and method of m (its classes' included).
    static void install(pybind11::module_& m);

private:
    static PyObject* dispatch(PyObject* self, PyObject* args, PyObject* kwargs);
    static void cut(PyObject* args, PyObject* kwargs);
    static void reach(PyObject* x);
};

}  // namespace Binding

#endif
