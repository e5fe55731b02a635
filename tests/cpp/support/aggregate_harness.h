#ifndef TESTS_SUPPORT_AGGREGATE_HARNESS_H
#define TESTS_SUPPORT_AGGREGATE_HARNESS_H

// Property test of an aggregate term: a model of leaves and conditions (switch conditions,
// interval conditions or a partition) is changed at random, leaf values and condition
// switches mixed, with env->update() after each step; after every step the aggregate's
// incremental value must equal a full recomputation (fromScratch() of a twin built over the
// same children and conditions), its active set must be what the conditions say, and,
// when given, the value must equal a reference function of the active children's values.
// Now and then, between two sets of a step, one more aggregate of the kind is built and the
// input just set is set again (anew or back to its value before the step); these late
// aggregates are checked like the first.
//
// Usage (in a test with an environment, e.g. a TermGraphTest):
//
//   AggregateHarness::Property<Tarvex_Impl::Sum> p;
//   p.options.form = AggregateHarness::Form::intervalPerChild;
//   p.options.children = 6;
//   p.reference = [](const std::vector<Value>& active) { ... };   // optional
//   EXPECT_TRUE(p.run(env, &capture));
//
// By default the aggregate is built with the constructor of the form:
// (env, children [, f, cases | f, case | f, low, up | f, lowValue, upValue | partition, part]).
// Set `make` for other signatures (e.g. `[](Model& m) { return m.build<X>(extraArg); }` to
// append arguments, or build it by hand from the model's members). `extra` compares more
// (a witness, a count) and returns an empty text when the two agree. For all forms:
//
//   for (AggregateHarness::Form f : AggregateHarness::allForms()) { p.options.form = f; ... }

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "constSwitchConditional.h"
#include "constantData.h"
#include "envImpl.h"
#include "fullSwitchConditional.h"
#include "intSwitchConditional.h"
#include "intervalConditional.h"
#include "mapIntSwitchConditional.h"
#include "mutableData.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "support/output_capture.h"
#include "switchConditional.h"
#include "value.h"
#include "variableTerm.h"

namespace AggregateHarness {

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Partition;
using Tarvex_Impl::SwitchConditional;
using Tarvex_Impl::Term;

enum class Form {
    plain,
    switchPerChild,
    switchOneCase,
    intervalPerChild,
    intervalOnePair,
    partition
};

inline std::vector<Form> allForms() {
    return {Form::plain,           Form::switchPerChild,  Form::switchOneCase,
            Form::intervalPerChild, Form::intervalOnePair, Form::partition};
}

inline const char* formName(Form f) {
    switch (f) {
        case Form::plain: return "plain";
        case Form::switchPerChild: return "switch, case per child";
        case Form::switchOneCase: return "switch, one case";
        case Form::intervalPerChild: return "interval, bounds per child";
        case Form::intervalOnePair: return "interval, one pair";
        default: return "partition";
    }
}

// Kinds of the values the leaves take.
enum class Values { integers, reals, mixed };

struct Options {
    Form form = Form::plain;
    int children = 6;      // all children, the leading ones included
    int leading = 0;       // children before the conditioned ones, always active
    int steps = 80;
    int maxChanges = 2;    // leaf changes per ordinary step; one step in five changes many
    double switchChance = 0.35;  // per selector, watcher or partition item and step
    Values values = Values::mixed;
    int low = -4;          // leaf values lie in [low, high], reals on a grid of quarters
    int high = 4;
    bool zeros = true;     // whether leaves may become 0
    bool undefined = false;  // whether a change may flag a leaf undefined
    double tolerance = 1e-9;  // relative, against the larger magnitude (at least 1)
    bool compareFlags = true;
    unsigned seed = 1;
    int lateBuilds = 6;        // at most this many aggregates built between sets
    double lateChance = 0.03;  // per set
};

// The leaves, the conditions and what the conditions currently say.
class Model {
public:
    Model(Env* e, const Options& o) : env(e), opt(o), rng(o.seed), lateRng(o.seed + 7919u) {
        TARVEX_ASSERT(opt.children >= opt.leading && opt.leading >= 0);
        for (int i = 0; i < opt.children; ++i) {
            leaves.push_back(new MutableData(env, 0, 0, drawValue()));
            children.push_back(leaves.back());
        }
        switch (opt.form) {
            case Form::switchPerChild:
            case Form::switchOneCase: buildSwitches(); break;
            case Form::intervalPerChild:
            case Form::intervalOnePair: buildIntervals(); break;
            case Form::partition: buildPartition(); break;
            default: break;
        }
    }

