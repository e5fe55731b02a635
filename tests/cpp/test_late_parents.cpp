// Terms built while a change of one of their children waits for the update pass: after the
// pass every term, early or late, equals a full recomputation over the current values,
// however the sets of one leaf and the construction of new terms interleave.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "andTerm.h"
#include "argmax.h"
#include "argmin.h"
#include "aveAbsValue.h"
#include "binary.h"
#include "constSwitchConditional.h"
#include "constantData.h"
#include "cvar.h"
#include "fullSwitchConditional.h"
#include "geoMean.h"
#include "ifTerm.h"
#include "intSwitchConditional.h"
#include "intervalConditional.h"
#include "ithValue.h"
#include "mapIntSwitchConditional.h"
#include "maxTerm.h"
#include "meanTerm.h"
#include "minTerm.h"
#include "mutableData.h"
#include "norm1.h"
#include "norm2.h"
#include "orTerm.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "prodTerm.h"
#include "rmsv.h"
#include "sampleVarianceTerm.h"
#include "scalarProduct.h"
#include "stdevTerm.h"
#include "sumTerm.h"
#include "support/term_graph_fixture.h"
#include "thresholdIndex.h"
#include "unary.h"
#include "variableTerm.h"
#include "varianceTerm.h"

using DataStructures::Value;
using Tarvex_Impl::ConstantData;
using Tarvex_Impl::Env;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::SwitchConditional;
using Tarvex_Impl::Term;

namespace {

typedef std::function<Term*(Env*, std::vector<Term*>)> Build;

template <class X>
Build plain() {
    return [](Env* e, std::vector<Term*> c) -> Term* { return new X(e, c); };
}
template <class X, class A>
Build with(A a) {
    return [a](Env* e, std::vector<Term*> c) -> Term* { return new X(e, c, a); };
}

// One class: its children are `lead` constants, the leaf x, then `rest` constants, so that
// one change stays below the one-third rule. x is 1 before the pass, `first` after its first
// set; it is then set once more, to `renewed` or back to 1.
struct LateCase {
    const char* name;
    Build build;
    std::vector<double> lead;
    std::vector<double> rest;
    double first;
    double renewed;
};

const std::vector<double> SEVEN = {3, 4, 2.5, 5, 3.5, 4, 6.5};

std::vector<LateCase> lateCases() {
    const std::vector<double> ones = {1, 1, 1, 1, 1, 1, 1};
    const std::vector<double> zeros = {0, 0, 0, 0, 0, 0, 0};
    return {
        {"Sum", plain<Tarvex_Impl::Sum>(), {}, SEVEN, 6, 2},
        {"Prod", plain<Tarvex_Impl::Prod>(), {}, SEVEN, 6, 2},
        {"Mean", plain<Tarvex_Impl::Mean>(), {}, SEVEN, 6, 2},
        {"AveAbsValue", plain<Tarvex_Impl::AveAbsValue>(), {}, SEVEN, 6, -2},
        {"RMSV", plain<Tarvex_Impl::RMSV>(), {}, SEVEN, 6, 2},
        {"Norm1", plain<Tarvex_Impl::Norm1>(), {}, SEVEN, -6, 2},
        {"Norm2", plain<Tarvex_Impl::Norm2>(), {}, SEVEN, 6, -2},
        {"Variance", plain<Tarvex_Impl::Variance>(), {}, SEVEN, 6, 2},
        {"SampleVariance", plain<Tarvex_Impl::SampleVariance>(), {}, SEVEN, 6, 2},
        {"StandardDeviation", plain<Tarvex_Impl::StandardDeviation>(), {}, SEVEN, 6, 2},
        {"GeoMean", plain<Tarvex_Impl::GeoMean>(), {}, SEVEN, 6, 2},
        {"ScalarProduct", plain<Tarvex_Impl::ScalarProduct>(), {}, SEVEN, 6, 2},
        {"MinTerm", plain<Tarvex_Impl::MinTerm>(), {}, SEVEN, 0.5, 2},
        {"MaxTerm", plain<Tarvex_Impl::MaxTerm>(), {}, SEVEN, 8, 2},
        {"ArgminTerm", plain<Tarvex_Impl::ArgminTerm>(), {}, SEVEN, 0.5, 2.75},
        {"ArgmaxTerm", plain<Tarvex_Impl::ArgmaxTerm>(), {}, SEVEN, 8, 5.5},
        {"AndTerm", plain<Tarvex_Impl::AndTerm>(), {}, ones, 0, 2},
        {"OrTerm", plain<Tarvex_Impl::OrTerm>(), {}, zeros, 0, 2},
        {"ThresholdIndex ge", with<Tarvex_Impl::ThresholdIndex>(1), {3}, SEVEN, 6, 2},
        {"ThresholdIndex le", with<Tarvex_Impl::ThresholdIndex>(-1), {3}, SEVEN, 6, 2},
        {"ThresholdIndex eq", with<Tarvex_Impl::ThresholdIndex>(0), {1}, SEVEN, 6, 2},
        {"IthValue", with<Tarvex_Impl::IthValue>(false), {2}, SEVEN, 6, 2},
        {"IthValue max", with<Tarvex_Impl::IthValue>(true), {2}, SEVEN, 0, 5.75},
        {"CVAR", with<Tarvex_Impl::CVAR>(false), {3}, SEVEN, 6, 2},
        // Operator terms read only current values; they stay in the table as a guard.
        {"Binary", [](Env* e, std::vector<Term*> c) -> Term* {
             return new Tarvex_Impl::Binary(e, Tarvex::Bminus, c[0], c[1]);
         }, {}, {3}, 6, 2},
        {"IfTerm", [](Env* e, std::vector<Term*> c) -> Term* {
             return new Tarvex_Impl::IfTerm(e, c);
         }, {1}, {3}, 6, 2},
    };
}

bool close(const Value& a, const Value& b) {
    const double x = a.getDoubleValue();
    const double y = b.getDoubleValue();
    return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
}

}  // namespace

