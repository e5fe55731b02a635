#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "aveAbsValue.h"
#include "cvar.h"
#include "deviationSums.h"
#include "envImpl.h"
#include "geoMean.h"
#include "ithValue.h"
#include "meanTerm.h"
#include "mutableData.h"
#include "norm1.h"
#include "norm2.h"
#include "prodTerm.h"
#include "rmsv.h"
#include "sampleVarianceTerm.h"
#include "scalarProduct.h"
#include "stdevTerm.h"
#include "sumTerm.h"
#include "support/aggregate_harness.h"
#include "support/output_capture.h"
#include "support/term_graph_fixture.h"
#include "termWrapper.h"
#include "varianceTerm.h"

using AggregateHarness::Form;
using DataStructures::Value;
using Tarvex_Impl::CVAR;
using Tarvex_Impl::Env;
using Tarvex_Impl::GeoMean;
using Tarvex_Impl::IthValue;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Norm1;
using Tarvex_Impl::Norm2;
using Tarvex_Impl::SampleVariance;
using Tarvex_Impl::ScalarProduct;
using Tarvex_Impl::StandardDeviation;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using Tarvex_Impl::Variance;

namespace {

typedef std::vector<Value> Values;

bool anyUndefined(const Values& v) {
    for (const Value& x : v)
        if (x.isUndefined()) return true;
    return false;
}

Value flagged(double x, bool undefined) {
    return Value(x, undefined ? DataStructures::undefined : DataStructures::ok);
}

Value norm1Of(const Values& v) {
    double s = 0;
    for (const Value& x : v) s += std::fabs(x.getDoubleValue());
    return flagged(s, anyUndefined(v));
}

Value norm2Of(const Values& v) {
    double s = 0;
    for (const Value& x : v) s += x.getDoubleValue() * x.getDoubleValue();
    return flagged(std::sqrt(s), anyUndefined(v));
}

// A zero factor gives an unflagged 0; a negative one flags the mean (0 for an odd number of them).
Value geoMeanOf(const Values& v) {
    if (v.empty()) return Value(1.0);
    double logs = 0;
    int negatives = 0;
    for (const Value& x : v) {
        if (x.getDoubleValue() == 0) return Value(long_64(0));
        logs += std::log(std::fabs(x.getDoubleValue()));
        negatives += x.getDoubleValue() < 0;
    }
    if (negatives % 2 != 0) return Value(long_64(0), DataStructures::undefined);
    return flagged(std::exp(logs / static_cast<double>(v.size())), anyUndefined(v) || negatives > 0);
}

double squaredDeviations(const Values& v) {
    double mean = 0;
    for (const Value& x : v) mean += x.getDoubleValue();
    mean /= static_cast<double>(v.size());
    double s = 0;
    for (const Value& x : v) s += (x.getDoubleValue() - mean) * (x.getDoubleValue() - mean);
    return s;
}

Value varianceOf(const Values& v) {
    if (v.empty()) return Value(long_64(0));
    return flagged(squaredDeviations(v) / static_cast<double>(v.size()), anyUndefined(v));
}

Value sampleVarianceOf(const Values& v) {
    if (v.size() < 2) return Value(long_64(0));
    return flagged(squaredDeviations(v) / static_cast<double>(v.size() - 1), anyUndefined(v));
}

Value stdevOf(const Values& v) {
    if (v.empty()) return Value(long_64(0));
    return flagged(std::sqrt(squaredDeviations(v) / static_cast<double>(v.size())),
                   anyUndefined(v));
}

Values ints(std::initializer_list<long_64> xs) {
    Values v;
    for (long_64 x : xs) v.push_back(Value(x));
    return v;
}

// One conditional statistic: how to run the property test for it, and how to build it plainly.
struct Statistic {
    std::string name;
    std::function<bool(Env*, OutputCapture*, const AggregateHarness::Options&)> property;
    std::function<Term*(Env*, std::vector<Term*>)> plain;
    // Whether the last update recomputed in full (for the one-third rule).
    std::function<bool(Term*)> wasFull;
    // Values of child 0 before and after a change that an incremental update turns real and a
    // full recomputation keeps integral.
    Value probeBefore;
    Value probeAfter;
};

template <class Agg>
Statistic statistic(const std::string& name, Value (*reference)(const Values&),
                    std::function<bool(Agg&)> wasFull, Value before, Value after) {
    Statistic s;
    s.name = name;
    s.property = [reference](Env* env, OutputCapture* out, const AggregateHarness::Options& o) {
        AggregateHarness::Property<Agg> p;
        p.options = o;
        p.reference = reference;
        return p.run(env, out);
    };
    s.plain = [](Env* env, std::vector<Term*> c) -> Term* { return new Agg(env, c); };
    s.wasFull = [wasFull](Term* t) { return wasFull(*dynamic_cast<Agg*>(t)); };
    s.probeBefore = before;
    s.probeAfter = after;
    return s;
}

// An incremental pass keeps a running value real that a full one makes integral again.
template <class Agg>
std::function<bool(Agg&)> integral(Value (*running)(Agg&)) {
    return [running](Agg& t) { return !DataStructures::isDouble(running(t)); };
}

std::vector<Statistic> statistics() {
    return {
        statistic<Norm1>("Norm1", norm1Of, integral<Norm1>([](Norm1& t) { return t.getValue(); }),
                         Value(1.5), Value(long_64(2))),
        statistic<Norm2>("Norm2", norm2Of, integral<Norm2>([](Norm2& t) { return t.innerValue; }),
                         Value(1.5), Value(long_64(2))),
        // The sum of logarithms is real on either path; the term tells its path.
        statistic<GeoMean>("GeoMean", geoMeanOf, [](GeoMean& t) { return t.lastUpdateFull; },
                           Value(long_64(2)), Value(long_64(3))),
        statistic<Variance>("Variance", varianceOf,
                            integral<Variance>([](Variance& t) { return t.innerValue; }),
                            Value(1.5), Value(long_64(2))),
        statistic<SampleVariance>(
            "SampleVariance", sampleVarianceOf,
            integral<SampleVariance>([](SampleVariance& t) { return t.innerValue; }), Value(1.5),
            Value(long_64(2))),
        statistic<StandardDeviation>(
            "StandardDeviation", stdevOf,
            integral<StandardDeviation>([](StandardDeviation& t) { return t.innerValue; }),
            Value(1.5), Value(long_64(2))),
    };
}

// Tests name their statistic rather than dump its bytes.
void PrintTo(const Statistic& s, std::ostream* os) { *os << s.name; }

std::string statisticName(const ::testing::TestParamInfo<Statistic>& info) {
    return info.param.name;
}

// Uniform integers from a stream of the test's own.
class Draw {
public:
    explicit Draw(unsigned seed) : rng(seed) {}
    int operator()(int a, int b) {
        return boost::random::uniform_int_distribution<int>(a, b)(rng);
    }

private:
    boost::random::mt19937 rng;
};

template <class Agg>
std::function<void(AggregateHarness::Model&)> builder() {
    return [](AggregateHarness::Model& m) { m.build<Agg>(); };
}

size_t builtObjects(Env* env) {
    return env->composites.size() + env->data.size() + env->objects.size();
}

}  // namespace