    int conditioned() const { return opt.children - opt.leading; }

    // The aggregate over the children with the form's constructor; extra arguments follow.
    template <class Agg, class... Extra>
    Agg* build(Extra... extra) {
        switch (opt.form) {
            case Form::switchPerChild: return new Agg(env, children, switchOf, cases, extra...);
            case Form::switchOneCase: return new Agg(env, children, switchOf, oneCase, extra...);
            case Form::intervalPerChild:
                return new Agg(env, children, intervalOf, lows, ups, extra...);
            case Form::intervalOnePair:
                return new Agg(env, children, intervalOf, oneLow, oneUp, extra...);
            case Form::partition: return new Agg(env, children, partition, part, extra...);
            default: return new Agg(env, children, extra...);
        }
    }

    // Whether child i should be active by the conditions' inputs.
    bool expectedActive(int i) const {
        if (i < opt.leading) return true;
        const size_t k = static_cast<size_t>(i - opt.leading);
        switch (opt.form) {
            case Form::switchPerChild:
            case Form::switchOneCase:
                return selectorOf[k]->getValue().getLongValue() ==
                       (opt.form == Form::switchPerChild ? cases[k] : oneCase);
            case Form::intervalPerChild:
            case Form::intervalOnePair: {
                const double x = watchedOf[k]->getValue().getDoubleValue();
                const double lo = opt.form == Form::intervalPerChild ? lows[k] : oneLow;
                const double up = opt.form == Form::intervalPerChild ? ups[k] : oneUp;
                return lo <= x && x <= up;
            }
            case Form::partition:
                return partition->indicator[k]->getValue().getLongValue() == part;
            default: return true;
        }
    }

    // One step of random changes (not yet evaluated): leaf values, then condition inputs.
    void perturb() {
        const int n = opt.children;
        const int many = n > 0 ? draw(opt.maxChanges + 1, n) : 0;
        const int k = (n > 0 && draw(0, 4) == 0) ? many : draw(0, opt.maxChanges);
        for (int j = 0; j < k; ++j) {
            MutableData* leaf = leaves[static_cast<size_t>(draw(0, n - 1))];
            setLeaf(leaf);
            between(leaf, [this] { return drawValue(lateRng); });
            if (draw(0, 9) == 0) setLeaf(leaf);  // set twice before one update
        }
        for (MutableData* s : selectors) {
            if (!chance()) continue;
            s->set(Value(long_64(draw(0, CASES - 1))));
            between(s, [this] { return Value(long_64(drawFrom(lateRng, 0, CASES - 1))); });
        }
        for (MutableData* w : watchers) {
            if (!chance()) continue;
            w->set(Value(drawGrid()));
            between(w, [this] { return Value(drawGrid(lateRng)); });
        }
        for (size_t l = 0; partition != nullptr && l < partition->indicator.size(); ++l) {
            if (!chance()) continue;
            Term* d = partition->indicator[l];
            setInput(d, Value(long_64(draw(0, PARTS - 1))));
            between(d, [this] { return Value(long_64(drawFrom(lateRng, 0, PARTS - 1))); });
        }
    }

    // At random points between sets: builds one more aggregate over the values set so far,
    // then sets the input just set again, to a new value (`renewed`) or back to its value
    // before the step, or leaves it. Its draws come from a stream of their own, so that the
    // seed's changes stay the same.
    template <class Renewed>
    void between(Term* input, Renewed renewed) {
        if (!buildBetween || built >= opt.lateBuilds) return;
        if (boost::random::uniform_real_distribution<double>(0, 1)(lateRng) >= opt.lateChance)
            return;
        buildBetween();
        ++built;
        switch (drawFrom(lateRng, 0, 2)) {
            case 0: setInput(input, renewed()); break;
            case 1: setInput(input, input->getOldValue()); break;
            default: break;
        }
    }

    // Sets a leaf or decision; a value that would only flip the flag is left out, as in
    // setLeaf.
    static void setInput(Term* input, const Value& v) {
        const Value now = input->getValue();
        if (v == now && v.isUndefined() != now.isUndefined()) return;
        if (MutableData* leaf = dynamic_cast<MutableData*>(input)) {
            leaf->set(v);
            return;
        }
        static_cast<Tarvex_Impl::VariableTerm*>(input)->set(v.getDoubleValue());
    }

