#include <array>
#include <string>
#include <vector>

#include "binding.h"
#include "callbackResult.h"
#include "constructedOnly.h"
#include "overrideLookup.h"
#include "userVector.h"

// The forwarding subclasses through which Python subclasses of the callback classes serve the
// model. They live in the interfaces' namespace, so that a missing override names the class
// as the user knows it.
namespace Tarvex {

typedef std::vector<double> Doubles;
typedef std::vector<std::vector<double>> Rows;
typedef std::vector<UserSample> SampleRows;

namespace {

using Binding::OverrideLookup;

// The registration of the bound class Base, looked up once.
template <class Base>
const py::detail::type_info* registered() {
    static const py::detail::type_info* const type = py::detail::get_type_info(typeid(Base));
    return type;
}

// The Python object that self serves.
template <class Base>
py::handle ownerOf(const Base* self) {
    return py::detail::get_object_handle(self, registered<Base>());
}

// The override of `method` in self's Python class, or a null function.
template <class Base>
py::function overrideOf(const Base* self, const OverrideLookup& method) {
    const py::detail::type_info* type = registered<Base>();
    return type != nullptr ? method.find(self, type) : py::function();
}

// The methods of the callback classes that Python classes override.
const OverrideLookup EVALUATE("evaluate"), INC_EVALUATE("inc_evaluate"), INCREMENTAL("incremental"),
    RECOMPUTE("recompute"), INC_RECOMPUTE("inc_recompute"), SAMPLE_N("sample_n"),
    CREATE_USER_EVALUATOR("create_user_evaluator");

// function(args...), the arguments converted (and refused) as py::make_tuple converts them, but
// handed to the call as they are, with no tuple made (and room before them for a bound method's
// object). The references are held raw across the call, as callOverride says.
template <class... Args>
PyObject* callWith(py::function& function, const Args&... args) {
    constexpr size_t n = sizeof...(Args);
    std::array<py::object, n> converted{{py::reinterpret_steal<py::object>(
        py::detail::make_caster<Args>::cast(args, py::return_value_policy::automatic_reference, nullptr))...}};
    for (size_t i = 0; i < n; ++i) {
        if (converted[i]) continue;
#if defined(PYBIND11_DETAILED_ERROR_MESSAGES)
        const std::array<std::string, n> types{{py::type_id<Args>()...}};
        throw py::cast_error_unable_to_convert_call_arg(std::to_string(i), types[i]);
#else
        throw py::cast_error_unable_to_convert_call_arg(std::to_string(i));
#endif
    }
    PyObject* slots[n + 1] = {nullptr};
    for (size_t i = 0; i < n; ++i) slots[i + 1] = converted[i].release().ptr();
    PyObject* f = function.release().ptr();
    PyObject* r = PyObject_Vectorcall(f, slots + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    for (size_t i = 0; i < n; ++i) Py_DECREF(slots[i + 1]);
    Py_DECREF(f);
    return r;
}

// Calls the Python override name of self's object with args into result; false when it has
// none. A result that cannot be read is refused naming the method (qualified, as the interface
// has it). All of it is Python code run by the model (the look-up and the conversions too). The
// references are held raw across the call: a thread the interpreter ends inside it (a daemon
// thread at exit) leaves them behind rather than release them without the interpreter lock. An
// interrupt (any exception not derived from Exception) raised on the way, in looking the
// override up (pybind11 looks at pending signals there), in the call or in reading its result,
// also stops a running search, as a reached limit does; any other exception ends it at once.
// Who raised it (a signal handler, the callback) does not matter. The library runs with the interpreter
// lock held (a solve gives it up only between its steps).
template <class R, class Base, class... Args>
bool callOverride(const Base* self, const OverrideLookup& method, const char* qualified, R& result,
                  const Args&... args) {
    return Binding::RedirectedCall::intoPython([&] {
        try {
            py::function override = overrideOf(self, method);
            if (!override) return false;
            PyObject* r = callWith(override, args...);
            if (r == nullptr) throw py::error_already_set();
            const py::object returned = py::reinterpret_steal<py::object>(r);
            try {
                if (!Binding::readResult(returned, result))
                    Binding::refuseResult(returned, ownerOf(self), qualified, Binding::wantedResult(result));
            } catch (const Binding::ClaimedLength::Refusal& refusal) {
                Binding::refuseLength(refusal, ownerOf(self), qualified);
            } catch (py::error_already_set& raised) {
                Binding::nameBeyondLong(raised, ownerOf(self), qualified);
                throw;
            }
            return true;
        } catch (py::error_already_set& raised) {
            Binding::RedirectedCall::raisedInCallback(raised);
            throw;
        } catch (const std::runtime_error&) {
            // Carried on as the Python error it stands for, whatever runs before it reaches Python.
            if (Binding::memoryErrorPending()) throw py::error_already_set();
            throw;
        }
    });
}

// The refusal of a method the Python class must define but does not (pybind11's look-up, as the
// build checks it, raises any other failure of the look-up itself).
[[noreturn]] void missingOverride(const std::string& refusal) { py::pybind11_fail(refusal); }

// The override of a method the Python class must define.
template <class R, class Base, class... Args>
R callPure(const Base* self, const OverrideLookup& method, const char* qualified, const Args&... args) {
    R result{};
    if (!callOverride(self, method, qualified, result, args...))
        missingOverride(std::string("Tried to call pure virtual function \"") + qualified + "\"");
    return result;
}

// An evaluator that says it is incremental must define its incremental operation: it is refused
// at the first such answer, which the term's build asks for, as a missing evaluate is. Looked up
// once (found): later answers cost nothing more.
template <class Base>
void refuseUndefinedIncremental(const Base* self, bool& found, const OverrideLookup& method, const char* qualified) {
    if (found) return;
    if (!overrideOf(self, method))
        missingOverride(std::string("Tried to call pure virtual function \"") + qualified + "\"");
    found = true;
}

}  // namespace

class PyUserEvalTerm : public UserEvalTerm {
public:
    double evaluate(Doubles values) override {
        return callPure<double>(static_cast<const UserEvalTerm*>(this), EVALUATE, "UserEvalTerm::evaluate",
                                values);
    }
    double inc_evaluate(std::vector<int> valueIndices, Doubles oldValues, Doubles values) override {
        return callPure<double>(static_cast<const UserEvalTerm*>(this), INC_EVALUATE, "UserEvalTerm::inc_evaluate",
                                valueIndices, oldValues, values);
    }
    bool incremental() const override {
        const bool on = callPure<bool>(static_cast<const UserEvalTerm*>(this), INCREMENTAL,
                                       "UserEvalTerm::incremental");
        if (on) refuseUndefinedIncremental(static_cast<const UserEvalTerm*>(this), incrementalFound, INC_EVALUATE,
                                           "UserEvalTerm::inc_evaluate");
        return on;
    }

private:
    mutable bool incrementalFound = false;
};

namespace {

// The Python class an evaluator serves, as a refusal of its results names it.
std::string pythonClassName(const UserEvalVector& evaluator) {
    const py::handle owner = ownerOf(&evaluator);
    return owner ? Py_TYPE(owner.ptr())->tp_name : "UserEvalVector";
}

}  // namespace

class PyUserEvalVector : public UserEvalVector {
public:
    Doubles recompute(Doubles values) override {
        return callPure<Doubles>(static_cast<const UserEvalVector*>(this), RECOMPUTE, "UserEvalVector::recompute",
                                 values);
    }
    IncPair inc_recompute(std::vector<int> valueIndices, Doubles oldValues, Doubles values) override {
        return callPure<IncPair>(static_cast<const UserEvalVector*>(this), INC_RECOMPUTE,
                                 "UserEvalVector::inc_recompute", valueIndices, oldValues, values);
    }
    bool incremental() const override {
        const bool on = callPure<bool>(static_cast<const UserEvalVector*>(this), INCREMENTAL,
                                       "UserEvalVector::incremental");
        if (on) refuseUndefinedIncremental(static_cast<const UserEvalVector*>(this), incrementalFound,
                                           INC_RECOMPUTE, "UserEvalVector::inc_recompute");
        return on;
    }

private:
    mutable bool incrementalFound = false;
};

// The evaluators a factory hands out are kept with the factory, which the environment keeps
// alive: an evaluator returned without any other reference stays valid for the model. Anything
// else returned (None from a forgotten return) is refused naming the factory: pybind11's own
// refusal of None would make the call that built the term try its next form, and so run again.
template <class Factory, class Evaluator>
class PyFactory : public Factory {
public:
    Evaluator& created(const char* qualified, const char* wanted) {
        py::gil_scoped_acquire gil;
        const Factory* self = this;
        return *Binding::RedirectedCall::intoPython([&] {
            py::function override = overrideOf(self, CREATE_USER_EVALUATOR);
            if (!override)
                missingOverride(std::string("Tried to call pure virtual function \"") + qualified + "\"");
            py::object evaluator = override();
            Evaluator* e = py::isinstance<Evaluator>(evaluator) ? evaluator.cast<Evaluator*>() : nullptr;
            if (e == nullptr) Binding::refuseResult(evaluator, ownerOf(self), qualified, wanted);
            handedOut.push_back(std::move(evaluator));
            return e;
        });
    }

private:
    std::vector<py::object> handedOut;
};

class PyUserTermFactory : public PyFactory<UserTermFactory, UserEvalTerm> {
public:
    UserEvalTerm& create_user_evaluator() override {
        return created("UserTermFactory::create_user_evaluator", "a UserEvalTerm");
    }
};

class PyUserVectorFactory : public PyFactory<UserVectorFactory, UserEvalVector> {
public:
    UserEvalVector& create_user_evaluator() override {
        return created("UserVectorFactory::create_user_evaluator", "a UserEvalVector");
    }
};

// The model draws through exact_sample_n, which passes the Python sampler's ints on exactly.
class PyUserDistribution : public UserDistribution {
public:
    Doubles sample_n(int n) override { return sampled<Doubles>(n); }
    UserSample exact_sample_n(int n) override { return sampled<UserSample>(n); }

private:
    template <class R>
    R sampled(int n) {
        return callPure<R>(static_cast<const UserDistribution*>(this), SAMPLE_N, "UserDistribution::sample_n", n);
    }
};

class PyUserVectorDistribution : public UserVectorDistribution {
public:
    Rows sample_n(int n) override { return sampled<Rows>(n); }
    SampleRows exact_sample_n(int n) override { return sampled<SampleRows>(n); }

private:
    template <class R>
    R sampled(int n) {
        return callPure<R>(static_cast<const UserVectorDistribution*>(this), SAMPLE_N,
                           "UserVectorDistribution::sample_n", n);
    }
};

class PyUserStochTerm : public UserStochTerm {
public:
    Doubles sample_n(Doubles values, int n) override { return sampled<Doubles>(values, n); }
    UserSample exact_sample_n(Doubles values, int n) override { return sampled<UserSample>(values, n); }

private:
    template <class R>
    R sampled(const Doubles& values, int n) {
        return callPure<R>(static_cast<const UserStochTerm*>(this), SAMPLE_N, "UserStochTerm::sample_n", values, n);
    }
};

class PyUserStochVector : public UserStochVector {
public:
    Rows sample_n(Doubles values, int n) override { return sampled<Rows>(values, n); }
    SampleRows exact_sample_n(Doubles values, int n) override { return sampled<SampleRows>(values, n); }

private:
    template <class R>
    R sampled(const Doubles& values, int n) {
        return callPure<R>(static_cast<const UserStochVector*>(this), SAMPLE_N, "UserStochVector::sample_n",
                           values, n);
    }
};

}  // namespace Tarvex

namespace Binding {

void bindCallbacks(py::module_& m) {
    using namespace Tarvex;
    EnteredClass<UserStochVector, PyUserStochVector>(m, "UserStochVector")
        .def(py::init<>())
        .def("sample_n", &UserStochVector::sample_n,
             "Override: n rows of numberOfTargets values drawn for the feature values", py::arg("values"), py::arg("n"), py::pos_only());
    EnteredClass<UserStochTerm, PyUserStochTerm>(m, "UserStochTerm")
        .def(py::init<>())
        .def("sample_n", &UserStochTerm::sample_n, "Override: n values drawn for the feature values",
             py::arg("values"), py::arg("n"), py::pos_only());
    EnteredClass<UserVectorDistribution, PyUserVectorDistribution>(m, "UserVectorDistribution")
        .def(py::init<>())
        .def("sample_n", &UserVectorDistribution::sample_n, "Override: n rows of values drawn, all of one length",
             py::arg("n"), py::pos_only());
    EnteredClass<UserDistribution, PyUserDistribution>(m, "UserDistribution")
        .def(py::init<>())
        .def("sample_n", &UserDistribution::sample_n, "Override: n values drawn", py::arg("n"), py::pos_only());
    EnteredClass<UserTermFactory, PyUserTermFactory>(m, "UserTermFactory")
        .def(py::init<>())
        .def("create_user_evaluator", &UserTermFactory::create_user_evaluator,
             py::return_value_policy::reference, "Override: a new UserEvalTerm for one copy of the term");
    EnteredClass<UserVectorFactory, PyUserVectorFactory>(m, "UserVectorFactory")
        .def(py::init<>())
        .def("create_user_evaluator", &UserVectorFactory::create_user_evaluator,
             py::return_value_policy::reference, "Override: a new UserEvalVector for one copy of the terms");
    EnteredClass<UserEvalTerm, PyUserEvalTerm>(m, "UserEvalTerm")
        .def(py::init<>())
        .def("evaluate", &UserEvalTerm::evaluate, "Override: the term's value from the values of its inputs",
             py::arg("values"), py::pos_only())
        .def("inc_evaluate", &UserEvalTerm::inc_evaluate,
             "Override: the term's value after the inputs at valueIndices changed from oldValues to values",
             py::arg("valueIndices"), py::arg("oldValues"), py::arg("values"), py::pos_only())
        .def("incremental", &UserEvalTerm::incremental, "Override: whether the model calls inc_evaluate");
    Tarvex_Impl::UserDefinedVector::className = &Tarvex::pythonClassName;
    EnteredClass<UserEvalVector, PyUserEvalVector>(m, "UserEvalVector")
        .def(py::init<>())
        .def("recompute", &UserEvalVector::recompute, "Override: the values of the outputs from the values of the inputs",
             py::arg("values"), py::pos_only())
        .def("inc_recompute", &UserEvalVector::inc_recompute,
             "Override: (positions, new values) of the outputs that change after the inputs at valueIndices changed "
             "from oldValues to values",
             py::arg("valueIndices"), py::arg("oldValues"), py::arg("values"), py::pos_only())
        .def("incremental", &UserEvalVector::incremental, "Override: whether the model calls inc_recompute");
}

}  // namespace Binding