class StatisticsTest : public TermGraphTest {
protected:
    std::vector<MutableData*> leaves(const Values& v) {
        std::vector<MutableData*> out;
        for (const Value& x : v) out.push_back(new MutableData(env, 0, 0, x));
        return out;
    }
    static std::vector<Term*> terms(const std::vector<MutableData*>& l) {
        return std::vector<Term*>(l.begin(), l.end());
    }
};

class ConditionalStatisticTest : public StatisticsTest,
                                 public ::testing::WithParamInterface<Statistic> {};

// Incremental values equal a fresh recomputation and the statistic of the active children,
// for every condition form, through random changes and switches, undefined values included.
TEST_P(ConditionalStatisticTest, IncrementalEqualsFullOverAllConditionForms) {
    const Statistic& s = GetParam();
    for (Form f : AggregateHarness::allForms()) {
        for (int n : {1, 2, 3, 6, 7}) {
            for (bool undefined : {false, true}) {
                AggregateHarness::Options o;
                o.form = f;
                o.children = n;
                o.undefined = undefined;
                o.seed = static_cast<unsigned>(31 * n + 7 * static_cast<int>(f) + undefined);
                SCOPED_TRACE(s.name);
                EXPECT_TRUE(s.property(env, &capture, o));
            }
        }
    }
}

// Without zeros the product terms take the ratio path rather than recomputing.
TEST_P(ConditionalStatisticTest, IncrementalEqualsFullWithRealsAndNoZeros) {
    const Statistic& s = GetParam();
    for (Form f : AggregateHarness::allForms()) {
        AggregateHarness::Options o;
        o.form = f;
        o.children = 9;
        o.values = AggregateHarness::Values::reals;
        o.zeros = false;
        o.low = -3;
        o.high = 3;
        o.steps = 120;
        o.seed = 101 + static_cast<unsigned>(f);
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(s.property(env, &capture, o));
    }
}

// More than a third of all children changed: full recomputation. The probe child turns from
// a real (or a value whose ratio is real) into an integer; an incremental pass keeps the
// running value real, a full one makes it integral again.
TEST_P(ConditionalStatisticTest, OneThirdRuleDecidesBetweenIncrementalAndFull) {
    const Statistic& s = GetParam();
    struct Case {
        int children;
        int changes;
        bool full;
    };
    for (const Case& c : {Case{2, 1, true}, Case{3, 1, false}, Case{3, 2, true},
                          Case{6, 2, false}, Case{6, 3, true}}) {
        Values init(static_cast<size_t>(c.children), Value(long_64(1)));
        init[0] = s.probeBefore;
        std::vector<MutableData*> l = leaves(init);
        Term* t = s.plain(env, terms(l));
        l[0]->set(s.probeAfter);
        for (int k = 1; k < c.changes; ++k) l[static_cast<size_t>(k)]->set(Value(long_64(2)));
        env->update();
        EXPECT_EQ(s.wasFull(t), c.full)
            << s.name << " with " << c.children << " children and " << c.changes << " changes";
    }
}

// A model whose children are all defined again is defined again, also through incremental
// updates alone.
TEST_P(ConditionalStatisticTest, UndefinedChildLeavesNoTraceOnceDefinedAgain) {
    const Statistic& s = GetParam();
    std::vector<MutableData*> l = leaves(ints({2, 3, 5, 7, 11, 13}));
    Term* t = s.plain(env, terms(l));
    const Value before = t->getValue();
    l[2]->set(Value(long_64(6), DataStructures::undefined));
    env->update();
    EXPECT_TRUE(t->getValue().isUndefined()) << s.name;
    l[2]->set(Value(long_64(5)));
    env->update();
    EXPECT_FALSE(t->getValue().isUndefined()) << s.name;
    EXPECT_NEAR(t->getValue().getDoubleValue(), before.getDoubleValue(), 1e-12) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Statistics, ConditionalStatisticTest,
                         ::testing::ValuesIn(statistics()), statisticName);

// The construction line of each class in each form; the interval forms (and most forms of the
// two derived variances) announce nothing.
TEST_F(StatisticsTest, ConstructionTraceLinesPerForm) {
    const std::string plain = "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>)\n";
    const std::string sw =
        "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<SwitchConditional*>,vector<"
        "int>)\n";
    const std::string part = "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,Partition*,int)\n";
    struct Expect {
        std::string cls;
        std::function<void(AggregateHarness::Model&)> build;
        std::vector<std::string> lines;  // per form in allForms() order; "" for none
    };
    // The line of each form: plain, both switch forms, no interval form, partition.
    auto usual = [](const std::string& cls, const std::string& p, const std::string& w,
                    const std::string& q) {
        auto line = [&](const std::string& tail) { return tail.empty() ? "" : cls + tail; };
        return std::vector<std::string>{line(p), line(w), line(w), "", "", line(q)};
    };
    const std::vector<Expect> table = {
        {"Norm1", builder<Norm1>(), usual("Norm1", plain, sw, part)},
        {"Norm2", builder<Norm2>(), usual("Norm2", plain, sw, part)},
        {"GeoMean", builder<GeoMean>(), usual("GeoMean", plain, sw, part)},
        {"Variance", builder<Variance>(), usual("Variance", "", sw, part)},
        {"SampleVariance", builder<SampleVariance>(),
         {"", "", "", "", "",
          "SampleVariance(Tarvex_Impl::Env,int,vector<Tarvex_Impl::Term>,Partition*,int)\n"}},
        {"StandardDeviation", builder<StandardDeviation>(),
         usual("StandardDeviation", "", "", part)},
    };
    const std::vector<Form> forms = AggregateHarness::allForms();
    for (const Expect& e : table) {
        for (size_t k = 0; k < forms.size(); ++k) {
            AggregateHarness::Options o;
            o.form = forms[k];
            o.children = 3;
            AggregateHarness::Model m(env, o);
            capture.clear();
            e.build(m);
            const std::string out = capture.text();
            const std::string& want = e.lines[k];
            const std::string where = e.cls + " in form " + AggregateHarness::formName(forms[k]);
            if (want.empty())
                EXPECT_EQ(out.find(e.cls + "("), std::string::npos) << where;
            else
                EXPECT_NE(out.find(want), std::string::npos) << where << ":\n" << out;
        }
    }
}

