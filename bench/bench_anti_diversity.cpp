// What the anti-diversity penalty costs a user's solve.
//
// Real step-limited solves through the public facade (Tarvex::Env, minimize_det), each in a
// child process whose standard output goes to /dev/null, so that the library writes its trace as
// it does for a user who discards it: a 30-position assignment (permutation), a 50-item knapsack
// (0/1 categorical decisions, capacity penalty in the objective) and 200 continuous decisions;
// then the set-up of 500 continuous decisions (a one-step solve). Per case: evaluations per CPU
// second, the set-up (CPU seconds from the solve's call to its first engine evaluation), the
// child's peak resident memory beside that of the model alone, and the best value.
//
// Each search is also run alone: the same engine over the same model, set up as the solve
// driver sets it up but without the penalty (no memory of antitheses). Over discrete decisions
// it takes the same evaluations to the same best. Over continuous ones the penalty's bound
// distances follow the decisions in the update queue, which changes the order of the
// objective's incremental sums and so their last digits: the search alone takes a slightly
// different path.
//
// Then, in this process with the trace swallowed, the penalty's own set-up, storing of thrown
// antitheses and clean-up over 20 decisions, three solves in one environment.
//
// Last, the set-up and clean-up alone over 10,000 and 100,000 continuous decisions (a sum of
// squares), each in a child with standard output on /dev/null, as one library call: CPU
// microseconds per decision, and the memory the two hold at their peak beyond the model
// (VmHWM reset once the model is built).
//
// Usage: bench_anti_diversity [case ...]   (cases: assignment knapsack continuous setup500 ring
// perdecision; all when none is named)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cont-kesta.h"
#include "env.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "term.h"
#include "termWrapper.h"
#include "traceGate.h"

namespace {

using Tarvex::Term;

// A model environment that counts the engine's evaluations and notes when the first came.
class CountingEnv : public Tarvex_Impl::Env {
public:
    CountingEnv(Tarvex::Env* creator, bool remembers)
        : Tarvex_Impl::Env(creator, false), remembers_(remembers) {}
    double eval(double* x, bool reduced, bool stop, bool force) override {
        counted();
        return Tarvex_Impl::Env::eval(x, reduced, stop, force);
    }
    double eval(int a, double va, int b, double vb, bool reduced, bool stop, bool force) override {
        counted();
        return Tarvex_Impl::Env::eval(a, va, b, vb, reduced, stop, force);
    }
    void setDiffPenalty(double* vals) override {
        if (remembers_) Tarvex_Impl::Env::setDiffPenalty(vals);
    }

