// Minimum, maximum, argmin, argmax, and, or and the relative frequency over a threshold:
// incremental values against full recomputation, witnesses and ties, and the static
// statistics over plain lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "andTerm.h"
#include "argmax.h"
#include "argmin.h"
#include "constantData.h"
#include "intervalConditional.h"
#include "maxTerm.h"
#include "minTerm.h"
#include "mutableData.h"
#include "orTerm.h"
#include "sceneAggregator.h"
#include "support/aggregate_harness.h"
#include "support/term_graph_fixture.h"
#include "thresholdIndex.h"

using AggregateHarness::Form;
using AggregateHarness::Model;
using AggregateHarness::Property;
using DataStructures::Value;
using Tarvex_Impl::AndTerm;
using Tarvex_Impl::ArgmaxTerm;
using Tarvex_Impl::ArgminTerm;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::MaxTerm;
using Tarvex_Impl::MinTerm;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::OrTerm;
using Tarvex_Impl::Term;
using Tarvex_Impl::ThresholdIndex;
using Utilities::INFTY;

namespace {

const double BIG = 1e20;

// The witness of an extreme or logical term must be active and hold the value it decides
// (for the extremes the value, kind and flag included).
template <class X>
std::string extremeWitness(X& t, const Value& extreme) {
    if (t.leadIndex < 0) return extreme == BIG || extreme == -BIG ? "" : "no witness for a value";
    if (!t.isActive(t.leadIndex)) return "witness " + std::to_string(t.leadIndex) + " is inactive";
    const Value w = t.child[static_cast<size_t>(t.leadIndex)]->getValue();
    if (!(w == extreme) || (w.isUndefined() && !extreme.isUndefined()))
        return "witness " + std::to_string(t.leadIndex) + " does not hold the extreme";
    return "";
}

template <class X>
std::string logicalWitness(X& t, bool deciding) {
    const bool v = t.getValue().getBoolValue();
    if (v != deciding) return t.leadIndex == -1 ? "" : "a witness for the neutral value";
    if (t.leadIndex < 0) return "no witness for the deciding value";
    if (!t.isActive(static_cast<int>(t.leadIndex))) return "the witness is inactive";
    if (t.child[static_cast<size_t>(t.leadIndex)]->getValue().toBool() != deciding)
        return "the witness does not decide";
    return "";
}

// Whether a value is undefined or NaN.
bool anyTainted(const std::vector<Value>& a) {
    for (const Value& v : a)
        if (v.taints()) return true;
    return false;
}

// The first smallest (largest) of the values in index order, with its kind; undefined where any
// value is undefined or NaN (any may be the extreme).
Value smallest(const std::vector<Value>& a) {
    Value m(BIG);
    for (const Value& v : a)
        if (v.getDoubleValue() < m.getDoubleValue()) m = v;
    if (anyTainted(a)) m.setUndefined();
    return m;
}
Value largest(const std::vector<Value>& a) {
    Value m(-BIG);
    for (const Value& v : a)
        if (v.getDoubleValue() > m.getDoubleValue()) m = v;
    if (anyTainted(a)) m.setUndefined();
    return m;
}

// A child's value plus a small distinct offset, so that no two children tie and the
// position of the extreme is the same for every order of visits.
class Offset : public TestTerms::RecordingTerm {
public:
    Offset(Tarvex_Impl::Env* e, Term* x, double d)
        : EnvObject(e), RecordingTerm(e, {x, new Tarvex_Impl::ConstantData(e, Value(d))}) {}
};

// The model's children as offset terms, made once for the term and its twin; the
// conditions stay those of the model's leaves.
template <class X>
X* buildOverOffsets(Model& m) {
    if (!m.leaves.empty() && m.children[0] == m.leaves[0]) {
        for (size_t i = 0; i < m.leaves.size(); ++i)
            m.children[i] = new Offset(m.env, m.leaves[i], 0.001 * static_cast<double>(i + 1));
    }
    return m.build<X>();
}

// A relative frequency with its mode fixed, so that it takes the harness's constructor forms.
template <int GE>
class ThresholdAt : public ThresholdIndex {
public:
    template <class... A>
    ThresholdAt(Tarvex_Impl::Env* e, std::vector<Term*> c, A... a)
        : EnvObject(e), ThresholdIndex(e, std::move(c), GE, a...) {}
};

struct PropertyCase {
    const char* name;
    std::function<bool(Tarvex_Impl::Env*, OutputCapture*, AggregateHarness::Options)> run;
};

template <class X>
bool runExtreme(Tarvex_Impl::Env* e, OutputCapture* out, AggregateHarness::Options o,
                std::function<Value(const std::vector<Value>&)> ref) {
    Property<X> p;
    p.options = o;
    p.reference = ref;
    p.extra = [](X& inc, X&) { return extremeWitness(inc, inc.getValue()); };
    return p.run(e, out);
}

const Value& extremeOfArg(ArgmaxTerm& t) { return t.maxi; }
const Value& extremeOfArg(ArgminTerm& t) { return t.mini; }

template <class X>
bool runArg(Tarvex_Impl::Env* e, OutputCapture* out, AggregateHarness::Options o) {
    Property<X> p;
    p.options = o;
    p.make = buildOverOffsets<X>;
    p.extra = [](X& inc, X&) -> std::string {
        bool tainted = false;
        for (size_t i = 0; i < inc.child.size(); ++i)
            tainted = tainted || (inc.isActive(static_cast<int>(i)) && inc.child[i]->getValue().taints());
        if (inc.getValue().isUndefined() != tainted) return "the position's flag is not its children's";
        if (inc.getValue().getLongValue() != inc.leadIndex) return "value is not the witness";
        return extremeWitness(inc, extremeOfArg(inc));
    };
    return p.run(e, out);
}

template <class X>
bool runLogical(Tarvex_Impl::Env* e, OutputCapture* out, AggregateHarness::Options o,
                bool deciding) {
    Property<X> p;
    p.options = o;
    p.reference = [deciding](const std::vector<Value>& a) {
        bool decided = false;
        for (const Value& v : a) {
            if (v.toBool() != deciding) continue;
            if (!v.taints()) return Value(deciding);
            decided = true;
        }
        return Value(decided == deciding, anyTainted(a) ? DataStructures::undefined : DataStructures::ok);
    };
    p.extra = [deciding](X& inc, X&) { return logicalWitness(inc, deciding); };
    return p.run(e, out);
}

template <int GE>
bool runThreshold(Tarvex_Impl::Env* e, OutputCapture* out, AggregateHarness::Options o) {
    const int ge = GE;
    Property<ThresholdAt<GE>> p;
    o.leading = 1;
    p.options = o;
    p.reference = [ge](const std::vector<Value>& a) {
        if (a.size() <= 1) return Value(long_64(0));
        const double t = a[0].getDoubleValue();
        long_64 k = 0;
        for (size_t i = 1; i < a.size(); ++i) {
            const double x = a[i].getDoubleValue();
            const bool eq = std::fabs(x - t) < 1e-8;
            k += ge > 0 ? x >= t - 1e-7 : ge < 0 ? x <= t + 1e-7 : eq;
        }
        return Value(static_cast<double>(k) / static_cast<double>(a.size() - 1),
                     anyTainted(a) ? DataStructures::undefined : DataStructures::ok);
    };
    return p.run(e, out);
}

std::vector<PropertyCase> propertyCases() {
    return {
        {"MinTerm", [](auto e, auto out, auto o) { return runExtreme<MinTerm>(e, out, o, smallest); }},
        {"MaxTerm", [](auto e, auto out, auto o) { return runExtreme<MaxTerm>(e, out, o, largest); }},
        {"ArgminTerm", [](auto e, auto out, auto o) { return runArg<ArgminTerm>(e, out, o); }},
        {"ArgmaxTerm", [](auto e, auto out, auto o) { return runArg<ArgmaxTerm>(e, out, o); }},
        {"AndTerm", [](auto e, auto out, auto o) { return runLogical<AndTerm>(e, out, o, false); }},
        {"OrTerm", [](auto e, auto out, auto o) { return runLogical<OrTerm>(e, out, o, true); }},
        {"ThresholdIndex ge", [](auto e, auto out, auto o) { return runThreshold<1>(e, out, o); }},
        {"ThresholdIndex le", [](auto e, auto out, auto o) { return runThreshold<-1>(e, out, o); }},
        {"ThresholdIndex eq", [](auto e, auto out, auto o) { return runThreshold<0>(e, out, o); }},
    };
}

}  // namespace

