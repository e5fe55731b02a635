// The public environment's random data, aggregation over the scenarios and terms computed by
// user callbacks: forwarders to the implementation that wrap what it returns in handles.

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "env.h"
#include "envImpl.h"
#include "facadeHandles.h"
#include "facadeTexts.h"
#include "termWrapper.h"

namespace Tarvex {

namespace {

// These texts are handed to own() together with a term, so that a refusal names the kind of
// operator that was called.
const char* const SCENARIO_AGGREGATE_FOREIGN =
    "Aggregate operator on terms that do not share the same environment!\n";
const char* const USER_DEFINED_FOREIGN =
    "UserDefined operator called on terms that do not share the same environment!\n";
const char* const USER_STOCHASTIC_FOREIGN =
    "UserDefinedStochastic operator called on terms that do not share the same environment!\n";

}  // namespace

// The generators below follow this pattern: changing() is asked first, the implementation makes
// the wrapper, and termHandle() turns it into the handle the user receives. All of it is one
// expression, so a temporary from changing() lasts until the handle exists. Bounds and parameters
// go on unchanged; any rule about them is the implementation's.
Term Env::discrete_uniform(long low, long high) {
    return Facade::termHandle(changing(Facade::BUILD)->discreteUniform(low, high));
}

Term Env::continuous_uniform(double low, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->continuousUniform(low, high));
}

Term Env::continuous_exponential(double lambda, double low, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->continuousExponential(lambda, low, high));
}

Term Env::discrete_exponential(double lambda, double low, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->discreteExponential(lambda, low, high));
}

Term Env::bernoulli(double prob) { return Facade::termHandle(changing(Facade::BUILD)->bernoulli(prob)); }

Term Env::binomial(double p, long n) { return Facade::termHandle(changing(Facade::BUILD)->binomial(p, n)); }

Term Env::poisson(double lambda, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->poisson(lambda, high));
}

Term Env::normal(double mean, double stdev, double low, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->normal(mean, stdev, low, high));
}

// Without bounds a separate overload of the implementation is called; no default limits are filled
// in here.
Term Env::normal(double mean, double stdev) {
    return Facade::termHandle(changing(Facade::BUILD)->normal(mean, stdev));
}

Term Env::gamma(double shape, double scale, double high) {
    return Facade::termHandle(changing(Facade::BUILD)->gamma(shape, scale, high));
}

// The body lives in this source file, so code elsewhere can link only with the weight and value
// types instantiated at the end. Both types are spelled out in the call and reach the
// implementation unconverted.
template <class W, class V>
Term Env::categorical_distribution(std::vector<W> weights, std::vector<V> values) {
    return Facade::termHandle(changing(Facade::BUILD)->categoricalDistribution<W, V>(weights, values));
}

// The sample is drawn during this call, and at least 100 values are requested even for fewer
// scenarios: with 30 scenarios the implementation asks for 100 and keeps 30 of them.
Term Env::user_distribution(UserDistribution& ud) {
    return Facade::termHandle(changing(Facade::BUILD)->userDistribution(ud));
}

// One sample yields one term per column. The implementation picks a single order of rows and reads
// every column in it, so what a scenario sees in the different terms comes from the same drawn
// row.
std::vector<Term> Env::user_vector_distribution(UserVectorDistribution& ud) {
    return Facade::termHandles(changing(Facade::BUILD)->userVectorDistribution(ud));
}

// Shared route of the aggregates that need nothing but a source. changing() runs before own(), so
// the state of the environment is settled before the term is looked at, and the term is checked
// before the implementation creates anything.
Term Env::scenario_aggregate(AggregatorType aggType, Term source) {
    Live e = changing(Facade::BUILD);
    return Facade::termHandle(e->aggregator(own(source, SCENARIO_AGGREGATE_FOREIGN), aggType));
}

// Each of these wrappers fixes one AggregatorType, which the implementation maps to a statistic in
// statisticOf(); a new one needs a case there as well.
Term Env::aggregate_mean(Term source) { return scenario_aggregate(Amean, source); }
Term Env::aggregate_min(Term source) { return scenario_aggregate(Amin, source); }
Term Env::aggregate_max(Term source) { return scenario_aggregate(Amax, source); }
Term Env::aggregate_variance(Term source) { return scenario_aggregate(Avar, source); }
Term Env::aggregate_sample_variance(Term source) { return scenario_aggregate(AsampleVar, source); }
Term Env::aggregate_stdev(Term source) { return scenario_aggregate(Astdev, source); }
Term Env::aggregate_rmsv(Term source) { return scenario_aggregate(Armsv, source); }
Term Env::aggregate_aav(Term source) { return scenario_aggregate(Aaav, source); }
Term Env::aggregate_geometric_mean(Term source) { return scenario_aggregate(AgeoMean, source); }
Term Env::aggregate_and(Term source) { return scenario_aggregate(Aand, source); }
Term Env::aggregate_or(Term source) { return scenario_aggregate(Aor, source); }

