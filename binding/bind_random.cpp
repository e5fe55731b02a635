/*
 * Gives Python the random data sources, the aggregations over scenarios and the user-defined
 * terms. Plain forms forward straight to an Env method, and two macros write out the aggregations,
 * whose Python and C++ names agree. User-defined forms first let Env build the result and then
 * pass through keptForTheModel, which gives the model a reference to the Python callback and
 * returns the result. That reference matters because the model calls back into the object in later
 * evaluations, when the script may have dropped it.
 */
#include <memory>
#include <vector>

#include "binding.h"
#include "constructedOnly.h"
#include "strictBool.h"

namespace Binding {


namespace {

// Each text serves all five threshold types of its function. Equal values count in both this
// frequency and the next: over 1, 2, 3, 4 with threshold 3, geq gives 0.5, leq gives 0.75 and eq
// gives 0.25.
const char* const RELATIVE_GEQ =
    "Computes the relative frequency of values greater or equal the given threshold over the "
    "random term";
const char* const RELATIVE_LEQ =
    "Computes the relative frequency of values lower or equal the given threshold over the "
    "random term";
const char* const RELATIVE_EQ =
    "Computes the relative frequency of values equal to the given threshold over the random "
    "term";

using ThresholdOrder = Order<Sig<Term, Term>, Sig<Term, long>, Sig<Term, double>, Sig<Term, int>,
                             Sig<Term, float>>;
using CategoricalOrder =
    Order<Sig<std::vector<double>, std::vector<double>>, Sig<std::vector<double>, std::vector<long>>,
          Sig<std::vector<long>, std::vector<double>>, Sig<std::vector<long>, std::vector<long>>,
          Sig<std::vector<double>, std::vector<bool>>, Sig<std::vector<long>, std::vector<bool>>>;

// The model calls the callback of a user-defined term in every later evaluation, also after the
// Env object and every other reference have gone: the model itself keeps the Python object (and
// with a factory, the evaluators it handed out) until end().
template <class Callback>
void keepForTheModel(Env& e, Callback& callback) {
    // The callback already belongs to a Python object, so the cast by reference finds that object
    // and adds a reference to it; the callback is neither copied nor given a second owner. The
    // handle itself goes on the heap, because it must outlive this call.
    auto* owner = new py::object(py::cast(&callback, py::return_value_policy::reference));
    // Typed as void with its own deleter, the pointer lets Env hold the callback without knowing
    // its type. The deleter takes the interpreter lock first, since dropping a Python reference
    // needs it and the release may come from code that does not hold it.
    e.keep_until_end(std::shared_ptr<void>(owner, [](void* p) {
        py::gil_scoped_acquire gil;
        delete static_cast<py::object*>(p);
    }));
}

// out, a user-defined form's result, after its callback has been handed to the model.
template <class Callback, class Out>
Out keptForTheModel(Env& e, Callback& callback, Out out) {
    // By now out has been computed, as it is an argument of this call. If Env refuses the term and
    // throws, this line is not reached and no callback is kept.
    keepForTheModel(e, callback);
    return out;
}

}  // namespace

// NAME is used both as the Python name and as the Env method, so the two cannot drift apart:
// aggregate_mean registers "aggregate_mean" and calls e.aggregate_mean(source). The expansion uses
// the variable env of the function around it.
#define TARVEX_SCENARIO_AGGREGATE(NAME, DOC) \
    env.def(#NAME, [](Env& e, Term source) { return e.NAME(source); }, DOC, py::arg("source"), py::pos_only())
// Works the same way, but registers one form per entry of ThresholdOrder; the auto parameter takes
// the threshold's type from the entry.
#define TARVEX_RELATIVE_FREQUENCY(NAME, DOC)                                                 \
    defInOrder(env, ThresholdOrder{}, #NAME,                                                 \
               [](Env& e, Term source, auto threshold) { return e.NAME(source, threshold); }, \
               DOC, py::arg("source"), py::arg("threshold"), py::pos_only())

// Random data and aggregation over the scenarios, first group.
void bindEnvRandom(EnvClass& env) {
    // Both ends belong to the range: for low 1 and high 6, each of the six integers has
    // probability 1/6.
    env.def("discrete_uniform", [](Env& e, long low, long high) { return e.discrete_uniform(low, high); },
            "Chooses every integer in [low,high] with equal probability", py::arg("low"), py::arg("high"));
    env.def("continuous_uniform",
            [](Env& e, double low, double high) { return e.continuous_uniform(low, high); },
            "Chooses every double in [low,high] with equal probability", py::arg("low"), py::arg("high"));
    TARVEX_RELATIVE_FREQUENCY(aggregate_relative_frequency_geq, RELATIVE_GEQ);
    TARVEX_RELATIVE_FREQUENCY(aggregate_relative_frequency_leq, RELATIVE_LEQ);
    TARVEX_RELATIVE_FREQUENCY(aggregate_relative_frequency_eq, RELATIVE_EQ);
    // The Flag is unwrapped to a plain bool before the call, here and in aggregate_cvar.
    env.def("aggregate_quantile",
            [](Env& e, Term source, double ratio, Flag maxi) {
                return e.aggregate_quantile(source, ratio, maxi.value);
            },
            "Computes the quantile over the random term that corresponds to the given ratio. When "
            "the Boolean parameter is true, the largest quantile is determined, otherwise the "
            "smallest.",
            py::arg("source"), py::arg("ratio"), py::arg("maximum"), py::pos_only());
    env.def("aggregate_cvar",
            [](Env& e, Term source, double ratio, Flag maxi) {
                return e.aggregate_cvar(source, ratio, maxi.value);
            },
            "Computes the conditional value at risk over the random term that corresponds to the "
            "given ratio. When the Boolean parameter is true, the largest quantile is determined, "
            "otherwise the smallest.",
            py::arg("source"), py::arg("ratio"), py::arg("maximum"), py::pos_only());
    TARVEX_SCENARIO_AGGREGATE(aggregate_mean, "Computes the arithmetic mean over the uncertainty in the data");
    TARVEX_SCENARIO_AGGREGATE(aggregate_min,
                              "Computes the estimated minimum over the uncertain stochastic target");
    TARVEX_SCENARIO_AGGREGATE(aggregate_max,
                              "Computes the estimated maximum over the uncertain stochastic target");
    // Signs are dropped before averaging: -3 and 1 give 2, while their mean is -1.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_aav, "Computes the average absolute value  over the uncertain stochastic target");
    // Squares, averages, then takes the root: -3 and 1 give the root of 5, about 2.24.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_rmsv, "Computes the root mean square value over the uncertain stochastic target");
    // The n-th root of the product of n values: 2 and 8 give 4.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_geometric_mean, "Computes the geometric mean over the uncertain stochastic target");
    // Biased means divided by the number n of values: 1, 2, 3 have squared deviations that sum to
    // 2, which gives 2/3.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_variance,
        "Computes the biased variance estimate over the uncertain stochastic target");
    // Divides by n - 1 instead: the same 1, 2, 3 give 2/2 = 1.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_sample_variance,
        "Computes the unbiased variance estimate over the uncertain stochastic target");
    // The root of the biased variance, about 0.82 for 1, 2, 3.
    TARVEX_SCENARIO_AGGREGATE(
        aggregate_stdev,
        "Computes the biased standard deviation estimate over the uncertain stochastic target");
}

