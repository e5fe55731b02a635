// Times incremental updates of a 10,000-term model (sums of products of variables) against
// full re-evaluations of the same model. Results go to standard error; the library's trace
// is swallowed while the model is built and timed.

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "compositeTerm.h"
#include "envImpl.h"
#include "mutableData.h"

using DataStructures::Value;
using Tarvex_Impl::CompositeTerm;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Bench::next;

namespace {

// Adds up its children; on an update it folds in only the children that reported.
class BenchSum : public CompositeTerm {
public:
    // The call to update(true) computes the first value from the children, which must already hold
    // theirs. Copying it to oldValue makes the difference a parent would read start at zero.
    BenchSum(Env* e, std::vector<Term*> c) : EnvObject(e), CompositeTerm(e, c, Value(0.0), true) {
        update(true);
        oldValue = value;
    }

    Value update(bool init) override {
        if (init) {
            value = full();
            todo.clear();
            return value;
        }
        // Saved before the change, because a parent sum reads getValue() minus getOldValue() of
        // this term to learn how far it moved.
        oldValue = value;
        // Adds each listed child's change: with value 10 and one child going from 2.0 to 2.5, the
        // result is 10.5. Rounding errors build up over many updates, since nothing here re-adds
        // the whole sum.
        for (int i : todo) value += child[static_cast<size_t>(i)]->getValue() - child[static_cast<size_t>(i)]->getOldValue();
        todo.clear();
        notifyParents();
        return value;
    }

    // Unlike update(true), this keeps the previous value and notifies the parents, so a change
    // found by full summation still travels upwards.
    Value fromScratch() override {
        oldValue = value;
        value = full();
        todo.clear();
        notifyParents();
        return value;
    }

private:
    Value full() const {
        Value s(0.0);
        for (Term* t : child) s += t->getValue();
        return s;
    }
};

// Multiplies its children, always from all of them.
class BenchProd : public CompositeTerm {
public:
    BenchProd(Env* e, std::vector<Term*> c) : EnvObject(e), CompositeTerm(e, c, Value(1.0), true) {
        update(true);
        oldValue = value;
    }

    // With init set, oldValue stays as it was and no parent is notified; otherwise parents get
    // both values to form their difference.
    Value update(bool init) override {
        if (!init) oldValue = value;
        value = full();
        todo.clear();
        if (!init) notifyParents();
        return value;
    }

    Value fromScratch() override { return update(false); }

private:
    Value full() const {
        Value p(1.0);
        for (Term* t : child) p *= t->getValue();
        return p;
    }
};


}  // namespace

int main() {
    const int leaves = 1000;
    const int products = 6000;
    // Together with 1000 leaves, 6000 products and the one top sum this makes 10,000 terms.
    const int sums = 2999;
    const int perSum = 20;
    const int steps = 20000;
    const int fullPasses = 50;

    Bench::SwallowedOutput quiet;
    unsigned state = 12177;

    Env* env = new Env(nullptr, false);
    std::vector<MutableData*> x;
    for (int i = 0; i < leaves; ++i)
        x.push_back(new MutableData(env, 0, 0, Value(1.0 + (next(state) % 100) / 100.0)));
    std::vector<Term*> prods;
    // Both factors may be the same leaf, which gives a square.
    for (int i = 0; i < products; ++i)
        prods.push_back(new BenchProd(env, {x[next(state) % leaves], x[next(state) % leaves]}));
    std::vector<Term*> sumTerms;
    for (int i = 0; i < sums; ++i) {
        std::vector<Term*> c;
        for (int j = 0; j < perSum; ++j) c.push_back(prods[next(state) % products]);
        sumTerms.push_back(new BenchSum(env, c));
    }
    BenchSum* top = new BenchSum(env, sumTerms);
    const size_t terms = env->data.size() + env->composites.size();

    const Bench::Timing t = Bench::timeUpdates(
        env, top, steps, fullPasses,
        [&](int) { x[next(state) % leaves]->set(Value(0.5 + (next(state) % 1000) / 1000.0)); },
        [&] {
            // One pass is complete only if children come before their parents here, because
            // update(true) reads the children's current values and notifies nobody.
            for (Tarvex_Impl::Composite* c : env->composites) c->update(true);
        });

    delete env;
    quiet.restore();

    std::fprintf(stderr, "model: %zu terms\n", terms);
    std::fprintf(stderr, "incremental: %d updates in %.3f s, %.0f updates/s\n", steps,
                 t.updateSeconds, t.updateRate());
    std::fprintf(stderr, "full re-evaluation: %d passes in %.3f s, %.1f passes/s\n", fullPasses,
                 t.fullSeconds, t.fullRate());
    std::fprintf(stderr, "speed-up of one update over one full pass: %.0fx\n",
                 t.updateRate() / t.fullRate());
    std::fprintf(stderr, "top value incremental %.6f, full %.6f\n", t.incremental, t.full);
    // The comparison is relative, as the incremental value carries accumulated rounding; a larger
    // gap makes the exit status 1.
    return std::fabs(t.incremental - t.full) <= 1e-6 * std::fabs(t.full) ? 0 : 1;
}
