#include <string>
#include <vector>

#include "binding.h"
#include "constructedOnly.h"

namespace Binding {

namespace {

using Tarvex::IntervalCondition;
using Tarvex::SwitchCondition;

// The five ways a conditional aggregate chooses the terms that count, with the docstrings that
// name them.
template <class F>
void defConditional(EnvClass& env, const char* name, const std::string& what, const F& f) {
    const std::string partition = what + " conditioned on partition";
    const std::string switches = what + " conditioned on switch conditions";
    const std::string intervals = what + " conditioned on interval conditions";
    defOne(env, Sig<Terms, Tarvex::Partition, int>{}, name, f, partition.c_str(),
           py::arg("terms"), py::arg("partition"), py::arg("index"), py::pos_only());
    defOne(env, Sig<Terms, std::vector<SwitchCondition>, std::vector<int>>{}, name, f, switches.c_str(),
           py::arg("terms"), py::arg("conditions"), py::arg("indices"), py::pos_only());
    defOne(env, Sig<Terms, std::vector<SwitchCondition>, int>{}, name, f, switches.c_str(),
           py::arg("terms"), py::arg("conditions"), py::arg("index"), py::pos_only());
    defOne(env, Sig<Terms, std::vector<IntervalCondition>, std::vector<double>, std::vector<double>>{}, name, f,
           intervals.c_str(),
           py::arg("terms"), py::arg("conditions"), py::arg("low"), py::arg("high"), py::pos_only());
    defOne(env, Sig<Terms, std::vector<IntervalCondition>, double, double>{}, name, f, intervals.c_str(),
           py::arg("terms"), py::arg("conditions"), py::arg("low"), py::arg("high"), py::pos_only());
}

}  // namespace

// An aggregate over a list of terms and its conditional forms.
#define TARVEX_AGGREGATE(NAME, IF_NAME, WHAT)                                                   \
    env.def(#NAME, [](Env& e, Terms terms) { return e.NAME(terms); }, WHAT " of the terms",    \
            py::arg("terms"), py::pos_only());                                                  \
    defConditional(env, #IF_NAME, WHAT,                                                         \
                   [](Env& e, Terms terms, auto... condition) { return e.IF_NAME(terms, condition...); })

void bindEnvAggregates(EnvClass& env) {
    TARVEX_AGGREGATE(sum, sum_if, "Compute the 'sum'");
    TARVEX_AGGREGATE(prod, prod_if, "Compute the 'prod'");
    TARVEX_AGGREGATE(min, min_if, "Compute the 'min'");
    TARVEX_AGGREGATE(argmin, argmin_if, "Compute the 'argmin'");
    TARVEX_AGGREGATE(max, max_if, "Compute the 'max'");
    TARVEX_AGGREGATE(argmax, argmax_if, "Compute the 'argmax'");
    // Lists of constraints reach the constraint forms of and_ and or_, registered earlier.
    TARVEX_AGGREGATE(and_, and_if, "Compute Boolean 'and'");
    TARVEX_AGGREGATE(or_, or_if, "Compute Boolean 'or'");
    TARVEX_AGGREGATE(sample_variance, sample_variance_if, "Compute the sample variance");
    TARVEX_AGGREGATE(standard_deviation, standard_deviation_if, "Compute the standard deviation");
    TARVEX_AGGREGATE(variance, variance_if, "Compute the variance");
    TARVEX_AGGREGATE(norm1, norm1_if, "Compute the norm1");
    TARVEX_AGGREGATE(norm2, norm2_if, "Compute the norm2");
    TARVEX_AGGREGATE(mean, mean_if, "Compute the mean");
    TARVEX_AGGREGATE(geometric_mean, geometric_mean_if, "Compute the geometric mean");
    TARVEX_AGGREGATE(rmsv, rmsv_if, "Compute the root mean square value");
    TARVEX_AGGREGATE(average_absolute_value, average_absolute_value_if, "Compute the average absolute value");
}

#undef TARVEX_AGGREGATE

}  // namespace Binding