    // A leaf tells its parents only of a change of its number, not of its flag alone (the
    // term graph compares numbers), so a draw that would only flip the flag is redrawn.
    void setLeaf(MutableData* leaf) {
        Value v = drawValue();
        while (v == leaf->getValue() && v.isUndefined() != leaf->getValue().isUndefined())
            v = drawValue();
        leaf->set(v);
    }

    static int drawFrom(boost::random::mt19937& g, int a, int b) {
        if (b <= a) return a;
        return boost::random::uniform_int_distribution<int>(a, b)(g);
    }
    int draw(int a, int b) { return drawFrom(rng, a, b); }
    bool chance() {
        return boost::random::uniform_real_distribution<double>(0, 1)(rng) < opt.switchChance;
    }
    double drawGrid() { return drawGrid(rng); }
    double drawGrid(boost::random::mt19937& g) {
        return 0.25 * drawFrom(g, 4 * opt.low, 4 * opt.high);
    }

    Value drawValue() { return drawValue(rng); }
    Value drawValue(boost::random::mt19937& g) {
        Value v;
        do {
            const bool real = opt.values == Values::reals ||
                              (opt.values == Values::mixed && drawFrom(g, 0, 1) == 1);
            v = real ? Value(drawGrid(g)) : Value(long_64(drawFrom(g, opt.low, opt.high)));
        } while (!opt.zeros && v == Value(long_64(0)));
        if (opt.undefined && drawFrom(g, 0, 19) == 0) v.setUndefined();
        return v;
    }

    static const int CASES = 4;
    static const int PARTS = 3;

    Env* env;
    Options opt;
    boost::random::mt19937 rng;
    // Builds one more aggregate between sets; none when empty.
    std::function<void()> buildBetween;
    boost::random::mt19937 lateRng;
    int built = 0;
    std::vector<MutableData*> leaves;
    std::vector<Term*> children;
    // Switch forms: a few selectors (one per condition), shared by the conditioned children.
    std::vector<MutableData*> selectors;
    std::vector<MutableData*> selectorOf;
    std::vector<SwitchConditional*> switchOf;
    std::vector<int> cases;
    int oneCase = 1;
    // Interval forms: a child watches itself (its own condition) or one of two watchers.
    std::vector<MutableData*> watchers;
    std::vector<Term*> watchedOf;
    std::vector<IntervalConditional*> intervalOf;
    std::vector<double> lows;
    std::vector<double> ups;
    double oneLow = -1.0;
    double oneUp = 2.0;
    // Partition form.
    Partition* partition = nullptr;
    int part = 1;

private:
    // Each of the four kinds of switch condition serves one selector.
    SwitchConditional* makeSwitch(MutableData* x, int kind) {
        std::vector<Term*> c{x};
        for (int j = 0; j < CASES; ++j)
            c.push_back(new Tarvex_Impl::ConstantData(env, Value(long_64(j))));
        switch (kind % 4) {
            case 0: return new Tarvex_Impl::FullSwitchConditional(env, c);
            case 1: return new Tarvex_Impl::MapIntSwitchConditional(env, c, CASES);
            case 2: return new Tarvex_Impl::ConstSwitchConditional(env, {x}, CASES);
            default: return new Tarvex_Impl::IntSwitchConditional(env, c);
        }
    }

    void buildSwitches() {
        const int sel = conditioned() < 3 ? conditioned() : 3;
        std::vector<SwitchConditional*> conds;
        for (int s = 0; s < sel; ++s) {
            selectors.push_back(new MutableData(env, 0, 0, Value(long_64(draw(0, CASES - 1)))));
            conds.push_back(makeSwitch(selectors.back(), s + static_cast<int>(opt.seed)));
        }
        for (int k = 0; k < conditioned(); ++k) {
            selectorOf.push_back(selectors[static_cast<size_t>(k % sel)]);
            switchOf.push_back(conds[static_cast<size_t>(k % sel)]);
            cases.push_back(draw(0, CASES - 1));
        }
    }

