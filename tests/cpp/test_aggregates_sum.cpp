#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "aveAbsValue.h"
#include "fullSwitchConditional.h"
#include "intervalConditional.h"
#include "meanTerm.h"
#include "norm1.h"
#include "norm2.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "prodTerm.h"
#include "rmsv.h"
#include "scalarProduct.h"
#include "support/aggregate_harness.h"
#include "support/condition_fixture.h"
#include "sumTerm.h"
#include "variableTerm.h"
#include "varianceTerm.h"

using AggregateHarness::Form;
using DataStructures::Value;
using Tarvex_Impl::AveAbsValue;
using Tarvex_Impl::FullSwitchConditional;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::Mean;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Prod;
using Tarvex_Impl::RMSV;
using Tarvex_Impl::Sum;
using Tarvex_Impl::SwitchConditional;
using Tarvex_Impl::Term;

namespace {

using Reference = std::function<Value(const std::vector<Value>&)>;

Value sumOf(const std::vector<Value>& v) {
    Value s(long_64(0));
    for (const Value& x : v) s += x;
    return s;
}

Value meanOf(const std::vector<Value>& v) {
    if (v.empty()) return Value(long_64(0));
    return sumOf(v) * (1.0 / static_cast<double>(v.size()));
}

Value aveAbsOf(const std::vector<Value>& v) {
    if (v.empty()) return Value(long_64(0));
    Value s(long_64(0));
    for (const Value& x : v) s += DataStructures::abs(x);
    return s / Value(static_cast<double>(v.size()));
}

Value rmsvOf(const std::vector<Value>& v) {
    if (v.empty()) return Value(long_64(0));
    Value s(long_64(0));
    for (const Value& x : v) s += DataStructures::sqr(x);
    return DataStructures::sqrt(s / Value(static_cast<double>(v.size())));
}

Value prodOf(const std::vector<Value>& v) {
    Value p(long_64(1));
    for (const Value& x : v) {
        if (x.getDoubleValue() == 0) return Value(long_64(0));
        p *= x;
    }
    return p;
}

Value norm1Of(const std::vector<Value>& v) {
    Value s(long_64(0));
    for (const Value& x : v) s += DataStructures::abs(x);
    return s;
}

Value norm2Of(const std::vector<Value>& v) {
    Value s(long_64(0));
    for (const Value& x : v) s += DataStructures::sqr(x);
    return DataStructures::sqrt(s);
}

Value varianceOf(const std::vector<Value>& v) {
    const Value m = meanOf(v);
    Value s(long_64(0));
    for (const Value& x : v) s += DataStructures::sqr(x - m);
    return s / Value(static_cast<double>(v.size()));
}

bool isReal(const Value& v) { return DataStructures::isDouble(v); }

// Builds an Agg over children c, child i on while switch i is in case 0.
typedef std::function<Tarvex_Impl::Aggregate*(const std::vector<Term*>& c, const std::vector<SwitchConditional*>&)>
    MakeSwitched;
template <class Agg>
MakeSwitched switchedOn(Tarvex_Impl::Env* env) {
    return [env](const std::vector<Term*>& c, const std::vector<SwitchConditional*>& f) { return new Agg(env, c, f, 0); };
}

// The running aggregates, switched by conditions; squares: whether they sum squares.
struct RunningAggregate {
    const char* name;
    MakeSwitched make;
    Reference reference;
    bool squares;
    // A huge member: 1e9 where squares are summed, so that they stay within 64 bits.
    double huge() const { return squares ? 1e9 : 1e18; }
};
std::vector<RunningAggregate> runningAggregates(Tarvex_Impl::Env* env) {
    return {
        {"sum", switchedOn<Sum>(env), sumOf, false},
        {"mean", switchedOn<Mean>(env), meanOf, false},
        {"average absolute value", switchedOn<AveAbsValue>(env), aveAbsOf, false},
        {"norm1", switchedOn<Tarvex_Impl::Norm1>(env), norm1Of, false},
        {"norm2", switchedOn<Tarvex_Impl::Norm2>(env), norm2Of, true},
        {"rmsv", switchedOn<RMSV>(env), rmsvOf, true},
    };
}

}  // namespace

class AggregateSumTest : public ConditionTest {
protected:
    std::vector<Term*> leaves(const std::vector<Value>& values) {
        std::vector<Term*> c;
        for (const Value& v : values) c.push_back(new MutableData(env, 0, 0, v));
        return c;
    }
    static void set(Term* t, const Value& v) { static_cast<MutableData*>(t)->set(v); }

    // Every child on its own selector with case 0; selector value 0 switches it on.
    struct Switched {
        std::vector<MutableData*> selectors;
        std::vector<SwitchConditional*> conds;
    };
    Switched selectors(const std::vector<int>& initial) {
        Switched s;
        for (int v : initial) {
            s.selectors.push_back(leaf(long_64(v)));
            s.conds.push_back(new FullSwitchConditional(
                env, {s.selectors.back(), constant(0), constant(1)}));
        }
        return s;
    }

    // Runs the property over every form and several sizes; the reference checks fromScratch
    // too.
    template <class Agg>
    void allForms(const Reference& ref, bool zeros, AggregateHarness::Values values,
                  double tolerance) {
        for (Form f : AggregateHarness::allForms()) {
            for (int n : {1, 2, 3, 6, 10}) {
                AggregateHarness::Property<Agg> p;
                p.options.form = f;
                p.options.children = n;
                p.options.seed = static_cast<unsigned>(31 * n + static_cast<int>(f));
                p.options.undefined = true;
                p.options.zeros = zeros;
                p.options.values = values;
                p.options.tolerance = tolerance;
                p.reference = ref;
                EXPECT_TRUE(p.run(env, &capture));
            }
        }
    }
};