TEST_F(StatisticsTest, NormValuesAndKinds) {
    std::vector<MutableData*> l = leaves(ints({3, -4}));
    Norm1* n1 = new Norm1(env, terms(l));
    Norm2* n2 = new Norm2(env, terms(l));
    EXPECT_TRUE(DataStructures::isLong(n1->getValue()));
    EXPECT_EQ(n1->getValue().getLongValue(), 7);
    EXPECT_TRUE(DataStructures::isDouble(n2->getValue()));
    EXPECT_EQ(n2->getValue().getDoubleValue(), 5.0);

    Norm1* empty1 = new Norm1(env, {});
    Norm2* empty2 = new Norm2(env, {});
    EXPECT_TRUE(DataStructures::isLong(empty1->getValue()));
    EXPECT_EQ(empty1->getValue().getLongValue(), 0);
    EXPECT_TRUE(DataStructures::isDouble(empty2->getValue()));
    EXPECT_EQ(empty2->getValue().getDoubleValue(), 0.0);

    // Switching the child of value -4 off and on again.
    n1->deactivateChild(1);
    env->update();
    EXPECT_EQ(n1->getValue().getLongValue(), 3);
    n1->activateChild(1);
    env->update();
    EXPECT_EQ(n1->getValue().getLongValue(), 7);
}

TEST_F(StatisticsTest, NormChildChangedAndSwitchedInOnePass) {
    std::vector<MutableData*> l = leaves(ints({2, 10, 20, 30}));
    Norm2* n = new Norm2(env, terms(l));
    // Changed from 2 to 5, then switched off: nothing of it remains.
    l[0]->set(Value(long_64(5)));
    n->deactivateChild(0);
    env->update();
    EXPECT_EQ(n->innerValue.getLongValue(), 1400);
    // Switched on at 2, then changed to 5: it counts with 5.
    l[0]->set(Value(long_64(2)));
    env->update();
    n->activateChild(0);
    l[0]->set(Value(long_64(5)));
    env->update();
    EXPECT_EQ(n->innerValue.getLongValue(), 1425);
}

TEST_F(StatisticsTest, GeometricMeanValues) {
    struct Case {
        Values children;
        double value;  // < 0: integer 0
    };
    for (const Case& c : {Case{ints({2, 8}), 4.0}, Case{ints({-2, -8}), 4.0},
                          Case{ints({-2, 8}), -1}, Case{ints({0, 5}), -1},
                          Case{{Value(0.0001), Value(0.0001)}, 0.0001},
                          // values below the tolerance are values, not zeros
                          Case{{Value(5e-9), Value(1e12)}, std::sqrt(5000.0)},
                          Case{{Value(-5e-9), Value(-2e-8)}, std::exp((std::log(5e-9) + std::log(2e-8)) / 2)}, Case{{Value(-5e-9), Value(2.0)}, -1},
                          Case{Values(800, Value(2.5)), 2.5}, Case{Values(300, Value(0.1)), 0.1},
                          Case{Values(301, Value(-0.1)), -1}}) {
        GeoMean* g = new GeoMean(env, terms(leaves(c.children)));
        if (c.value < 0) {
            EXPECT_TRUE(DataStructures::isLong(g->getValue()));
            EXPECT_EQ(g->getValue().getLongValue(), 0);
        } else {
            EXPECT_TRUE(DataStructures::isDouble(g->getValue()));
            // The mean is exp of a mean of logarithms: exact to their rounding.
            EXPECT_NEAR(g->getValue().getDoubleValue(), c.value, 1e-15 * c.value);
        }
    }
    GeoMean* empty = new GeoMean(env, {});
    EXPECT_TRUE(DataStructures::isDouble(empty->getValue()));
    EXPECT_EQ(empty->getValue().getDoubleValue(), 1.0);
}

TEST_F(StatisticsTest, GeometricMeanSwitchingAndZeros) {
    std::vector<MutableData*> l = leaves(ints({4, 4, 100}));
    GeoMean* g = new GeoMean(env, terms(l));
    g->deactivateChild(2);
    env->update();
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), 4.0);
    g->activateChild(2);
    env->update();
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::cbrt(1600.0));

    // A zero child makes the value the integer 0; its change away is recomputed in full.
    l[0]->set(Value(long_64(0)));
    env->update();
    EXPECT_TRUE(DataStructures::isLong(g->getValue()));
    EXPECT_EQ(g->getValue().getLongValue(), 0);
    l[0]->set(Value(long_64(3)));
    env->update();
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::cbrt(1200.0));

    // A child changed from 2 to 5 and switched off before the update leaves no trace.
    l[0]->set(Value(long_64(2)));
    env->update();
    l[0]->set(Value(long_64(5)));
    g->deactivateChild(0);
    env->update();
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), 20.0);

    // Switching twice in a row changes nothing the second time.
    g->deactivateChild(0);
    g->activateChild(0);
    g->activateChild(0);
    env->update();
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::cbrt(2000.0));
}

// The two situations in which a zero would have to be divided out: the term recomputes.
TEST_F(StatisticsTest, GeometricMeanNeverDividesByZero) {
    std::vector<MutableData*> l = leaves(ints({2, 8, 4}));
    GeoMean* g = new GeoMean(env, terms(l));
    // Changed to 0 and then switched off before the update.
    l[0]->set(Value(long_64(0)));
    g->deactivateChild(0);
    env->update();
    EXPECT_FALSE(g->getValue().isUndefined());
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::sqrt(32.0));
    // Switched on at 0 and then changed to 3 before the update.
    g->activateChild(0);
    l[0]->set(Value(long_64(3)));
    env->update();
    EXPECT_FALSE(g->getValue().isUndefined());
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::cbrt(96.0));
    // A tiny value, not quite 0, changing away or switched off.
    l[1]->set(Value(5e-8));
    env->update();
    l[1]->set(Value(long_64(8)));
    env->update();
    EXPECT_FALSE(g->getValue().isUndefined());
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::cbrt(96.0));
    l[1]->set(Value(5e-8));
    env->update();
    g->deactivateChild(1);
    env->update();
    EXPECT_FALSE(g->getValue().isUndefined());
    EXPECT_DOUBLE_EQ(g->getValue().getDoubleValue(), std::sqrt(12.0));
}

