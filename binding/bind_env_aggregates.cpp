#include <vector>

#include "binding.h"

namespace Binding {

using Terms = std::vector<Term>;

// An aggregate over a list of terms.
#define TARVEX_AGGREGATE(NAME) env.def(#NAME, [](Env& e, Terms terms) { return e.NAME(terms); })

void bindEnvAggregates(EnvClass& env) {
    TARVEX_AGGREGATE(sum);
    TARVEX_AGGREGATE(prod);
    TARVEX_AGGREGATE(min);
    TARVEX_AGGREGATE(argmin);
    TARVEX_AGGREGATE(max);
    TARVEX_AGGREGATE(argmax);
    TARVEX_AGGREGATE(and_);
    TARVEX_AGGREGATE(or_);
    TARVEX_AGGREGATE(sample_variance);
    TARVEX_AGGREGATE(standard_deviation);
    TARVEX_AGGREGATE(variance);
    TARVEX_AGGREGATE(norm1);
    TARVEX_AGGREGATE(norm2);
    TARVEX_AGGREGATE(mean);
    TARVEX_AGGREGATE(geometric_mean);
    TARVEX_AGGREGATE(rmsv);
    TARVEX_AGGREGATE(average_absolute_value);
}

#undef TARVEX_AGGREGATE

}  // namespace Binding