// Random changes and switches, all forms: incremental value = full recomputation =
// reference over the children that the conditions hold for. Flags included: an undefined
// child is reflected exactly while it is active.
TEST_F(AggregateSumTest, IncrementalEqualsFullOverAllConditionForms) {
    const AggregateHarness::Values mixed = AggregateHarness::Values::mixed;
    allForms<Sum>(sumOf, true, mixed, 1e-9);
    allForms<Mean>(meanOf, true, mixed, 1e-9);
    allForms<AveAbsValue>(aveAbsOf, true, mixed, 1e-9);
    allForms<RMSV>(rmsvOf, true, mixed, 1e-9);
    allForms<Prod>(prodOf, true, mixed, 1e-9);
    allForms<Prod>(prodOf, false, AggregateHarness::Values::reals, 1e-9);
}

// The one-third rule: a full recomputation starts from the integer neutral element, an
// incremental one keeps the real kind of a real old value or quotient.
TEST_F(AggregateSumTest, OneThirdRuleDecidesBetweenIncrementalAndFull) {
    struct Case {
        int children;
        int changes;
        bool full;
    };
    const std::vector<Case> cases = {{2, 1, true},  {3, 1, false}, {3, 2, true},
                                     {6, 2, false}, {6, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("children " + std::to_string(c.children) + ", changes " +
                     std::to_string(c.changes));
        // Sum: child 0 moves from the real 2.0 to the integer 3.
        std::vector<Value> start(static_cast<size_t>(c.children), Value(long_64(1)));
        start[0] = Value(2.0);
        std::vector<Term*> sc = leaves(start);
        Sum* s = new Sum(env, sc);
        // Prod: child 0 moves from 2 to 3, a real factor 1.5.
        std::vector<Value> ones(static_cast<size_t>(c.children), Value(long_64(1)));
        ones[0] = Value(long_64(2));
        std::vector<Term*> pc = leaves(ones);
        Prod* p = new Prod(env, pc);
        set(sc[0], Value(long_64(3)));
        set(pc[0], Value(long_64(3)));
        for (int k = 1; k < c.changes; ++k) {
            set(sc[static_cast<size_t>(k)], Value(long_64(2)));
            set(pc[static_cast<size_t>(k)], Value(long_64(2)));
        }
        env->update();
        const long_64 twos = c.changes - 1;
        EXPECT_DOUBLE_EQ(s->getValue().getDoubleValue(),
                         3.0 + 2.0 * double(twos) + double(c.children - c.changes));
        EXPECT_EQ(isReal(s->getValue()), !c.full);
        EXPECT_DOUBLE_EQ(p->getValue().getDoubleValue(), 3.0 * std::pow(2.0, double(twos)));
        EXPECT_EQ(isReal(p->getValue()), !c.full);
    }
}

TEST_F(AggregateSumTest, SumValuesKindsAndEmptyCases) {
    Sum* empty = new Sum(env, {});
    EXPECT_EQ(empty->getValue().getLongValue(), 0);
    EXPECT_FALSE(isReal(empty->getValue()));

    std::vector<Term*> c = leaves({Value(long_64(2)), Value(long_64(5))});
    Sum* ints = new Sum(env, c);
    EXPECT_FALSE(isReal(ints->getValue()));
    EXPECT_EQ(ints->getValue().getLongValue(), 7);
    set(c[1], Value(0.5));
    env->update();
    EXPECT_TRUE(isReal(ints->getValue()));
    EXPECT_DOUBLE_EQ(ints->getValue().getDoubleValue(), 2.5);

    // No condition holds: 0, and it stays 0 while the children change.
    Switched sw = selectors({1, 1});
    std::vector<Term*> d = leaves({Value(long_64(3)), Value(long_64(4))});
    Sum* none = new Sum(env, d, sw.conds, 0);
    EXPECT_EQ(none->numberActive(), 0);
    set(d[0], Value(long_64(9)));
    env->update();
    EXPECT_EQ(none->getValue().getLongValue(), 0);
    EXPECT_FALSE(isReal(none->getValue()));
}

// Switches and changes of one child within one pass, in every order.
TEST_F(AggregateSumTest, SwitchesAndChangesWithinOnePass) {
    struct Case {
        const char* name;
        std::function<void(Sum*, std::vector<Term*>&)> events;
        long_64 expected;
    };
    // Children 10, 20, 30, 40, 50, 60 (6 children: up to two changes are incremental);
    // children 0 .. 3 active.
    const std::vector<Case> cases = {
        {"on, then changed: counts once with its new value",
         [](Sum* s, std::vector<Term*>& c) {
             s->activateChild(4);
             set(c[4], Value(long_64(55)));
         },
         100 + 55},
        {"changed, then off: no longer counts",
         [](Sum* s, std::vector<Term*>& c) {
             set(c[1], Value(long_64(25)));
             s->deactivateChild(1);
         },
         100 - 20},
        {"off and on again: counts with its current value",
         [](Sum* s, std::vector<Term*>& c) {
             set(c[2], Value(long_64(33)));
             s->deactivateChild(2);
             s->activateChild(2);
         },
         100 + 3},
        {"switched twice the same way: once",
         [](Sum* s, std::vector<Term*>&) {
             s->activateChild(5);
             s->activateChild(5);
             s->deactivateChild(0);
             s->deactivateChild(0);
         },
         100 + 60 - 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Term*> c = leaves({Value(long_64(10)), Value(long_64(20)), Value(long_64(30)),
                                       Value(long_64(40)), Value(long_64(50)), Value(long_64(60))});
        Switched sw = selectors({0, 0, 0, 0, 1, 1});
        Sum* s = new Sum(env, c, sw.conds, 0);
        ASSERT_EQ(s->getValue().getLongValue(), 100);
        k.events(s, c);
        env->update();
        EXPECT_EQ(s->getValue().getLongValue(), k.expected);
        EXPECT_EQ(s->fromScratch().getLongValue(), k.expected);
    }
}

// A huge member that comes or goes in the pass in which others switch or change: its change and
// the switch correction cancel and keep only their rounding, which the running sum must not take
// for the members switched or changed with it (a sum read 0.0 for 3.155), whichever comes first.
TEST_F(AggregateSumTest, MembersSwitchedAsAHugeOneComesOrGoesCount) {
    typedef std::function<void(Tarvex_Impl::Aggregate*, std::vector<Term*>&, double)> Events;
    std::vector<RunningAggregate> aggregates = runningAggregates(env);
    aggregates.push_back({"variance", switchedOn<Tarvex_Impl::Variance>(env), varianceOf, true});
    struct Case {
        const char* name;
        double huge;                // child 2's value, in units of the aggregate's huge
        std::vector<int> selected;  // 0 switches a child on; child 3 stays on
        Events events;
        std::vector<int> on;  // the children on after the (last) pass
    };
    const std::vector<Case> cases = {
        {"switched on as the huge one leaves", -3, {1, 1, 1, 0},
         [](Tarvex_Impl::Aggregate* a, std::vector<Term*>& c, double) {
             for (int i : {0, 1, 2}) a->activateChild(i);
             set(c[2], Value(0.0));
         },
         {0, 1, 2, 3}},
        {"switched off as the huge one comes", 0, {0, 0, 0, 0},
         [](Tarvex_Impl::Aggregate* a, std::vector<Term*>& c, double huge) {
             set(c[2], Value(3 * huge));
             for (int i : {0, 1, 2}) a->deactivateChild(i);
         },
         {3}},
        {"switched on beside the huge one switched in and out", -3, {1, 0, 1, 0},
         [](Tarvex_Impl::Aggregate* a, std::vector<Term*>&, double) {
             a->activateChild(2);
             a->activateChild(0);
             a->deactivateChild(2);
         },
         {0, 1, 3}},
        {"switched off after the huge one", 3, {0, 0, 0, 0},
         [](Tarvex_Impl::Aggregate* a, std::vector<Term*>&, double) {
             a->deactivateChild(2);
             a->deactivateChild(0);
         },
         {1, 3}},
        {"switched on around the huge one switched in and out", -3, {1, 1, 1, 0},
         [](Tarvex_Impl::Aggregate* a, std::vector<Term*>&, double) {
             a->activateChild(2);
             a->activateChild(0);
             a->deactivateChild(2);
             a->activateChild(1);
         },
         {0, 1, 3}},
        {"every member switched off after changes that left a rounding", 0, {0, 0, 0, 0},
         [this](Tarvex_Impl::Aggregate* a, std::vector<Term*>& c, double) {
             for (double v : {511.7, 3.592}) {
                 set(c[0], Value(v));
                 env->update();
             }
             for (int i : {0, 1, 2, 3}) a->deactivateChild(i);
         },
         {}},
    };
    for (const RunningAggregate& g : aggregates) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(g.name) + ": " + k.name);
            std::vector<Term*> c = leaves({Value(3.592), Value(-0.437), Value(k.huge * g.huge()), Value(1.0)});
            Tarvex_Impl::Aggregate* a = g.make(c, selectors(k.selected).conds);
            k.events(a, c, g.huge());
            env->update();
            std::vector<Value> members;
            for (int i : k.on) members.push_back(c[static_cast<size_t>(i)]->getValue());
            const double want = members.empty() ? 0.0 : g.reference(members).getDoubleValue();
            // The empty set reads exactly 0, as a full pass gives it, not the rounding left.
            EXPECT_NEAR(a->getValue().getDoubleValue(), want, members.empty() ? 0.0 : 1e-9 * std::fabs(want));
        }
    }
}