// Many changes, applied incrementally, over children whose product would leave the range of a
// double: the value stays the geometric mean of the children. Child 0 goes round 0, 1.5e-8,
// 0.9e-8 (too close to the previous value to be reported) and 3: the term counts what it was
// told, and takes out exactly that.
TEST_F(StatisticsTest, GeometricMeanOfManyChildrenFollowsIncrementalChanges) {
    const size_t n = 300;
    std::vector<MutableData*> l = leaves(Values(n, Value(0.1)));
    GeoMean* g = new GeoMean(env, terms(l));
    EXPECT_NEAR(g->getValue().getDoubleValue(), 0.1, 1e-15);
    const double choices[] = {0.1, 2.5, -0.3, 7e-3, -40.0, 1e-6};
    const double round[] = {0.0, 1.5e-8, 0.9e-8, 3.0};
    Draw draw(17);
    for (int step = 0; step < 200; ++step) {
        for (int k = draw(1, 12); k > 0; --k)
            l[static_cast<size_t>(draw(1, n - 1))]->set(Value(choices[draw(0, 5)]));
        const double zeroth = round[step % 4];
        l[0]->set(Value(zeroth));
        env->update();
        ASSERT_FALSE(g->lastUpdateFull);
        Values told;
        for (const Term* t : terms(l)) told.push_back(t->getValue());
        if (zeroth == 0.9e-8) told[0] = Value(1.5e-8);
        const Value want = geoMeanOf(told);
        ASSERT_EQ(DataStructures::isLong(g->getValue()), DataStructures::isLong(want));
        ASSERT_NEAR(g->getValue().getDoubleValue(), want.getDoubleValue(),
                    1e-13 * want.getDoubleValue())
            << "step " << step;
    }
}

TEST_F(StatisticsTest, GeometricMeanAggregate) {
    EXPECT_DOUBLE_EQ(GeoMean::aggregate(ints({2, 8})).getDoubleValue(), 4.0);
    EXPECT_FALSE(GeoMean::aggregate(ints({2, 8})).isUndefined());
    const Value empty = GeoMean::aggregate({});
    EXPECT_TRUE(empty.isUndefined());
    EXPECT_DOUBLE_EQ(empty.getDoubleValue(), 1.0);
    EXPECT_TRUE(GeoMean::aggregate(ints({3, 0})).isUndefined());
    // Positive values below the tolerance take part with their own logarithm.
    const Value tiny = GeoMean::aggregate({Value(5e-9), Value(1e12)});
    EXPECT_FALSE(tiny.isUndefined());
    EXPECT_NEAR(tiny.getDoubleValue(), std::sqrt(5000.0), 1e-12);
}

// The variance's self-check passes over its members only where the running sums' rounding bounds
// leave room for a difference: within a finite bound no pass could find a sum off, so a sum made
// off by hand (as a fault would) goes unseen there, and is reported once its bound is no number.
TEST_F(StatisticsTest, VarianceSelfCheckPassesOverItsMembersOnlyWhereTheRoundingBoundIsNoNumber) {
    std::vector<MutableData*> l = leaves({Value(1.5), Value(2.25), Value(-3.0), Value(4.5)});
    Variance* v = new Variance(env, terms(l));
    OutputCapture out;
    const Utilities::TraceGate::Entered entered = Utilities::TraceGate::enterWriting(std::cout.rdbuf());
    v->innerValue = Value(v->innerValue.getDoubleValue() + 1000.0);
    const bool withinBound = v->check();
    const std::string unseen = out.text();
    v->rounding1.change(std::nan(""), 0.0);
    const bool noNumber = v->check();
    Utilities::TraceGate::leave(entered);
    EXPECT_EQ(withinBound, true);
    EXPECT_EQ(unseen, "");
    EXPECT_EQ(noNumber, false);
    EXPECT_NE(out.text().find("innerValue is off"), std::string::npos) << out.text();
}

TEST_F(StatisticsTest, VarianceFamilyValues) {
    std::vector<MutableData*> l = leaves(ints({1, 2, 3, 4}));
    Variance* v = new Variance(env, terms(l));
    SampleVariance* sv = new SampleVariance(env, terms(l));
    StandardDeviation* sd = new StandardDeviation(env, terms(l));
    EXPECT_TRUE(DataStructures::isLong(v->innerValue));
    EXPECT_EQ(v->innerValue.getLongValue(), 10);
    EXPECT_TRUE(DataStructures::isLong(v->innerValue2));
    EXPECT_EQ(v->innerValue2.getLongValue(), 30);
    EXPECT_TRUE(DataStructures::isDouble(v->getValue()));
    EXPECT_EQ(v->getValue().getDoubleValue(), 1.25);
    EXPECT_EQ(sv->getValue().getDoubleValue(), 1.6666666666666667);
    EXPECT_EQ(sd->getValue().getDoubleValue(), 1.118033988749895);

    const Values four = ints({1, 2, 3, 4});
    EXPECT_EQ(Variance::aggregate(four).getDoubleValue(), 1.25);
    EXPECT_EQ(SampleVariance::aggregate(four).getDoubleValue(), 1.6666666666666667);
    EXPECT_EQ(StandardDeviation::aggregate(four).getDoubleValue(), 1.118033988749895);
    for (const Values& few : {Values{}, ints({7})}) {
        for (const Value& r : {Variance::aggregate(few), SampleVariance::aggregate(few),
                               StandardDeviation::aggregate(few)}) {
            EXPECT_TRUE(DataStructures::isLong(r));
            EXPECT_EQ(r.getLongValue(), 0);
        }
    }
}

TEST_F(StatisticsTest, VarianceFamilyWithFewActiveChildren) {
    std::vector<MutableData*> l = leaves(ints({5, 5}));
    Variance* v = new Variance(env, terms(l));
    SampleVariance* sv = new SampleVariance(env, terms(l));
    StandardDeviation* sd = new StandardDeviation(env, terms(l));
    EXPECT_TRUE(DataStructures::isDouble(sv->getValue()));
    EXPECT_EQ(sv->getValue().getDoubleValue(), 0.0);
    for (Tarvex_Impl::Aggregate* a : std::vector<Tarvex_Impl::Aggregate*>{v, sv, sd})
        a->deactivateChild(1);
    env->update();
    EXPECT_TRUE(DataStructures::isDouble(v->getValue()));
    EXPECT_TRUE(DataStructures::isLong(sv->getValue()));
    EXPECT_TRUE(DataStructures::isDouble(sd->getValue()));
    for (Tarvex_Impl::Aggregate* a : std::vector<Tarvex_Impl::Aggregate*>{v, sv, sd})
        a->deactivateChild(0);
    env->update();
    for (Term* t : std::vector<Term*>{v, sv, sd}) {
        EXPECT_TRUE(DataStructures::isLong(t->getValue()));
        EXPECT_EQ(t->getValue().getLongValue(), 0);
    }
}

// Nearly equal children of large magnitude: the deviation never becomes undefined or negative.
TEST_F(StatisticsTest, StandardDeviationOfNearlyEqualLargeChildren) {
    std::vector<MutableData*> l =
        leaves({Value(100000.1), Value(100000.1), Value(100000.1), Value(100000.1)});
    StandardDeviation* sd = new StandardDeviation(env, terms(l));
    for (int k = 0; k < 50; ++k) {
        l[static_cast<size_t>(k % 4)]->set(Value(100000.1 + 1e-9 * (k % 3)));
        env->update();
        EXPECT_FALSE(sd->getValue().isUndefined());
        EXPECT_GE(sd->getValue().getDoubleValue(), 0.0);
    }
}