class ExtremesTest : public TermGraphTest {
protected:
    MutableData* lf(double v) { return leaf(v); }
    MutableData* li(long_64 v) { return leaf(v); }
    // An interval condition over x.
    IntervalConditional* watch(Term* x) { return new IntervalConditional(env, x); }
};

// Every class, every condition form, several sizes and seeds: after each random step of
// changes and switches the incremental value equals a full recomputation and the
// reference statistic of the active children, and the witness holds the value.
TEST_F(ExtremesTest, IncrementalEqualsFullRecomputationForEveryFormAndClass) {
    for (const PropertyCase& c : propertyCases()) {
        for (Form f : AggregateHarness::allForms()) {
            for (int n : {2, 3, 6, 10}) {
                for (unsigned seed : {1u, 2u, 3u}) {
                    AggregateHarness::Options o;
                    o.form = f;
                    o.children = n;
                    o.seed = seed + 17u * static_cast<unsigned>(n);
                    o.steps = 60;
                    SCOPED_TRACE(c.name);
                    if (!c.run(env, &capture, o)) return;
                }
            }
        }
    }
}

// With undefined children the extremes still agree in number with a full pass, and every
// term is undefined while an active child is (the logical terms: unless a defined child
// decides them).
TEST_F(ExtremesTest, UndefinedChildrenKeepTheWitnessFlag) {
    for (const PropertyCase& c : propertyCases()) {
        for (Form f : {Form::plain, Form::intervalPerChild, Form::switchPerChild}) {
            AggregateHarness::Options o;
            o.form = f;
            o.children = 6;
            o.undefined = true;
            // Of two tied children the lower position holds an extreme whichever way it was
            // computed, and with it the flag.
            o.compareFlags = true;
            o.seed = 5;
            SCOPED_TRACE(c.name);
            if (!c.run(env, &capture, o)) return;
        }
    }
}