// The ratio is a share of the scenarios and must lie in [0, 1]. The implementation turns it into a
// rank by rounding down, so 0.25 of 50 scenarios gives rank 12.
Term Env::aggregate_quantile(Term source, double ratio, bool maxi) {
    Live e = changing(Facade::BUILD);
    return Facade::termHandle(e->aggregateQuantile(own(source, SCENARIO_AGGREGATE_FOREIGN), ratio, maxi));
}

Term Env::aggregate_cvar(Term source, double ratio, bool maxi) {
    Live e = changing(Facade::BUILD);
    return Facade::termHandle(e->aggregateCVAR(own(source, SCENARIO_AGGREGATE_FOREIGN), ratio, maxi));
}

// The implementation takes the threshold first.
Term Env::relative_frequency_over_scenarios(Term source, Term threshold, int geq) {
    Live e = changing(Facade::BUILD);
    // Two statements rather than two nested calls fix the order: the source is checked before the
    // threshold, whereas the language leaves the order of function arguments open.
    Tarvex_Impl::TermWrapper* s = own(source, SCENARIO_AGGREGATE_FOREIGN);
    Tarvex_Impl::TermWrapper* t = own(threshold, SCENARIO_AGGREGATE_FOREIGN);
    return Facade::termHandle(e->aggregateRelativeFrequency(t, s, geq));
}

// A NaN threshold is in no order with any scenario's value: refused as a NaN compared is.
template <class T>
Term Env::relative_frequency_over_scenarios(Term source, T threshold, int geq) {
    // The test is compiled only for floating-point types, as an integer has no NaN. It comes
    // before changing(), so a NaN is refused whatever the state of the environment.
    if constexpr (std::is_floating_point<T>::value) {
        if (std::isnan(threshold))
            throw std::runtime_error(
                "Error in a relative frequency: the threshold is NaN, which no value can be compared with!\n");
    }
    Live e = changing(Facade::BUILD);
    Tarvex_Impl::TermWrapper* s = own(source, SCENARIO_AGGREGATE_FOREIGN);
    // Naming T selects the implementation's template, which wraps the number in a constant and
    // then takes the same route as a threshold given as a term.
    return Facade::termHandle(e->aggregateRelativeFrequency<T>(threshold, s, geq));
}

// The last argument selects the comparison: 1 for at least, -1 for at most, 0 for equal.
Term Env::aggregate_relative_frequency_geq(Term source, Term threshold) {
    return relative_frequency_over_scenarios(source, threshold, 1);
}

Term Env::aggregate_relative_frequency_leq(Term source, Term threshold) {
    return relative_frequency_over_scenarios(source, threshold, -1);
}

Term Env::aggregate_relative_frequency_eq(Term source, Term threshold) {
    return relative_frequency_over_scenarios(source, threshold, 0);
}

// The explicit T leads to the helper with the NaN test and keeps the threshold's type: an int 5 is
// not turned into a double on the way.
template <class T, EnableScalar<T>>
Term Env::aggregate_relative_frequency_geq(Term source, T threshold) {
    return relative_frequency_over_scenarios<T>(source, threshold, 1);
}

template <class T, EnableScalar<T>>
Term Env::aggregate_relative_frequency_leq(Term source, T threshold) {
    return relative_frequency_over_scenarios<T>(source, threshold, -1);
}

template <class T, EnableScalar<T>>
Term Env::aggregate_relative_frequency_eq(Term source, T threshold) {
    return relative_frequency_over_scenarios<T>(source, threshold, 0);
}

// Inputs of another environment are refused (they cannot reach a term of this model).
std::vector<Tarvex_Impl::TermWrapper*> Env::callbackInputs(const std::vector<Term>& terms,
                                                           bool skipEmpty,
                                                           const char* foreignText) {
    std::vector<Tarvex_Impl::TermWrapper*> wrappers;
    for (const Term& t : terms) {
        // Skipping closes the gap: from a, empty, b come two wrappers, and b moves from index 2 to
        // index 1. Without skipEmpty an empty term goes to own() like the others.
        if (t.impl == nullptr && skipEmpty) continue;
        wrappers.push_back(own(t, foreignText));
    }
    return wrappers;
}

