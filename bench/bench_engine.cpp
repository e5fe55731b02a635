// The search engine's own cost: step-limited searches over models without a term graph (the
// fake evaluator of the tests), so that the time left outside the evaluator is the engine's
// work (copies, draws, bookkeeping, its trace). Standard output is swallowed.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cont-kesta.h"
#include "../tests/cpp/support/fake_evaluator.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "termWrapper.h"

namespace {

struct Result {
    double steps, evaluations, cpuSeconds, evalSeconds, best;
};

Result solve(TestSupport::FakeEvaluator& f, double stepLimit) {
    TestSupport::FixedParameters lp;
    Utilities::mySRand(12177);
    f.timing = true;
    Bench::SwallowedOutput quiet;
    Dialectic::CKesta<false> k(f.size(), f.descriptors(), &f, lp[0], lp[1], lp[2], lp[3], lp[4],
                               lp[5], lp[6], lp[7], lp[8], lp[9], lp[10], lp[11], lp[12], lp[13],
                               lp[14], 50, std::vector<std::string>(), 1e9, 5, 1, -1, 0, false,
                               false);
    const double t0 = Utilities::now();
    const double best = k.minimize(stepLimit, -1e300, false);
    const double t1 = Utilities::now();
    quiet.restore();
    return {k.getTotalSteps(),
            static_cast<double>(f.calls.fullEvals + f.calls.incrementalEvals), t1 - t0,
            f.evalSeconds, best};
}

// A model environment whose evaluations are timed; thrown antitheses are not recorded (no
// anti-diversity penalty without a solve).
class TimedEnv : public Tarvex_Impl::Env {
public:
    TimedEnv() : Tarvex_Impl::Env(nullptr, false) {}
    double eval(double* x, bool reduced, bool stop, bool force) override {
        const double t0 = Utilities::now();
        const double v = Tarvex_Impl::Env::eval(x, reduced, stop, force);
        seconds += Utilities::now() - t0;
        ++evaluations;
        return v;
    }
    double eval(int a, double va, int b, double vb, bool reduced, bool stop, bool force) override {
        const double t0 = Utilities::now();
        const double v = Tarvex_Impl::Env::eval(a, va, b, vb, reduced, stop, force);
        seconds += Utilities::now() - t0;
        ++evaluations;
        return v;
    }
    void setDiffPenalty(double*) override {}
    double seconds = 0;
    long evaluations = 0;
};

// sum_i (x_i - t_i)^2 over n continuous decisions: about 3n terms.
Result solveModel(int n, double stepLimit) {
    Bench::SwallowedOutput quiet;
    TimedEnv env;
    std::vector<Tarvex_Impl::TermWrapper*> squares;
    for (int i = 0; i < n; ++i) {
        Tarvex_Impl::TermWrapper* x = env.createVariable(Dialectic::continuous, -10.0, 10.0, true, 0.0);
        Tarvex_Impl::TermWrapper* d =
            Tarvex_Impl::binaryOperator(Tarvex::Bminus, x, DataStructures::Value((i % 17) - 8.0));
        squares.push_back(Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d, d));
    }
    env.target = env.realTarget = env.createAggregator(Tarvex::Asum, squares);
    env.prepareEvaluation();
    std::vector<Dialectic::Variable*> descriptors(env.kestaVariables.begin(), env.kestaVariables.end());
    TestSupport::FixedParameters lp;
    Utilities::mySRand(12177);
    Dialectic::CKesta<false> k(n, descriptors.data(), &env, lp[0], lp[1], lp[2], lp[3], lp[4],
                               lp[5], lp[6], lp[7], lp[8], lp[9], lp[10], lp[11], lp[12], lp[13],
                               lp[14], 50, std::vector<std::string>(), 1e9, 5, env.envID, -1, 0,
                               false, false);
    const double t0 = Utilities::now();
    const double best = k.minimize(stepLimit, -1e300, false);
    const double t1 = Utilities::now();
    quiet.restore();
    return {k.getTotalSteps(), static_cast<double>(env.evaluations), t1 - t0, env.seconds, best};
}

void report(const char* name, const Result& r) {
    std::printf("%-34s %8.0f steps %10.0f evals %7.3f cpu s | %9.0f steps/s %10.0f evals/s | "
                "outside evaluator %5.1f%% (%.2f us per evaluation) | best %.6g\n",
                name, r.steps, r.evaluations, r.cpuSeconds, r.steps / r.cpuSeconds,
                r.evaluations / r.cpuSeconds, 100 * (1 - r.evalSeconds / r.cpuSeconds),
                1e6 * (r.cpuSeconds - r.evalSeconds) / r.evaluations, r.best);
}

}  // namespace

int main() {
    report("model env, 330 decisions (~1000 terms)", solveModel(330, 1000));
    {
        TestSupport::FakeEvaluator f;
        for (int i = 0; i < 1000; ++i) f.addContinuous(-10, 10, (i % 17) - 8.0, 1 + i % 3);
        report("1000 continuous (separable)", solve(f, 20000));
    }
    {
        TestSupport::FakeEvaluator f;
        for (int i = 0; i < 200; ++i) f.addContinuous(-5, 5, 0.01 * i - 1, 1);
        report("200-variable continuous quadratic", solve(f, 20000));
    }
    {
        TestSupport::FakeEvaluator f;
        std::vector<int> items;
        for (int i = 0; i < 50; ++i) items.push_back(f.addCategorical({0, 1}, 1, 1 + (i * 7) % 13));
        f.addCapacity(items, 20, 100);
        f.constraints = 1;
        report("50-item knapsack, 0/1 categorical", solve(f, 20000));
    }
    {
        TestSupport::FakeEvaluator f;
        std::vector<int> order;
        for (int i = 0; i < 30; ++i) order.push_back((i * 7) % 30);
        f.addPermutation(order);
        report("30-position permutation", solve(f, 20000));
    }
    return 0;
}