TEST_F(ExtremesTest, WitnessesAndTies) {
    MinTerm* mi = new MinTerm(env, {li(3), li(1), li(1)});
    EXPECT_TRUE(isLong(mi->getValue()));
    EXPECT_EQ(mi->getValue().getLongValue(), 1);
    EXPECT_EQ(mi->leadIndex, 1);

    // The order is exact: the smaller wins however close, so no order of events can make
    // another child the witness.
    MinTerm* near = new MinTerm(env, {lf(1.0), lf(1.0 - 5e-8)});
    EXPECT_EQ(near->leadIndex, 1);
    EXPECT_DOUBLE_EQ(near->getValue().getDoubleValue(), 1.0 - 5e-8);

    std::vector<Term*> c{li(3), li(7), li(7), li(1)};
    MaxTerm* ma = new MaxTerm(env, c);
    EXPECT_EQ(ma->getValue().getLongValue(), 7);
    EXPECT_EQ(ma->leadIndex, 1);
    EXPECT_EQ((new ArgmaxTerm(env, c))->getValue().getLongValue(), 1);
    EXPECT_EQ((new ArgminTerm(env, c))->getValue().getLongValue(), 3);

    struct Near {
        double second;
        int lead;
    };
    for (Near k : {Near{1.0 + 5e-8, 1}, Near{1.0 + 2e-7, 1}, Near{1.0, 0}}) {
        std::vector<Term*> two{lf(1.0), lf(k.second)};
        MaxTerm* m = new MaxTerm(env, two);
        EXPECT_EQ(m->leadIndex, k.lead);
        EXPECT_DOUBLE_EQ(m->getValue().getDoubleValue(), k.lead == 0 ? 1.0 : k.second);
        EXPECT_EQ((new ArgmaxTerm(env, two))->getValue().getLongValue(), k.lead);
    }

    MaxTerm* ints = new MaxTerm(env, {li(4), li(5)});
    EXPECT_TRUE(isLong(ints->getValue()));
    EXPECT_EQ(ints->getValue().getLongValue(), 5);
    MaxTerm* mixed = new MaxTerm(env, {li(5), lf(5 + 5e-8)});
    EXPECT_FALSE(isLong(mixed->getValue()));
    EXPECT_EQ(mixed->leadIndex, 1);
    // An exact tie goes to the lower position, with its kind.
    MaxTerm* tied = new MaxTerm(env, {lf(5.0), li(5)});
    EXPECT_FALSE(isLong(tied->getValue()));
    EXPECT_EQ(tied->leadIndex, 0);

    // At or beyond the empty extreme nothing qualifies.
    MinTerm* high = new MinTerm(env, {lf(BIG), lf(2 * BIG)});
    EXPECT_EQ(high->leadIndex, -1);
    EXPECT_EQ(high->getValue(), Value(INFTY));
    EXPECT_EQ((new ArgmaxTerm(env, {lf(-BIG), lf(-3 * BIG)}))->getValue().getLongValue(), -1);
    EXPECT_EQ((new ArgminTerm(env, {lf(BIG)}))->getValue().getLongValue(), -1);

    // An undefined maximum lends the term its flag, and the position too (any may be the extreme).
    MutableData* u = leaf(9.0);
    u->value.setUndefined();
    std::vector<Term*> withU{li(1), u};
    EXPECT_TRUE((new MaxTerm(env, withU))->getValue().isUndefined());
    ArgmaxTerm* au = new ArgmaxTerm(env, withU);
    EXPECT_TRUE(au->getValue().isUndefined());
    EXPECT_EQ(au->getValue().getLongValue(), 1);

    // Truth values: 1e-9 is false, -0.5 true; two false children, the first is the witness.
    AndTerm* a = new AndTerm(env, {lf(-0.5), lf(1e-9), li(0)});
    EXPECT_FALSE(a->getValue().getBoolValue());
    EXPECT_EQ(a->leadIndex, 1);
    OrTerm* o = new OrTerm(env, {lf(1e-9), li(0), lf(-0.5)});
    EXPECT_TRUE(o->getValue().getBoolValue());
    EXPECT_EQ(o->leadIndex, 2);
}