#undef TARVEX_RELATIVE_FREQUENCY
#undef TARVEX_SCENARIO_AGGREGATE

// User-defined terms and the second group of random data. The model calls the callbacks of
// the user-defined terms in later evaluations, so it keeps them until it ends.
void bindEnvUserDefined(EnvClass& env) {
    // The callback comes in by reference, so the model works with the caller's own object, which
    // must therefore stay alive. Env builds the term first, then keptForTheModel secures the
    // object.
    env.def("user_defined_term",
            [](Env& e, Terms terms, Tarvex::UserEvalTerm& u) {
                return keptForTheModel(e, u, e.user_defined_term(terms, u));
            },
            "A term whose value userEval.evaluate computes from the values of the terms",
            py::arg("terms"), py::arg("userEval"), py::pos_only());
    // Same Python name as the form above; the type of the second argument decides. Here the
    // factory is the object kept.
    env.def("user_defined_term",
            [](Env& e, Terms terms, Tarvex::UserTermFactory& u) {
                return keptForTheModel(e, u, e.user_defined_term(terms, u));
            },
            "A term whose value an evaluator of the factory computes from the values of the terms (one evaluator per "
            "copy of the term)",
            py::arg("terms"), py::arg("userEval"), py::pos_only());
    // The number of results is passed explicitly, since the list of input terms does not tell it.
    env.def("user_defined_vector",
            [](Env& e, Terms terms, Tarvex::UserEvalVector& u, int n) {
                return keptForTheModel(e, u, e.user_defined_vector(terms, u, n));
            },
            "numberOfTargets terms whose values userEval.recompute computes at once from the values of the terms",
            py::arg("terms"), py::arg("userEval"), py::arg("numberOfTargets"), py::pos_only());
    env.def("user_defined_vector",
            [](Env& e, Terms terms, Tarvex::UserVectorFactory& u, int n) {
                return keptForTheModel(e, u, e.user_defined_vector(terms, u, n));
            },
            "numberOfTargets terms whose values an evaluator of the factory computes at once from the values of the "
            "terms",
            py::arg("terms"), py::arg("userEval"), py::arg("numberOfTargets"), py::pos_only());
    // Named parameters, so that help() tells what each is; an exponential's rate is often called
    // lambda, which Python takes for no keyword.
    env.def("continuous_exponential", [](Env& e, double rate, double low, double high) {
        // The rate is the inverse of the mean: a rate of 2 has mean 0.5 before the cut to [low,
        // high].
        return e.continuous_exponential(rate, low, high);
    }, py::arg("rate"), py::arg("low"), py::arg("high"),
       "Random data from an exponential distribution of the rate, cut to [low, high]");
    // Takes its bounds as doubles, although the values drawn are integers.
    env.def("discrete_exponential", [](Env& e, double rate, double low, double high) {
        return e.discrete_exponential(rate, low, high);
    }, py::arg("rate"), py::arg("low"), py::arg("high"),
       "Random integers from an exponential distribution of the rate, cut to [low, high]");
    env.def("bernoulli", [](Env& e, double prob) { return e.bernoulli(prob); }, py::arg("prob"),
            "Random data that is 1 with probability prob, else 0");
    // The probability comes first and the count second, the reverse of the order common elsewhere.
    // Since trials is an integer, binomial(10, 0.5) is turned down, while binomial(0.5, 10) works.
    env.def("binomial", [](Env& e, double prob, long trials) { return e.binomial(prob, trials); }, py::arg("prob"),
            py::arg("trials"),
            "Random data: the number of successes in trials draws of probability prob");
    // Weights need not sum to 1: weights 1 and 3 give probabilities 0.25 and 0.75. The six forms
    // combine real or integer weights with real, integer or Boolean values, weights first in each.
    defValuesInOrder(env, CategoricalOrder{}, "categorical_distribution",
                     "Random data that takes values[k] with a probability in proportion to weights[k]",
                     [](Env& e, auto weights, auto values) {
                         return e.categorical_distribution(weights, values);
                     },
                     "weights", "values");
    // Only an upper limit is asked for, as a Poisson value is never below 0.
    env.def("poisson", [](Env& e, double mean, double high) { return e.poisson(mean, high); }, py::arg("mean"),
            py::arg("high"),
            "Random integers from a Poisson distribution of the mean, at most high");
    // Runs inside withPythonStdout, unlike the four-number form below, so what this call prints
    // reaches Python's stdout.
    env.def("normal", [](Env& e, double mean, double stdev) {
        return withPythonStdout(&e, [&] { return e.normal(mean, stdev); });
    }, py::arg("mean"), py::arg("stdev"), py::pos_only(),  // by keyword, only the four-number form
       "Random data from a normal distribution of the mean and standard deviation");
    env.def("normal",
            [](Env& e, double mean, double stdev, double low, double high) {
                return e.normal(mean, stdev, low, high);
            },
            py::arg("mean"), py::arg("stdev"), py::arg("low"), py::arg("high"),
            "Random data from a normal distribution of the mean and standard deviation, cut to [low, high]");
    // The mean before the cut is shape times scale, so shape 2 and scale 3 give 6. Gamma values
    // are not negative, hence no lower limit.
    env.def("gamma", [](Env& e, double shape, double scale, double high) {
        return e.gamma(shape, scale, high);
    }, py::arg("shape"), py::arg("scale"), py::arg("high"),
       "Random data from a gamma distribution of the shape and scale, at most high");
    // This form and the vector form below return Env's result directly; only the user-defined
    // forms pass through keptForTheModel.
    env.def("user_distribution", [](Env& e, Tarvex::UserDistribution& u) { return e.user_distribution(u); },
            "Random data drawn from the sample that distribution.sample_n gives",
            py::arg("distribution"), py::pos_only());
    env.def("user_vector_distribution",
            [](Env& e, Tarvex::UserVectorDistribution& u) { return e.user_vector_distribution(u); },
            "Random data, one term per column, drawn from the rows that distribution.sample_n gives",
            py::arg("distribution"), py::pos_only());
    // The values are drawn from the current values of the terms, so sample_n is needed again in
    // later evaluations and the callback is kept.
    env.def("user_defined_stochastic_term",
            [](Env& e, Terms terms, Tarvex::UserStochTerm& u) {
                return keptForTheModel(e, u, e.user_defined_stochastic_term(terms, u));
            },
            "Random data whose scenario values userEval.sample_n draws from the values of the terms",
            py::arg("terms"), py::arg("userEval"), py::pos_only());
    // As with user_defined_vector, n fixes how many terms come back, and the callback is kept once
    // for all of them.
    env.def("user_defined_stochastic_vector",
            [](Env& e, Terms terms, Tarvex::UserStochVector& u, int n) {
                return keptForTheModel(e, u, e.user_defined_stochastic_vector(terms, u, n));
            },
            "numberOfTargets random terms whose scenario rows userEval.sample_n draws from the values of the terms",
            py::arg("terms"), py::arg("userEval"), py::arg("numberOfTargets"), py::pos_only());
}

}  // namespace Binding
