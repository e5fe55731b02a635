# pybind11 hands a new Python object to C++ without checking that Python could allocate it, so a
# failed allocation at that moment crashes the process instead of raising MemoryError. The module
# is built against a copy of pybind11's headers, made at configure time from the pybind11 found,
# in which the allocation is checked: a failed tp_alloc leaves Python's MemoryError set and makes
# no instance; the C++ caller throws it on, the type's __new__ returns it to Python.
#
# checked_pybind11_headers(<out-var>) sets <out-var> to the include directory of the copy.

# Replaces `old` by `new` in `text` (kept in the variable named by text_var); a text that does not
# hold `old` stops the configuration, so that a pybind11 whose code moved is never built unchecked.
function(_checked_pybind11_replace text_var file old new)
  string(FIND "${${text_var}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "pybind11 ${pybind11_VERSION}: ${file} no longer holds the code whose allocation "
                        "the build checks; update cmake/CheckedPybind11.cmake for this version")
  endif()
  string(REPLACE "${old}" "${new}" text "${${text_var}}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes text to path only when it differs, so that a new configuration rebuilds nothing.
function(_checked_pybind11_write path text)
  if(EXISTS "${path}")
    file(READ "${path}" present)
    if(present STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

# Copies file (a path below pybind11/) from the pybind11 found into the copy, each `old` text
# replaced by the `new` that follows it: _checked_pybind11_patch(file old new [old new]...). The
# texts are read one argument each (ARGVn), never as lists: C++ holds semicolons.
function(_checked_pybind11_patch file)
  file(READ "${pybind11_INCLUDE_DIR}/pybind11/${file}" text)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last} 2)
    math(EXPR j "${i} + 1")
    _checked_pybind11_replace(text "${file}" "${ARGV${i}}" "${ARGV${j}}")
  endforeach()
  _checked_pybind11_write("${CMAKE_BINARY_DIR}/checked-pybind11/pybind11/${file}" "${text}")
endfunction()