// The witness rising, falling or switched off, a non-witness moving: each update finds the
// new extreme, incrementally where it can.
TEST_F(ExtremesTest, MinimumFollowsItsWitness) {
    std::vector<MutableData*> x{li(5), li(2), li(7), li(9), li(4), li(8)};
    std::vector<Term*> c(x.begin(), x.end());
    MinTerm* m = new MinTerm(env, c);
    ArgminTerm* am = new ArgminTerm(env, c);
    struct Step {
        int child;
        long_64 to;
        long_64 min;
        int lead;
    };
    const Step steps[] = {
        {3, 10, 2, 1},  // a non-witness rises: unchanged
        {1, 6, 4, 4},   // the witness rises: the next smallest
        {2, 1, 1, 2},   // a child falls below: the new witness
        {2, 1, 1, 2},   // no change at all
        {0, 1, 1, 0},   // a tie goes to the lower position, also incrementally
    };
    for (const Step& s : steps) {
        x[static_cast<size_t>(s.child)]->set(Value(s.to));
        env->update();
        EXPECT_EQ(m->getValue().getLongValue(), s.min) << "child " << s.child;
        EXPECT_EQ(m->leadIndex, s.lead) << "child " << s.child;
        EXPECT_EQ(am->getValue().getLongValue(), s.lead) << "child " << s.child;
    }
    // A double rise of a real witness by less than 1e-7 is still followed: the value is
    // always that of its witness.
    MutableData* r = lf(1.0);
    MinTerm* rm = new MinTerm(env, {r, lf(3.0), lf(4.0), lf(5.0)});
    r->set(Value(1.0 + 5e-8));
    env->update();
    EXPECT_EQ(rm->leadIndex, 0);
    EXPECT_DOUBLE_EQ(rm->getValue().getDoubleValue(), 1.0 + 5e-8);
    r->set(Value(1.0 - 5e-8));
    env->update();
    EXPECT_EQ(rm->leadIndex, 0);
    EXPECT_DOUBLE_EQ(rm->getValue().getDoubleValue(), 1.0 - 5e-8);

    // Switched on and off again before the update: the child offers nothing.
    MutableData* low = lf(-1.0);
    IntervalConditional* in = watch(lf(1.0));
    IntervalConditional* out = watch(lf(20.0));
    std::vector<Term*> c2{lf(2.0), lf(3.0), lf(4.0), low};
    std::vector<IntervalConditional*> f2{in, in, in, out};
    MinTerm* sm = new MinTerm(env, c2, f2, 0.0, 10.0);
    EXPECT_FALSE(sm->isActive(3));
    sm->activateChild(3);
    sm->deactivateChild(3);
    env->update();
    EXPECT_DOUBLE_EQ(sm->getValue().getDoubleValue(), 2.0);
    EXPECT_EQ(sm->leadIndex, 0);
}

