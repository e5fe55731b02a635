// The complete trace of models built from the non-aggregate terms (if-then-else, index and
// element terms over lists, matrices, tensors and canvases, assignments, switch and interval
// conditions of every kind, indicators, relative frequencies in every condition form, convex
// combinations), compared byte for byte (addresses aside) and flush for flush with a reference
// recorded once. Set TARVEX_WRITE_TRACE_REFERENCE=1 to record a new reference on purpose.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "canvasHandle.h"
#include "convexCombination.h"
#include "support/facade_fixture.h"
#include "support/trace_reference.h"
#include "tensorHandle.h"

using Tarvex::Term;

namespace {

struct Model : FacadeTest {
    using FacadeTest::handleOf;
    using FacadeTest::leaf;
};

// Switch conditions of every kind (over a categorical variable with consecutive cases, with
// scattered cases, with cases beyond the mapped range, over a data term), interval
// conditions and a partition; indicators, sums and relative frequencies over each; then
// changes of the selectors and of the terms.
void runConditionModel() {
    EndingEnv env;
    std::vector<Term> leaves;
    for (double v : {1.5, -0.5, 2.0, 0.25}) leaves.push_back(Model::leaf(env, v));
    Term x = env.categorical(0, 2, 1.0);
    Term y = env.categorical(0, 5, 2.0);
    Term z = env.categorical(0, 3, 0.0);
    Term d = Model::leaf(env, 1.0);
    std::vector<Tarvex::SwitchCondition> sw = {
        env.switch_condition(x, 3),
        env.switch_condition(y, {env.convert(2.0), env.convert(5.0)}),
        env.switch_condition(z, {env.convert(0.0), env.convert(20000.0)}),
        env.switch_condition(d, 2)};
    std::vector<Tarvex::IntervalCondition> ic;
    for (const Term& t : {leaves[0], d, leaves[1], leaves[3]}) ic.push_back(env.interval_condition(t));
    Tarvex::Partition part = env.partition(2, 4, {0, 1, 1, 0});
    Term thr = Model::leaf(env, 0.5);
    std::vector<Term> tops;
    for (int k = 0; k < 4; ++k) {
        tops.push_back(env.boolean(sw[static_cast<size_t>(k)], k % 2));
        tops.push_back(env.boolean(ic[static_cast<size_t>(k)], 0.0, 1.0));
        tops.push_back(env.boolean(part, k, 1));
    }
    tops.push_back(env.sum_if(leaves, sw, {2, 1, 0, 1}));
    tops.push_back(env.relative_frequency_if(thr, leaves, 1, sw, {2, 1, 0, 1}));
    tops.push_back(env.relative_frequency_if(thr, leaves, 0, sw, 1));
    tops.push_back(env.relative_frequency_if(thr, leaves, 1, ic, {0, 0, -1, 0}, {2, 2, 0, 1}));
    tops.push_back(env.relative_frequency_if(thr, leaves, 0, ic, 0.0, 1.5));
    tops.push_back(env.relative_frequency_if(thr, leaves, 1, part, 0));
    env.evaluate();
    x.set_value<double>(2.0);
    env.evaluate();
    y.set_value<double>(5.0);
    z.set_value<double>(3.0);
    env.evaluate();
    d.set_value<double>(0.0);
    leaves[0].set_value<double>(0.75);
    env.evaluate();
    thr.set_value<double>(1.75);
    leaves[2].set_value<double>(-2.0);
    env.evaluate();
    x.set_value<double>(0.0);
    d.set_value<double>(1.0);
    env.evaluate();
}

// An if-then-else, index terms over lists and matrices of terms and of numbers, tensor and
// canvas index terms, an assignment and convex combinations (one refused); then changes of
// the indices, of the conditions and of the indexed terms.
void runIndexModel() {
    EndingEnv env;
    Tarvex_Impl::Env* impl = env.impl;
    std::vector<Term> cells;
    for (double v : {4.0, -1.0, 2.5, 7.0}) cells.push_back(Model::leaf(env, v));
    Term i = Model::leaf(env, 1.0);
    Term j = Model::leaf(env, 0.0);
    std::vector<Tarvex_Impl::TermWrapper*> cellImpls;
    for (const Term& t : cells) cellImpls.push_back(t.impl);
    std::vector<Term> tops;
    tops.push_back(env.if_(cells[0] < cells[2], cells[1] * 2, cells[3] - 1));
    tops.push_back(Model::handleOf(impl->createIndex(i.impl, cellImpls)));
    tops.push_back(Model::handleOf(impl->createIndex(i.impl, std::vector<double>{3, 1, 4, 1})));
    tops.push_back(Model::handleOf(
        impl->createIndex2({i.impl, j.impl}, std::vector<std::vector<double>>{{1, 2}, {3, 4}})));
    tops.push_back(Model::handleOf(impl->createIndex2(
        {i.impl, j.impl}, std::vector<std::vector<Tarvex_Impl::TermWrapper*>>{
                              {cellImpls[0], cellImpls[1]}, {cellImpls[2], cellImpls[3]}})));
    tops.push_back(env.index({i}, env.tensor(std::vector<double>{5, 6, 7})));
    tops.push_back(env.index({i, j}, env.tensor(Tarvex::Vector2<Term>{{cells[0], cells[1]},
                                                                     {cells[2], cells[3]}})));
    Tarvex::Canvas canvas = env.canvas(cells);
    tops.push_back(env.index({j}, canvas));
    Tarvex::Canvas assigned = env.assignment(canvas, {{i}}, {cells[3] + 1});
    for (const Term& t : assigned.to_1d()) tops.push_back(t);
    tops.push_back(env.index({j}, assigned));
    Tarvex::ConvexCombination cc = env.convex_combination({0.25, 0.25, 0.5});
    tops.push_back(cc.get_combination(2) + 1);
    for (const std::vector<double>& bad : {std::vector<double>{0.5, 1.5}, {0.5, 0.25}}) {
        try {
            env.convex_combination(bad);
        } catch (const std::runtime_error& e) {
            std::cout << "refused: " << e.what();
        }
    }
    env.evaluate();
    const double changes[][2] = {{4, 2.0}, {5, 1.0}, {0, 9.0}, {2, -3.0}, {4, 0.0}, {3, 1.5}};
    for (const auto& c : changes) {
        const size_t k = static_cast<size_t>(c[0]);
        (k < 4 ? cells[k] : (k == 4 ? i : j)).set_value<double>(c[1]);
        env.evaluate();
    }
}

// The twin of a stochastic model: a canvas indexed by a random term, a tensor indexed by a
// data term, indicators over a switch and an interval condition on the random term, the mean
// over the scenarios; then layered updates after changes of the index and of a cell.
void runScenarioModel() {
    EndingEnv env(true);
    Tarvex_Impl::Env* impl = env.impl;
    impl->maxScenarios = 6;
    impl->redScenarios = 4;
    Term x = Model::handleOf(impl->createDistribution<double>({0, 1, 2, 1, 0, 2}));
    Term i = Model::leaf(env, 1.0);
    std::vector<Term> cells;
    for (double v : {3.0, -2.0, 5.0}) cells.push_back(Model::leaf(env, v));
    Term picked = env.index({x}, env.canvas(cells));
    Term fixed = env.index({i}, env.tensor(cells));
    Term flags = env.boolean(env.interval_condition(x), 0.5, 1.5) +
                 env.boolean(env.switch_condition(x, 3), 2);
    Term y = picked * flags + fixed;
    Term m = Model::handleOf(impl->aggregator(y.impl, Tarvex::Amean));
    Term top = env.max({m, i});
    env.evaluate();
    i.set_value<double>(2.0);
    impl->layerUpdate(false);
    cells[1].set_value<double>(4.0);
    impl->layerUpdate(false);
    (void)top;
}

}  // namespace

TEST(TraceGoldenTerms, ConditionsIndicatorsAndFrequenciesTraceAsRecorded) {
    expectTraceAsRecorded("trace_golden_conditions", runConditionModel);
}

TEST(TraceGoldenTerms, IndexTermsAssignmentsAndCombinationsTraceAsRecorded) {
    expectTraceAsRecorded("trace_golden_index", runIndexModel);
}

TEST(TraceGoldenTerms, ScenarioCopiesTraceAsRecorded) {
    expectTraceAsRecorded("trace_golden_scenarios", runScenarioModel);
}
