#ifndef TARVEX_BINDING_FILE_PATH_H
#define TARVEX_BINDING_FILE_PATH_H

#include <string>

#include <pybind11/pybind11.h>

#include "conversionFailure.h"

namespace Binding {

// A file name as Python's own file functions take one: a str, bytes or any os.PathLike (a
// pathlib.Path), in the bytes the file system is given (os.fsencode's).
struct FilePath {
    std::string bytes;
};

}  // namespace Binding

namespace pybind11 {
namespace detail {

template <>
class type_caster<Binding::FilePath> {
public:
    // A name that is none (TypeError) or cannot be encoded (UnicodeEncodeError) is another type.
    bool load(handle src, bool) {
        PyObject* path = PyOS_FSPath(src.ptr());
        if (path == nullptr) return refused();
        const object named = reinterpret_steal<object>(path);
        const object encoded =
            PyUnicode_Check(path) ? reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path)) : named;
        if (!encoded) return refused();
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) return refused();
        value.bytes.assign(data, static_cast<size_t>(size));
        return true;
    }
    PYBIND11_TYPE_CASTER(Binding::FilePath, const_name("str | os.PathLike"));

private:
    static bool refused() {
        Binding::conversionFailed();
        return false;
    }
};

}  // namespace detail
}  // namespace pybind11

#endif