// A NaN has no place in the order: a witness that turns NaN gives way to the next extreme,
// and comes back when it is a number again. Ten children, so that one change is taken
// incrementally; the max and argmax see the values negated.
TEST_F(ExtremesTest, AWitnessTurnedNaNGivesWayToTheNextExtreme) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        int child;
        double to;
        double extreme;
        int lead;
    };
    const Step steps[] = {
        {0, nan, 3.0, 1},   // the witness turns NaN
        {5, 8.5, 3.0, 1},   // another child moves while it is NaN
        {1, 4.5, 4.0, 2},   // the new witness moves away
        {0, 0.2, 0.2, 0},   // the NaN is a number again
    };
    for (const bool largest : {false, true}) {
        const double sign = largest ? -1.0 : 1.0;
        std::vector<MutableData*> x{lf(sign * 0.5)};
        for (int k = 3; k <= 11; ++k) x.push_back(lf(sign * k));
        const std::vector<Term*> c(x.begin(), x.end());
        Term* extreme = largest ? static_cast<Term*>(new MaxTerm(env, c)) : new MinTerm(env, c);
        Term* position = largest ? static_cast<Term*>(new ArgmaxTerm(env, c)) : new ArgminTerm(env, c);
        for (const Step& s : steps) {
            x[static_cast<size_t>(s.child)]->set(Value(sign * s.to));
            env->update();
            EXPECT_EQ(extreme->getValue().getDoubleValue(), sign * s.extreme)
                << (largest ? "max" : "min") << ", child " << s.child << " to " << s.to;
            EXPECT_EQ(position->getValue().getLongValue(), s.lead)
                << (largest ? "argmax" : "argmin") << ", child " << s.child << " to " << s.to;
        }
    }
}

// A full recomputation reads every child, an incremental one only the witness and the
// changed children: a child changed behind the term's back shows which one ran. More changes
// than a third of all children go full.
TEST_F(ExtremesTest, OneThirdRule) {
    struct Case {
        int n;
        int changes;
        bool full;
    };
    const Case cases[] = {{2, 1, true}, {3, 1, false}, {3, 2, true},
                          {6, 2, false}, {6, 3, true}, {10, 3, false}, {10, 4, true}};
    for (const Case& k : cases) {
        // The witness is the last child; the changes move it further ahead and leave the
        // others behind it, from the end; child 0 is the one changed unseen.
        std::vector<MutableData*> mins, maxs;
        for (int i = 0; i < k.n; ++i) {
            const bool last = i == k.n - 1;
            mins.push_back(lf(last ? 1 : 9));
            maxs.push_back(lf(last ? 9 : 1));
        }
        MinTerm* mi = new MinTerm(env, std::vector<Term*>(mins.begin(), mins.end()));
        ArgmaxTerm* am = new ArgmaxTerm(env, std::vector<Term*>(maxs.begin(), maxs.end()));
        mins[0]->value = Value(0.0);
        maxs[0]->value = Value(10.0);
        for (int j = 0; j < k.changes; ++j) {
            const size_t p = static_cast<size_t>(k.n - 1 - j);
            mins[p]->set(Value(j == 0 ? 0.5 : 7.0));
            maxs[p]->set(Value(j == 0 ? 9.5 : 3.0));
        }
        env->update();
        const int lead = k.full ? 0 : k.n - 1;
        EXPECT_EQ(mi->leadIndex, lead) << k.n << " children, " << k.changes << " changes";
        EXPECT_EQ(am->getValue().getLongValue(), lead) << k.n << " children, " << k.changes;
    }
}

// A child's own interval condition switches it off in the same pass in which its value
// changes: the recorded change must not count, whether the child was the witness or not.
TEST_F(ExtremesTest, ChildSwitchedOffByItsOwnConditionInThePassOfItsChange) {
    struct Case {
        int child;  // the child that leaves [0, 10]
        double to;  // its new value, outside the interval
        double min, max;
        int argmin, argmax;
    };
    const Case cases[] = {
        {1, -3.0, 2, 9, 0, 3},  // falls below the minimum
        {0, 20.0, 3, 9, 2, 3},  // the minimum's witness rises above the maximum
        {3, 11.0, 2, 7, 0, 5},  // the maximum's witness rises
        {4, -1.0, 2, 9, 0, 3},
    };
    for (const Case& k : cases) {
        const double start[] = {2, 6, 3, 9, 5, 7};
        std::vector<MutableData*> x, t, g;
        std::vector<Term*> c, tc, gc;
        std::vector<IntervalConditional*> f, tf, gf;
        for (double v : start) {
            x.push_back(lf(v));
            c.push_back(x.back());
            f.push_back(watch(x.back()));
            // All true within [0.5, 10], all false within [-0.5, 0.5].
            t.push_back(lf(1.0));
            tc.push_back(t.back());
            tf.push_back(watch(t.back()));
            g.push_back(lf(0.0));
            gc.push_back(g.back());
            gf.push_back(watch(g.back()));
        }
        MinTerm* mi = new MinTerm(env, c, f, 0.0, 10.0);
        MaxTerm* ma = new MaxTerm(env, c, f, 0.0, 10.0);
        ArgminTerm* ami = new ArgminTerm(env, c, f, 0.0, 10.0);
        ArgmaxTerm* ama = new ArgmaxTerm(env, c, f, 0.0, 10.0);
        AndTerm* an = new AndTerm(env, tc, tf, 0.5, 10.0);
        OrTerm* o = new OrTerm(env, gc, gf, -0.5, 0.5);
        x[static_cast<size_t>(k.child)]->set(Value(k.to));
        t[static_cast<size_t>(k.child)]->set(Value(0.0));
        g[static_cast<size_t>(k.child)]->set(Value(1.0));
        env->update();
        EXPECT_FALSE(mi->isActive(k.child));
        EXPECT_DOUBLE_EQ(mi->getValue().getDoubleValue(), k.min) << "child " << k.child;
        EXPECT_DOUBLE_EQ(ma->getValue().getDoubleValue(), k.max) << "child " << k.child;
        EXPECT_EQ(ami->getValue().getLongValue(), k.argmin) << "child " << k.child;
        EXPECT_EQ(ama->getValue().getLongValue(), k.argmax) << "child " << k.child;
        // The child that turned false left the and, the one that turned true left the or.
        EXPECT_FALSE(an->isActive(k.child));
        EXPECT_TRUE(an->getValue().getBoolValue()) << "child " << k.child;
        EXPECT_FALSE(o->getValue().getBoolValue()) << "child " << k.child;
    }
}