    long evaluations = 0;
    double firstEvaluation = -1;

private:
    void counted() {
        if (evaluations++ == 0) firstEvaluation = Utilities::now();
    }
    bool remembers_;
};

// The facade over a counting environment; it ends the model when it goes.
class Model {
public:
    explicit Model(bool remembers) : env(static_cast<Tarvex_Impl::Env*>(nullptr)) {
        counting = new CountingEnv(&env, remembers);
        env.impl = counting;
    }
    ~Model() { env.end(); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    Tarvex::Env env;
    CountingEnv* counting;
};

// sum over positions k of (item at k - 7k mod 30)^2.
Term assignment(Tarvex::Env& env) {
    const int n = 30;
    Tarvex::Permutation p = env.permutation(n);
    std::vector<Term> squares;
    for (int k = 0; k < n; ++k) squares.push_back(env.sqr(p.get_permutation(k) - double((k * 7) % n)));
    return env.sum(squares);
}

// -(value packed) + 100 max(0, weight packed - 40) over 50 0/1 items.
Term knapsack(Tarvex::Env& env) {
    std::vector<Term> values, weights;
    for (int i = 0; i < 50; ++i) {
        const Term x = env.categorical(0, 1, 0);
        values.push_back(x * double(1 + (i * 7) % 13));
        weights.push_back(x * double(1 + (i * 5) % 9));
    }
    return env.max_0(env.sum(weights) - 40.0) * 100.0 - env.sum(values);
}

// sum_i (x_i - t_i)^2 over n continuous decisions in [-10, 10].
Term continuous(Tarvex::Env& env, int n) {
    std::vector<Term> squares;
    for (int i = 0; i < n; ++i) squares.push_back(env.sqr(env.continuous(-10, 10, 0) - double((i % 17) - 8)));
    return env.sum(squares);
}

struct Case {
    const char* name;
    const char* label;
    long steps;
    Term (*build)(Tarvex::Env&);
};

Term continuous200(Tarvex::Env& env) { return continuous(env, 200); }
Term continuous500(Tarvex::Env& env) { return continuous(env, 500); }

const Case CASES[] = {
    {"assignment", "assignment, 30 permutation positions", 2000, assignment},
    {"knapsack", "knapsack, 50 categorical 0/1 items", 2000, knapsack},
    {"continuous", "200 continuous decisions", 2000, continuous200},
    {"setup500", "set-up, 500 continuous (one step)", 1, continuous500},
};

struct Outcome {
    double steps = 0, evaluations = 0, cpu = 0, setUp = 0, best = 0, modelKb = 0;
};

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The solve as a user runs it.
Outcome solve(const Case& c) {
    Model m(true);
    const Term objective = c.build(m.env);
    Outcome o;
    o.modelKb = static_cast<double>(peakKb());
    const double t0 = Utilities::now();
    o.best = m.env.minimize_det(objective, c.steps, -1e9);
    o.cpu = Utilities::now() - t0;
    o.evaluations = static_cast<double>(m.counting->evaluations);
    o.setUp = m.counting->firstEvaluation - t0;
    o.steps = static_cast<double>(c.steps);
    return o;
}

// The same search without the penalty: the solve driver's unconstrained path, engine and all,
// minus the memory of antitheses.
Outcome searchAlone(const Case& c) {
    // One library call, as the solve is: the trace is produced where the solve's would be.
    const Utilities::TraceGate::Scope call;
    Model m(false);
    const Term objective = c.build(m.env);
    CountingEnv& e = *m.counting;
    Outcome o;
    o.modelKb = static_cast<double>(peakKb());
    const double t0 = Utilities::now();
    e.seed(e.envSeed);
    const double limit = static_cast<double>(c.steps);
    double initialWait = std::min(4 * e.eavesTimeInterval, std::round(limit / 20));
    if (e.initialWaitTime > 0) initialWait = e.initialWaitTime;
    e.minimization = true;
    e.initLearningParameters();
    std::vector<Dialectic::Variable*> vars(e.kestaVariables.begin(), e.kestaVariables.end());
    e.realTarget = objective.impl;
    e.target = objective.impl;
    e.prepareEvaluation();
    {
        Dialectic::CKesta<false> k(static_cast<int>(vars.size()), vars.data(), &e, e.gV, e.cOG,
                                   e.cGAR, e.rV, e.mV, e.cRG, e.aV, e.caG, e.aMin, e.aMax, e.cRM,
                                   e.cIM, e.cR, e.rMin, e.rMax, e.reportInterval, e.reportNames,
                                   std::trunc(initialWait), e.eavesTimeInterval, e.envID,
                                   e.processID, e.uniqueID, e.seedPruning, false);
        e.Tarvex_Impl::Env::eval(false, true, true, nullptr);
        k.minimize(limit, -1e9, false);
        o.steps = k.getTotalSteps();
        o.best = e.actual(false);
    }
    o.cpu = Utilities::now() - t0;
    e.deleteLearningParameters();
    e.target = nullptr;
    o.evaluations = static_cast<double>(e.evaluations);
    o.setUp = e.firstEvaluation - t0;
    return o;
}

// Runs f in a child with standard output on /dev/null; the outcome comes back through a pipe,
// the child's peak memory from its resource usage.
template <typename R, typename F>
bool inChild(F f, R* o, long* peak) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const R r = f();
        std::cout.flush();
        ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const bool read_ = read(fds[0], o, sizeof *o) == static_cast<ssize_t>(sizeof *o);
    close(fds[0]);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    *peak = u.ru_maxrss;
    return read_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void solves(const std::vector<std::string>& wanted) {
    std::printf("%-38s %5s %7s %8s %8s %8s %8s %7s %10s | %8s %6s %s\n", "solve through the facade",
                "steps", "evals", "cpu s", "evals/s", "set-up s", "peak MB", "model", "best",
                "alone/s", "ratio", "same evaluations and best");
    for (const Case& c : CASES) {
        bool chosen = wanted.empty();
        for (const std::string& w : wanted) chosen = chosen || w == c.name;
        if (!chosen) continue;
        Outcome s, a;
        long peak = 0, alonePeak = 0;
        if (!inChild([&] { return solve(c); }, &s, &peak)) {
            std::printf("%-38s failed\n", c.label);
            continue;
        }
        const bool alone = c.steps > 1 && inChild([&] { return searchAlone(c); }, &a, &alonePeak);
        std::printf("%-38s %5.0f %7.0f %8.3f %8.0f %8.3f %8.1f %7.1f %10.4g", c.label, s.steps,
                    s.evaluations, s.cpu, s.evaluations / s.cpu, s.setUp, peak / 1024.0,
                    s.modelKb / 1024.0, s.best);
        if (alone) {
            const double rate = a.evaluations / a.cpu;
            const bool same = a.evaluations == s.evaluations && a.best == s.best;
            std::printf(" | %8.0f %6.2f %s", rate, rate / (s.evaluations / s.cpu), same ? "yes" : "no");
            if (!same) std::printf(" (%.0f evaluations, best %.4g)", a.evaluations, a.best);
        }
        std::printf("\n");
    }
}

size_t liveComposites(const Tarvex_Impl::Env* e) {
    size_t n = 0;
    for (auto* c : e->composites) n += c != nullptr;
    return n;
}

// The penalty's set-up, stored antitheses and clean-up, called directly; the trace is
// formatted but swallowed.
int ring() {
    const int decisionsPerKind = 10;
    const int solves = 3;
    const int antitheses = 200;
    Bench::SwallowedOutput swallowed;
    Tarvex::Env env;
    for (int i = 0; i < decisionsPerKind; ++i) {
        env.continuous(0, 10, i % 10);
        env.categorical(0, 5, i % 5);
    }
    Tarvex_Impl::Env* e = env.impl;
    const size_t n = e->kestaVariables.size();
    std::vector<double> thrown(n);
    unsigned state = 7;
    double buildSeconds = 0;
    double storeSeconds = 0;
    double releaseSeconds = 0;
    size_t built = 0;
    bool released = true;
    const size_t before = liveComposites(e);
    for (int s = 0; s < solves; ++s) {
        const Bench::Clock::time_point start = Bench::Clock::now();
        e->initAntiDiff();
        const Bench::Clock::time_point initialised = Bench::Clock::now();
        built = liveComposites(e) - before;
        for (int a = 0; a < antitheses; ++a) {
            for (size_t i = 0; i < n; ++i) {
                const Tarvex_Impl::KestaVariable* k = e->kestaVariables[i];
                thrown[i] = k->low + static_cast<double>(Bench::next(state) % 6);
                if (thrown[i] > k->high) thrown[i] = k->high;
            }
            e->setDiffPenalty(thrown.data());
        }
        const Bench::Clock::time_point stored = Bench::Clock::now();
        e->cleanUpAntiDiff();
        const Bench::Clock::time_point cleaned = Bench::Clock::now();
        buildSeconds += Bench::seconds(start, initialised);
        storeSeconds += Bench::seconds(initialised, stored);
        releaseSeconds += Bench::seconds(stored, cleaned);
        released = released && liveComposites(e) == before;
    }
    swallowed.restore();
    env.end();
    std::printf("anti-diversity penalty over %zu decisions, %d slots, %d solves\n", n, 2000, solves);
    std::printf("  composites built per solve: %zu\n", built);
    std::printf("  set-up: %.4f s per solve\n", buildSeconds / solves);
    std::printf("  stored antitheses: %.0f per second\n",
                static_cast<double>(antitheses) * solves / storeSeconds);
    std::printf("  clean-up: %.4f s per solve, every term released: %s\n", releaseSeconds / solves,
                released ? "yes" : "no");
    return released ? 0 : 1;
}

long statusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) == 0) kb = std::atol(line + length + 1);
    }
    std::fclose(f);
    return kb;
}

