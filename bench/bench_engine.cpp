// The search engine's cost, step-limited, with standard output swallowed:
// - over model environments built in C++ (a 330-decision quadratic of about 1000 terms, a
//   200-decision quadratic, a 50-item knapsack of 0/1 categorical decisions with a capacity
//   penalty in the objective, a 30-position assignment over permutation decisions), with the
//   share of CPU time spent outside the environment's evaluations: the engine's own work. The
//   evaluator has no memory of antitheses (no anti-diversity penalty, which a solve sets up):
//   bench_anti_diversity gives what a user's solve gets;
// - over the fake evaluator of the tests (no term graph), which isolates the engine's work per
//   evaluation (copies, draws, bookkeeping, its trace).

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cont-kesta.h"
#include "../tests/cpp/support/fake_evaluator.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "termWrapper.h"

namespace {

using Tarvex_Impl::TermWrapper;

struct Result {
    double steps, evaluations, cpuSeconds, evalSeconds, best;
};

// Runs a step-limited search of ev over the descriptors; evalSeconds and evaluations are read
// from the evaluator afterwards by the caller.
Result search(Dialectic::Eval* ev, std::vector<Dialectic::Variable*>& descriptors, double steps) {
    TestSupport::FixedParameters lp;
    Utilities::mySRand(12177);
    Dialectic::CKesta<false> k(static_cast<int>(descriptors.size()), descriptors.data(), ev,
                               lp[0], lp[1], lp[2], lp[3], lp[4], lp[5], lp[6], lp[7], lp[8],
                               lp[9], lp[10], lp[11], lp[12], lp[13], lp[14], 50,
                               std::vector<std::string>(), 1e9, 5, 1, -1, 0, false, false);
    const double t0 = Utilities::now();
    const double best = k.minimize(steps, -1e300, false);
    return {k.getTotalSteps(), 0, Utilities::now() - t0, 0, best};
}

Result solve(TestSupport::FakeEvaluator& f, double steps) {
    f.timing = true;
    Bench::SwallowedOutput quiet;
    std::vector<Dialectic::Variable*> d(f.descriptors(), f.descriptors() + f.size());
    Result r = search(&f, d, steps);
    r.evaluations = static_cast<double>(f.calls.fullEvals + f.calls.incrementalEvals);
    r.evalSeconds = f.evalSeconds;
    return r;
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

    TermWrapper* constant(double v) { return createConstant(DataStructures::Value(v)); }
    TermWrapper* square(TermWrapper* x, double t) {
        TermWrapper* d = Tarvex_Impl::binaryOperator(Tarvex::Bminus, x, DataStructures::Value(t));
        return Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d, d);
    }
    TermWrapper* times(TermWrapper* x, double c) {
        return Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, x, DataStructures::Value(c));
    }

    double seconds = 0;
    long evaluations = 0;
};

// Builds the model's objective with build(env), then searches it.
template <typename Build>
Result solveModel(double steps, Build build) {
    Bench::SwallowedOutput quiet;
    TimedEnv env;
    env.target = env.realTarget = build(env);
    env.prepareEvaluation();
    std::vector<Dialectic::Variable*> d(env.kestaVariables.begin(), env.kestaVariables.end());
    Result r = search(&env, d, steps);
    r.evaluations = static_cast<double>(env.evaluations);
    r.evalSeconds = env.seconds;
    return r;
}

TermWrapper* quadratic(TimedEnv& env, int n) {
    std::vector<TermWrapper*> squares;
    for (int i = 0; i < n; ++i)
        squares.push_back(env.square(
            env.createVariable(Dialectic::continuous, -10.0, 10.0, true, 0.0), (i % 17) - 8.0));
    return env.createAggregator(Tarvex::Asum, squares);
}

// -(value packed) + 100 * max(0, weight packed - 40)
TermWrapper* knapsack(TimedEnv& env) {
    std::vector<TermWrapper*> values, weights;
    for (int i = 0; i < 50; ++i) {
        TermWrapper* x = env.createVariable(0.0, 1.0, std::vector<long>{0, 1}, true, 0.0);
        values.push_back(env.times(x, 1 + (i * 7) % 13));
        weights.push_back(env.times(x, 1 + (i * 5) % 9));
    }
    TermWrapper* over = Tarvex_Impl::binaryOperator(
        Tarvex::Bminus, env.createAggregator(Tarvex::Asum, weights), DataStructures::Value(40.0));
    TermWrapper* penalty = env.times(Tarvex_Impl::unaryOperator(Tarvex::Umax0, over), 100);
    return Tarvex_Impl::binaryOperator(Tarvex::Bminus, penalty,
                                       env.createAggregator(Tarvex::Asum, values));
}

// sum over positions k of (k - target item)^2 for the item at k: 30 permutation decisions.
TermWrapper* assignment(TimedEnv& env) {
    const int n = 30;
    std::vector<TermWrapper*> positions, inverses, squares;
    for (int k = 0; k < n; ++k) positions.push_back(env.createVariable(n, 0, k, true, k));
    for (int item = 0; item < n; ++item)
        inverses.push_back(new TermWrapper(
            &env, new Tarvex_Impl::MutableData(&env, 0, 0, DataStructures::Value(long_64(item))), {}));
    env.permutations.push_back(positions);
    env.permutationInverses.push_back(inverses);
    env.maxPermutation = std::max(env.maxPermutation, n);
    for (int k = 0; k < n; ++k) squares.push_back(env.square(positions[k], (k * 7) % n));
    return env.createAggregator(Tarvex::Asum, squares);
}

void report(const char* name, const Result& r) {
    std::printf("%-40s %7.0f steps %8.0f evals %6.2f cpu s | %8.0f steps/s %9.0f evals/s | "
                "outside evaluator %5.1f%% (%.2f us per evaluation) | best %.6g\n",
                name, r.steps, r.evaluations, r.cpuSeconds, r.steps / r.cpuSeconds,
                r.evaluations / r.cpuSeconds, 100 * (1 - r.evalSeconds / r.cpuSeconds),
                1e6 * (r.cpuSeconds - r.evalSeconds) / r.evaluations, r.best);
}

}  // namespace

int main() {
    std::printf("model environments (no memory of antitheses, unlike a solve):\n");
    report("quadratic, 330 decisions (~1000 terms)", solveModel(1000, [](TimedEnv& e) { return quadratic(e, 330); }));
    report("quadratic, 200 decisions", solveModel(2000, [](TimedEnv& e) { return quadratic(e, 200); }));
    report("knapsack, 50 items (0/1 categorical)", solveModel(2000, knapsack));
    report("assignment, 30 permutation positions", solveModel(2000, assignment));
    std::printf("fake evaluator (engine work alone):\n");
    {
        TestSupport::FakeEvaluator f;
        for (int i = 0; i < 1000; ++i) f.addContinuous(-10, 10, (i % 17) - 8.0, 1 + i % 3);
        report("1000 continuous (separable)", solve(f, 20000));
    }
    {
        TestSupport::FakeEvaluator f;
        for (int i = 0; i < 200; ++i) f.addContinuous(-5, 5, 0.01 * i - 1, 1);
        report("200 continuous", solve(f, 20000));
    }
    {
        TestSupport::FakeEvaluator f;
        std::vector<int> items;
        for (int i = 0; i < 50; ++i) items.push_back(f.addCategorical({0, 1}, 1, 1 + (i * 7) % 13));
        f.addCapacity(items, 20, 100);
        f.constraints = 1;
        report("50 categorical 0/1 with capacity", solve(f, 20000));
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
