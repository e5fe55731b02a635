/*
 * Checks terms, vectors and samplers whose values come from user callbacks: when the model calls
 * them, what it passes, and what it does with a result that fails or has the wrong shape. The
 * evaluators at the top record their calls, so a test can tell a full recomputation from an
 * incremental one even where both give the same number. A typical test builds leaves, creates the
 * user term (which calls the evaluator at once), changes leaves with setLeaf and runs evaluate(),
 * which brings the outputs up to date. The first fixture covers the deterministic environment, the
 * second the stochastic one with its scenario copies. Evaluators are passed by reference and
 * belong to the test.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "env.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "support/stochastic_fixture.h"
#include "support/thrown_text.h"

using DataStructures::Value;
using Tarvex_Impl::TermWrapper;

namespace {

// A type of its own, so that EXPECT_THROW is met only if the evaluator's own exception comes
// through the library with its type kept.
struct CallbackFailure : std::exception {};

// The start value 0.0 makes accumulate add in double; an int 0 would cut off the fraction at each
// step. No inputs give 0.
double total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Sums its inputs and records how it was called; incrementally it adds the changes to its
// last result, unless it leaves the incremental operation to the base class.
class SumEval : public Tarvex::UserEvalTerm {
public:
    explicit SumEval(bool inc, bool ownIncremental = true)
        : inc_(inc), ownIncremental_(ownIncremental) {}
    // Throws before anything is recorded, so a failed call leaves full and last as they were. The
    // result is kept in last because inc_evaluate builds on it.
    double evaluate(std::vector<double> values) override {
        if (failing) throw CallbackFailure();
        full.push_back(values);
        last = total(values);
        return last;
    }
    // The three vectors run in parallel: k counts the changes, and indices[k] is the input's
    // position. With inputs 1 to 6 and last = 21, indices {4, 1}, old values {5, 2} and new values
    // {10, 0} give 21 + 5 - 2 = 24. Since last is the state of one term, two terms sharing this
    // evaluator would spoil each other's sums.
    double inc_evaluate(std::vector<int> indices, std::vector<double> oldValues,
                        std::vector<double> values) override {
        // Taken when the test wants the base class's answer; neither changed nor last is touched
        // on this path.
        if (!ownIncremental_) return UserEvalTerm::inc_evaluate(indices, oldValues, values);
        changed.push_back(indices);
        for (size_t k = 0; k < values.size(); ++k) last += values[k] - oldValues[k];
        return last;
    }
    // Counts how often the library asks, which is why asked is mutable in a const method.
    bool incremental() const override {
        ++asked;
        return inc_;
    }

    bool failing = false;
    double last = 0;
    mutable int asked = 0;
    std::vector<std::vector<double>> full;
    std::vector<std::vector<int>> changed;

private:
    bool inc_;
    bool ownIncremental_;
};

// Owns the evaluators it hands out. They are held by unique_ptr so that the references already
// returned stay valid when the vector grows, and made.size() tells how many evaluators the library
// asked for.
class SumFactory : public Tarvex::UserTermFactory {
public:
    Tarvex::UserEvalTerm& create_user_evaluator() override {
        made.push_back(std::make_unique<SumEval>(true));
        return *made.back();
    }
    std::vector<std::unique_ptr<SumEval>> made;
};

// Outputs: the sum, the product and the number of inputs.
class StatsVector : public Tarvex::UserEvalVector {
public:
    // extra appends zeros to the three real outputs, to match or miss the number of outputs a test
    // declares: inputs {2, 3, 4} with extra = 1 give {9, 24, 3, 0}.
    std::vector<double> recompute(std::vector<double> values) override {
        double prod = 1;
        for (double v : values) prod *= v;
        std::vector<double> out = {total(values), prod, double(values.size())};
        out.resize(out.size() + extra, 0.0);
        return out;
    }
    // Ignores its arguments and returns what the test has stored, so that malformed change lists
    // can be fed to the library.
    Tarvex::IncPair inc_recompute(std::vector<int>, std::vector<double>,
                                  std::vector<double>) override {
        return badChanges;
    }
    bool incremental() const override { return inc; }

    bool inc = false;
    size_t extra = 0;
    Tarvex::IncPair badChanges;
};

// Scenario s of a sample is feature sum + s; rows hold (s, feature sum, -s).
class ShiftSampler : public Tarvex::UserStochTerm {
public:
    // Notes the feature sum and the requested sample size of each call. shortBy is added to n, so
    // -1 returns one value too few and 3 returns three too many.
    std::vector<double> sample_n(std::vector<double> values, int n) override {
        calls.push_back({total(values), double(n)});
        std::vector<double> out(static_cast<size_t>(n + shortBy));
        for (size_t s = 0; s < out.size(); ++s) out[s] = total(values) + double(s);
        return out;
    }
    int shortBy = 0;
    std::vector<std::vector<double>> calls;
};

// Rows are three values wide whatever the number of outputs declared, so a vector with two outputs
// gets rows that do not fit.
class RowSampler : public Tarvex::UserStochVector {
public:
    std::vector<std::vector<double>> sample_n(std::vector<double> values, int n) override {
        ++calls;
        std::vector<std::vector<double>> rows;
        for (int s = 0; s < n; ++s) rows.push_back({double(s), total(values), -double(s)});
        return rows;
    }
    int calls = 0;
};

// The cast is unchecked: w must come from makeMutable, as the leaves here do. Terms above the leaf
// are read after the next evaluate().
void setLeaf(TermWrapper* w, double v) {
    static_cast<Tarvex_Impl::MutableData*>(w->repeatTerm)->set(Value(v));
}

// Counts the entries that are not null, since the list may hold empty slots and its size alone
// would not tell how many composites exist.
size_t live(const std::vector<Tarvex_Impl::Composite*>& list) {
    size_t n = 0;
    for (auto* c : list) n += c != nullptr;
    return n;
}

}  // namespace

class UserTermTest : public FacadeTest {
protected:
    // Keeps the order of the values, so leaf k is the input that the evaluator sees at position k.
    std::vector<TermWrapper*> leaves(std::vector<double> values) {
        std::vector<TermWrapper*> out;
        for (double v : values) out.push_back(impl()->makeMutable(v));
        return out;
    }
};

// One change among two inputs is a half, so the term is recomputed in full: full then holds two
// calls, one from the creation and one from evaluate(). Two changes among six are exactly a third
// and still go the incremental way; three among six do not.
TEST_F(UserTermTest, IncrementalUpdateOnlyWhenAtMostAThirdOfTheInputsChanged) {
    SumEval two(true);
    std::vector<TermWrapper*> a = leaves({1, 2});
    TermWrapper* t2 = impl()->createUserDefinedTerm(a, two);
    setLeaf(a[0], 5);
    impl()->evaluate();
    EXPECT_TRUE(two.changed.empty());
    EXPECT_EQ(two.full.size(), 2u);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t2)).getDoubleValue(), 7);

    SumEval six(true);
    std::vector<TermWrapper*> b = leaves({1, 2, 3, 4, 5, 6});
    TermWrapper* t6 = impl()->createUserDefinedTerm(b, six);
    setLeaf(b[4], 10);
    setLeaf(b[1], 0);
    impl()->evaluate();
    ASSERT_EQ(six.changed.size(), 1u);
    // The positions arrive in the order in which the leaves were set, not sorted.
    EXPECT_EQ(six.changed[0], std::vector<int>({4, 1}));
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t6)).getDoubleValue(), 24);
    // Three more changes exceed the third: changed keeps its single entry, and the full call sees
    // the inputs as they now stand, with the earlier 0 and 10 included.
    setLeaf(b[0], 0);
    setLeaf(b[2], 0);
    setLeaf(b[3], 0);
    impl()->evaluate();
    EXPECT_EQ(six.changed.size(), 1u);
    EXPECT_EQ(six.full.back(), std::vector<double>({0, 0, 0, 0, 10, 6}));
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t6)).getDoubleValue(), 16);
}

// One change among three inputs is exactly a third, so the incremental operation is called. The
// base class's version does not sum: the term becomes 0, where a full recomputation would give 1 +
// 9 + 3 = 13.
TEST_F(UserTermTest, IncrementalEvaluatorWithoutItsOwnOperationGivesZero) {
    SumEval base(true, false);
    std::vector<TermWrapper*> in = leaves({1, 2, 3});
    TermWrapper* t = impl()->createUserDefinedTerm(in, base);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t)).getDoubleValue(), 6);
    setLeaf(in[1], 9);
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t)).getDoubleValue(), 0.0);
}

TEST_F(UserTermTest, DeterministicEnvironmentBuildsNoCopies) {
    SumEval inc(true);
    SumFactory factory;
    TermWrapper* t = impl()->createUserDefinedTerm(leaves({1, 2}), inc);
    EXPECT_TRUE(t->scenTerms.empty());
    EXPECT_EQ(inc.asked, 1);  // once by the first evaluation, not by the factory
    impl()->createUserDefinedTerm(leaves({1, 2}), factory);
    EXPECT_EQ(factory.made.size(), 1u);
}

// One output per returned value, in the same order. After the change the inputs are {1, 3, 4}: sum
// 8, product 12, count 3, and the appended 0.
TEST_F(UserTermTest, VectorOutputsFollowTheInputs) {
    StatsVector stats;
    stats.extra = 1;
    std::vector<TermWrapper*> in = leaves({2, 3, 4});
    const std::vector<TermWrapper*> out = impl()->createUserDefinedVector(in, stats, 4);
    ASSERT_EQ(out.size(), 4u);
    setLeaf(in[0], 1);
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(valueOf(handleOf(out[0])).getDoubleValue(), 8);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(out[1])).getDoubleValue(), 12);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(out[2])).getDoubleValue(), 3);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(out[3])).getDoubleValue(), 0);
    EXPECT_TRUE(out[0]->isDeterministic());
}

TEST_F(UserTermTest, VectorResultsOfTheWrongShapeAreRefused) {
    // (extra values beyond the three the evaluator gives, outputs, refusal)
    const struct {
        size_t extra;
        int outputs;
        const char* text;
    } counts[] = {
        {2, 4, "Error in user defined vector!\nrecompute returned more values than the vector has outputs\n"
               "UserEvalVector.recompute returned 5 values for 4 outputs\n"},
        {0, 4, "Error in user defined vector!\nrecompute returned fewer values than the vector has outputs\n"
               "UserEvalVector.recompute returned 3 values for 4 outputs\n"},
        {0, 5, "Error in user defined vector!\nrecompute returned fewer values than the vector has outputs\n"
               "UserEvalVector.recompute returned 3 values for 5 outputs\n"},
    };
    for (const auto& c : counts) {
        StatsVector wrong;
        wrong.extra = c.extra;
        // Taken before the creation, so the comparison below shows that a refused vector leaves no
        // composite behind.
        const size_t composites = live(impl()->composites);
        EXPECT_EQ(thrownText([&] { impl()->createUserDefinedVector(leaves({1, 2}), wrong, c.outputs); }), c.text);
        EXPECT_EQ(live(impl()->composites), composites);
    }

    const std::string badChanges =
        "Error in user defined vector!\ninc_recompute must return one new value for each "
        "output position, and positions of existing outputs only\n";
    // each node its own evaluator, alive with the model (an incremental one that a live node calls
    // serves no other)
    std::list<StatsVector> evaluators;
    // In turn: two positions with one value, position 3 where the outputs are 0 to 2, and a
    // negative position.
    for (const Tarvex::IncPair& changes :
         {Tarvex::IncPair({0, 1}, {5.0}), Tarvex::IncPair({3}, {5.0}), Tarvex::IncPair({-1}, {1.0})}) {
        // A list does not move its elements when it grows, so the nodes of earlier rounds keep
        // valid references to their evaluators.
        StatsVector& inc = evaluators.emplace_back();
        inc.inc = true;
        inc.badChanges = changes;
        std::vector<TermWrapper*> in = leaves({1, 2, 3});
        const std::vector<TermWrapper*> out = impl()->createUserDefinedVector(in, inc, 3);
        setLeaf(in[2], 7);
        EXPECT_EQ(thrownText([&] { impl()->evaluate(); }), badChanges);
        // The refused changes are not applied: the output still has the sum from the creation, 1 +
        // 2 + 3. The full recomputation below then gives 1 + 2 + 7 = 10.
        EXPECT_DOUBLE_EQ(valueOf(handleOf(out[0])).getDoubleValue(), 6);
        inc.inc = false;  // the failed node recomputes in full at the next evaluation
        impl()->evaluate();
        EXPECT_DOUBLE_EQ(valueOf(handleOf(out[0])).getDoubleValue(), 10);
    }
}

// The sibling reads the same leaves without the failing evaluator, and above adds the two. So the
// test sees both that the failure does not hold up the sibling (10 + 2 = 12) and that above
// catches up once the evaluator works again (12 + 12 = 24).
TEST_F(UserTermTest, FailingEvaluatorLeavesTheEnvironmentUsable) {
    SumEval eval(false);
    std::vector<TermWrapper*> in = leaves({1, 2});
    TermWrapper* t = impl()->createUserDefinedTerm(in, eval);
    TermWrapper* sibling = impl()->createAggregator(Tarvex::Asum, in);
    TermWrapper* above = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, t, sibling);
    eval.failing = true;
    setLeaf(in[0], 10);
    EXPECT_THROW(impl()->evaluate(), CallbackFailure);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(sibling)).getDoubleValue(), 12);
    EXPECT_THROW(impl()->evaluate(), CallbackFailure);  // still waiting for its recomputation
    eval.failing = false;
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(valueOf(handleOf(t)).getDoubleValue(), 12);
    EXPECT_DOUBLE_EQ(valueOf(handleOf(above)).getDoubleValue(), 24);
    // An ordinary change after the recovery: both terms become 10, so above becomes 20.
    setLeaf(in[1], 0);
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(valueOf(handleOf(above)).getDoubleValue(), 20);
}

TEST_F(UserTermTest, EvaluatorFailingAtCreationBuildsNothing) {
    SumEval eval(false);
    eval.failing = true;
    std::vector<TermWrapper*> in = leaves({1, 2});
    const size_t composites = live(impl()->composites);
    EXPECT_THROW(impl()->createUserDefinedTerm(in, eval), CallbackFailure);
    EXPECT_EQ(live(impl()->composites), composites);
    // The inputs lost the failed term as a parent: changing them disturbs nothing.
    TermWrapper* s = impl()->createAggregator(Tarvex::Asum, in);
    setLeaf(in[0], 4);
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(valueOf(handleOf(s)).getDoubleValue(), 6);
}

// Two sizes recur in the tests below: a random term has 35 scenario copies in scenTerms, while the
// full sample has 500 scenarios.
class UserTermStochasticTest : public StochasticTest {};

TEST_F(UserTermStochasticTest, CopiesPerScenarioAndTheSharedIncrementalRefusal) {
    TermWrapper* x = randomTerm(cycling({1, 2, 3}));
    TermWrapper* c = impl()->createConstant(Value(2.0));
    SumEval full(false);
    TermWrapper* overConstants = impl()->createUserDefinedTerm({c, c}, full);
    // Constant inputs are the same in every scenario, so a single copy is enough.
    EXPECT_EQ(overConstants->scenTerms.size(), 1u);
    // the main term and its copies change at different times: one incremental evaluator cannot
    // keep the state of them all, over deterministic inputs too
    SumEval inc(true);
    StatsVector incVector;
    incVector.inc = true;
    const size_t objects = impl()->objects.size();
    // One pass has constant inputs only, the other a random one; both are refused with the same
    // text.
    for (TermWrapper* input : {c, x}) {
        EXPECT_EQ(thrownText([&] { impl()->createUserDefinedTerm({c, input}, inc); }),
                  "Cannot create a user defined term with incremental reevaluation in a stochastic "
                  "environment from one evaluator: each scenario copy needs its own!\nPlease use a "
                  "UserTermFactory\n");
        EXPECT_EQ(thrownText([&] { impl()->createUserDefinedVector({input}, incVector, 3); }),
                  "Cannot create a user defined vector with incremental recompute in a stochastic "
                  "environment from one evaluator: each scenario copy needs its own!\nPlease use a "
                  "UserVectorFactory\n");
    }
    // The refusal comes before anything is registered, so the object count has not moved.
    EXPECT_EQ(impl()->objects.size(), objects);
    // without inputs nothing changes
    EXPECT_EQ(impl()->createUserDefinedTerm({}, inc)->scenTerms.size(), 1u);

    TermWrapper* random = impl()->createUserDefinedTerm({c, x}, full);
    EXPECT_EQ(random->scenTerms.size(), 35u);
    EXPECT_FALSE(random->isDeterministic());
    impl()->evaluate();
    // Compared copy by copy: each copy of the term must read the copy of x for the same scenario,
    // plus the constant 2.
    EXPECT_EQ(twinValues(random), [&] {
        std::vector<double> v;
        for (double xv : twinValues(x)) v.push_back(xv + 2);
        return v;
    }());
}

// The main term needs an evaluator as well as each copy: 35 + 1 = 36 over a random input, 1 + 1 =
// 2 over constants.
TEST_F(UserTermStochasticTest, FactoryGivesEveryCopyItsOwnEvaluator) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    TermWrapper* c = impl()->createConstant(Value(1.0));
    SumFactory random;
    impl()->createUserDefinedTerm({x, c}, random);
    EXPECT_EQ(random.made.size(), 36u);
    SumFactory fixed;
    impl()->createUserDefinedTerm({c, c}, fixed);
    EXPECT_EQ(fixed.made.size(), 2u);
}

TEST_F(UserTermStochasticTest, VectorOutputsHaveOneCopyPerScenarioOverRandomInputs) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    TermWrapper* c = impl()->createConstant(Value(1.0));
    StatsVector stats;
    const std::vector<TermWrapper*> random = impl()->createUserDefinedVector({x, c}, stats, 3);
    const std::vector<TermWrapper*> fixed = impl()->createUserDefinedVector({c, c}, stats, 3);
    ASSERT_EQ(random.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(random[k]->scenTerms.size(), 35u);
        EXPECT_FALSE(random[k]->isDeterministic());
        EXPECT_EQ(fixed[k]->scenTerms.size(), 1u);
        EXPECT_TRUE(fixed[k]->isDeterministic());
    }
    // Copy 1 reads the second value of the cycle, so the sum is 2 + 1.
    EXPECT_DOUBLE_EQ(random[0]->scenTerms[1]->getValue().getDoubleValue(), 3);
}

TEST_F(UserTermStochasticTest, StochasticTermSamplesOverFeaturesAndKeepsItsLatestSample) {
    TermWrapper* f = impl()->makeMutable(10);
    ShiftSampler sampler;
    TermWrapper* r = impl()->createUserDefinedStochasticTerm({f}, sampler);
    // Creation draws two samples from the feature value 10, one for the 500 scenarios and one for
    // the 35 copies.
    EXPECT_EQ(sampler.calls, std::vector<std::vector<double>>({{10, 500}, {10, 35}}));
    EXPECT_EQ(r->getLayer(), 1);
    EXPECT_GE(impl()->layers, 2);
    EXPECT_FALSE(r->isDeterministic());
    ASSERT_EQ(r->scenTerms.size(), 35u);
    EXPECT_DOUBLE_EQ(r->scenTerms[34]->getValue().getDoubleValue(), 44);
    // Repeated evaluations must give the same sample, from 10 + 0 to 10 + 499.
    for (int round = 0; round < 3; ++round) {
        impl()->evaluate();
        const std::vector<double> v = scenarioValues(r);
        ASSERT_EQ(v.size(), 500u);
        EXPECT_DOUBLE_EQ(v[0], 10);
        EXPECT_DOUBLE_EQ(v[499], 509);
    }
    EXPECT_EQ(sampler.calls.size(), 2u);  // no feature changed: no new sample
    setLeaf(f, 100);
    impl()->evaluate();
    EXPECT_EQ(sampler.calls.back(), std::vector<double>({100, 500}));
    EXPECT_DOUBLE_EQ(scenarioValues(r)[7], 107);
    TermWrapper* m = impl()->aggregator(r, Tarvex::Amean);
    EXPECT_EQ(m->getLayer(), 2);
    impl()->evaluate();
    // The mean of the shifts 0 to 499 is 249.5, on top of the new feature value 100.
    EXPECT_DOUBLE_EQ(mainValue(m), 100 + 249.5);
}

// The sample lies one layer above its feature. The maximum over the scenarios of x times its mean
// is on layer 2, so the sample goes to layer 3; as layers count from 0, the environment then needs
// at least four.
TEST_F(UserTermStochasticTest, FeaturesOnLayerTwoPutTheSampleOnLayerThree) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    TermWrapper* m = impl()->aggregator(x, Tarvex::Amean);
    TermWrapper* y = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, x, m);
    TermWrapper* feature = impl()->aggregator(y, Tarvex::Amax);
    ASSERT_EQ(feature->getLayer(), 2);
    ShiftSampler sampler;
    TermWrapper* r = impl()->createUserDefinedStochasticTerm({feature}, sampler);
    EXPECT_EQ(r->getLayer(), 3);
    EXPECT_GE(impl()->layers, 4);
}

// A feature needs one value for all scenarios, and a single random input among constants is enough
// for a refusal. That check comes before any sampling, hence the empty call list. Sample size and
// row width can be judged only after the sampler has run, yet these refusals too leave the stores
// and the layer count unchanged.
TEST_F(UserTermStochasticTest, RandomFeaturesAndWrongSampleSizesAreRefusedBeforeBuilding) {
    TermWrapper* x = randomTerm(cycling({1, 2}));
    TermWrapper* c = impl()->createConstant(Value(1.0));
    ShiftSampler sampler;
    RowSampler rows;
    const size_t stores = impl()->stochastics.size();
    const int layers = impl()->layers;
    EXPECT_EQ(thrownText([&] { impl()->createUserDefinedStochasticTerm({c, x}, sampler); }),
              "Error when creating user defined stochastic term!\nInput term is not unique for "
              "all futures\n");
    EXPECT_EQ(thrownText([&] { impl()->createUserDefinedStochasticVector({x}, rows, 3); }),
              "Error when creating user defined stochastic vector!\nInput term is not unique "
              "for all futures\n");
    EXPECT_TRUE(sampler.calls.empty());
    sampler.shortBy = -1;
    EXPECT_EQ(thrownText([&] { impl()->createUserDefinedStochasticTerm({c}, sampler); }),
              "Error in user defined stochastic term!\nsample_n must return exactly one finite "
              "value per scenario\nsample_n returned 499 values for 500 scenarios\n");
    EXPECT_EQ(thrownText([&] { impl()->createUserDefinedStochasticVector({c}, rows, 2); }),
              "Error in user defined stochastic vector!\nsample_n must return exactly one row "
              "per scenario, each with one finite value per output\n");
    EXPECT_EQ(impl()->stochastics.size(), stores);
    EXPECT_EQ(impl()->layers, layers);
}

// The sampler returns 503 values for 500 scenarios on the first evaluation after the change. The
// second succeeds without another setLeaf, so the refused sample was still due; scenario 3 is then
// 2 + 3 = 5.
TEST_F(UserTermStochasticTest, SamplerGoingWrongLaterIsRefusedAndRetried) {
    TermWrapper* f = impl()->makeMutable(1);
    ShiftSampler sampler;
    TermWrapper* r = impl()->createUserDefinedStochasticTerm({f}, sampler);
    sampler.shortBy = 3;
    setLeaf(f, 2);
    EXPECT_NE(thrownText([&] { impl()->evaluate(); }).find("sample_n must return exactly"),
              std::string::npos);
    sampler.shortBy = 0;
    impl()->evaluate();
    EXPECT_DOUBLE_EQ(scenarioValues(r)[3], 5);
}

TEST_F(UserTermStochasticTest, StochasticVectorKeepsEachRowInOneScenario) {
    TermWrapper* f = impl()->makeMutable(4);
    RowSampler rows;
    const size_t stores = impl()->stochastics.size();
    const std::vector<TermWrapper*> out = impl()->createUserDefinedStochasticVector({f}, rows, 3);
    // Two calls in total, not two per output: the three outputs share the rows of one sample,
    // though each has a store of its own.
    EXPECT_EQ(rows.calls, 2);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(impl()->stochastics.size(), stores + 3);
    for (TermWrapper* w : out) EXPECT_EQ(w->scenTerms.size(), 35u);
    EXPECT_DOUBLE_EQ(out[2]->scenTerms[9]->getValue().getDoubleValue(), -9);
    impl()->evaluate();
    const std::vector<double> a = scenarioValues(out[0]);
    const std::vector<double> b = scenarioValues(out[1]);
    const std::vector<double> c = scenarioValues(out[2]);
    // Spot checks at scenarios 0, 61 and so on up to 488. The first and third output must be s and
    // -s at the same scenario, which fails if the columns of a row are taken apart.
    for (size_t s = 0; s < 500; s += 61) {
        EXPECT_DOUBLE_EQ(a[s], double(s));
        EXPECT_DOUBLE_EQ(b[s], 4);
        EXPECT_DOUBLE_EQ(c[s], -double(s));
    }
}