// A child switched on and changed in the same pass counts with its new value: a candidate
// that got worse after its activation must not decide, and the other children switched on
// with it still count.
TEST_F(ExtremesTest, ChildSwitchedOnAndChangedInOnePass) {
    // The child is two levels above its leaf, so it updates after the condition (level 1)
    // has switched it on.
    MutableData* y = lf(1.0);
    Term* late = sum({sum({y})});
    MutableData* selector = lf(-5.0);
    IntervalConditional* on = watch(selector);
    IntervalConditional* always = watch(lf(0.0));
    std::vector<Term*> c{lf(5.0), lf(8.0), lf(6.0), late, lf(3.0)};
    std::vector<IntervalConditional*> f{always, always, always, on, on};
    MinTerm* mi = new MinTerm(env, c, f, -1.0, 1.0);
    ArgminTerm* ami = new ArgminTerm(env, c, f, -1.0, 1.0);
    EXPECT_FALSE(mi->isActive(3));
    EXPECT_DOUBLE_EQ(mi->getValue().getDoubleValue(), 5.0);

    // Truth: the child is false (0) when it is switched on and turns true at once.
    MutableData* z = lf(0.0);
    Term* lateTruth = sum({sum({z})});
    std::vector<Term*> bc{lf(1.0), lf(1.0), lf(1.0), lateTruth, lf(1.0)};
    AndTerm* an = new AndTerm(env, bc, f, -1.0, 1.0);
    MutableData* y2 = lf(9.0);
    MaxTerm* ma =
        new MaxTerm(env, {lf(5.0), lf(3.0), lf(2.0), sum({sum({y2})}), lf(4.0)}, f, -1.0, 1.0);

    selector->set(Value(0.0));
    y->set(Value(10.0));
    z->set(Value(1.0));
    y2->set(Value(0.0));
    env->update();
    EXPECT_TRUE(mi->isActive(3));
    EXPECT_DOUBLE_EQ(mi->getValue().getDoubleValue(), 3.0);
    EXPECT_EQ(mi->leadIndex, 4);
    EXPECT_EQ(ami->getValue().getLongValue(), 4);
    EXPECT_TRUE(an->getValue().getBoolValue());
    EXPECT_DOUBLE_EQ(ma->getValue().getDoubleValue(), 5.0);

    // Switched on below the minimum it becomes the witness.
    selector->set(Value(5.0));
    env->update();
    y->set(Value(-2.0));
    env->update();
    EXPECT_DOUBLE_EQ(mi->getValue().getDoubleValue(), 5.0);
    selector->set(Value(0.5));
    env->update();
    EXPECT_DOUBLE_EQ(mi->getValue().getDoubleValue(), -2.0);
    EXPECT_EQ(ami->getValue().getLongValue(), 3);
}