class LateParentTest : public TermGraphTest {
protected:
    Term* constant(double v) { return new ConstantData(env, Value(v)); }

    // The children of a case around the leaf x.
    std::vector<Term*> childrenOf(const LateCase& c, MutableData* x) {
        std::vector<Term*> out;
        for (double v : c.lead) out.push_back(constant(v));
        out.push_back(x);
        for (double v : c.rest) out.push_back(constant(v));
        return out;
    }

    // A term built after the pass over the same children: the full recomputation.
    void expectFresh(const char* what, const LateCase& c, const std::vector<Term*>& children,
                     Term* t) {
        const Value fresh = c.build(env, children)->getValue();
        EXPECT_TRUE(close(t->getValue(), fresh))
            << c.name << ", " << what << ": " << t->getValue() << " but full recomputation "
            << fresh;
    }
};

// Set x, build a late parent, set x again (to a new value, or back to its value before the
// pass), update: the parent built before the first set and the one built in between equal
// a fresh recomputation.
TEST_F(LateParentTest, LateAndEarlyParentsEqualAFullRecomputation) {
    for (const LateCase& c : lateCases()) {
        for (bool back : {false, true}) {
            MutableData* x = leaf(1.0);
            const std::vector<Term*> children = childrenOf(c, x);
            Term* early = c.build(env, children);
            x->set(Value(c.first));
            Term* late = c.build(env, children);
            x->set(Value(back ? 1.0 : c.renewed));
            env->update();
            SCOPED_TRACE(back ? "set back" : "set anew");
            expectFresh("early parent", c, children, early);
            expectFresh("late parent", c, children, late);
            // The next pass is an ordinary one for both.
            x->set(Value(c.first));
            env->update();
            expectFresh("early parent, next pass", c, children, early);
            expectFresh("late parent, next pass", c, children, late);
        }
    }
}

// The example, with a parent of the late parent and a third, later one.
TEST_F(LateParentTest, ParentsBuiltBetweenRepeatedSetsOfOneLeaf) {
    MutableData* x = leaf(long_64(1));
    std::vector<Term*> c{x};
    for (int i = 0; i < 7; ++i) c.push_back(constant(3));
    x->set(Value(long_64(2)));
    Term* late = new Tarvex_Impl::Sum(env, c);
    EXPECT_EQ(late->getValue(), Value(long_64(23)));
    Term* above = new Tarvex_Impl::Sum(env, {late, x, constant(0), constant(0)});
    x->set(Value(long_64(5)));
    Term* later = new Tarvex_Impl::Sum(env, c);
    x->set(Value(long_64(4)));
    env->update();
    EXPECT_EQ(late->getValue(), Value(long_64(25)));
    EXPECT_EQ(later->getValue(), Value(long_64(25)));
    EXPECT_EQ(above->getValue(), Value(long_64(29)));
}

