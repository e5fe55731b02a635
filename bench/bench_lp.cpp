// Times the re-solve of an LP term after a cost change, which hands the solver only the
// new cost and lets it start from its last basis, against a solve from scratch of the same
// programme (model extracted and passed anew). Results go to standard error.

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "envImpl.h"
#include "lpObject.h"
#include "lpWrapper.h"
#include "mutableData.h"
#include "termWrapper.h"

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::TermWrapper;
using Bench::next;

namespace {

const int COLUMNS = 150;
const int ROWS = 100;
const int STEPS = 200;

TermWrapper* leaf(Env* env, double v) {
    return new TermWrapper(env, new MutableData(env, 0, 0, Value(v)), {});
}

double uniform(unsigned& state, double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next(state) % 1000000) / 1000000.0;
}

// Runs the cost changes of the sequence `seed`, each followed by update(); returns seconds.
template <typename Update>
double run(std::vector<TermWrapper*>& costs, unsigned seed, Update update) {
    unsigned state = seed;
    const Bench::Clock::time_point t0 = Bench::Clock::now();
    for (int s = 0; s < STEPS; ++s) {
        const int j = static_cast<int>(next(state) % COLUMNS);
        static_cast<MutableData*>(costs[static_cast<size_t>(j)]->repeatTerm)->set(Value(uniform(state, 1, 10)));
        update();
    }
    return Bench::seconds(t0, Bench::Clock::now());
}

}  // namespace

int main() {
    Bench::SwallowedOutput quiet;
    Env env(nullptr, false);
    unsigned state = 12345u;
    std::vector<TermWrapper*> costs, varBounds, rowBounds;
    std::vector<std::vector<TermWrapper*>> matrix(ROWS);
    for (int j = 0; j < COLUMNS; ++j) {
        costs.push_back(leaf(&env, uniform(state, 1, 10)));
        varBounds.push_back(leaf(&env, 0));
        varBounds.push_back(leaf(&env, uniform(state, 5, 20)));
    }
    for (int i = 0; i < ROWS; ++i) {
        rowBounds.push_back(leaf(&env, -INFINITY));
        rowBounds.push_back(leaf(&env, uniform(state, 50, 100)));
        for (int j = 0; j < COLUMNS; ++j)
            matrix[static_cast<size_t>(i)].push_back(leaf(&env, next(state) % 3 == 0 ? uniform(state, 0.1, 2) : 0));
    }
    Tarvex_Impl::LPWrapper* lp = env.createLPTerm(costs, varBounds, rowBounds, matrix, true, nullptr);
    const MutableData* objective = lp->lpr->getObjective();

    const unsigned seed = 777u;
    const double warm = run(costs, seed, [&env] { env.update(); });
    const double warmObjective = objective->getValue().getDoubleValue();
    // The same programmes again, each solved from scratch.
    const double scratch = run(costs, seed, [&env] { env.safeUpdate(); });
    const double scratchObjective = objective->getValue().getDoubleValue();
    quiet.restore();

    std::fprintf(stderr, "LP %d columns x %d rows, %d cost changes\n", COLUMNS, ROWS, STEPS);
    std::fprintf(stderr, "  warm re-solve:      %8.3f ms per change\n", 1000 * warm / STEPS);
    std::fprintf(stderr, "  solve from scratch: %8.3f ms per change\n", 1000 * scratch / STEPS);
    std::fprintf(stderr, "  ratio %.1f; objectives %.9g and %.9g\n", scratch / warm, warmObjective,
                 scratchObjective);
    return std::fabs(warmObjective - scratchObjective) <= 1e-6 * (1 + std::fabs(scratchObjective)) ? 0 : 1;
}
