/*
 * Checks the statistics that aggregates compute over scenarios against values recomputed with the
 * standard library. The tests build a random term, aggregate it, run an evaluation or an
 * incremental update, and compare the aggregate with a helper applied to the term's own scenario
 * values. Two environments are read: the main one with 500 scenarios through mainValue and
 * scenarioValues, and its reduced twin with 35 through twinValue and twinValues. Values are
 * refreshed only by evaluate() or update(), so reads come after one of these, except where the
 * state before the first evaluation is itself tested. Other tests cover layers, shared stores,
 * refusals and global logic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "env.h"
#include "operatorFactories.h"
#include "support/stochastic_fixture.h"
#include "support/thrown_text.h"
#include "mutableData.h"

using Tarvex_Impl::TermWrapper;

namespace {

double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The divisor is the size less divisorShift: 0 gives the population variance, 1 the sample
// variance. For {1, 3} the squares add up to 2, so the results are 1 and 2. A single value with a
// shift of 1 would divide zero by zero.
double variance(const std::vector<double>& v, double divisorShift) {
    const double m = mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return s / (static_cast<double>(v.size()) - divisorShift);
}

// The statistics recomputed from plain values, independently of the aggregate classes.
double statistic(Tarvex::AggregatorType type, std::vector<double> v) {
    switch (type) {
        case Tarvex::Amean: return mean(v);
        case Tarvex::Amax: return *std::max_element(v.begin(), v.end());
        case Tarvex::Amin: return *std::min_element(v.begin(), v.end());
        case Tarvex::Avar: return variance(v, 0);
        case Tarvex::AsampleVar: return variance(v, 1);
        case Tarvex::Astdev: return std::sqrt(variance(v, 0));
        case Tarvex::Armsv: {
            double s = 0;
            for (double x : v) s += x * x;
            return std::sqrt(s / static_cast<double>(v.size()));
        }
        case Tarvex::Aaav: {
            double s = 0;
            for (double x : v) s += std::fabs(x);
            return s / static_cast<double>(v.size());
        }
        // Goes through logarithms, so the values must be positive; the caller draws them from 0.5
        // to 4.
        case Tarvex::AgeoMean: {
            double s = 0;
            for (double x : v) s += std::log(x);
            return std::exp(s / static_cast<double>(v.size()));
        }
        // The bool becomes 1.0 or 0.0, and a value counts as true when it is not zero.
        case Tarvex::Aand: return std::all_of(v.begin(), v.end(), [](double x) { return x != 0; });
        case Tarvex::Aor: return std::any_of(v.begin(), v.end(), [](double x) { return x != 0; });
        // NaN is near nothing, so a type added to the test without a case here fails instead of
        // passing unnoticed.
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

// Picks the value at zero-based rank k, counted from the smallest, or from the largest when maxi
// is set. A rank past the end falls back to the last one: k = 500 among 500 values reads index
// 499. The vector is taken by value because sorting would otherwise reorder the caller's
// scenarios.
double ranked(std::vector<double> v, int k, bool maxi) {
    std::sort(v.begin(), v.end());
    if (maxi) std::reverse(v.begin(), v.end());
    return v[static_cast<size_t>(std::min<int>(k, static_cast<int>(v.size()) - 1))];
}

// Averages the values from rank 0 up to and including rank k, hence k + 1 of them. The rank is
// first raised to at least 1, so k = 0 averages the two most extreme values, and then held to the
// last index, so k = 500 among 500 values averages all of them.
double tailMean(std::vector<double> v, int k, bool maxi) {
    std::sort(v.begin(), v.end());
    if (maxi) std::reverse(v.begin(), v.end());
    k = std::min<int>(std::max(k, 1), static_cast<int>(v.size()) - 1);
    return mean(std::vector<double>(v.begin(), v.begin() + k + 1));
}

}  // namespace

class ScenarioAggregationTest : public StochasticTest {};

TEST_F(ScenarioAggregationTest, EveryStatisticMatchesItsRecomputationInBothEnvironments) {
    const Tarvex::AggregatorType types[] = {Tarvex::Amean, Tarvex::Amax,       Tarvex::Amin,
                                            Tarvex::Avar,  Tarvex::AsampleVar, Tarvex::Astdev,
                                            Tarvex::Armsv, Tarvex::Aaav,       Tarvex::AgeoMean,
                                            Tarvex::Aand,  Tarvex::Aor};
    impl()->seed(31);
    TermWrapper* x = impl()->continuousUniform(0.5, 4.0);
    TermWrapper* bits = impl()->bernoulli(0.9);
    for (Tarvex::AggregatorType type : types) {
        SCOPED_TRACE(type);
        // The conjunction and disjunction need zeros to tell them apart from a constant 1, while
        // the geometric mean cannot take any; hence the two sources.
        TermWrapper* source = type == Tarvex::Aand || type == Tarvex::Aor ? bits : x;
        TermWrapper* agg = impl()->aggregator(source, type);
        // The source differs between scenarios, but its aggregate is one number for all of them.
        EXPECT_TRUE(agg->isDeterministic());
        impl()->evaluate();
        EXPECT_NEAR(mainValue(agg), statistic(type, scenarioValues(source)), 1e-9);
        EXPECT_NEAR(twinValue(agg), statistic(type, twinValues(source)), 1e-9);
    }
}

TEST_F(ScenarioAggregationTest, AggregatesFollowTheSourceIncrementallyOverTheReducedScenarios) {
    impl()->seed(5);
    TermWrapper* x = impl()->continuousUniform(0, 10);
    TermWrapper* decision = impl()->makeMutable(1);
    TermWrapper* y = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, x, decision);
    TermWrapper* m = impl()->aggregator(y, Tarvex::Amean);
    TermWrapper* q = impl()->aggregateQuantile(y, 0.5, false);
    TermWrapper* c = impl()->aggregateCVAR(y, 0.2, true);
    TermWrapper* f = impl()->aggregateRelativeFrequency(4.0, y, 1);
    // The factor goes down and then up, so the aggregates must follow changes in both directions
    // from the state the previous step left.
    for (double d : {2.0, 0.5, 3.0}) {
        SCOPED_TRACE(d);
        static_cast<Tarvex_Impl::MutableData*>(decision->getScenTerm(0))
            ->set(DataStructures::Value(d));
        // Only the twin is updated here, without a full evaluate(), which is why only twin values
        // are compared below.
        impl()->getStochasticEnvironment()->update();
        const std::vector<double> twin = twinValues(y);
        EXPECT_NEAR(twinValue(m), mean(twin), 1e-9);
        // Half of 35 scenarios is 17.5, cut to rank 17.
        EXPECT_NEAR(twinValue(q), ranked(twin, 17, false), 1e-9);
        // A fifth of 35 is 7, so the eight largest values are averaged.
        EXPECT_NEAR(twinValue(c), tailMean(twin, 7, true), 1e-9);
        EXPECT_NEAR(twinValue(f),
                    std::count_if(twin.begin(), twin.end(), [](double v) { return v >= 4.0; }) /
                        35.0,
                    1e-9);
    }
}

TEST_F(ScenarioAggregationTest, QuantileAndCvarRanksAtTheEndsOfTheRatio) {
    impl()->seed(8);
    TermWrapper* x = impl()->continuousUniform(-1, 1);
    struct Case {
        double ratio;
        bool maxi;
        int rank, twinRank;
    };
    // The rank is the ratio times the number of scenarios, cut to an integer: 0.3 gives 150 of 500
    // and 10 of 35 (from 10.5). A ratio of 1 gives a rank one past the end, which the helpers
    // bring back to the last value.
    const Case cases[] = {{0, false, 0, 0}, {1, false, 500, 35}, {0, true, 0, 0},
                          {1, true, 500, 35}, {0.5, false, 250, 17}, {0.3, true, 150, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        TermWrapper* q = impl()->aggregateQuantile(x, c.ratio, c.maxi);
        TermWrapper* cv = impl()->aggregateCVAR(x, c.ratio, c.maxi);
        impl()->evaluate();
        const std::vector<double> all = scenarioValues(x);
        EXPECT_DOUBLE_EQ(mainValue(q), ranked(all, c.rank, c.maxi));
        EXPECT_DOUBLE_EQ(twinValue(q), ranked(twinValues(x), c.twinRank, c.maxi));
        EXPECT_NEAR(mainValue(cv), tailMean(all, c.rank, c.maxi), 1e-9);
        EXPECT_NEAR(twinValue(cv), tailMean(twinValues(x), c.twinRank, c.maxi), 1e-9);
    }
}

TEST_F(ScenarioAggregationTest, RelativeFrequencyOfValuesAgainstAThreshold) {
    TermWrapper* x = randomTerm(cycling({1, 3, 5, 7}));
    TermWrapper* three = impl()->createConstant(DataStructures::Value(3.0));
    // The last argument picks the comparison of the value with the threshold: 1 for at least, -1
    // for at most, 0 for equal. The threshold is given as a term, a long and a float in turn.
    TermWrapper* geq = impl()->aggregateRelativeFrequency(three, x, 1);
    TermWrapper* leq = impl()->aggregateRelativeFrequency(3L, x, -1);
    TermWrapper* eq = impl()->aggregateRelativeFrequency(3.0f, x, 0);
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(mainValue(geq), 0.75);
    EXPECT_DOUBLE_EQ(mainValue(leq), 0.5);
    EXPECT_DOUBLE_EQ(mainValue(eq), 0.25);
    // The twin starts with the first 35 scenarios: nine of them hold 1, and nine hold 3.
    EXPECT_NEAR(twinValue(geq), 26.0 / 35, 1e-12);
    // 35 scenarios are eight full cycles of four plus 1, 3 and 5, so 7 occurs only eight times: at
    // least 3 counts 9 + 9 + 8 = 26.
    EXPECT_NEAR(twinValue(eq), 9.0 / 35, 1e-12);
}

TEST_F(ScenarioAggregationTest, AggregatesStartAsSpecifiedBeforeTheFirstEvaluation) {
    TermWrapper* x = randomTerm(cycling({2, 4}));
    // No evaluate() has run. The scenarios hold only 2 and 4, so a zero cannot have come from
    // them.
    EXPECT_DOUBLE_EQ(mainValue(impl()->aggregator(x, Tarvex::Amean)), 0.0);
    EXPECT_DOUBLE_EQ(mainValue(impl()->aggregator(x, Tarvex::Amax)), 0.0);
    EXPECT_DOUBLE_EQ(mainValue(impl()->aggregateQuantile(x, 0.5, false)), 0.0);
    EXPECT_DOUBLE_EQ(mainValue(impl()->aggregateCVAR(x, 0.5, false)), 0.0);
}

TEST_F(ScenarioAggregationTest, LayersGrowToHoldTheAggregateAndNeverShrink) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    EXPECT_EQ(impl()->layers, 1);
    TermWrapper* m = impl()->aggregator(x, Tarvex::Amean);
    EXPECT_EQ(impl()->layers, 2);
    EXPECT_EQ(m->getLayer(), 1);
    // A random term on layer 2: the product of x and an aggregate of an aggregate's layer.
    TermWrapper* y = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, x, m);
    // Each round of multiplying x by an aggregate lifts the product to the aggregate's layer, and
    // aggregating that product goes one layer higher.
    TermWrapper* m2 = impl()->aggregator(y, Tarvex::Amax);
    TermWrapper* z = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, x, m2);
    ASSERT_EQ(z->getLayer(), 2);
    // The aggregate of z lands on layer 3 and needs only four layers; starting from five shows
    // that the count is not cut back to fit.
    impl()->layers = 5;
    impl()->resizeLayers();
    EXPECT_EQ(impl()->aggregator(z, Tarvex::Amin)->getLayer(), 3);
    EXPECT_EQ(impl()->layers, 5);
}

TEST_F(ScenarioAggregationTest, AggregationsOfOneTermShareItsCollectingStore) {
    TermWrapper* x = randomTerm(cycling({1, 2, 9}));
    const size_t stores = impl()->stochastics.size();
    TermWrapper* mean = impl()->aggregator(x, Tarvex::Amean);
    TermWrapper* max = impl()->aggregator(x, Tarvex::Amax);
    // The second aggregate adds no store, as it reads the one already collecting x.
    EXPECT_EQ(impl()->stochastics.size(), stores + 1);
    EXPECT_EQ(impl()->sceneAggregators[1].size(), 2u);
    EXPECT_NE(mean->repeatTerm, max->repeatTerm);
    impl()->evaluate();
    // 500 scenarios are 166 cycles of three plus two more, so 1 and 2 occur 167 times and 9 occurs
    // 166 times.
    EXPECT_DOUBLE_EQ(mainValue(mean), (167 * 1 + 167 * 2 + 166 * 9) / 500.0);
    EXPECT_DOUBLE_EQ(mainValue(max), 9);
}

TEST_F(ScenarioAggregationTest, RefusalsComeBeforeAnythingIsBuilt) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    TermWrapper* c = impl()->createConstant(DataStructures::Value(1.0));
    TermWrapper* agg = impl()->aggregator(x, Tarvex::Amean);
    // The counts are taken after the valid aggregate has been built, so that its own growth is not
    // mistaken for something a refused call left behind.
    const int layers = impl()->layers;
    const size_t stores = impl()->stochastics.size();
    const size_t objects = impl()->objects.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const char* deterministic = "Creating a Scenario Aggregator for a deterministic term!\n";
    const char* identical =
        "Creating Scenario Aggregator for a term that is identical for all futures\n";
    const char* ratio = "Aggregation ratio must be in [0,1]!\n";
    // The quantile of a constant with ratio 2 is wrong in two ways; its expected text shows that
    // the term is checked before the ratio. NaN needs its own case because it is neither below 0
    // nor above 1.
    const Case cases[] = {
        {[&] { impl()->aggregator(c, Tarvex::Amean); }, deterministic},
        {[&] { impl()->aggregator(agg, Tarvex::Amax); }, deterministic},
        {[&] { impl()->aggregateRelativeFrequency(x, c, 1); }, deterministic},
        {[&] { impl()->aggregateRelativeFrequency(x, x, 1); },
         "Relative frequency for probabilistic variable cannot be assessed using a "
         "probabilistic threshold!\n"},
        {[&] { impl()->aggregateQuantile(c, 2, false); }, identical},
        {[&] { impl()->aggregateCVAR(c, 0.5, true); }, identical},
        {[&] { impl()->aggregateQuantile(x, -0.01, false); }, ratio},
        {[&] { impl()->aggregateQuantile(x, 1.01, false); }, ratio},
        {[&] { impl()->aggregateCVAR(x, nan, false); }, ratio},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(thrownText(k.call), k.text);
        EXPECT_EQ(impl()->layers, layers);
        EXPECT_EQ(impl()->stochastics.size(), stores);
        EXPECT_EQ(impl()->objects.size(), objects);
    }
}

TEST_F(ScenarioAggregationTest, GlobalConjunctionAndDisjunctionReduceEachOperandToItsWorst) {
    TermWrapper* a = randomTerm(cycling({0, 2}));
    TermWrapper* b = randomTerm(cycling({1, 5, 3}));
    TermWrapper* both = Tarvex_Impl::aggregateOperator(Tarvex_Impl::AglobalAnd, a, b);
    TermWrapper* either = Tarvex_Impl::aggregateOperator(Tarvex_Impl::AglobalOr, a, b);
    impl()->evaluate();
    EXPECT_TRUE(both->isDeterministic());
    // The largest values are 2 for a and 5 for b. The conjunction adds them to 7, the disjunction
    // keeps the smaller, 2. The twin's 35 scenarios cover both cycles, so it gives the same.
    EXPECT_DOUBLE_EQ(mainValue(both), 7);
    EXPECT_DOUBLE_EQ(mainValue(either), 2);
    EXPECT_DOUBLE_EQ(twinValue(both), 7);
    EXPECT_DOUBLE_EQ(twinValue(either), 2);
}