// A huge member leaves in the pass in which a small one changes, before or after it among the
// changes taken (seven children, so that two changes are taken one by one): the rounding of the
// huge change counts whichever comes last (a sum read -0.27 where its members add up to 7.1).
TEST_F(AggregateSumTest, AHugeChangeCountsBesideASmallOneInItsPass) {
    for (const RunningAggregate& g : runningAggregates(env)) {
        for (size_t small : {1, 5}) {
            SCOPED_TRACE(std::string(g.name) + ": the small change on child " + std::to_string(small));
            std::vector<Term*> c = leaves({Value(3.592), Value(-0.437), Value(3 * g.huge()), Value(1.0),
                                           Value(0.125), Value(0.25), Value(2.0)});
            Tarvex_Impl::Aggregate* a = g.make(c, selectors({0, 0, 0, 0, 0, 0, 0}).conds);
            set(c[2], Value(0.5));
            set(c[small], Value(1.5));
            env->update();
            std::vector<Value> members;
            for (Term* t : c) members.push_back(t->getValue());
            const double want = g.reference(members).getDoubleValue();
            EXPECT_NEAR(a->getValue().getDoubleValue(), want, 1e-9 * std::fabs(want));
        }
    }
}

// A member that was huge shrinks pass by pass (by a factor the running sum takes without a full
// pass), beside a large or beside tiny members: the rounding taken while it was huge must not stay
// (a sum read 130609998992.0 where its members add up to 130609998998.795; a norm2 6.5e-6 where its
// members' norm is 8.5e-9).
TEST_F(AggregateSumTest, AMemberThatShrinksFromHugeLeavesNoRounding) {
    struct Case {
        const char* name;
        std::vector<double> others;  // children 0, 1 and 3; child 2 shrinks to `last`
        double last;
    };
    const std::vector<Case> cases = {
        {"beside a large constant", {3.592, -0.437, 130609999999.795}, 3.0},
        {"beside tiny members", {3e-9, -1e-9, 2e-9}, 0.0},
    };
    for (const RunningAggregate& g : runningAggregates(env)) {
        // From within 64 bits (beyond, a full pass is taken anyway), by a step per pass the
        // running sum takes without a full pass (its root where squares are summed).
        const double start = g.squares ? 2.8e9 : 4.7e18, shrink = g.squares ? 170 : 3e4;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(g.name) + ": " + k.name);
            std::vector<Term*> c = leaves({Value(k.others[0]), Value(k.others[1]), Value(start), Value(k.others[2])});
            Tarvex_Impl::Aggregate* a = g.make(c, selectors({0, 0, 0, 0}).conds);
            for (double v = start; v > 1; v /= shrink) {
                set(c[2], Value(v));
                env->update();
            }
            set(c[2], Value(k.last));
            env->update();
            std::vector<Value> members;
            for (Term* t : c) members.push_back(t->getValue());
            const double want = g.reference(members).getDoubleValue();
            // Within the lag the parents allow, and what a full pass may round.
            EXPECT_NEAR(a->getValue().getDoubleValue(), want, 1e-8 + 1e-9 * std::fabs(want));
        }
    }
}