    void buildIntervals() {
        for (int w = 0; w < 2; ++w)
            watchers.push_back(new MutableData(env, 0, 0, Value(drawGrid())));
        std::vector<IntervalConditional*> shared{new IntervalConditional(env, watchers[0]),
                                                 new IntervalConditional(env, watchers[1])};
        for (int k = 0; k < conditioned(); ++k) {
            Term* own = children[static_cast<size_t>(k + opt.leading)];
            if (k % 3 == 0) {
                watchedOf.push_back(own);
                intervalOf.push_back(new IntervalConditional(env, own));
            } else {
                watchedOf.push_back(watchers[static_cast<size_t>(k % 2)]);
                intervalOf.push_back(shared[static_cast<size_t>(k % 2)]);
            }
            const double lo = drawGrid();
            lows.push_back(lo);
            // Now and then an empty interval: that child never becomes active.
            ups.push_back(draw(0, 9) == 0 ? lo - 1 : lo + 0.5 * draw(0, 8));
        }
    }

    void buildPartition() {
        TARVEX_ASSERT(conditioned() > 0);
        std::vector<int> init;
        for (int k = 0; k < conditioned(); ++k) init.push_back(draw(0, PARTS - 1));
        partition = env->createPartition(PARTS, conditioned(), init)->partr;
    }
};

inline bool close(const Value& a, const Value& b, double tol) {
    const double x = a.getDoubleValue();
    const double y = b.getDoubleValue();
    if (x == y) return true;
    double scale = std::fabs(x) > std::fabs(y) ? std::fabs(x) : std::fabs(y);
    if (scale < 1) scale = 1;
    return std::fabs(x - y) <= tol * scale;
}

inline std::string describe(const Value& v) {
    std::ostringstream s;
    s.precision(17);
    s << v.getDoubleValue() << (v.isUndefined() ? " (undefined)" : "");
    return s.str();
}

template <class Agg>
struct Property {
    Options options;
    // Builds the aggregate under test (and its twin) over the model.
    std::function<Agg*(Model&)> make;
    // The expected value from the active children's values, in index order.
    std::function<Value(const std::vector<Value>&)> reference;
    // Further comparison of the incremental term with its freshly recomputed twin; returns
    // an empty text when they agree.
    std::function<std::string(Agg& incremental, Agg& fresh)> extra;

    // Runs the steps; reports the first disagreement as a test failure and returns false.
    bool run(Env* env, OutputCapture* out = nullptr) {
        Model m(env, options);
        Agg* agg = make ? make(m) : m.build<Agg>();
        Agg* twin = make ? make(m) : m.build<Agg>();
        std::vector<Agg*> late;
        m.buildBetween = [&] { late.push_back(make ? make(m) : m.build<Agg>()); };
        for (int s = 0; s <= options.steps; ++s) {
            if (s > 0) {
                m.perturb();
                env->update();
            }
            std::string fault = check(m, *agg, *twin);
            for (size_t j = 0; j < late.size() && fault.empty(); ++j) {
                fault = check(m, *late[j], *twin);
                if (!fault.empty()) fault = "aggregate built between sets: " + fault;
            }
            if (out != nullptr) out->clear();
            if (!fault.empty()) {
                ADD_FAILURE() << "form " << formName(options.form) << ", " << options.children
                              << " children, seed " << options.seed << ", step " << s << ": "
                              << fault;
                return false;
            }
        }
        return true;
    }

private:
    std::string check(Model& m, Agg& agg, Agg& twin) {
        std::vector<Value> active;
        for (int i = 0; i < options.children; ++i) {
            const bool want = m.expectedActive(i);
            if (agg.isActive(i) != want)
                return "child " + std::to_string(i) +
                       (want ? " should be active" : " should be inactive");
            if (want) active.push_back(m.children[static_cast<size_t>(i)]->getValue());
        }
        const Value inc = agg.getValue();
        const Value full = twin.fromScratch();
        if (!close(inc, full, options.tolerance) ||
            (options.compareFlags && inc.isUndefined() != full.isUndefined()))
            return "incremental " + describe(inc) + " but full recomputation " + describe(full);
        if (reference) {
            const Value want = reference(active);
            if (!close(inc, want, options.tolerance) ||
                (options.compareFlags && inc.isUndefined() != want.isUndefined()))
                return "value " + describe(inc) + " but reference " + describe(want);
        }
        if (extra) return extra(agg, twin);
        return std::string();
    }
};

}  // namespace AggregateHarness

#endif