// Only a parent that hears of a change made after it was built recomputes from scratch; a
// late parent that hears of nothing more, or of another child's first change, stays
// incremental.
TEST_F(LateParentTest, OnlyParentsToldOfALaterChangeRecomputeFromScratch) {
    MutableData* x = leaf(long_64(1));
    MutableData* y = leaf(long_64(1));
    std::vector<Term*> c{x, y};
    for (int i = 0; i < 6; ++i) c.push_back(constant(3));
    Term* early = new Tarvex_Impl::Sum(env, c);
    x->set(Value(long_64(2)));
    Term* late = new Tarvex_Impl::Sum(env, c);
    y->set(Value(long_64(2)));
    capture.clear();
    env->update();
    EXPECT_EQ(capture.text().find("SumTerm FromScratch\n"), std::string::npos);
    EXPECT_EQ(early->getValue(), Value(long_64(22)));
    EXPECT_EQ(late->getValue(), Value(long_64(22)));

    x->set(Value(long_64(3)));
    late = new Tarvex_Impl::Sum(env, c);
    x->set(Value(long_64(4)));
    capture.clear();
    env->update();
    const std::string trace = capture.text();
    const size_t scratch = trace.find("SumTerm FromScratch\n");
    EXPECT_NE(scratch, std::string::npos);
    EXPECT_EQ(trace.find("SumTerm FromScratch\n", scratch + 1), std::string::npos);
    EXPECT_EQ(early->getValue(), Value(long_64(24)));
    EXPECT_EQ(late->getValue(), Value(long_64(24)));
}

namespace {

// A condition form of the conditional sum: `prepare` builds the condition over the
// selector(s), `build` the sum of the children with every child tied to case (part) 1,
// `select` sets the selector(s).
struct ConditionCase {
    const char* name;
    std::function<void(Env*, int)> prepare;
    std::function<Term*(Env*, std::vector<Term*>)> build;
    std::function<void(long_64)> select;
};

}  // namespace

// A conditional sum built while its condition's selector has a change waiting, the selector
// then set again: the registrations made in between end in the state the final selector
// gives.
TEST_F(LateParentTest, ConditionalSumsBuiltWhileTheSelectorChanges) {
    const int n = 6;
    MutableData* s = nullptr;
    SwitchConditional* sw = nullptr;
    IntervalConditional* iv = nullptr;
    Tarvex_Impl::Partition* part = nullptr;
    auto switchOf = [&](Env* e, int kind) {
        s = new MutableData(e, 0, 0, Value(long_64(0)));
        std::vector<Term*> c{s};
        for (int j = 0; j < 4; ++j) c.push_back(new ConstantData(e, Value(long_64(j))));
        switch (kind) {
            case 0: sw = new Tarvex_Impl::FullSwitchConditional(e, c); break;
            case 1: sw = new Tarvex_Impl::MapIntSwitchConditional(e, c, 4); break;
            case 2: sw = new Tarvex_Impl::ConstSwitchConditional(e, {s}, 4); break;
            default: sw = new Tarvex_Impl::IntSwitchConditional(e, c); break;
        }
    };
    auto switched = [&](Env* e, std::vector<Term*> c) -> Term* {
        return new Tarvex_Impl::Sum(e, c, std::vector<SwitchConditional*>(c.size(), sw), 1);
    };
    auto setS = [&](long_64 v) { s->set(Value(v)); };
    std::vector<ConditionCase> cases = {
        {"full switch", [&](Env* e, int) { switchOf(e, 0); }, switched, setS},
        {"map switch", [&](Env* e, int) { switchOf(e, 1); }, switched, setS},
        {"constant switch", [&](Env* e, int) { switchOf(e, 2); }, switched, setS},
        {"integer switch", [&](Env* e, int) { switchOf(e, 3); }, switched, setS},
        {"interval",
         [&](Env* e, int) {
             s = new MutableData(e, 0, 0, Value(long_64(0)));
             iv = new IntervalConditional(e, s);
         },
         [&](Env* e, std::vector<Term*> c) -> Term* {
             return new Tarvex_Impl::Sum(e, c, std::vector<IntervalConditional*>(c.size(), iv),
                                         0.5, 1.5);
         },
         setS},
        {"partition",
         [&](Env* e, int items) {
             part = e->createPartition(3, items, std::vector<int>(static_cast<size_t>(items), 0))
                        ->partr;
         },
         [&](Env* e, std::vector<Term*> c) -> Term* {
             return new Tarvex_Impl::Sum(e, c, part, 1);
         },
         [&](long_64 v) {
             for (Term* d : part->indicator)
                 static_cast<Tarvex_Impl::VariableTerm*>(d)->set(static_cast<double>(v));
         }},
    };
    for (const ConditionCase& k : cases) {
        for (long_64 last : {2L, 0L, 1L}) {
            SCOPED_TRACE(std::string(k.name) + ", selector ends at " + std::to_string(last));
            std::vector<Term*> c;
            for (int i = 0; i < n; ++i) c.push_back(leaf(static_cast<long_64>(i + 1)));
            k.prepare(env, n);
            Term* early = k.build(env, c);
            // A first pass that switches, so that the conditions keep their state from here.
            k.select(2);
            env->update();
            k.select(1);
            Term* late = k.build(env, c);
            k.select(last);
            env->update();
            const Value want(long_64(last == 1 ? 21 : 0));
            EXPECT_EQ(early->getValue(), want);
            EXPECT_EQ(late->getValue(), want);
            EXPECT_EQ(k.build(env, c)->getValue(), want);
        }
    }
}