// A child that leaves its own interval in the pass in which it changes.
TEST_F(AggregateSumTest, ChildSwitchedOffByItsOwnChangeIsRemoved) {
    std::vector<Term*> c = leaves({Value(long_64(1)), Value(long_64(2)), Value(long_64(4))});
    std::vector<IntervalConditional*> f;
    for (Term* t : c) f.push_back(new IntervalConditional(env, t));
    Sum* s = new Sum(env, c, f, 0.0, 3.0);
    Mean* m = new Mean(env, c, f, 0.0, 3.0);
    EXPECT_EQ(s->getValue().getLongValue(), 3);
    set(c[1], Value(long_64(7)));  // leaves [0, 3]
    env->update();
    EXPECT_EQ(s->getValue().getLongValue(), 1);
    EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), 1.0);
    set(c[2], Value(long_64(3)));  // enters [0, 3]
    env->update();
    EXPECT_EQ(s->getValue().getLongValue(), 4);
    EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), 2.0);
}

// Running values do not stay undefined once the cause is gone.
TEST_F(AggregateSumTest, UndefinedChildFlagsOnlyWhileItIsThere) {
    std::vector<Term*> c = leaves({Value(long_64(1)), Value(long_64(2)), Value(long_64(3)),
                                   Value(long_64(4)), Value(long_64(5)), Value(long_64(6))});
    Sum* sum = new Sum(env, c);
    Mean* mean = new Mean(env, c);
    AveAbsValue* ave = new AveAbsValue(env, c);
    RMSV* rms = new RMSV(env, c);
    Prod* prod = new Prod(env, c);
    const std::vector<Term*> all = {sum, mean, ave, rms, prod};
    set(c[2], Value(7.0, DataStructures::undefined));
    env->update();
    for (Term* t : all) EXPECT_TRUE(t->getValue().isUndefined());
    set(c[2], Value(long_64(3)));
    env->update();
    for (Term* t : all) EXPECT_FALSE(t->getValue().isUndefined());
    EXPECT_EQ(sum->getValue().getLongValue(), 21);
    EXPECT_DOUBLE_EQ(prod->getValue().getDoubleValue(), 720.0);

    // An undefined child switched off takes the flag with it.
    Switched sw = selectors({0, 0, 0});
    std::vector<Term*> d = leaves({Value(long_64(1)), Value(2.0, DataStructures::undefined),
                                   Value(long_64(3))});
    Sum* cs = new Sum(env, d, sw.conds, 0);
    EXPECT_TRUE(cs->getValue().isUndefined());
    sw.selectors[1]->set(Value(long_64(1)));
    env->update();
    EXPECT_FALSE(cs->getValue().isUndefined());
    EXPECT_EQ(cs->getValue().getLongValue(), 4);
}

TEST_F(AggregateSumTest, ParentsHearOnlyOfChangesBeyondTheTolerance) {
    std::vector<Term*> c = leaves({Value(1.0), Value(2.0), Value(3.0), Value(4.0)});
    Sum* s = new Sum(env, c);
    TestTerms::RecordingTerm* parent = sum({s});
    // Two changes that leave the sum within 1e-8 of its old value.
    set(c[0], Value(2.0));
    set(c[1], Value(1.0 + 1e-9));
    env->update();
    EXPECT_EQ(parent->updates, 0);
    set(c[2], Value(4.0));
    env->update();
    EXPECT_EQ(parent->updates, 1);
    EXPECT_NEAR(parent->getValue().getDoubleValue(), 11.0, 1e-8);
}