// Far from 0, near each other or equal, through changes of one child at a time (the running
// sums) and back: each term reads the statistic of the children's values within 1e-12 of the
// exact one, never below 0, and exactly 0 over equal values; so does the static aggregate.
TEST_F(StatisticsTest, VarianceFamilyKeepsItsDigits) {
    const long_64 big = 9000000000000000000;
    const long_64 gap = 4294967297;  // 2^32 + 1
    struct Case {
        const char* name;
        Values start;
        std::vector<std::pair<int, Value>> moves;
        double variance;  // exact, of the values after the moves
    };
    const Values sixAt33(6, Value(3.3));
    const Values nearAMillion = {Value(999999.5), Value(1000000.5), Value(1000001.5),
                                 Value(1000002.5), Value(1000003.5), Value(1000004.5)};
    const Values farApart = ints({big, big + gap, big, big + gap, big, big + gap});
    const Values largeEqual(6, Value(9e29));
    const std::vector<Case> cases = {
        {"equal", sixAt33, {{0, Value(1e6)}, {0, Value(3.3)}}, 0},
        {"made equal one by one",
         {Value(-556 / 7.0), Value(-890 / 7.0), Value(742 / 7.0), Value(663 / 7.0),
          Value(-587 / 7.0), Value(-273 / 7.0)},
         {{0, Value(838 / 3.0)}, {1, Value(838 / 3.0)}, {2, Value(838 / 3.0)},
          {3, Value(838 / 3.0)}, {4, Value(838 / 3.0)}, {5, Value(838 / 3.0)}},
         0},
        {"near a million", nearAMillion, {{0, Value(1e12)}, {0, Value(999999.5)}}, 35.0 / 12},
        {"integers near 9e18", farApart, {{0, Value(long_64(0))}, {0, Value(big)}},
         4611686020574871552.25},
        {"equal near 9e29", largeEqual, {{2, Value(9e29 + 1e15)}, {2, Value(9e29)}}, 0},
    };
    auto expectStatistic = [](const char* what, const Value& got, double exact) {
        EXPECT_FALSE(got.isUndefined()) << what;
        if (exact == 0)
            EXPECT_EQ(got.getDoubleValue(), 0.0) << what;
        else
            EXPECT_NEAR(got.getDoubleValue(), exact, 1e-12 * exact) << what;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MutableData*> l = leaves(c.start);
        Variance* v = new Variance(env, terms(l));
        SampleVariance* sv = new SampleVariance(env, terms(l));
        StandardDeviation* sd = new StandardDeviation(env, terms(l));
        Values now = c.start;
        for (const std::pair<int, Value>& m : c.moves) {
            l[static_cast<size_t>(m.first)]->set(m.second);
            now[static_cast<size_t>(m.first)] = m.second;
            env->update();
            for (Term* t : std::vector<Term*>{v, sv, sd}) EXPECT_GE(t->getValue().getDoubleValue(), 0.0);
        }
        expectStatistic("variance", v->getValue(), c.variance);
        expectStatistic("sample variance", sv->getValue(), c.variance * 6 / 5);
        expectStatistic("standard deviation", sd->getValue(), std::sqrt(c.variance));
        expectStatistic("aggregate variance", Variance::aggregate(now), c.variance);
        expectStatistic("aggregate sample variance", SampleVariance::aggregate(now), c.variance * 6 / 5);
        expectStatistic("aggregate standard deviation", StandardDeviation::aggregate(now),
                        std::sqrt(c.variance));
    }
}