function(checked_pybind11_headers out_var)
  set(to "${CMAKE_BINARY_DIR}/checked-pybind11")
  file(COPY "${pybind11_INCLUDE_DIR}/pybind11" DESTINATION "${to}"
       PATTERN "class.h" EXCLUDE PATTERN "type_caster_base.h" EXCLUDE PATTERN "pybind11.h" EXCLUDE
       PATTERN "cast.h" EXCLUDE)

  # The allocation is checked. The type's list of C++ bases is looked up (and kept) before the
  # object is allocated, so that a failure there leaves nothing half made; __new__, which Python's
  # C code calls, lets no C++ exception through.
  _checked_pybind11_patch("detail/class.h" [=[
#endif
    PyObject *self = type->tp_alloc(type, 0);
    auto *inst = reinterpret_cast<instance *>(self);
]=] [=[
#endif
    all_type_info(type);
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    auto *inst = reinterpret_cast<instance *>(self);
]=] [=[
extern "C" inline PyObject *pybind11_object_new(PyTypeObject *type, PyObject *, PyObject *) {
    return make_new_instance(type);
}
]=] [=[
extern "C" inline PyObject *pybind11_object_new(PyTypeObject *type, PyObject *, PyObject *) {
    try {
        return make_new_instance(type);
    } catch (...) {
        try_translate_exceptions();
        return nullptr;
    }
}
]=])

  # A handle returned to Python whose object could not be allocated raises Python's error; a
  # type's list of C++ bases that could not be filled in is not kept half filled.
  _checked_pybind11_patch("detail/type_caster_base.h" [=[
        auto inst = reinterpret_steal<object>(make_new_instance(tinfo->type));
]=] [=[
        auto inst = reinterpret_steal<object>(make_new_instance(tinfo->type));
        if (!inst) {
            throw error_already_set();
        }
]=] [=[
    if (ins.second) {
        // New cache entry: populate it
        all_type_info_populate(type, ins.first->second);
    }
]=] [=[
    if (ins.second) {
        // New cache entry: populate it
        try {
            all_type_info_populate(type, ins.first->second);
        } catch (...) {
            with_internals([type](internals &internals) { internals.registered_types_py.erase(type); });
            throw;
        }
    }
]=])

  # Nor is the cache entry of a type whose clean-up on the type's end could not be set up. A return
  # value that could not be converted because Python failed (out of memory, say) raises that
  # failure, not a TypeError that only chains it; a failed conversion keeps pybind11's text. No C++
  # exception leaves a call of a bound function: the dispatcher's code outside its overloads' calls
  # (the text of a refused call, made of Python objects) runs inside the same guard as the calls, so
  # that a failure there (a failed allocation) is raised to Python instead of ending the process;
  # the copy of the keywords it takes arguments from is checked. (The module looks overrides up
  # through its own look-up, binding/overrideLookup.h, not pybind11's.)
  _checked_pybind11_patch("pybind11.h" [=[
    if (res.second) {
        // New cache entry created; set up a weak reference to automatically remove it if the type
        // gets destroyed:
        weakref((PyObject *) type, cpp_function([type](handle wr) {
]=] [=[
    if (res.second) try {
        // New cache entry created; set up a weak reference to automatically remove it if the type
        // gets destroyed:
        weakref((PyObject *) type, cpp_function([type](handle wr) {
]=] [=[
                    wr.dec_ref();
                }))
            .release();
    }

    return res;
]=] [=[
                    wr.dec_ref();
                }))
            .release();
    } catch (...) {
        with_internals([type](internals &internals) { internals.registered_types_py.erase(type); });
        throw;
    }

    return res;
]=] [=[
        if (!result) {
            std::string msg = "Unable to convert function return value to a "
]=] [=[
        if (!result && PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_TypeError) == 0
            && PyErr_ExceptionMatches(PyExc_ValueError) == 0
            && PyErr_ExceptionMatches(PyExc_OverflowError) == 0) {
            return nullptr;
        }
        if (!result) {
            std::string msg = "Unable to convert function return value to a "
]=] [=[
    /// Main dispatch logic for calls to functions bound using pybind11
    static PyObject *dispatcher(PyObject *self, PyObject *args_in, PyObject *kwargs_in) {
        using namespace detail;
]=] [=[
    /// Main dispatch logic for calls to functions bound using pybind11
    static PyObject *dispatcher(PyObject *self, PyObject *args_in, PyObject *kwargs_in) {
        try {
            return dispatch_unguarded(self, args_in, kwargs_in);
        } catch (error_already_set &e) {
            e.restore();
            return nullptr;
#ifdef __GLIBCXX__
        } catch (abi::__forced_unwind &) {
            throw;
#endif
        } catch (...) {
            detail::try_translate_exceptions();
            return nullptr;
        }
    }

    static PyObject *dispatch_unguarded(PyObject *self, PyObject *args_in, PyObject *kwargs_in) {
        using namespace detail;
]=] [=[
                                kwargs = reinterpret_steal<dict>(PyDict_Copy(kwargs.ptr()));
                                copied_kwargs = true;
]=] [=[
                                kwargs = reinterpret_steal<dict>(PyDict_Copy(kwargs.ptr()));
                                if (!kwargs) {
                                    throw error_already_set();
                                }
                                copied_kwargs = true;
]=])

  # A caster can tell which argument of which call it converts: the call whose arguments are
  # being loaded on this thread is kept while they are, so that a refusal names the argument.
  _checked_pybind11_patch("cast.h" [=[
/// Helper class which loads arguments for C++ functions called from Python
template <typename... Args>
class argument_loader {
]=] [=[
/// The call whose arguments are being loaded on this thread (the innermost), while they are.
class loading_call {
public:
    explicit loading_call(const function_call &call) : previous_(current()) { current() = &call; }
    ~loading_call() { current() = previous_; }
    loading_call(const loading_call &) = delete;
    loading_call &operator=(const loading_call &) = delete;
    static const function_call *&current() {
        static thread_local const function_call *call = nullptr;
        return call;
    }

private:
    const function_call *previous_;
};

/// Helper class which loads arguments for C++ functions called from Python
template <typename... Args>
class argument_loader {
]=] [=[
    bool load_args(function_call &call) { return load_impl_sequence(call, indices{}); }
]=] [=[
    bool load_args(function_call &call) {
        const loading_call loading(call);
        return load_impl_sequence(call, indices{});
    }
]=])

  set(${out_var} "${to}" PARENT_SCOPE)
endfunction()
