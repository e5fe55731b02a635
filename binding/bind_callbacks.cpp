#include <vector>

#include "binding.h"
#include "constructedOnly.h"

// The forwarding subclasses through which Python subclasses of the callback classes serve the
// model. They live in the interfaces' namespace, so that a missing override names the class
// as the user knows it.
namespace Tarvex {

typedef std::vector<double> Doubles;
typedef std::vector<std::vector<double>> Rows;

class PyUserEvalTerm : public UserEvalTerm {
public:
    double evaluate(Doubles values) override {
        PYBIND11_OVERRIDE_PURE(double, UserEvalTerm, evaluate, values);
    }
    double inc_evaluate(std::vector<int> valueIndices, Doubles oldValues, Doubles values) override {
        PYBIND11_OVERRIDE(double, UserEvalTerm, inc_evaluate, valueIndices, oldValues, values);
    }
    bool incremental() const override { PYBIND11_OVERRIDE_PURE(bool, UserEvalTerm, incremental, ); }
};

class PyUserEvalVector : public UserEvalVector {
public:
    Doubles recompute(Doubles values) override {
        PYBIND11_OVERRIDE_PURE(Doubles, UserEvalVector, recompute, values);
    }
    IncPair inc_recompute(std::vector<int> valueIndices, Doubles oldValues, Doubles values) override {
        PYBIND11_OVERRIDE(IncPair, UserEvalVector, inc_recompute, valueIndices, oldValues, values);
    }
    bool incremental() const override { PYBIND11_OVERRIDE_PURE(bool, UserEvalVector, incremental, ); }
};

// The evaluators a factory hands out are kept with the factory, which the environment keeps
// alive: an evaluator returned without any other reference stays valid for the model.
template <class Factory, class Evaluator>
class PyFactory : public Factory {
public:
    Evaluator& created(const char* pureName) {
        py::gil_scoped_acquire gil;
        py::function override =
            py::get_override(static_cast<const Factory*>(this), "create_user_evaluator");
        if (!override) py::pybind11_fail(pureName);
        py::object evaluator = override();
        Evaluator& e = evaluator.cast<Evaluator&>();
        handedOut.push_back(std::move(evaluator));
        return e;
    }

private:
    std::vector<py::object> handedOut;
};

class PyUserTermFactory : public PyFactory<UserTermFactory, UserEvalTerm> {
public:
    UserEvalTerm& create_user_evaluator() override {
        return created(
            "Tried to call pure virtual function \"UserTermFactory::create_user_evaluator\"");
    }
};

class PyUserVectorFactory : public PyFactory<UserVectorFactory, UserEvalVector> {
public:
    UserEvalVector& create_user_evaluator() override {
        return created(
            "Tried to call pure virtual function \"UserVectorFactory::create_user_evaluator\"");
    }
};

class PyUserDistribution : public UserDistribution {
public:
    Doubles sample_n(int n) override { PYBIND11_OVERRIDE_PURE(Doubles, UserDistribution, sample_n, n); }
};

class PyUserVectorDistribution : public UserVectorDistribution {
public:
    Rows sample_n(int n) override { PYBIND11_OVERRIDE_PURE(Rows, UserVectorDistribution, sample_n, n); }
};

class PyUserStochTerm : public UserStochTerm {
public:
    Doubles sample_n(Doubles values, int n) override {
        PYBIND11_OVERRIDE_PURE(Doubles, UserStochTerm, sample_n, values, n);
    }
};

class PyUserStochVector : public UserStochVector {
public:
    Rows sample_n(Doubles values, int n) override {
        PYBIND11_OVERRIDE_PURE(Rows, UserStochVector, sample_n, values, n);
    }
};

}  // namespace Tarvex

namespace Binding {

void bindCallbacks(py::module_& m) {
    using namespace Tarvex;
    py::class_<UserStochVector, PyUserStochVector>(m, "UserStochVector")
        .def(py::init<>())
        .def("sample_n", &UserStochVector::sample_n);
    py::class_<UserStochTerm, PyUserStochTerm>(m, "UserStochTerm")
        .def(py::init<>())
        .def("sample_n", &UserStochTerm::sample_n);
    py::class_<UserVectorDistribution, PyUserVectorDistribution>(m, "UserVectorDistribution")
        .def(py::init<>())
        .def("sample_n", &UserVectorDistribution::sample_n);
    py::class_<UserDistribution, PyUserDistribution>(m, "UserDistribution")
        .def(py::init<>())
        .def("sample_n", &UserDistribution::sample_n);
    py::class_<UserTermFactory, PyUserTermFactory>(m, "UserTermFactory")
        .def(py::init<>())
        .def("create_user_evaluator", &UserTermFactory::create_user_evaluator,
             py::return_value_policy::reference);
    py::class_<UserVectorFactory, PyUserVectorFactory>(m, "UserVectorFactory")
        .def(py::init<>())
        .def("create_user_evaluator", &UserVectorFactory::create_user_evaluator,
             py::return_value_policy::reference);
    py::class_<UserEvalTerm, PyUserEvalTerm>(m, "UserEvalTerm")
        .def(py::init<>())
        .def("evaluate", &UserEvalTerm::evaluate)
        .def("inc_evaluate", &UserEvalTerm::inc_evaluate)
        .def("incremental", &UserEvalTerm::incremental);
    py::class_<UserEvalVector, PyUserEvalVector>(m, "UserEvalVector")
        .def(py::init<>())
        .def("recompute", &UserEvalVector::recompute)
        .def("inc_recompute", &UserEvalVector::inc_recompute)
        .def("incremental", &UserEvalVector::incremental);
}

}  // namespace Binding
