// A whole step-limited solve through the solve driver over a constrained model of about 1,000
// terms built in C++: feasibility phase, rounds against the tightening bound, anti-diversity
// penalty and variable selection included. Every call into the model environment is timed, so
// that the rest of the solve's time is the engine's own work (copies of vectors, draws,
// bookkeeping, its trace). Standard output is swallowed.

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "cont-kesta.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "termWrapper.h"

namespace {

using DataStructures::Value;
using Tarvex_Impl::TermWrapper;

// A model environment that times what the engine asks of it.
class TimedEnv : public Tarvex_Impl::Env {
public:
    TimedEnv() : Tarvex_Impl::Env(nullptr, false) {}

    double eval(double* x, bool reduced, bool stop, bool force) override {
        return timed([&] { return Tarvex_Impl::Env::eval(x, reduced, stop, force); }, true);
    }
    double eval(int a, double va, int b, double vb, bool reduced, bool stop, bool force) override {
        return timed([&] { return Tarvex_Impl::Env::eval(a, va, b, vb, reduced, stop, force); },
                     true);
    }
    double actual(bool reduced) override {
        return timed([&] { return Tarvex_Impl::Env::actual(reduced); }, false);
    }
    double infeasible(bool reduced) override {
        return timed([&] { return Tarvex_Impl::Env::infeasible(reduced); }, false);
    }
    void setDiffPenalty(double* vals) override {
        timed([&] { return (Tarvex_Impl::Env::setDiffPenalty(vals), 0.0); }, false);
    }
    void setDiffCurrent() override {
        timed([&] { return (Tarvex_Impl::Env::setDiffCurrent(), 0.0); }, false);
    }
    void activateAntiDiff(int a, int b) override {
        timed([&] { return (Tarvex_Impl::Env::activateAntiDiff(a, b), 0.0); }, false);
    }
    void freezeAntiDiff() override {
        timed([&] { return (Tarvex_Impl::Env::freezeAntiDiff(), 0.0); }, false);
    }
    void categoricalCallback() override {
        timed([&] { return (Tarvex_Impl::Env::categoricalCallback(), 0.0); }, false);
    }
    bool checkPermutations(double* v) override {
        return timed([&] { return Tarvex_Impl::Env::checkPermutations(v) ? 1.0 : 0.0; }, false) != 0;
    }
    std::vector<int> selectVariables(int p, int o, bool rep) override {
        std::vector<int> out;
        timed([&] { return (out = Tarvex_Impl::Env::selectVariables(p, o, rep), 0.0); }, false);
        return out;
    }

    double seconds = 0;
    long evaluations = 0;

private:
    template <typename F>
    double timed(F f, bool evaluation) {
        const double t0 = Utilities::now();
        const double v = f();
        seconds += Utilities::now() - t0;
        if (evaluation) ++evaluations;
        return v;
    }
};

struct Result {
    int terms;
    double steps, evaluations, cpuSeconds, envSeconds, best;
};

// sum_i (x_i - t_i)^2 + sum over pairs i < j <= i + 6 of w_ij (x_i - t_i)(x_j - t_j) over n
// decisions (about 14 terms per decision), with one lower bound on the sum of each group of ten.
TermWrapper* buildModel(TimedEnv& env, int n) {
    std::vector<TermWrapper*> x, d, parts;
    for (int i = 0; i < n; ++i) {
        x.push_back(env.continuous(-10, 10, 0));
        d.push_back(Tarvex_Impl::binaryOperator(Tarvex::Bminus, x.back(), Value((i % 17) - 8.0)));
        parts.push_back(Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d.back(), d.back()));
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n && j <= i + 6; ++j) {
            TermWrapper* p = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d[i], d[j]);
            parts.push_back(Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, Value(0.01 * ((i + j) % 7)), p));
        }
    }
    for (int g = 0; g + 10 <= n; g += 10) {
        std::vector<TermWrapper*> group(x.begin() + g, x.begin() + g + 10);
        env.addGreaterEqual(env.createAggregator(Tarvex::Asum, group),
                            env.createConstant(Value(10.0 + g % 30)), "group");
    }
    return env.createAggregator(Tarvex::Asum, parts);
}

int termCount(const TimedEnv& env) { return static_cast<int>(env.composites.size() + env.data.size()); }

// The search alone, set up as a round of the solve driver sets it up (learned parameters,
// anti-diversity penalty, objective plus constraint penalties); only the engine's run is timed.
Result search(int n, double steps) {
    Bench::SwallowedOutput quiet;
    TimedEnv env;
    TermWrapper* objective = buildModel(env, n);
    const int terms = termCount(env);
    Utilities::mySRand(12177);
    env.initLearningParameters();
    env.initAntiDiff();
    env.realTarget = objective;
    env.infeasibilityTarget = env.infeasibilityPenalty();
    env.target = env.createAggregator(Tarvex::Asum, {objective, env.infeasibilityTarget});
    env.prepareEvaluation();
    std::vector<Dialectic::Variable*> vars;
    for (Tarvex_Impl::KestaVariable* v : env.kestaVariables) vars.push_back(v);
    Dialectic::CKesta<false> k(n, vars.data(), &env, env.gV, env.cOG, env.cGAR, env.rV, env.mV,
                               env.cRG, env.aV, env.caG, env.aMin, env.aMax, env.cRM, env.cIM,
                               env.cR, env.rMin, env.rMax, 50, {}, 1e9, 5, env.envID, -1, 0,
                               false, false);
    env.Tarvex_Impl::Env::eval(false, true, true, nullptr);
    env.seconds = 0;
    env.evaluations = 0;
    const double t0 = Utilities::now();
    const double best = k.minimize(steps, -1e300, false);
    const double t1 = Utilities::now();
    const Result r{terms, k.getTotalSteps(), static_cast<double>(env.evaluations), t1 - t0,
                   env.seconds, best};
    env.cleanUpAntiDiff();
    env.deleteLearningParameters();
    quiet.restore();
    return r;
}

// The whole solve through the driver: set-up, feasibility phase, rounds, clean-up.
double solveSeconds(int n, double steps, double* best) {
    Bench::SwallowedOutput quiet;
    TimedEnv env;
    TermWrapper* objective = buildModel(env, n);
    const double t0 = Utilities::now();
    *best = env.minimize<false>(objective, steps, -1e300);
    return Utilities::now() - t0;
}

}  // namespace

int main() {
    for (int n : {50}) {
        const Result r = search(n, 3000);
        std::printf("search, %d decisions, %d terms: %.0f steps, %.0f evals in %.3f cpu s | %.0f "
                    "steps/s %.0f evals/s | engine's own share %.1f%% | best %.6g\n",
                    n, r.terms, r.steps, r.evaluations, r.cpuSeconds, r.steps / r.cpuSeconds,
                    r.evaluations / r.cpuSeconds, 100 * (1 - r.envSeconds / r.cpuSeconds), r.best);
        double best = 0;
        const double seconds = solveSeconds(n, 3000, &best);
        std::printf("whole solve through the driver, same model and limit: %.3f cpu s | best %.6g\n",
                    seconds, best);
    }
    return 0;
}