struct SetUpCost {
    double setUp = 0, cleanUp = 0, peakKb = 0;
};

// The penalty's set-up and clean-up over n continuous decisions, as one library call.
SetUpCost setUpAndCleanUp(int n) {
    Tarvex::Env env;
    continuous(env, n);
    Tarvex_Impl::Env* e = env.impl;
    SetUpCost cost;
    {
        const Utilities::TraceGate::Scope call;
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) {
            std::fputs("5", clear);  // the peak starts again from what the model holds
            std::fclose(clear);
        }
        const long model = statusKb("VmRSS:");
        const double t0 = Utilities::now();
        e->initAntiDiff();
        const double t1 = Utilities::now();
        e->cleanUpAntiDiff();
        cost.setUp = t1 - t0;
        cost.cleanUp = Utilities::now() - t1;
        cost.peakKb = static_cast<double>(statusKb("VmHWM:") - model);
    }
    return cost;
}

void perDecision(int n) {
    SetUpCost cost;
    long peak = 0;
    if (!inChild([&] { return setUpAndCleanUp(n); }, &cost, &peak)) {
        std::printf("%8d decisions: failed\n", n);
        return;
    }
    const double us = 1e6 / n;
    std::printf("%8d decisions: set-up %6.2f us, clean-up %6.2f us, both %6.2f us per decision; "
                "peak %7.2f KB per decision beyond the model\n",
                n, cost.setUp * us, cost.cleanUp * us, (cost.setUp + cost.cleanUp) * us,
                cost.peakKb / n);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    bool ringWanted = wanted.empty();
    bool perDecisionWanted = wanted.empty();
    std::vector<std::string> cases;
    for (const std::string& w : wanted) {
        if (w == "ring") {
            ringWanted = true;
        } else if (w == "perdecision") {
            perDecisionWanted = true;
        } else {
            cases.push_back(w);
        }
    }
    if (wanted.empty() || !cases.empty()) solves(cases);
    const int failed = ringWanted ? ring() : 0;
    if (perDecisionWanted) {
        std::printf("anti-diversity set-up and clean-up alone, continuous decisions\n");
        for (int n : {10000, 100000}) perDecision(n);
    }
    return failed;
}
