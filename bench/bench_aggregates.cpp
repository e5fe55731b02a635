// Times incremental updates of two large aggregates against full recomputations: a sum of
// 10,000 weights conditioned on the bin of each item (items move between ten bins), and a
// maximum over 10,000 terms. Results go to standard error; the library's trace is swallowed,
// but still formatted: the sum's update trace lists every child, so its cost grows with them.

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "constSwitchConditional.h"
#include "envImpl.h"
#include "maxTerm.h"
#include "mutableData.h"
#include "sumTerm.h"

using DataStructures::Value;
using Tarvex_Impl::ConstSwitchConditional;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::SwitchConditional;
using Tarvex_Impl::Term;
using Bench::next;
using Bench::Timing;

namespace {

bool agrees(const Timing& t) {
    return std::fabs(t.incremental - t.full) <= 1e-6 * (1 + std::fabs(t.full));
}

// Times the updates of `top` against `passes` full recomputations of it.
template <typename Aggregate, typename Change>
Timing time(Env* env, Aggregate* top, int steps, int passes, Change change) {
    return Bench::timeUpdates(env, top, steps, passes, change, [top] { top->update(true); });
}

void report(const char* what, const Timing& t) {
    std::fprintf(stderr, "%s: %.0f updates/s, %.1f full recomputations/s, ratio %.0f%s\n", what,
                 t.updateRate(), t.fullRate(), t.updateRate() / t.fullRate(),
                 agrees(t) ? "" : "  (MISMATCH)");
}

}  // namespace

int main() {
    const int n = 10000;
    const int bins = 10;
    const int steps = 20000;
    const int passes = 200;

    Bench::SwallowedOutput quiet;
    unsigned state = 12177;

    Env* env = new Env(nullptr, false);
    std::vector<MutableData*> bin, weight;
    std::vector<Term*> weights;
    std::vector<SwitchConditional*> conditions;
    for (int i = 0; i < n; ++i) {
        bin.push_back(new MutableData(env, 0, 0, Value(long_64(next(state) % bins))));
        weight.push_back(new MutableData(env, 0, 0, Value(1.0 + (next(state) % 1000) / 100.0)));
        weights.push_back(weight.back());
        conditions.push_back(new ConstSwitchConditional(env, {bin.back()}, bins));
    }
    Tarvex_Impl::Sum* binLoad = new Tarvex_Impl::Sum(env, weights, conditions, 3);
    const Timing conditional = time(env, binLoad, steps, passes, [&](int s) {
        if (s % 2 == 0)
            bin[next(state) % n]->set(Value(long_64(next(state) % bins)));
        else
            weight[next(state) % n]->set(Value(1.0 + (next(state) % 1000) / 100.0));
    });

    delete env;

    // The maximum in a model of its own, so that no other aggregate shares its children.
    env = new Env(nullptr, false);
    std::vector<MutableData*> x;
    std::vector<Term*> terms;
    for (int i = 0; i < n; ++i) {
        x.push_back(new MutableData(env, 0, 0, Value(1.0 + (next(state) % 1000) / 100.0)));
        terms.push_back(x.back());
    }
    Tarvex_Impl::MaxTerm* maximum = new Tarvex_Impl::MaxTerm(env, terms);
    const Timing maxTiming = time(env, maximum, steps, passes, [&](int) {
        x[next(state) % n]->set(Value(1.0 + (next(state) % 1000) / 100.0));
    });
    delete env;

    quiet.restore();
    report("conditional sum over 10,000 items (10 bins)", conditional);
    report("maximum over 10,000 terms", maxTiming);
    return agrees(conditional) && agrees(maxTiming) ? 0 : 1;
}
