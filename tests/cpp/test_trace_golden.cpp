// The complete trace of a small model, compared byte for byte (addresses aside) and flush for
// flush with a reference recorded once. Any change of the trace text or of where the stream is
// flushed shows here. Set TARVEX_WRITE_TRACE_REFERENCE=1 to record a new reference on purpose.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/facade_fixture.h"
#include "support/trace_reference.h"

using Tarvex::Term;

namespace {

// Every aggregate in its plain form and in its switch, interval and partition forms.
#define TARVEX_ALL_FORMS(NAME, IF)                                                 \
    [](Tarvex::Env& e, const Forms& f) {                                           \
        return std::vector<Term>{e.NAME(f.terms), e.IF(f.terms, f.switches, f.cases), \
                                 e.IF(f.terms, f.intervals, f.low, f.up),          \
                                 e.IF(f.terms, f.part, 0)};                        \
    }

struct Forms {
    std::vector<Term> terms;
    std::vector<Tarvex::SwitchCondition> switches;
    std::vector<int> cases;
    std::vector<Tarvex::IntervalCondition> intervals;
    std::vector<double> low, up;
    Tarvex::Partition part;
};

typedef std::vector<Term> (*Builder)(Tarvex::Env&, const Forms&);

const Builder BUILDERS[] = {
    TARVEX_ALL_FORMS(and_, and_if),
    TARVEX_ALL_FORMS(max, max_if),
    TARVEX_ALL_FORMS(mean, mean_if),
    TARVEX_ALL_FORMS(min, min_if),
    TARVEX_ALL_FORMS(norm1, norm1_if),
    TARVEX_ALL_FORMS(average_absolute_value, average_absolute_value_if),
    TARVEX_ALL_FORMS(norm2, norm2_if),
    TARVEX_ALL_FORMS(rmsv, rmsv_if),
    TARVEX_ALL_FORMS(or_, or_if),
    TARVEX_ALL_FORMS(prod, prod_if),
    TARVEX_ALL_FORMS(sample_variance, sample_variance_if),
    TARVEX_ALL_FORMS(geometric_mean, geometric_mean_if),
    TARVEX_ALL_FORMS(standard_deviation, standard_deviation_if),
    TARVEX_ALL_FORMS(sum, sum_if),
    TARVEX_ALL_FORMS(variance, variance_if),
    TARVEX_ALL_FORMS(argmax, argmax_if),
    TARVEX_ALL_FORMS(argmin, argmin_if),
};

#undef TARVEX_ALL_FORMS

// The fixture's model helpers, for models built outside a fixture.
struct Model : FacadeTest {
    using FacadeTest::handleOf;
    using FacadeTest::leaf;
};

// The deterministic model: leaves, operators, functions, an if-then-else, every aggregate in
// every condition form, order statistics, a relative frequency, a scalar product and a
// constraint; then changes of the terms, of the switch and interval selectors.
void runDeterministicModel() {
    EndingEnv env;
    std::vector<Term> leaves;
    for (double v : {2.0, 0.5, 3.0, 1.25}) leaves.push_back(Model::leaf(env, v));
    std::vector<Term> selectors;
    for (double v : {0.0, 1.0, 0.0, 1.0}) selectors.push_back(Model::leaf(env, v));
    Forms f;
    f.terms = {leaves[0] * leaves[1], leaves[1] + 1, env.abs(leaves[2] - 4), leaves[3]};
    for (const Term& s : selectors) {
        f.switches.push_back(env.switch_condition(s, 2));
        f.intervals.push_back(env.interval_condition(s));
    }
    f.cases = {0, 1, 0, 0};
    f.low = {-0.5, 0.5, -0.5, 0.5};
    f.up = {0.5, 1.5, 0.5, 1.5};
    f.part = env.partition(2, 4, {0, 1, 0, 1});
    std::vector<Term> tops;
    for (Builder b : BUILDERS) {
        for (const Term& t : b(env, f)) tops.push_back(t);
    }
    tops.push_back(env.if_(leaves[0] < leaves[2], env.sqrt(leaves[2]), leaves[1] / leaves[3]));
    tops.push_back(env.relative_frequency(leaves[3], f.terms, 1));
    for (const Term& t : env.ith_smallest_value(leaves[1] + 1, f.terms)) tops.push_back(t);
    tops.push_back(env.scalar_product({leaves[0], leaves[1]}, {leaves[2], leaves[3]}));
    tops.push_back(env.boolean(f.switches[1], 1) + env.boolean(f.intervals[0], 0, 0.5));
    env.enforce_leq(leaves[0] + leaves[2], 4.5, "budget");
    env.evaluate();
    const double changes[][2] = {{0, 3.5}, {2, -1.0}, {4, 1.0}, {5, 0.0}, {3, 0.0}, {7, 0.4}};
    for (const auto& c : changes) {
        const size_t k = static_cast<size_t>(c[0]);
        (k < 4 ? leaves[k] : selectors[k - 4]).set_value<double>(c[1]);
        env.evaluate();
    }
    leaves[1].set_value<double>(2.0);
    leaves[1].set_value<double>(2.5);
    env.evaluate();
}

// A stochastic model over a short scenario sample: a random term times a data term on layer
// 0, its mean over the scenarios on layer 1, and the layered update after changes.
void runLayeredModel() {
    EndingEnv env(true);
    Tarvex_Impl::Env* impl = env.impl;
    impl->maxScenarios = 40;
    std::vector<double> values;
    for (int s = 0; s < 40; ++s) values.push_back(0.25 * (s % 7));
    Term x = Model::handleOf(impl->createDistribution<double>(values));
    Term d = Model::leaf(env, 2.0);
    Term y = x * d + 1;
    Term m = Model::handleOf(impl->aggregator(y.impl, Tarvex::Amean));
    Term top = env.max({m, d});
    env.evaluate();
    d.set_value<double>(3.0);
    impl->layerUpdate(false);
    d.set_value<double>(-1.0);
    impl->layerUpdate(false);
    (void)top;
}

}  // namespace

TEST(TraceGolden, TheWholeTraceAndItsFlushesStayAsRecorded) {
    expectTraceAsRecorded("trace_golden", [] {
        runDeterministicModel();
        runLayeredModel();
    });
}