// Without an active child each term has its empty value and ignores its children's changes
// until one is switched on; switching a child on or off twice changes nothing more.
TEST_F(ExtremesTest, EmptyValuesAndIdempotentSwitches) {
    MutableData* x = li(3);
    IntervalConditional* w = watch(lf(5.0));
    std::vector<Term*> c{x};
    std::vector<IntervalConditional*> f{w};
    MinTerm* mi = new MinTerm(env, c, f, 0.0, 1.0);
    MaxTerm* ma = new MaxTerm(env, c, f, 0.0, 1.0);
    ArgmaxTerm* am = new ArgmaxTerm(env, c, f, 0.0, 1.0);
    AndTerm* an = new AndTerm(env, c, f, 0.0, 1.0);
    OrTerm* o = new OrTerm(env, c, f, 0.0, 1.0);
    ThresholdIndex* th = new ThresholdIndex(env, {li(0), x}, 1, f, 0.0, 1.0);
    x->set(Value(long_64(-4)));
    env->update();
    EXPECT_EQ(mi->getValue(), Value(INFTY));
    EXPECT_TRUE(isDouble(mi->getValue()));
    EXPECT_EQ(mi->leadIndex, -1);
    EXPECT_EQ(ma->getValue(), Value(-INFTY));
    EXPECT_EQ(am->getValue().getLongValue(), -1);
    EXPECT_TRUE(an->getValue().getBoolValue());
    EXPECT_FALSE(o->getValue().getBoolValue());
    EXPECT_TRUE(isLong(th->getValue()));
    EXPECT_EQ(th->getValue().getLongValue(), 0);
    EXPECT_TRUE(th->isActive(0));

    mi->activateChild(0);
    mi->activateChild(0);
    env->update();
    EXPECT_EQ(mi->getValue().getLongValue(), -4);
    mi->deactivateChild(0);
    mi->deactivateChild(0);
    env->update();
    EXPECT_EQ(mi->getValue(), Value(INFTY));
}

TEST_F(ExtremesTest, RelativeFrequencyOverAThreshold) {
    struct Case {
        int ge;
        double share;
    };
    for (Case k : {Case{1, 0.75}, Case{-1, 0.5}, Case{0, 0.25}}) {
        ThresholdIndex* t = new ThresholdIndex(env, {li(2), li(1), li(2), li(3), li(4)}, k.ge);
        EXPECT_TRUE(isDouble(t->getValue()));
        EXPECT_DOUBLE_EQ(t->getValue().getDoubleValue(), k.share) << "mode " << k.ge;
        // Equal within 1e-8 counts in every mode.
        ThresholdIndex* eq = new ThresholdIndex(env, {lf(2.0), lf(2.0 + 5e-9)}, k.ge);
        EXPECT_DOUBLE_EQ(eq->getValue().getDoubleValue(), 1.0) << "mode " << k.ge;
    }

    // A change of the threshold alone recounts; the parent hears of it once.
    MutableData* thr = li(2);
    ThresholdIndex* t = new ThresholdIndex(env, {thr, li(1), li(2), li(3), li(4)}, 1);
    TestTerms::RecordingTerm* parent = sum({t});
    thr->set(Value(long_64(4)));
    env->update();
    EXPECT_DOUBLE_EQ(t->getValue().getDoubleValue(), 0.25);
    EXPECT_EQ(parent->reports.size(), 1u);
    EXPECT_DOUBLE_EQ(parent->getValue().getDoubleValue(), 0.25);

    // Switched on while at least the threshold, then changed below it within the pass:
    // the count is as if it had been switched on with its new value.
    MutableData* y = li(9);
    Term* late = sum({sum({y})});
    MutableData* sel = lf(-5.0);
    std::vector<IntervalConditional*> f{watch(lf(0.0)), watch(lf(0.0)), watch(lf(0.0)), watch(sel)};
    ThresholdIndex* c = new ThresholdIndex(env, {li(5), li(6), li(7), li(1), late}, 1, f, -1.0, 1.0);
    EXPECT_DOUBLE_EQ(c->getValue().getDoubleValue(), 2.0 / 3.0);
    sel->set(Value(0.0));
    y->set(Value(long_64(0)));
    env->update();
    EXPECT_TRUE(c->isActive(4));
    EXPECT_DOUBLE_EQ(c->getValue().getDoubleValue(), 0.5);
}