TEST_F(AggregateSumTest, SumWritesItsTraceLines) {
    std::vector<Term*> c = leaves({Value(long_64(2)), Value(0.5)});
    capture.clear();
    Sum* s = new Sum(env, c);
    const std::string built = capture.text();
    EXPECT_NE(built.find("Sum(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>)\n"),
              std::string::npos);
    std::ostringstream addr;
    addr << static_cast<const void*>(s);
    capture.clear();
    s->fromScratch();
    EXPECT_EQ(capture.text().rfind("SumTerm FromScratch\n", 0), 0u);
    capture.clear();
    s->update(true);
    const std::string h = "Sum: update is called! envHandle = " + std::to_string(s->getHandle());
    std::ostringstream expected;
    expected << h << "\n"
             << addr.str() << "\n"
             << "oldVal -> " << Value(2.5) << "  currentVal -> " << Value(2.5)
             << "\nactive summands\n"
             << "0:" << Value(long_64(2)) << " 1:" << Value(0.5) << " \n"
             << h << "\n";
    expected << 2.0 << " " << 0.5 << " \n"
             << "newVal -> " << Value(2.5) << "\n";
    EXPECT_EQ(capture.text(), expected.str());

    Switched sw = selectors({0});
    std::vector<Term*> d = leaves({Value(long_64(1))});
    capture.clear();
    new Sum(env, d, sw.conds, std::vector<int>{0});
    EXPECT_NE(capture.text().find("Sum(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<"
                                  "SwitchConditional*>,vector<int>)\n"),
              std::string::npos);
}

TEST_F(AggregateSumTest, MeanAveAbsValueAndRmsvNumbers) {
    struct Case {
        const char* name;
        std::function<Term*(std::vector<Term*>)> make;
        std::vector<Value> children;
        double expected;
    };
    const std::vector<Case> cases = {
        {"mean of 1 and 2", [this](std::vector<Term*> c) { return new Mean(env, c); },
         {Value(long_64(1)), Value(long_64(2))}, 1.5},
        {"mean of 2 and 2", [this](std::vector<Term*> c) { return new Mean(env, c); },
         {Value(long_64(2)), Value(long_64(2))}, 2.0},
        {"average absolute value of -3 and 1",
         [this](std::vector<Term*> c) { return new AveAbsValue(env, c); },
         {Value(long_64(-3)), Value(long_64(1))}, 2.0},
        {"root mean square of 3 and 4", [this](std::vector<Term*> c) { return new RMSV(env, c); },
         {Value(long_64(3)), Value(long_64(4))}, std::sqrt(12.5)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Value v = k.make(leaves(k.children))->getValue();
        EXPECT_TRUE(isReal(v));
        EXPECT_DOUBLE_EQ(v.getDoubleValue(), k.expected);
    }
    // No child at all, or none active: the integer 0.
    Switched sw = selectors({1});
    const std::vector<Term*> empties = {
        new Mean(env, {}),
        new AveAbsValue(env, {}),
        new RMSV(env, {}),
        new Mean(env, leaves({Value(long_64(5))}), sw.conds, 0),
        new AveAbsValue(env, leaves({Value(long_64(5))}), sw.conds, 0),
        new RMSV(env, leaves({Value(long_64(5))}), sw.conds, 0)};
    for (Term* t : empties) {
        EXPECT_FALSE(isReal(t->getValue()));
        EXPECT_EQ(t->getValue().getLongValue(), 0);
    }
}

TEST_F(AggregateSumTest, MeanAndRmsvFollowSwitches) {
    Switched sw = selectors({0, 0, 1});
    std::vector<Term*> c = leaves({Value(long_64(3)), Value(long_64(4)), Value(long_64(5))});
    RMSV* r = new RMSV(env, c, sw.conds, 0);
    Mean* m = new Mean(env, c, sw.conds, 0);
    EXPECT_DOUBLE_EQ(r->getValue().getDoubleValue(), std::sqrt(12.5));
    set(c[0], Value(long_64(4)));
    set(c[0], Value(long_64(3)));  // back: an incremental update with no net change
    env->update();
    EXPECT_DOUBLE_EQ(r->getValue().getDoubleValue(), std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(r->fromScratch().getDoubleValue(), std::sqrt(12.5));
    sw.selectors[2]->set(Value(long_64(0)));
    env->update();
    EXPECT_DOUBLE_EQ(r->getValue().getDoubleValue(), std::sqrt(50.0 / 3.0));
    EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), 4.0);

    // Everything off gives the integer 0; one child of 4 on again the real 4.0.
    for (MutableData* s : sw.selectors) s->set(Value(long_64(1)));
    env->update();
    EXPECT_FALSE(isReal(m->getValue()));
    EXPECT_EQ(m->getValue().getLongValue(), 0);
    set(c[1], Value(long_64(4)));
    sw.selectors[1]->set(Value(long_64(0)));
    env->update();
    EXPECT_TRUE(isReal(m->getValue()));
    EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), 4.0);
}

