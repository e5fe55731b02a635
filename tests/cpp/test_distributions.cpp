/*
 * Checks the random data of a stochastic environment: the values drawn, the order in which they
 * are spread over 500 scenarios, and the refusal of bad input. A distribution call yields a term,
 * and the fixture finds the 500 values stored for it, while its twin terms carry the first 35. The
 * order is stratified: sorted values are cut into 35 strata, and each full block of 35 scenarios
 * takes one value from each stratum. User distributions are played by small samplers that return
 * prepared lists. Tests that compare runs must seed directly before each creation, since all draws
 * advance one shared stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "env.h"
#include "mutableData.h"
#include "support/stochastic_fixture.h"
#include "support/thrown_text.h"

using DataStructures::Value;
using Tarvex_Impl::TermWrapper;

namespace {

// Wraps the creation of a term so that a test can set the seed, or start watching for an
// exception, before anything is drawn.
typedef std::function<TermWrapper*(Tarvex_Impl::Env*)> Maker;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Boundaries of the 35 strata of n sorted positions.
int stratumOf(int position, int n) {
    // Stratum i - 1 ends before round(i * n / 35). For n = 500 the first bounds are 14 and 29, so
    // positions 0 to 13 give 0 and positions 14 to 28 give 1. Strata thus differ in size by at
    // most one.
    for (int i = 1; i <= 35; ++i) {
        if (position < static_cast<int>(std::round(i * n / 35.0))) return i - 1;
    }
    // Reached for positions of n and above, because the last bound is n itself.
    return -1;
}

// Returns its prepared list whatever n is, so a test can hand over too many or too few samples.
// Each request is noted in asked, which shows how often and for how many values the library
// called.
class SampleRecorder : public Tarvex::UserDistribution {
public:
    explicit SampleRecorder(std::vector<double> v) : values(std::move(v)) {}
    std::vector<double> sample_n(int n) override {
        asked.push_back(n);
        return values;
    }
    std::vector<double> values;
    std::vector<int> asked;
};

// The counterpart for vectors: each row is one joint sample, and each column becomes a term of its
// own. The row count is independent of n here too.
class RowSource : public Tarvex::UserVectorDistribution {
public:
    explicit RowSource(std::vector<std::vector<double>> r) : rows(std::move(r)) {}
    std::vector<std::vector<double>> sample_n(int n) override {
        asked.push_back(n);
        return rows;
    }
    std::vector<std::vector<double>> rows;
    std::vector<int> asked;
};

// Samplers that give their integers exactly; sample_n is never asked.
class ExactValues : public Tarvex::UserDistribution {
public:
    explicit ExactValues(std::vector<long_64> v) : values(std::move(v)) {}
    std::vector<double> sample_n(int) override {
        ADD_FAILURE() << "sample_n asked";
        return {};
    }
    // The integers travel as long_64 and never pass through a double, which is what keeps values
    // beyond 2^53 apart.
    Tarvex::UserSample exact_sample_n(int) override { return Tarvex::UserSample(values); }
    std::vector<long_64> values;
};

class ExactRows : public Tarvex::UserVectorDistribution {
public:
    explicit ExactRows(std::vector<std::vector<long_64>> r) : rows(std::move(r)) {}
    std::vector<std::vector<double>> sample_n(int) override {
        ADD_FAILURE() << "sample_n asked";
        return {};
    }
    std::vector<Tarvex::UserSample> exact_sample_n(int) override {
        // The range constructor turns each row of integers into one UserSample.
        return std::vector<Tarvex::UserSample>(rows.begin(), rows.end());
    }
    std::vector<std::vector<long_64>> rows;
};

}  // namespace

// The hold is a member initialised from impl(), so it is taken after the base fixture is built,
// lasts for the whole test body and is released before the base is destroyed.
class DistributionTest : public StochasticTest {
protected:
    // The library's calls below the facade draw from the environment's stream, as within a
    // facade's call.
    const Tarvex_Impl::EnvUse::Hold drawing{impl()->use, "draw"};
    // The 500 values that the input store of a random data term holds, scenario 0 first.
    std::vector<Value> stored(TermWrapper* w) {
        // Each entry links an input store to a data term: its first element indexes stochastics,
        // its second indexes data. The term is recognised by the pointer to its repeatTerm.
        // Without a match the result is empty, which is why tests check the size before they index
        // it.
        for (size_t j = 0; j < impl()->scenarioInData[0].size(); ++j) {
            const auto& in = impl()->scenarioInData[0][j];
            if (impl()->data[static_cast<size_t>(std::get<1>(in))] == w->repeatTerm)
                return impl()->stochastics[static_cast<size_t>(std::get<0>(in))].get();
        }
        return {};
    }
    // Integers beyond 2^53 may be rounded here; a test that needs them exactly must use stored()
    // and getLongValue().
    std::vector<double> doubles(TermWrapper* w) {
        std::vector<double> v;
        for (const Value& x : stored(w)) v.push_back(x.getDoubleValue());
        return v;
    }
};

TEST_F(DistributionTest, EveryDistributionIsReproducibleFromTheSeedAndHasItsKind) {
    struct Case {
        const char* name;
        Maker make;
        bool integral;
    };
    // The Poisson case with mean 1e17 lies beyond 2^53, about 9e15, where a double no longer holds
    // every integer; its values must still be stored as integers.
    const Case cases[] = {
        {"discrete_uniform", [](Tarvex_Impl::Env* e) { return e->discreteUniform(-5, 40); }, true},
        {"continuous_uniform", [](Tarvex_Impl::Env* e) { return e->continuousUniform(1, 2); },
         false},
        {"continuous_exponential",
         [](Tarvex_Impl::Env* e) { return e->continuousExponential(0.5, 0, 100); }, false},
        {"discrete_exponential",
         [](Tarvex_Impl::Env* e) { return e->discreteExponential(0.3, 0, 50); }, true},
        {"bernoulli", [](Tarvex_Impl::Env* e) { return e->bernoulli(0.4); }, true},
        {"binomial", [](Tarvex_Impl::Env* e) { return e->binomial(0.3, 20); }, true},
        {"poisson", [](Tarvex_Impl::Env* e) { return e->poisson(3, 100); }, true},
        {"poisson beyond 2^53", [](Tarvex_Impl::Env* e) { return e->poisson(1e17, 1e300); }, true},
        {"normal", [](Tarvex_Impl::Env* e) { return e->normal(1, 2); }, false},
        {"clamped normal", [](Tarvex_Impl::Env* e) { return e->normal(1, 2, 0, 3); }, false},
        {"gamma", [](Tarvex_Impl::Env* e) { return e->gamma(2, 1.5, 100); }, false},
        {"categorical", [](Tarvex_Impl::Env* e) {
             return e->categoricalDistribution<double, long>({1, 2, 3}, {4, 5, 6});
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding again before the second creation is what makes the runs comparable: without it
        // the second would continue the stream where the first stopped.
        impl()->seed(99);
        const std::vector<Value> first = stored(c.make(impl()));
        impl()->seed(99);
        const std::vector<Value> again = stored(c.make(impl()));
        impl()->seed(100);
        const std::vector<Value> other = stored(c.make(impl()));
        ASSERT_EQ(first.size(), 500u);
        bool same = true;
        bool differs = false;
        // same needs equality in all 500 scenarios, whereas differs needs just one deviation,
        // because two seeds may well agree in some scenarios, above all for distributions with few
        // values such as Bernoulli.
        for (size_t s = 0; s < first.size(); ++s) {
            same = same && first[s].getDoubleValue() == again[s].getDoubleValue();
            differs = differs || first[s].getDoubleValue() != other[s].getDoubleValue();
            EXPECT_EQ(DataStructures::isLong(first[s]), c.integral);
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(differs);
    }
}

TEST_F(DistributionTest, ValuesStayWithinTheirRanges) {
    struct Case {
        const char* name;
        Maker make;
        std::function<bool(double)> allowed;
    };
    // Reversed bounds give the lower argument as a constant: 5..2 yields 5. Fractional bounds of
    // integer distributions admit the integers between them, so 0.5 to 3.5 leaves 1, 2 and 3, and
    // a Poisson cap of 2.9 leaves 0, 1 and 2.
    const Case cases[] = {
        {"uniform 3..3", [](Tarvex_Impl::Env* e) { return e->discreteUniform(3, 3); },
         [](double x) { return x == 3; }},
        {"uniform 5..2", [](Tarvex_Impl::Env* e) { return e->discreteUniform(5, 2); },
         [](double x) { return x == 5; }},
        {"uniform [0,1)", [](Tarvex_Impl::Env* e) { return e->continuousUniform(0, 1); },
         [](double x) { return x >= 0 && x < 1; }},
        {"uniform 2..1", [](Tarvex_Impl::Env* e) { return e->continuousUniform(2, 1); },
         [](double x) { return x == 2; }},
        {"exponential [1,2]",
         [](Tarvex_Impl::Env* e) { return e->continuousExponential(1, 1, 2); },
         [](double x) { return x >= 1 && x <= 2; }},
        {"discrete exponential 1..3",
         [](Tarvex_Impl::Env* e) { return e->discreteExponential(1, 0.5, 3.5); },
         [](double x) { return x == 1 || x == 2 || x == 3; }},
        {"bernoulli 0", [](Tarvex_Impl::Env* e) { return e->bernoulli(0); },
         [](double x) { return x == 0; }},
        {"bernoulli 1", [](Tarvex_Impl::Env* e) { return e->bernoulli(1); },
         [](double x) { return x == 1; }},
        {"poisson below 2.9", [](Tarvex_Impl::Env* e) { return e->poisson(2, 2.9); },
         [](double x) { return x == 0 || x == 1 || x == 2; }},
        {"normal [-1,1]", [](Tarvex_Impl::Env* e) { return e->normal(0, 1, -1, 1); },
         [](double x) { return x >= -1 && x <= 1; }},
        {"gamma [0,10]", [](Tarvex_Impl::Env* e) { return e->gamma(2, 0.5, 10); },
         [](double x) { return x >= 0 && x <= 10; }},
        {"gamma capped at 0", [](Tarvex_Impl::Env* e) { return e->gamma(2, 0.5, 0); },
         [](double x) { return x == 0; }},
        {"categorical of weight 1",
         [](Tarvex_Impl::Env* e) {
             return e->categoricalDistribution<double, long>({0, 1, 0}, {7, 8, 9});
         },
         [](double x) { return x == 8; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> v = doubles(c.make(impl()));
        // all_of is true for an empty list, so the size has to be settled first.
        ASSERT_EQ(v.size(), 500u);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), c.allowed));
    }
    impl()->seed(3);
    const std::vector<double> floor = doubles(impl()->continuousExponential(1, 1, 2));
    // Draws below the lower bound are set to it, not drawn again. With rate 1 the chance of a draw
    // below 1 is 1 - 1/e, about 0.632, so some 316 of the 500 values should equal 1.0; the
    // tolerance of 0.07 allows 35 more or fewer.
    EXPECT_NEAR(std::count(floor.begin(), floor.end(), 1.0) / 500.0, 1 - std::exp(-1), 0.07);
    const std::vector<double> clamped = doubles(impl()->normal(0, 1, -1, 1));
    // A normal draw falls below -1 with a chance of about 0.16, and as often above 1. Clamping
    // piles these draws up at the bounds, where redrawing would practically never give exactly -1
    // or 1.
    EXPECT_GT(std::count(clamped.begin(), clamped.end(), -1.0), 0);
    EXPECT_GT(std::count(clamped.begin(), clamped.end(), 1.0), 0);
}

TEST_F(DistributionTest, CategoricalSharesHoldInEveryBlockOfScenarios) {
    impl()->seed(12);
    const std::vector<double> v =
        doubles(impl()->categoricalDistribution<long, long>({1, 3}, {0, 1}));
    // Weights 1 and 3 give the value 0 a share of 1/4. The tolerance of 0.06 corresponds to 95 to
    // 155 zeros.
    EXPECT_NEAR(std::count(v.begin(), v.end(), 0.0) / 500.0, 0.25, 0.06);
    for (int block = 0; block < 14; ++block) {
        const auto begin = v.begin() + block * 35;
        const long zeros = std::count(begin, begin + 35, 0.0);
        // The limits follow from the strata. With 95 zeros the sorted values fill the first six
        // strata (bound 86) and part of the seventh, so a block gets at least 6; with 155 zeros
        // they reach into the eleventh (bound 157), so a block gets at most 11.
        EXPECT_GE(zeros, 6);
        EXPECT_LE(zeros, 11);
    }
}

TEST_F(DistributionTest, BadParametersAreRefusedBeforeAnythingIsDrawn) {
    struct Case {
        Maker make;
        std::string text;
    };
    const std::string categorical = "Creating categorical distribution: ";
    // The messages are compared in full, spelling and line breaks included, so a changed text in
    // the library has to be changed here as well. The NaN cases are listed separately because a
    // NaN makes every ordered comparison false and can slip past a plain range test.
    const Case cases[] = {
        {[](Tarvex_Impl::Env* e) { return e->continuousExponential(1e-8, 0, 1); },
         "Creating continuous expnential distribution: Parameter lamba is too small\n"},
        {[](Tarvex_Impl::Env* e) { return e->discreteExponential(0, 0, 1); },
         "Creating discrete expnential distribution: Parameter lamba is too small\n"},
        {[](Tarvex_Impl::Env* e) { return e->bernoulli(-0.1); },
         "Creating Bernoulli distribution: Probability must be in [0,1]!\n"},
        {[](Tarvex_Impl::Env* e) { return e->bernoulli(1.1); },
         "Creating Bernoulli distribution: Probability must be in [0,1]!\n"},
        {[](Tarvex_Impl::Env* e) { return e->bernoulli(NaN); },
         "Creating Bernoulli distribution: Probability must be in [0,1]!\n"},
        {[](Tarvex_Impl::Env* e) { return e->gamma(0, 1, 5); },
         "Error when creating gamma distribution!\ngamma - shape and scale parameters must be "
         "positive!\n"},
        {[](Tarvex_Impl::Env* e) { return e->gamma(1, 0, 5); },
         "Error when creating gamma distribution!\ngamma - shape and scale parameters must be "
         "positive!\n"},
        {[](Tarvex_Impl::Env* e) { return e->categoricalDistribution<double, long>({}, {}); },
         categorical + "Vector of weights is empty!\n"},
        {[](Tarvex_Impl::Env* e) { return e->categoricalDistribution<double, long>({1}, {1, 2}); },
         categorical + "Vectors of weights and values cannot be of different dimensions!\n"},
        {[](Tarvex_Impl::Env* e) {
             return e->categoricalDistribution<double, long>({1, -1}, {1, 2});
         },
         "All weights must be greater or equal zero when creating a categorical distribution!\n"},
        {[](Tarvex_Impl::Env* e) { return e->categoricalDistribution<long, bool>({0, 0}, {1, 0}); },
         "Weights too small when creating categorical distribution!\n"},
        {[](Tarvex_Impl::Env* e) {
             return e->categoricalDistribution<double, long>({1, NaN}, {1, 2});
         },
         "Creating categorical distribution: Parameters must be numbers!\n"},
        {[](Tarvex_Impl::Env* e) { return e->binomial(1.5, 3); },
         "Creating binomial distribution: Probability must be in [0,1]!\n"},
        {[](Tarvex_Impl::Env* e) { return e->binomial(0.5, -1); },
         "Creating binomial distribution: Number of trials must be in [0,2147483647]!\n"},
        {[](Tarvex_Impl::Env* e) { return e->poisson(0, 5); },
         "Creating Poisson distribution: Parameter lambda must be positive!\n"},
        {[](Tarvex_Impl::Env* e) { return e->normal(0, -1); },
         "Creating normal distribution: Standard deviation must not be negative!\n"},
        {[](Tarvex_Impl::Env* e) { return e->normal(NaN, 1, 0, 1); },
         "Creating normal distribution: Parameters must be numbers!\n"},
        {[](Tarvex_Impl::Env* e) { return e->continuousUniform(0, NaN); },
         "Creating uniform distribution: Parameters must be numbers!\n"},
        {[](Tarvex_Impl::Env* e) { return e->discreteUniform(0, 1L << 40); },
         "Creating discrete uniform distribution: Bounds must be in "
         "[-2147483648,2147483647]!\n"},
    };
    // Taken once before the loop: each refused call must leave both counts as they were, so
    // whatever one case added would also show in the cases after it.
    const size_t stores = impl()->stochastics.size();
    const size_t objects = impl()->objects.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A copy of the engine compares equal to the current one just when their states agree, so
        // a single number drawn before the refusal would be noticed.
        const boost::random::mt19937 before = Utilities::DrawingStream::current();
        EXPECT_EQ(thrownText([&] { c.make(impl()); }), c.text);
        EXPECT_TRUE(before == Utilities::DrawingStream::current());
        EXPECT_EQ(impl()->stochastics.size(), stores);
        EXPECT_EQ(impl()->objects.size(), objects);
    }
}

TEST_F(DistributionTest, DeterministicEnvironmentRefusesRandomDataAfterDrawing) {
    // The fixture's own environment is stochastic, so the refusal needs a second one made without
    // scenarios.
    EndingEnv plain(false);
    const size_t data = plain.impl->data.size();
    EXPECT_EQ(thrownText([&] { plain.impl->normal(0, 1); }),
              "Creating random data for non-stochastic environment!\n");
    EXPECT_EQ(plain.impl->data.size(), data);
    EXPECT_TRUE(plain.impl->stochastics.empty());
}

TEST_F(DistributionTest, StratifiedOrderOfAllValues) {
    std::vector<long> raw(500);
    // Descending input makes each value equal to its own sorted position, so stratumOf can take
    // the value directly, and the library has to sort before it can stratify.
    for (int i = 0; i < 500; ++i) raw[static_cast<size_t>(i)] = 499 - i;
    const std::vector<long> order = impl()->sampleDistribution<long>(raw, 500);
    ASSERT_EQ(order.size(), 500u);
    // 500 distinct results from 500 distinct values mean that the order is a permutation: nothing
    // is lost or used twice.
    EXPECT_EQ(std::set<long>(order.begin(), order.end()).size(), 500u);
    // 14 blocks of 35 cover scenarios 0 to 489; the last ten are checked separately below.
    for (int block = 0; block < 14; ++block) {
        std::set<int> strata;
        for (int j = 0; j < 35; ++j)
            strata.insert(stratumOf(static_cast<int>(order[static_cast<size_t>(block * 35 + j)]), 500));
        EXPECT_EQ(strata.size(), 35u) << "block " << block;
    }
    // The tail holds one value of each of the ten strata with fifteen values.
    std::set<int> tail;
    for (int s = 490; s < 500; ++s) {
        const int stratum = stratumOf(static_cast<int>(order[static_cast<size_t>(s)]), 500);
        // Twenty-five strata hold 14 values and ten hold 15, as 25 * 14 + 10 * 15 = 500. The
        // blocks use 14 of each, so one value remains in each of the larger ones. Stratum 1, for
        // example, spans 29 - 14 = 15 positions.
        EXPECT_EQ(std::round((stratum + 1) * 500 / 35.0) - std::round(stratum * 500 / 35.0), 15);
        tail.insert(stratum);
    }
    EXPECT_EQ(tail.size(), 10u);
}

TEST_F(DistributionTest, StratifiedOrderOfPartOfTheValues) {
    std::vector<double> raw(1000);
    // The value is half its sorted position, so x * 2 recovers the position exactly.
    for (int i = 0; i < 1000; ++i) raw[static_cast<size_t>(i)] = i * 0.5;
    const std::vector<double> order = impl()->sampleDistribution<double>(raw, 500);
    ASSERT_EQ(order.size(), 500u);
    EXPECT_EQ(std::set<double>(order.begin(), order.end()).size(), 500u);
    std::vector<int> perStratum(35, 0);
    for (int block = 0; block < 14; ++block) {
        std::set<int> strata;
        for (int j = 0; j < 35; ++j)
            strata.insert(stratumOf(static_cast<int>(order[static_cast<size_t>(block * 35 + j)] * 2), 1000));
        EXPECT_EQ(strata.size(), 35u) << "block " << block;
    }
    for (double x : order) ++perStratum[static_cast<size_t>(stratumOf(static_cast<int>(x * 2), 1000))];
    // Strata of 1000 values hold 28 or 29 each, of which 500 scenarios use about half. The 14
    // blocks take 14 from each stratum, and the ten scenarios left over may add at most one to a
    // stratum.
    for (int count : perStratum) EXPECT_TRUE(count == 14 || count == 15);

    // A count of zero or below asks for all values. The list is constant, so the comparison does
    // not depend on the order in which they return.
    EXPECT_EQ(impl()->sampleDistribution<double>(std::vector<double>(700, 1.5), 0),
              std::vector<double>(700, 1.5));
    EXPECT_EQ(impl()->sampleDistribution<double>(raw, -3).size(), 1000u);
}

TEST_F(DistributionTest, ReducedScenariosStartWithTheFirstBlock) {
    impl()->seed(4);
    TermWrapper* x = impl()->continuousUniform(0, 1);
    const std::vector<double> all = doubles(x);
    ASSERT_EQ(x->scenTerms.size(), 35u);
    // The 35 twin scenarios take stored values 0 to 34, the first full block, and so have one
    // value from each stratum. The main environment's term carries the value of scenario 0.
    for (size_t r = 0; r < 35; ++r) EXPECT_EQ(twinValues(x)[r], all[r]);
    EXPECT_EQ(x->repeatTerm->getValue().getDoubleValue(), all[0]);
    EXPECT_FALSE(x->isDeterministic());
}

TEST_F(DistributionTest, BooleanValuesAreStoredAsIntegers) {
    std::vector<bool> values(500, false);
    values[0] = true;
    values[7] = true;
    // createDistribution keeps the given order, so the two true values stay at scenarios 0 and 7.
    // Scenario 7 lies within the first 35 and is therefore visible in the twin as well.
    TermWrapper* b = impl()->createDistribution<bool>(values);
    const std::vector<Value> v = stored(b);
    EXPECT_TRUE(DataStructures::isLong(v[0]));
    EXPECT_EQ(v[0].getDoubleValue(), 1);
    EXPECT_EQ(v[1].getDoubleValue(), 0);
    // The main environment's term keeps the type bool, while the store and the twin terms hold the
    // same value as an integer.
    EXPECT_TRUE(DataStructures::isBool(b->repeatTerm->getValue()));
    EXPECT_TRUE(DataStructures::isLong(b->scenTerms[7]->getValue()));
    const std::vector<double> drawn =
        doubles(impl()->categoricalDistribution<double, bool>({1, 1}, {true, false}));
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](double x) { return x == 0 || x == 1; }));
}

TEST_F(DistributionTest, UserDistributionsSampleOnceAndStratify) {
    std::vector<double> six(600);
    for (int i = 0; i < 600; ++i) six[static_cast<size_t>(i)] = i;
    // A sampler may return more than it was asked for: 600 distinct values come back for 500
    // scenarios, and 500 different ones of them are used.
    SampleRecorder source(six);
    const std::vector<double> v = doubles(impl()->userDistribution(source));
    EXPECT_EQ(source.asked, std::vector<int>({500}));
    EXPECT_EQ(std::set<double>(v.begin(), v.end()).size(), 500u);

    struct Case {
        std::vector<double> values;
        std::string text;
    };
    // 499 values is one below the minimum of one per scenario. A full list is still refused when
    // its values are NaN or infinite.
    const Case refused[] = {
        {std::vector<double>(499, 1.0),
         "Creating random data from a user distribution: sample_n must return at least one "
         "value per scenario!\nsample_n returned 499 values for 500 scenarios\n"},
        {std::vector<double>(500, NaN), "Creating random data: Samples must be finite numbers!\n"},
        {std::vector<double>(500, INFINITY),
         "Creating random data: Samples must be finite numbers!\n"},
    };
    for (const Case& c : refused) {
        SampleRecorder bad(c.values);
        const size_t stores = impl()->stochastics.size();
        EXPECT_EQ(thrownText([&] { impl()->userDistribution(bad); }), c.text);
        EXPECT_EQ(impl()->stochastics.size(), stores);
    }
    EndingEnv plain(false);
    SampleRecorder called(six);
    EXPECT_EQ(thrownText([&] { plain.impl->userDistribution(called); }),
              "Creating random data for non-stochastic environment!\n");
    // The sampler has been called once although the environment refuses the data: the refusal
    // comes after the sampling.
    EXPECT_EQ(called.asked.size(), 1u);
}

TEST_F(DistributionTest, UserVectorDistributionKeepsRowsTogether) {
    impl()->seed(21);
    std::vector<std::vector<double>> rows;
    // The first column makes each row unique, and the others depend on it: row 10 is {10, 3, 1},
    // as 100 % 11 = 1. Had the columns been ordered separately, the triples read back per scenario
    // would not be among the rows.
    for (int i = 0; i < 500; ++i) rows.push_back({double(i), double(i % 7), double(i * i % 11)});
    RowSource source(rows);
    const std::vector<TermWrapper*> terms = impl()->userVectorDistribution(source);
    ASSERT_EQ(terms.size(), 3u);
    const std::set<std::vector<double>> raw(rows.begin(), rows.end());
    const std::vector<double> a = doubles(terms[0]);
    const std::vector<double> b = doubles(terms[1]);
    const std::vector<double> c = doubles(terms[2]);
    std::set<std::vector<double>> seen;
    for (size_t s = 0; s < 500; ++s) {
        EXPECT_EQ(raw.count({a[s], b[s], c[s]}), 1u) << "scenario " << s;
        seen.insert({a[s], b[s], c[s]});
    }
    // Each triple is a known row, and 500 different ones mean that each row is used exactly once.
    EXPECT_EQ(seen.size(), 500u);
    for (size_t r = 0; r < 35; ++r)
        EXPECT_EQ(twinValues(terms[1])[r], b[r]);
}

// Beyond 2^53 neighbouring integers share a double: the data hold each one, in the scenarios (and rows)
// that the same sample as doubles gets.
TEST_F(DistributionTest, AnExactSampleOfIntegersIsHeldExactly) {
    // Near 2^60 neighbouring doubles lie 256 apart, so 600 consecutive integers would collapse
    // into a handful of values if they were converted on the way.
    const long_64 big = (long_64(1) << 60) + 3;
    std::vector<long_64> values;
    std::vector<std::vector<long_64>> rows;
    for (long_64 i = 0; i < 600; ++i) {
        // 7 and 600 have no common factor, so i * 7 % 600 runs through 0 to 599 once each, out of
        // order: i = 86 gives 602 % 600 = 2.
        values.push_back(big + i * 7 % 600);
        rows.push_back({big + i, i % 7});
    }
    ExactValues exact(values);
    const std::vector<Value> held = stored(impl()->userDistribution(exact));
    std::set<long_64> distinct;
    for (const Value& v : held) {
        ASSERT_TRUE(DataStructures::isLong(v));
        distinct.insert(v.getLongValue());
    }
    EXPECT_EQ(distinct.size(), 500u);

    std::vector<std::vector<double>> reals;
    for (const std::vector<long_64>& row : rows) reals.emplace_back(row.begin(), row.end());
    // Both runs start from the same seed, so integers and doubles must be assigned to the same
    // scenarios. Without the second seeding the comparison per scenario would fail.
    impl()->seed(21);
    RowSource asReals(reals);
    const std::vector<TermWrapper*> realTerms = impl()->userVectorDistribution(asReals);
    impl()->seed(21);
    ExactRows asIntegers(rows);
    const std::vector<TermWrapper*> terms = impl()->userVectorDistribution(asIntegers);
    ASSERT_EQ(terms.size(), 2u);
    const std::vector<Value> first = stored(terms[0]), second = stored(terms[1]);
    const std::vector<double> realFirst = doubles(realTerms[0]), realSecond = doubles(realTerms[1]);
    for (size_t s = 0; s < 500; ++s) {
        ASSERT_TRUE(DataStructures::isLong(first[s]) && DataStructures::isLong(second[s]));
        // Checks that the second column is still the remainder of the first by 7. An offset of 20
        // belongs to 6, and 6 + 7 * (20 / 7) = 6 + 14 = 20 in integer division.
        EXPECT_EQ(first[s].getLongValue() - big, second[s].getLongValue() + 7 * ((first[s].getLongValue() - big) / 7))
            << "scenario " << s;
        EXPECT_EQ(first[s].getDoubleValue(), realFirst[s]) << "scenario " << s;
        EXPECT_EQ(second[s].getDoubleValue(), realSecond[s]) << "scenario " << s;
    }
}

TEST_F(DistributionTest, UserVectorDistributionEdgeRows) {
    // The row count is sufficient, so the one shorter row in the middle is what causes the
    // refusal.
    std::vector<std::vector<double>> ragged(500, {1.0, 2.0, 3.0});
    ragged[200] = {1.0, 2.0};
    RowSource bad(ragged);
    EXPECT_EQ(thrownText([&] { impl()->userVectorDistribution(bad); }),
              "All vectors in data must have the same size.");

    // 500 rows without columns are enough rows but give no term: the result is empty and a warning
    // is printed, with no exception.
    RowSource empty(std::vector<std::vector<double>>(500));
    out.clear();
    EXPECT_TRUE(impl()->userVectorDistribution(empty).empty());
    EXPECT_NE(out.text().find("Warning: Data has no variance!\n"), std::string::npos);

    RowSource flat(std::vector<std::vector<double>>(520, {4.0, 5.0}));
    // Identical rows need no random order, and the unchanged engine shows that no number is drawn
    // for them. Of the 520 rows, 500 are stored.
    const boost::random::mt19937 before = Utilities::DrawingStream::current();
    const std::vector<TermWrapper*> terms = impl()->userVectorDistribution(flat);
    EXPECT_TRUE(before == Utilities::DrawingStream::current());
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(doubles(terms[0]), std::vector<double>(500, 4.0));

    RowSource shortRows(std::vector<std::vector<double>>(300, {1.0}));
    EXPECT_EQ(thrownText([&] { impl()->userVectorDistribution(shortRows); }),
              "Creating random data from a user vector distribution: sample_n must return at "
              "least one row per scenario!\nsample_n returned 300 rows for 500 scenarios\n");
}