// The deviations' sums as their terms read them: a full pass at the start, then each change,
// and a full pass again wherever the sums say they are stale. Equal values moved a tiny way make
// squares that fade into the subnormal numbers unless the sums are taken again at a scale; each
// reading is within 1e-12 of the exact root of the scatter (computed scaled by 2^600).
TEST(DeviationSumsTest, SumsThatLeaveTheirScaleAreStaleUntilAFullPass) {
    struct Case {
        const char* name;
        std::vector<double> start;
        std::vector<std::pair<int, double>> moves;
    };
    const std::vector<Case> cases = {
        {"zeros, one moved", std::vector<double>(6, 0.0), {{0, 1e-160}}},
        {"zeros, two moved", std::vector<double>(6, 0.0), {{0, 1e-160}, {3, -3e-160}}},
        {"zeros, moved to subnormal numbers", std::vector<double>(6, 0.0), {{1, 2.5e-310}, {2, 1e-310}}},
        {"tiny equal values, one moved", std::vector<double>(6, 1e-200), {{5, 3e-200}}},
        {"ordinary values", {1, 2, 3, 4}, {{0, 2.5}, {3, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> now = c.start;
        Tarvex_Impl::DeviationSums sums;
        auto full = [&] {
            sums.recompute([&](auto&& take) {
                for (double x : now) take(Value(x));
            });
        };
        full();
        for (const std::pair<int, double>& m : c.moves) {
            const double before = now[static_cast<size_t>(m.first)];
            now[static_cast<size_t>(m.first)] = m.second;
            sums.change(Value(before), Value(m.second));
            if (sums.stale()) full();
            long double mean = 0, scatter = 0;
            for (double x : now) mean += std::ldexp(static_cast<long double>(x), 600) / now.size();
            for (double x : now) {
                const long double d = std::ldexp(static_cast<long double>(x), 600) - mean;
                scatter += d * d;
            }
            const double exact = static_cast<double>(std::ldexp(std::sqrt(scatter / now.size()), -600));
            EXPECT_NEAR(sums.root(static_cast<double>(now.size())), exact, 1e-12 * exact);
        }
    }
}

// 200,000 values near 1e8 that spread over less than 1: a full pass keeps the rounding of its
// sums of deviations apart, so each statistic is the exact one (plain sums leave 1.5e-13 of it).
// The values are multiples of 2^-26, so the exact scatter comes from integer sums.
TEST_F(StatisticsTest, VarianceFamilyOfManyValuesNear1e8IsExact) {
    __extension__ typedef __int128 Wide;
    const int n = 200000;
    Values values;
    Wide s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = 1e8 + 0.1 * (i % 7) + 0.001 * (i % 11) + 1e-6 * (i % 13);
        values.push_back(Value(x));
        const Wide units = static_cast<Wide>(std::ldexp(x - 1e8, 26));
        s1 += units;
        s2 += units * units;
    }
    const long double nn = n;
    const long double scatter = std::ldexp(static_cast<long double>(n * s2 - s1 * s1) / nn, -52);
    const double variance = static_cast<double>(scatter / nn);
    const double sampleVariance = static_cast<double>(scatter / (nn - 1));
    const double deviation = static_cast<double>(std::sqrt(scatter / nn));
    std::vector<MutableData*> l = leaves(values);
    Variance* v = new Variance(env, terms(l));
    SampleVariance* sv = new SampleVariance(env, terms(l));
    StandardDeviation* sd = new StandardDeviation(env, terms(l));
    env->evaluate();
    EXPECT_DOUBLE_EQ(v->getValue().getDoubleValue(), variance);
    EXPECT_DOUBLE_EQ(sv->getValue().getDoubleValue(), sampleVariance);
    EXPECT_DOUBLE_EQ(sd->getValue().getDoubleValue(), deviation);
    EXPECT_DOUBLE_EQ(Variance::aggregate(values).getDoubleValue(), variance);
    EXPECT_DOUBLE_EQ(SampleVariance::aggregate(values).getDoubleValue(), sampleVariance);
    EXPECT_DOUBLE_EQ(StandardDeviation::aggregate(values).getDoubleValue(), deviation);
}

TEST_F(StatisticsTest, IthValueExamples) {
    struct Case {
        Value rank;
        bool max;
        double value;
        long_64 position;
    };
    const Value r0(long_64(0));
    for (const Case& c : {Case{r0, false, 1, 1}, Case{Value(long_64(2)), false, 4, 2},
                          Case{r0, true, 5, 0}, Case{Value(long_64(-3)), false, 1, 1},
                          Case{Value(long_64(10)), false, 5, 0}, Case{Value(1.5), false, 4, 2},
                          Case{Value(-0.5), false, 1, 1}}) {
        std::vector<Term*> c1{new MutableData(env, 0, 0, c.rank)};
        for (Term* t : terms(leaves(ints({5, 1, 4, 2})))) c1.push_back(t);
        IthValue* t = new IthValue(env, c1, c.max);
        // The element itself, an integer as an integer.
        EXPECT_TRUE(DataStructures::isLong(t->getValue()));
        EXPECT_EQ(t->getValue().getDoubleValue(), c.value) << "rank " << c.rank.getDoubleValue();
        EXPECT_EQ(t->getIndex()->getValue().getLongValue(), c.position);
        EXPECT_EQ(t->getIndex()->getLevel(), t->getLevel() + 1);
    }
    EXPECT_EQ(IthValue::aggregate(1, ints({3, 1, 2}), false).getDoubleValue(), 2.0);
    EXPECT_TRUE(IthValue::aggregate(0, {}, false).isUndefined());
    // Integers beyond 2^53 that share a double keep their order and their numbers.
    const long_64 k = (long_64(1) << 60) + 3;
    for (const bool maxi : {false, true}) {
        std::vector<Term*> c{new MutableData(env, 0, 0, r0)};
        for (Term* t : terms(leaves(Values{Value(k + 2), Value(k + 1), Value(k + 3)}))) c.push_back(t);
        IthValue* t = new IthValue(env, c, maxi);
        EXPECT_EQ(t->getValue().getLongValue(), maxi ? k + 3 : k + 1);
        EXPECT_EQ(IthValue::aggregate(1, Values{Value(k + 2), Value(k + 1), Value(k + 3)}, maxi).getLongValue(), k + 2);
    }
}

TEST_F(StatisticsTest, CvarExamples) {
    struct Case {
        long_64 k;
        bool max;
        double value;
        long_64 position;  // < 0: not checked
    };
    for (const Case& c : {Case{1, false, 1.5, 3}, Case{1, true, 4.5, 2}, Case{0, false, 1.5, 3},
                          Case{-4, false, 1.5, 3}, Case{4, false, 3.0, -1}}) {
        std::vector<Term*> c1{new MutableData(env, 0, 0, Value(c.k))};
        for (Term* t : terms(leaves(ints({5, 1, 4, 2})))) c1.push_back(t);
        CVAR* t = new CVAR(env, c1, c.max);
        EXPECT_EQ(t->getValue().getDoubleValue(), c.value) << "k " << c.k;
        if (c.position >= 0) {
            EXPECT_EQ(t->getIndex()->getValue().getLongValue(), c.position);
        }
    }
    EXPECT_EQ(CVAR::aggregate(0, ints({3, 1, 2}), false).getDoubleValue(), 1.5);
    // A single value is its own tail mean; nothing at all gives an undefined result.
    EXPECT_EQ(CVAR::aggregate(3, ints({7}), true).getDoubleValue(), 7.0);
    EXPECT_FALSE(CVAR::aggregate(3, ints({7}), true).isUndefined());
    EXPECT_TRUE(CVAR::aggregate(1, {}, false).isUndefined());
}

// Values crossing the current result in both directions keep it without a recomputation;
// a parent hears of nothing.
TEST_F(StatisticsTest, IthValueKeepsResultWhenCrossingsBalance) {
    MutableData* rank = new MutableData(env, 0, 0, Value(long_64(2)));
    std::vector<MutableData*> x = leaves(ints({10, 20, 30, 40, 50}));
    std::vector<Term*> c{rank};
    for (Term* t : terms(x)) c.push_back(t);
    IthValue* t = new IthValue(env, c, false);
    TestTerms::RecordingTerm* parent = sum({t, t->getIndex()});
    ASSERT_EQ(t->getValue().getDoubleValue(), 30.0);
    x[0]->set(Value(long_64(35)));
    x[4]->set(Value(long_64(25)));
    env->update();
    EXPECT_EQ(t->getValue().getDoubleValue(), 30.0);
    EXPECT_EQ(t->getIndex()->getValue().getLongValue(), 2);
    EXPECT_EQ(parent->updates, 0);
    // An unbalanced crossing moves the result.
    x[1]->set(Value(long_64(45)));
    env->update();
    EXPECT_EQ(t->getValue().getDoubleValue(), 35.0);
    EXPECT_EQ(t->getIndex()->getValue().getLongValue(), 0);
    EXPECT_EQ(parent->updates, 1);
}

// A value that was NaN lies on neither side of the selected element: its move back to a
// number is a crossing the shortcut cannot count, whichever side it lands on.
TEST_F(StatisticsTest, IthValueCountsNoCrossingFromANaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool max : {false, true}) {
        MutableData* rank = new MutableData(env, 0, 0, Value(long_64(1)));
        std::vector<MutableData*> x = leaves(ints({10, 20, 30}));
        std::vector<Term*> c{rank};
        for (Term* t : terms(x)) c.push_back(t);
        IthValue* t = new IthValue(env, c, max);
        ASSERT_EQ(t->getValue().getDoubleValue(), 20.0);
        x[max ? 2 : 0]->set(Value(nan));
        env->update();
        x[max ? 2 : 0]->set(Value(max ? 5.0 : 40.0));
        env->update();
        EXPECT_EQ(t->getValue().getDoubleValue(), max ? 10.0 : 30.0) << "max " << max;
    }
}

// The selected value and the reported position follow random changes of the x's and the rank.
TEST_F(StatisticsTest, OrderStatisticsFollowRandomChanges) {
    Draw draw(17);
    for (int n : {2, 3, 5, 8}) {
        for (bool max : {false, true}) {
            MutableData* rank = new MutableData(env, 0, 0, Value(long_64(1)));
            std::vector<MutableData*> x;
            for (int k = 0; k < n; ++k)
                x.push_back(new MutableData(env, 0, 0, Value(long_64(draw(0, 6)))));
            std::vector<Term*> c{rank};
            for (Term* t : terms(x)) c.push_back(t);
            IthValue* ith = new IthValue(env, c, max);
            CVAR* cv = new CVAR(env, c, max);
            for (int step = 0; step < 60; ++step) {
                const int changes = draw(1, 6);
                for (int j = 0; j < changes; ++j) {
                    MutableData* leaf = x[static_cast<size_t>(draw(0, n - 1))];
                    leaf->set(draw(0, 3) == 0 ? Value(0.5 * draw(0, 12))
                                              : Value(long_64(draw(0, 6))));
                }
                if (draw(0, 4) == 0) rank->set(Value(long_64(draw(-2, n + 1))));
                env->update();
                std::vector<double> sorted;
                for (MutableData* m : x) sorted.push_back(m->getValue().getDoubleValue());
                std::sort(sorted.begin(), sorted.end());
                if (max) std::reverse(sorted.begin(), sorted.end());
                const int r = static_cast<int>(rank->getValue().getLongValue());
                const size_t i = static_cast<size_t>(std::min(std::max(r, 0), n - 1));
                const size_t k = static_cast<size_t>(std::min(std::max(r, 1), n - 1));
                double tail = 0;
                for (size_t j = 0; j <= k; ++j) tail += sorted[j];
                ASSERT_EQ(ith->getValue().getDoubleValue(), sorted[i]) << "step " << step;
                ASSERT_DOUBLE_EQ(cv->getValue().getDoubleValue(), tail / static_cast<double>(k + 1))
                    << "step " << step;
                // The positions name elements holding the selected values.
                const long_64 p = ith->getIndex()->getValue().getLongValue();
                EXPECT_EQ(x[static_cast<size_t>(p)]->getValue().getDoubleValue(), sorted[i]);
                const long_64 q = cv->getIndex()->getValue().getLongValue();
                EXPECT_EQ(x[static_cast<size_t>(q)]->getValue().getDoubleValue(), sorted[k]);
            }
        }
    }
}

// The value is the rank's value of the x's as they read, whatever the path: over lists that
// hold one term several times, with ties, undefined x's and moves below the tolerance that
// reach no parent (the element of the rank, or a tied one, may move so before a change).
TEST_F(StatisticsTest, IthValueIsTheRankOfTheValuesAsTheyRead) {
    Draw draw(31);
    const double tiny = 3e-9;  // below the tolerance, also twice over
    for (int round = 0; round < 40; ++round) {
        const int leafCount = draw(2, 5);
        const int n = draw(2, 7);
        const bool max = draw(0, 1) == 1;
        std::vector<MutableData*> x;
        std::vector<double> grid;
        for (int k = 0; k < leafCount; ++k) {
            grid.push_back(draw(0, 3) * 0.5);
            x.push_back(new MutableData(env, 0, 0, Value(grid.back())));
        }
        MutableData* rank = new MutableData(env, 0, 0, Value(long_64(draw(0, n - 1))));
        std::vector<Term*> c{rank};
        for (int k = 0; k < n; ++k) c.push_back(x[static_cast<size_t>(draw(0, leafCount - 1))]);
        IthValue* ith = new IthValue(env, c, max);
        for (int step = 0; step < 60; ++step) {
            for (int changes = draw(1, 3); changes > 0; --changes) {
                const size_t k = static_cast<size_t>(draw(0, leafCount - 1));
                const Value now = x[k]->getValue();
                switch (draw(0, 5)) {
                    case 0:
                    case 1:
                        grid[k] = draw(0, 3) * 0.5;
                        x[k]->set(Value(grid[k]));
                        break;
                    case 2:
                    case 3:
                        x[k]->set(flagged(grid[k] + tiny * draw(-1, 1), now.isUndefined()));
                        break;
                    case 4:
                        x[k]->set(flagged(now.getDoubleValue(), !now.isUndefined()));
                        break;
                    default:
                        rank->set(Value(long_64(draw(-1, n))));
                }
            }
            env->update();
            std::vector<double> read;
            for (size_t k = 1; k < c.size(); ++k) read.push_back(c[k]->getValue().getDoubleValue());
            std::sort(read.begin(), read.end());
            if (max) std::reverse(read.begin(), read.end());
            const long_64 r = std::min<long_64>(std::max<long_64>(rank->getValue().getLongValue(), 0), n - 1);
            ASSERT_NEAR(ith->getValue().getDoubleValue(), read[static_cast<size_t>(r)], 1e-8)
                << "round " << round << ", step " << step;
        }
    }
}

TEST_F(StatisticsTest, ScalarProductExamples) {
    std::vector<MutableData*> l = leaves(ints({1, 2, 3, 4, 5, 6}));
    ScalarProduct* sp = new ScalarProduct(env, terms(l));
    EXPECT_TRUE(DataStructures::isLong(sp->getValue()));
    EXPECT_EQ(sp->getValue().getLongValue(), 32);
    l[1]->set(Value(2.5));
    env->update();
    EXPECT_TRUE(DataStructures::isDouble(sp->getValue()));
    EXPECT_EQ(sp->getValue().getDoubleValue(), 34.5);

    // A term at the same place in both lists: its pair is recomputed once.
    MutableData* x = new MutableData(env, 0, 0, Value(long_64(3)));
    std::vector<MutableData*> rest = leaves(ints({2, 4, 6, 1, 1, 1}));
    ScalarProduct* sq = new ScalarProduct(
        env, {x, rest[0], rest[1], rest[2], x, rest[3], rest[4], rest[5]});
    EXPECT_EQ(sq->getValue().getLongValue(), 9 + 12);
    x->set(Value(long_64(5)));
    env->update();
    EXPECT_EQ(sq->getValue().getLongValue(), 25 + 12);
}

// A running value takes in no NaN or infinity: while a child reads one, and once it is a number
// again, an update alone (no recount) gives what a term built then gives. Ten children, so that
// each change is taken incrementally where it can be.
TEST_F(StatisticsTest, RunningValuesKeepNoNaNOrInfinityOnceTheChildIsANumberAgain) {
    struct Case {
        const char* name;
        std::function<Term*(Env*, std::vector<Term*>)> make;
    };
    const Case cases[] = {
        {"Sum", [](Env* e, std::vector<Term*> c) -> Term* { return new Tarvex_Impl::Sum(e, c); }},
        {"Prod", [](Env* e, std::vector<Term*> c) -> Term* { return new Tarvex_Impl::Prod(e, c); }},
        {"Mean", [](Env* e, std::vector<Term*> c) -> Term* { return new Tarvex_Impl::Mean(e, c); }},
        {"AveAbsValue", [](Env* e, std::vector<Term*> c) -> Term* { return new Tarvex_Impl::AveAbsValue(e, c); }},
        {"RMSV", [](Env* e, std::vector<Term*> c) -> Term* { return new Tarvex_Impl::RMSV(e, c); }},
        {"Norm1", [](Env* e, std::vector<Term*> c) -> Term* { return new Norm1(e, c); }},
        {"Norm2", [](Env* e, std::vector<Term*> c) -> Term* { return new Norm2(e, c); }},
        {"Variance", [](Env* e, std::vector<Term*> c) -> Term* { return new Variance(e, c); }},
        {"GeoMean", [](Env* e, std::vector<Term*> c) -> Term* { return new GeoMean(e, c); }},
        {"ScalarProduct", [](Env* e, std::vector<Term*> c) -> Term* { return new ScalarProduct(e, c); }},
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const double away : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        // (child, value): child 3 goes away, child 5 moves meanwhile, child 3 comes back
        const std::pair<size_t, double> steps[] = {{3, away}, {5, 7.75}, {3, 2.75}};
        for (const Case& c : cases) {
            std::vector<MutableData*> l;
            for (int i = 0; i < 10; ++i) l.push_back(new MutableData(env, 0, 0, Value(1.25 + 0.5 * i)));
            Term* t = c.make(env, terms(l));
            for (const auto& step : steps) {
                l[step.first]->set(Value(step.second));
                env->update();
                const double built = c.make(env, terms(l))->getValue().getDoubleValue();
                const double read = t->getValue().getDoubleValue();
                EXPECT_TRUE(std::fabs(read - built) <= 1e-12 * std::fabs(built) || read == built ||
                            (std::isnan(read) && std::isnan(built)))
                    << c.name << " reads " << read << ", built then " << built << "; child 3 went to " << away
                    << ", child " << step.first << " now " << step.second;
            }
        }
    }
}

// Random changes, undefined values included, against a fresh sum of products.
TEST_F(StatisticsTest, ScalarProductFollowsRandomChanges) {
    Draw draw(23);
    for (int m : {1, 2, 3, 5}) {
        std::vector<MutableData*> l;
        for (int k = 0; k < 2 * m; ++k)
            l.push_back(new MutableData(env, 0, 0, Value(long_64(draw(-3, 3)))));
        ScalarProduct* sp = new ScalarProduct(env, terms(l));
        for (int step = 0; step < 80; ++step) {
            const int changes = draw(1, 3);
            for (int j = 0; j < changes; ++j) {
                Value v = draw(0, 1) ? Value(0.5 * draw(-6, 6)) : Value(long_64(draw(-3, 3)));
                if (draw(0, 9) == 0) v.setUndefined();
                MutableData* leaf = l[static_cast<size_t>(draw(0, 2 * m - 1))];
                if (v == leaf->getValue()) continue;
                leaf->set(v);
            }
            env->update();
            double want = 0;
            bool undefined = false;
            for (int j = 0; j < m; ++j) {
                const Value a = l[static_cast<size_t>(j)]->getValue();
                const Value b = l[static_cast<size_t>(j + m)]->getValue();
                want += a.getDoubleValue() * b.getDoubleValue();
                undefined = undefined || a.isUndefined() || b.isUndefined();
            }
            ASSERT_DOUBLE_EQ(sp->getValue().getDoubleValue(), want) << m << " pairs, step " << step;
            ASSERT_EQ(sp->getValue().isUndefined(), undefined) << m << " pairs, step " << step;
        }
    }
}

// Too few x's, or children that do not form pairs: refused before anything signs in.
TEST_F(StatisticsTest, RefusalsBuildNothing) {
    std::vector<MutableData*> l = leaves(ints({1, 2, 3}));
    const size_t before = builtObjects(env);
    EXPECT_THROW(new IthValue(env, {l[0], l[1]}, false), std::runtime_error);
    EXPECT_THROW(new IthValue(env, {l[0]}, true), std::runtime_error);
    EXPECT_THROW(new CVAR(env, {l[0], l[1]}, false), std::runtime_error);
    EXPECT_THROW(new ScalarProduct(env, {}), std::runtime_error);
    EXPECT_THROW(new ScalarProduct(env, {l[0]}), std::runtime_error);
    EXPECT_THROW(new ScalarProduct(env, {l[0], l[1], l[2]}), std::runtime_error);
    TermWrapper* one = new TermWrapper(env, l[0], {});
    const size_t withHandle = builtObjects(env);
    EXPECT_THROW(env->createIthValue(2, {one}, false), std::runtime_error);
    EXPECT_THROW(env->createCVAR(2L, {one}, false), std::runtime_error);
    EXPECT_EQ(builtObjects(env), withHandle);
    EXPECT_EQ(withHandle, before + 1);
}

TEST_F(StatisticsTest, FixedRankFactoriesBuildValueAndPosition) {
    std::vector<TermWrapper*> handles;
    for (Term* t : terms(leaves(ints({5, 1, 4, 2}))))
        handles.push_back(new TermWrapper(env, t, {}));
    std::vector<TermWrapper*> ith = env->createIthValue(2, handles, false);
    ASSERT_EQ(ith.size(), 2u);
    EXPECT_EQ(ith[0]->getValue(), 4.0);
    EXPECT_EQ(ith[1]->repeatTerm, static_cast<IthValue*>(ith[0]->repeatTerm)->getIndex());
    EXPECT_EQ(ith[1]->getValue(), 2.0);
    EXPECT_TRUE(ith[0]->scenTerms.empty());
    std::vector<TermWrapper*> cv = env->createCVAR(1L, handles, true);
    EXPECT_EQ(cv[0]->getValue(), 4.5);
    EXPECT_EQ(cv[1]->getValue(), 2.0);
}

TEST(StatisticsStochasticTest, FixedRankFactoriesShareOneCopyForDeterministicTerms) {
    OutputCapture capture;
    Env* env = new Env(nullptr, true);
    std::vector<TermWrapper*> handles;
    for (long_64 v : {5, 1, 4, 2}) handles.push_back(env->createConstant(Value(v)));
    std::vector<TermWrapper*> ith = env->createIthValue(0, handles, true);
    ASSERT_EQ(ith[0]->scenTerms.size(), 1u);
    ASSERT_EQ(ith[1]->scenTerms.size(), 1u);
    EXPECT_EQ(ith[1]->scenTerms[0], static_cast<IthValue*>(ith[0]->scenTerms[0])->getIndex());
    EXPECT_EQ(ith[0]->scenTerms[0]->getValue().getDoubleValue(), 5.0);
    EXPECT_EQ(ith[0]->scenTerms[0]->getEnv(), env->getStochasticEnvironment());
    delete env;
}