void Env::keep_until_end(std::shared_ptr<void> owner) {
    // ended() is asked of the handle itself and not through the pointer, so it can precede the
    // null test. In both cases the reference is dropped on return, without an error.
    if (impl.ended() || impl == nullptr) return;
    impl->lifetime.keep(std::move(owner));
}

// After end() the user operations are refused: they build nothing and call no callback.
Term Env::user_defined_term(std::vector<Term> terms, UserEvalTerm& userEval) {
    // The variable is not read again, but it must stay: declared first, it puts the refusal before
    // the check of the terms, and as a named object it lasts until the function returns.
    const Live use = changing(Facade::BUILD);
    return Facade::termHandle(
        impl->createUserDefinedTerm(callbackInputs(terms, false, USER_DEFINED_FOREIGN), userEval));
}

Term Env::user_defined_term(std::vector<Term> terms, UserTermFactory& userEval) {
    const Live use = changing(Facade::BUILD);
    return Facade::termHandle(
        impl->createUserDefinedTerm(callbackInputs(terms, false, USER_DEFINED_FOREIGN), userEval));
}

std::vector<Term> Env::user_defined_vector(std::vector<Term> terms, UserEvalVector& userEval,
                                           int numberOfTargets) {
    // The vector operations drop empty terms, so the implementation may receive fewer inputs than
    // the caller listed; the single-term operations pass the list on one for one.
    const Live use = changing(Facade::BUILD);
    return Facade::termHandles(impl->createUserDefinedVector(
        callbackInputs(terms, true, USER_DEFINED_FOREIGN), userEval, numberOfTargets));
}

std::vector<Term> Env::user_defined_vector(std::vector<Term> terms, UserVectorFactory& userEval,
                                           int numberOfTargets) {
    const Live use = changing(Facade::BUILD);
    return Facade::termHandles(impl->createUserDefinedVector(
        callbackInputs(terms, true, USER_DEFINED_FOREIGN), userEval, numberOfTargets));
}

Term Env::user_defined_stochastic_term(std::vector<Term> terms, UserStochTerm& userEval) {
    const Live use = changing(Facade::BUILD);
    return Facade::termHandle(impl->createUserDefinedStochasticTerm(
        callbackInputs(terms, false, USER_STOCHASTIC_FOREIGN), userEval));
}

std::vector<Term> Env::user_defined_stochastic_vector(std::vector<Term> terms,
                                                      UserStochVector& userEval,
                                                      int numberOfTargets) {
    const Live use = changing(Facade::BUILD);
    return Facade::termHandles(impl->createUserDefinedStochasticVector(
        callbackInputs(terms, true, USER_DEFINED_FOREIGN), userEval, numberOfTargets));
}

// Explicit instantiation for one weight type with five value types. A combination that is not
// listed compiles for a caller that sees only the declaration, but fails to link.
#define TARVEX_CATEGORICAL(W)                                                                   \
    template Term Env::categorical_distribution<W, int>(std::vector<W>, std::vector<int>);     \
    template Term Env::categorical_distribution<W, long>(std::vector<W>, std::vector<long>);   \
    template Term Env::categorical_distribution<W, float>(std::vector<W>, std::vector<float>); \
    template Term Env::categorical_distribution<W, double>(std::vector<W>,                     \
                                                           std::vector<double>);               \
    template Term Env::categorical_distribution<W, bool>(std::vector<W>, std::vector<bool>);

// Four weight types with five value types make 20 instantiations; bool is a value type only.
TARVEX_CATEGORICAL(int)
TARVEX_CATEGORICAL(long)
TARVEX_CATEGORICAL(float)
TARVEX_CATEGORICAL(double)

#undef TARVEX_CATEGORICAL

#define TARVEX_FREQUENCY(T)                                                             \
    template Term Env::aggregate_relative_frequency_geq<T>(Term, T);                    \
    template Term Env::aggregate_relative_frequency_leq<T>(Term, T);                    \
    template Term Env::aggregate_relative_frequency_eq<T>(Term, T);

TARVEX_FREQUENCY(int)
TARVEX_FREQUENCY(long)
TARVEX_FREQUENCY(float)
TARVEX_FREQUENCY(double)

#undef TARVEX_FREQUENCY

}  // namespace Tarvex
