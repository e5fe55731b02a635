#ifndef TARVEX_BINDING_H
#define TARVEX_BINDING_H

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "enteredClass.h"
#include "env.h"
#include "facadeHandles.h"
#include "numberCaster.h"
#include "redirectedCall.h"

namespace py = pybind11;

namespace Binding {

using Tarvex::Env;
using Tarvex::Term;
using Terms = std::vector<Term>;
using EnvClass = EnteredClass<Env>;

// An overload's parameter types after the environment, and a list of overloads in registration
// order; defInOrder registers f once per overload under one name.
template <class... Ps>
struct Sig {};
template <class... Sigs>
struct Order {};

template <class... Ps, class F, class... Extra>
void defOne(EnvClass& env, Sig<Ps...>, const char* name, const F& f, const Extra&... extra) {
    env.def(name, [f](Env& e, Ps... ps) { return f(e, ps...); }, extra...);
}

template <class... Sigs, class F, class... Extra>
void defInOrder(EnvClass& env, Order<Sigs...>, const char* name, const F& f, const Extra&... extra) {
    (defOne(env, Sigs{}, name, f, extra...), ...);
}

// The same overloads with further parameters after each.
template <class O, class... Tail>
struct WithTail;
template <class... Sigs, class... Tail>
struct WithTail<Order<Sigs...>, Tail...> {
    template <class S>
    struct Append;
    template <class... Ps>
    struct Append<Sig<Ps...>> {
        using type = Sig<Ps..., Tail...>;
    };
    using type = Order<typename Append<Sigs>::type...>;
};

// Every form of two operands where a number stands on one side: term-term first, then for each
// number type the number right of the term, then left of it.
using ComparisonOrder = Order<Sig<Term, Term>, Sig<Term, long>, Sig<long, Term>, Sig<Term, int>, Sig<int, Term>,
                              Sig<Term, double>, Sig<double, Term>, Sig<Term, float>, Sig<float, Term>>;

// A vector nested `depth` levels deep around T.
template <class T, int depth>
struct NestedOf {
    using type = std::vector<typename NestedOf<T, depth - 1>::type>;
};
template <class T>
struct NestedOf<T, 0> {
    using type = T;
};
template <class T, int depth>
using Nested = typename NestedOf<T, depth>::type;

// Runs f with the library's standard output sent where sys.stdout sends text now (looked up at
// every call, so a notebook's or a test's capture receives it); the output ends before f's
// result or failure reaches Python, and what the stream or a signal raised meanwhile follows.
// Once the stream is looked up, the call holds its environment e (if any) until its output has
// gone: what the stream's write attempts on e is refused like anything else during the call.
// A thread the interpreter ends meanwhile unwinds through here untouched.
template <class F>
auto withPythonStdout(const Env* e, F&& f) {
    RedirectedCall call;
    std::optional<std::invoke_result_t<F>> result;
    std::exception_ptr failure;
    {
        const Tarvex_Impl::EnvUse::Hold use =
            e != nullptr ? Tarvex::Facade::holdIfFree(e->impl) : Tarvex_Impl::EnvUse::Hold();
        try {
            result.emplace(std::forward<F>(f)());
        } catch (abi::__forced_unwind&) {
            RedirectedCall::threadEnds();
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // Only Python code that counts as the user's runs while the hold lasts.
        call.end();
    }
    call.finish(failure);
    return std::move(*result);
}

// The Python class of the library's errors (PyExp).
py::handle libraryErrorType();

// pybind11 answers an object that Python could not allocate with a C++ error of its own
// (std::runtime_error), leaving Python's MemoryError set: that MemoryError is the failure.
inline bool memoryErrorPending() {
    return PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
}

// The registration steps, called by the module in the order that docstring signatures rely on.
void bindConstraint(py::module_& m);
void bindTerm(py::module_& m);
void bindStatusType(py::module_& m);
void bindConditionHandles(py::module_& m);
void bindAggregatorType(py::module_& m);
// The Tensor and Canvas classes, and the Env methods that make and index them.
void bindTensorClasses(py::module_& m);
// Permutation and ConvexCombination; LP, EQSystem and Sorting; the Env methods that make them.
void bindStructuredDecisions(py::module_& m);
void bindSubModels(py::module_& m);
// The groups of Env methods, each registered in its own order.
void bindEnvControl(EnvClass& env);
void bindEnvConvert(EnvClass& env);
void bindEnvSearch(EnvClass& env);
void bindEnvVariables(EnvClass& env);
void bindEnvPosting(EnvClass& env);
void bindEnvSolve(EnvClass& env);
void bindEnvConstraints(EnvClass& env);
void bindEnvReport(EnvClass& env);
void bindEnvFunctions(EnvClass& env);
void bindEnvConditions(EnvClass& env);
void bindEnvSelections(EnvClass& env);
void bindEnvAggregates(EnvClass& env);
void bindEnvTensors(EnvClass& env);
void bindEnvStructured(EnvClass& env);
void bindEnvRandom(EnvClass& env);
void bindEnvUserDefined(EnvClass& env);
// The callback classes with their forwarding subclasses.
void bindCallbacks(py::module_& m);

}  // namespace Binding

#endif