TEST_F(ExtremesTest, StaticStatisticsOverPlainLists) {
    // They serve as the scenario statistics.
    const Tarvex_Impl::AggFunc statistics[] = {&MinTerm::aggregate, &MaxTerm::aggregate,
                                               &AndTerm::aggregate, &OrTerm::aggregate};
    const Tarvex_Impl::RelFreqFunc share = &ThresholdIndex::aggregate;
    (void)statistics;
    (void)share;

    const std::vector<Value> none;
    EXPECT_EQ(MaxTerm::aggregate(none), Value(-INFTY));
    EXPECT_TRUE(isDouble(MaxTerm::aggregate(none)));
    EXPECT_EQ(MinTerm::aggregate(none), Value(INFTY));
    EXPECT_TRUE(AndTerm::aggregate(none).getBoolValue());
    EXPECT_FALSE(OrTerm::aggregate(none).getBoolValue());

    EXPECT_FALSE(AndTerm::aggregate({Value(long_64(1)), Value(0.5), Value(1e-9)}).getBoolValue());
    EXPECT_TRUE(AndTerm::aggregate({Value(long_64(1)), Value(0.5)}).getBoolValue());
    EXPECT_TRUE(isBool(AndTerm::aggregate({Value(long_64(1))})));
    EXPECT_TRUE(OrTerm::aggregate({Value(1e-9), Value(-0.5)}).getBoolValue());
    Value u(long_64(0));
    u.setUndefined();
    EXPECT_TRUE(OrTerm::aggregate({u}).isUndefined());
    EXPECT_FALSE(OrTerm::aggregate({u, Value(long_64(1))}).isUndefined());
    EXPECT_FALSE(AndTerm::aggregate({u, Value(long_64(0))}).isUndefined());

    // The first extreme comes back with its kind; exact ties keep the first, and a value larger
    // by less than the tolerance of the comparisons still wins; an undefined value flags it.
    Value seven(7.0);
    seven.setUndefined();
    const Value mx = MaxTerm::aggregate({Value(long_64(3)), seven, Value(7.0), Value(long_64(1))});
    EXPECT_TRUE(mx.isUndefined());
    EXPECT_DOUBLE_EQ(mx.getDoubleValue(), 7.0);
    const Value above = MaxTerm::aggregate({Value(long_64(3)), seven, Value(7.0 + 5e-8), Value(long_64(1))});
    EXPECT_TRUE(above.isUndefined());
    EXPECT_EQ(above.getDoubleValue(), 7.0 + 5e-8);
    EXPECT_EQ(MinTerm::aggregate({Value(long_64(0)), Value(-5.26e-8)}).getDoubleValue(), -5.26e-8);
    const Value mn = MinTerm::aggregate({Value(long_64(3)), Value(long_64(1)), Value(1.0)});
    EXPECT_TRUE(isLong(mn));
    EXPECT_EQ(MinTerm::aggregate({Value(2 * INFTY)}), Value(INFTY));

    const std::vector<Value> four{Value(long_64(1)), Value(long_64(2)), Value(long_64(3)),
                                  Value(long_64(4))};
    const Value part = ThresholdIndex::aggregate(Value(long_64(2)), four, 1);
    EXPECT_TRUE(isDouble(part));
    EXPECT_DOUBLE_EQ(part.getDoubleValue(), 0.75);
    const Value whole =
        ThresholdIndex::aggregate(Value(long_64(2)), {Value(long_64(3)), Value(long_64(4))}, 1);
    EXPECT_TRUE(isLong(whole));
    EXPECT_EQ(whole.getLongValue(), 1);
    EXPECT_TRUE(ThresholdIndex::aggregate(Value(long_64(2)), none, 1).isUndefined());
}

TEST_F(ExtremesTest, TraceLines) {
    capture.clear();
    std::vector<Term*> c{li(1), li(2)};
    new MaxTerm(env, c);
    const std::string t = capture.text();
    EXPECT_NE(t.find("MaxTerm(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>)\n"), std::string::npos);
    EXPECT_NE(t.find("MaxTerm: update is called!\n"), std::string::npos);
    EXPECT_NE(t.find("UPDATE VALUE IS 2 (long_64)"), std::string::npos);

    capture.clear();
    IntervalConditional* w = watch(lf(0.0));
    new AndTerm(env, c, std::vector<IntervalConditional*>{w, w}, 0.0, 1.0);
    EXPECT_EQ(capture.text().find("AndTerm(Tarvex_Impl::Env*"), std::string::npos);
    capture.clear();
    new ArgmaxTerm(env, c, std::vector<IntervalConditional*>{w, w}, 0.0, 1.0);
    EXPECT_NE(capture.text().find("ArgmaxTerm(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,"
                                  "vector<IntervalConditional*>,vector<double>,vector<double>)\n"),
              std::string::npos);
    capture.clear();
    MinTerm* m = new MinTerm(env, c);
    m->fromScratch();
    EXPECT_NE(capture.text().find("MinTerm: fromScratch is called!\nSCRATCH VALUE IS 1 (long_64)"),
              std::string::npos);
}