TEST_F(AggregateSumTest, StaticAggregatesOverPlainLists) {
    const std::vector<Value> none;
    const Value mean0 = Mean::aggregate(none);
    EXPECT_FALSE(isReal(mean0));
    EXPECT_FALSE(mean0.isUndefined());
    EXPECT_EQ(mean0.getLongValue(), 0);
    EXPECT_DOUBLE_EQ(Mean::aggregate({Value(long_64(1)), Value(long_64(2)), Value(long_64(6))})
                         .getDoubleValue(),
                     3.0);
    for (const Value& v : {AveAbsValue::aggregate(none), RMSV::aggregate(none)}) {
        EXPECT_TRUE(isReal(v));
        EXPECT_TRUE(v.isUndefined());
        EXPECT_DOUBLE_EQ(v.getDoubleValue(), 0.0);
    }
    const std::vector<Value> pm = {Value(long_64(-1)), Value(long_64(1))};
    EXPECT_DOUBLE_EQ(AveAbsValue::aggregate(pm).getDoubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(RMSV::aggregate(pm).getDoubleValue(), 1.0);
    EXPECT_TRUE(Mean::aggregate({Value(1.0, DataStructures::undefined)}).isUndefined());
}

TEST_F(AggregateSumTest, ProdNumbersAndZeros) {
    // Empty products.
    Switched off = selectors({1});
    EXPECT_EQ((new Prod(env, {}))->getValue().getLongValue(), 1);
    Prod* inactive = new Prod(env, leaves({Value(long_64(5))}), off.conds, 0);
    EXPECT_EQ(inactive->getValue().getLongValue(), 1);
    EXPECT_FALSE(isReal(inactive->getValue()));

    // 2 * 5 * 1 * 1, the first child to 3: incremental real 15.0, full integer 15.
    std::vector<Term*> c = leaves({Value(long_64(2)), Value(long_64(5)), Value(long_64(1)),
                                   Value(long_64(1))});
    Prod* p = new Prod(env, c);
    EXPECT_EQ(p->getValue().getLongValue(), 10);
    set(c[0], Value(long_64(3)));
    env->update();
    EXPECT_TRUE(isReal(p->getValue()));
    EXPECT_DOUBLE_EQ(p->getValue().getDoubleValue(), 15.0);
    EXPECT_FALSE(isReal(p->fromScratch()));
    EXPECT_EQ(p->getValue().getLongValue(), 15);

    // A child that becomes 0 makes the product the integer 0 at once; the next update is
    // full whatever changed (integer result after a real ratio).
    set(c[1], Value(long_64(0)));
    env->update();
    EXPECT_FALSE(isReal(p->getValue()));
    EXPECT_EQ(p->getValue().getLongValue(), 0);
    set(c[1], Value(long_64(4)));
    env->update();
    EXPECT_FALSE(isReal(p->getValue()));
    EXPECT_EQ(p->getValue().getLongValue(), 12);
    // A factor below 1e-8 is taken at its value (3 * 4 * 1e-9), never as zero; the product
    // below 1e-8 is recomputed in full and gives the integer again once the factor is 1.
    set(c[2], Value(1e-9));
    env->update();
    EXPECT_DOUBLE_EQ(p->getValue().getDoubleValue(), 12e-9);
    set(c[2], Value(long_64(1)));
    env->update();
    EXPECT_FALSE(isReal(p->getValue()));
    EXPECT_EQ(p->getValue().getLongValue(), 12);
}

// Integer running values that leave the long range on their way and come back: after every
// update the term reads what a term built fresh over the same children reads, kind included, so
// that a value back in range is the exact integer (9e18 + 12 has no double).
TEST_F(AggregateSumTest, IntegerRunningValuesBeyondTheLongRangeComeBackExact) {
    typedef std::function<Term*(Tarvex_Impl::Env*, const std::vector<Term*>&)> Make;
    typedef std::vector<std::pair<int, long_64>> Events;  // child, new value; one update
    const long_64 G = 1000000000000000000L, G9 = 1000000000L;
    struct Case {
        const char* name;
        Make make;
        std::vector<long_64> children;
        std::vector<Events> steps;
    };
    const std::vector<long_64> nearTop = {9 * G / 2, 9 * G / 2, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<Events> sumSteps = {
        {{2, 2 * G}},              // 1.1e19: a double
        {{2, 5}},                  // back: 9e18 + 12
        {{0, 5 * G}, {1, 4 * G}},  // beyond and back within one update
        {{0, -5 * G}},             // a change of -1e19 to a sum in range
        {{0, 5 * G}},              // and back by +1e19
    };
    const Make sum = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* { return new Sum(e, c); };
    const Make mean = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* { return new Mean(e, c); };
    const Make aveAbs = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* {
        return new AveAbsValue(e, c);
    };
    const Make norm1 = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* {
        return new Tarvex_Impl::Norm1(e, c);
    };
    const Make rmsv = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* { return new RMSV(e, c); };
    const Make prod = [](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* { return new Prod(e, c); };
    // The children against ones.
    const Make scalar = [this](Tarvex_Impl::Env* e, const std::vector<Term*>& c) -> Term* {
        std::vector<Term*> pairs = c;
        for (size_t i = 0; i < c.size(); ++i) pairs.push_back(constant(1));
        return new Tarvex_Impl::ScalarProduct(e, pairs);
    };
    const std::vector<Case> cases = {
        {"sum", sum, nearTop, sumSteps},
        {"mean", mean, nearTop, sumSteps},
        {"average absolute value", aveAbs, nearTop, sumSteps},
        {"norm1", norm1, nearTop, sumSteps},
        {"rmsv", rmsv, nearTop, sumSteps},
        {"scalar product", scalar, nearTop, sumSteps},
        {"product", prod, {3 * G9, 3 * G9, 1, 1, 1, 1, 1, 1, 1},
         {{{2, 2}}, {{2, 1}}, {{3, -1}}}},
    };
    for (const Case& k : cases) {
        std::vector<Value> start;
        for (long_64 v : k.children) start.push_back(Value(v));
        std::vector<Term*> c = leaves(start);
        Term* t = k.make(env, c);
        for (size_t step = 0; step < k.steps.size(); ++step) {
            SCOPED_TRACE(std::string(k.name) + ", step " + std::to_string(step));
            for (const auto& event : k.steps[step]) set(c[static_cast<size_t>(event.first)], Value(event.second));
            env->update();
            const Value got = t->getValue(), want = k.make(env, c)->getValue();
            EXPECT_EQ(DataStructures::isLong(got), DataStructures::isLong(want));
            if (DataStructures::isLong(got) && DataStructures::isLong(want))
                EXPECT_EQ(got.getLongValue(), want.getLongValue());
            else
                EXPECT_EQ(got.getDoubleValue(), want.getDoubleValue());
            EXPECT_FALSE(got.isUndefined());
        }
    }
}

TEST_F(AggregateSumTest, ProdSwitchesWithZerosAndTinyValues) {
    struct Case {
        const char* name;
        std::vector<Value> children;  // children 0 and 1 active, 2 inactive
        std::function<void(Prod*, std::vector<Term*>&)> events;
        double expected;
    };
    const std::vector<Case> cases = {
        {"zero child switched on",
         {Value(long_64(2)), Value(long_64(3)), Value(long_64(0))},
         [](Prod* p, std::vector<Term*>&) { p->activateChild(2); }, 0.0},
        {"non-zero child switched off divides",
         {Value(long_64(2)), Value(long_64(3)), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>&) { p->deactivateChild(1); }, 2.0},
        {"switched on at zero, then changed",
         {Value(long_64(2)), Value(long_64(3)), Value(long_64(0))},
         [](Prod* p, std::vector<Term*>& c) {
             p->activateChild(2);
             set(c[2], Value(long_64(5)));
         },
         30.0},
        {"changed to zero, then switched off",
         {Value(long_64(2)), Value(long_64(3)), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>& c) {
             set(c[1], Value(long_64(0)));
             p->deactivateChild(1);
         },
         2.0},
        {"tiny child switched off",
         {Value(long_64(2)), Value(5e-8), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>&) { p->deactivateChild(1); }, 2.0},
        {"tiny child changed",
         {Value(long_64(2)), Value(5e-8), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>& c) { set(c[1], Value(long_64(4))); }, 8.0},
        // A factor below 1e-8 is a factor, not a zero.
        {"child below 1e-8 switched on",
         {Value(long_64(2)), Value(long_64(3)), Value(5e-9)},
         [](Prod* p, std::vector<Term*>&) { p->activateChild(2); }, 3e-8},
        {"child changed to below 1e-8",
         {Value(long_64(2)), Value(long_64(3)), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>& c) { set(c[1], Value(5e-9)); }, 1e-8},
        {"child near 0 changed to below 1e-8",
         {Value(long_64(2)), Value(2e-8), Value(long_64(7))},
         [](Prod* p, std::vector<Term*>& c) { set(c[1], Value(2e-9)); }, 4e-9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Six children so that single changes stay incremental; the last three are 1.
        std::vector<Value> values = k.children;
        values.insert(values.end(), 3, Value(long_64(1)));
        std::vector<Term*> c = leaves(values);
        Switched sw = selectors({0, 0, 1, 0, 0, 0});
        Prod* p = new Prod(env, c, sw.conds, 0);
        k.events(p, c);
        env->update();
        EXPECT_FALSE(p->getValue().isUndefined());
        EXPECT_NEAR(p->getValue().getDoubleValue(), k.expected, 1e-12 * std::max(1e-6, k.expected));
    }
}

TEST_F(AggregateSumTest, ProdTraceLinesPerForm) {
    Switched sw = selectors({0});
    std::vector<Term*> c = leaves({Value(long_64(3))});
    IntervalConditional* ic = new IntervalConditional(env, c[0]);
    Tarvex_Impl::Partition* part = env->createPartition(2, 1, {0})->partr;
    const std::string head = "Prod(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>";
    struct Case {
        std::function<void()> make;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[&] { new Prod(env, c); }, head + ")\n"},
        {[&] { new Prod(env, c, sw.conds, std::vector<int>{0}); },
         head + ",vector<SwitchConditional*>,vector<int>)\n"},
        {[&] { new Prod(env, c, sw.conds, 0); }, head + ",vector<SwitchConditional*>,int)\n"},
        {[&] { new Prod(env, c, part, 0); }, head + ",Partition*,int)\n"},
        {[&] { new Prod(env, c, std::vector<IntervalConditional*>{ic}, 0.0, 5.0); }, ""},
    };
    for (const Case& k : cases) {
        capture.clear();
        k.make();
        const std::string out = capture.text();
        if (k.line.empty()) {
            EXPECT_EQ(out.find("Prod("), std::string::npos);
        } else {
            EXPECT_NE(out.find(k.line), std::string::npos) << k.line;
        }
        EXPECT_NE(out.find("Prod: initial update is called!\nUPDATE VALUE IS "), std::string::npos);
    }
}

// Refused before the term signs in: the environment's lists stay as they were.
TEST_F(AggregateSumTest, BadConditionsAreRefusedBeforeAnythingIsBuilt) {
    Switched sw = selectors({0, 0});
    std::vector<Term*> c = leaves({Value(long_64(1)), Value(long_64(2))});
    IntervalConditional* ic = new IntervalConditional(env, c[0]);
    Tarvex_Impl::Partition* part = env->createPartition(2, 3)->partr;
    Tarvex_Impl::Env other(nullptr, false);
    MutableData* foreignLeaf = new MutableData(&other, 0, 0, Value(long_64(0)));
    SwitchConditional* foreign =
        new FullSwitchConditional(&other, {foreignLeaf, new Tarvex_Impl::ConstantData(
                                                            &other, Value(long_64(0)))});
    using TestConditions::caseError;
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message;  // empty: any text
    };
    const std::vector<Case> cases = {
        {"fewer conditions", [&] { new Sum(env, c, {sw.conds[0]}, 0); }, ""},
        {"fewer cases", [&] { new Sum(env, c, sw.conds, std::vector<int>{0}); }, ""},
        {"case too large", [&] { new Sum(env, c, sw.conds, std::vector<int>{0, 2}); },
         caseError(2, 2)},
        {"negative case", [&] { new Mean(env, c, sw.conds, -1); }, caseError(-1, 2)},
        {"missing condition",
         [&] { new Sum(env, c, std::vector<SwitchConditional*>{sw.conds[0], nullptr}, 0); }, ""},
        {"condition of another environment",
         [&] { new Sum(env, c, std::vector<SwitchConditional*>{sw.conds[0], foreign}, 0); }, ""},
        {"fewer bounds",
         [&] { new Prod(env, c, std::vector<IntervalConditional*>{ic, ic}, {0.0}, {1.0, 2.0}); },
         ""},
        {"fewer interval conditions",
         [&] { new RMSV(env, c, std::vector<IntervalConditional*>{ic}, 0.0, 1.0); }, ""},
        {"partition of three items for two terms", [&] { new Sum(env, c, part, 0); }, ""},
        {"part out of range",
         [&] { new AveAbsValue(env, leaves({Value(1.0), Value(2.0), Value(3.0)}), part, 2); },
         TestConditions::partError(2, 2)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t composites = env->composites.size();
        try {
            k.make();
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            if (!k.message.empty()) {
                EXPECT_EQ(std::string(e.what()), k.message);
            }
        }
        EXPECT_EQ(env->composites.size(), composites);
    }
    // The partition count names the mismatch.
    try {
        new Sum(env, c, part, 0);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("(3)"), std::string::npos) << e.what();
    }
}

TEST_F(AggregateSumTest, ConstructionRegistersWithTheConditions) {
    // The same condition at several positions, different cases: each is a registration.
    MutableData* x = leaf(long_64(1));
    SwitchConditional* one =
        new FullSwitchConditional(env, {x, constant(0), constant(1), constant(2)});
    std::vector<Term*> c = leaves({Value(long_64(1)), Value(long_64(10)), Value(long_64(100))});
    Sum* s = new Sum(env, c, {one, one, one}, std::vector<int>{1, 0, 1});
    EXPECT_EQ(s->getValue().getLongValue(), 101);
    EXPECT_GT(s->getLevel(), one->getLevel());
    x->set(Value(long_64(0)));
    env->update();
    EXPECT_EQ(s->getValue().getLongValue(), 10);
    x->set(Value(long_64(1)));
    env->update();
    // Switched off and on again: positions 0 and 2 now stand after 1's old place.
    EXPECT_EQ(s->getValue().getLongValue(), 101);
    EXPECT_EQ(s->active.card, 2);

    // A random condition makes the term random, over deterministic children too.
    MutableData* r = leaf(long_64(0));
    r->setNonDeterministic();
    SwitchConditional* random = new FullSwitchConditional(env, {r, constant(0)});
    EXPECT_TRUE(s->isDeterministic());
    EXPECT_FALSE((new Sum(env, c, {one, random, one}, 0))->isDeterministic());

    // All conditions hold: the active order is the index order and the value that of the
    // plain term.
    Switched all = selectors({0, 0, 0});
    Sum* full = new Sum(env, c, all.conds, 0);
    ASSERT_EQ(full->active.card, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(full->active.list[k], k);
    EXPECT_EQ(full->getValue().getLongValue(), 111);

    // An empty interval keeps its child off for good.
    MutableData* w = leaf(long_64(2));
    IntervalConditional* ic = new IntervalConditional(env, w);
    Mean* m = new Mean(env, c, {ic, ic, ic}, {0.0, 3.0, 0.0}, {5.0, 1.0, 5.0});
    EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), 50.5);
    for (double v : {0.0, 1.0, 3.0, 4.5}) {
        w->set(Value(v));
        env->update();
        EXPECT_FALSE(m->isActive(1));
    }

    // Partition: exactly the children of the items in the part; the level is above the
    // partition's.
    Tarvex_Impl::Partition* part = env->createPartition(3, 3, {2, 0, 2})->partr;
    Sum* ps = new Sum(env, c, part, 2);
    EXPECT_EQ(ps->getValue().getLongValue(), 101);
    EXPECT_GE(ps->getLevel(), 4);
    static_cast<Tarvex_Impl::VariableTerm*>(part->indicator[1])->set(2.0);
    static_cast<Tarvex_Impl::VariableTerm*>(part->indicator[0])->set(1.0);
    env->update();
    EXPECT_EQ(ps->getValue().getLongValue(), 110);
}

TEST_F(AggregateSumTest, RepeatedSwitchesAndInformsOnlyQueue) {
    Switched sw = selectors({0, 1});
    std::vector<Term*> c = leaves({Value(long_64(1)), Value(long_64(2))});
    Sum* s = new Sum(env, c, sw.conds, 0);
    env->update();
    ASSERT_TRUE(env->updateQueue.empty());
    s->activateChild(0);
    s->deactivateChild(1);
    EXPECT_TRUE(env->updateQueue.empty());
    s->childWasUpdated(-1);
    EXPECT_FALSE(env->updateQueue.empty());
    EXPECT_TRUE(s->todo.empty());
    env->update();
    EXPECT_EQ(s->getValue().getLongValue(), 1);
}
