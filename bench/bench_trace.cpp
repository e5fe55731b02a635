// Times evaluations against the floor that their specified trace sets. Standard output goes to
// /dev/null; results go to standard error.
//  (1) A ring of the anti-diversity penalty's shape: 50 categorical decisions, 2000 slots, per
//      slot one comparison of each decision with a stored value, a sum per slot and a minimum
//      over the slots; one decision changes per evaluation.
//  (2) A tree over 10,000 leaves of fan-in 10 (sums, maxima, means, a sum at the top):
//      incremental updates against full passes.
//  (3) The floor: the trace of the same evaluations, captured once with its flushes and
//      replayed to /dev/null with one write per flush; for comparison, the same pieces handed
//      to std::cout with a flush each (what the stream itself costs on top of the writes).
// "bench_trace ring N" times N ring evaluations alone, for a profiler.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "env.h"
#include "envImpl.h"
#include "maxTerm.h"
#include "meanTerm.h"
#include "mutableData.h"
#include "sumTerm.h"
#include "support/trace_recorder.h"
#include "term.h"
#include "termWrapper.h"
#include "variableTerm.h"

using DataStructures::Value;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Bench::Clock;
using Bench::next;
using Bench::seconds;

namespace {

const int DECISIONS = 50;
const int SLOTS = 2000;
const int CATEGORIES = 10;
const int RING_EVALUATIONS = 40;
// Evaluations before the timed ones, so that first touches of memory are not timed.
const int RING_WARMUP = 10;

Tarvex::Term handleOf(Tarvex_Impl::TermWrapper* w) {
    Tarvex::Term t;
    t.impl = w;
    return t;
}

// The ring, built through the factories the anti-diversity penalty uses.
struct Ring {
    explicit Ring(unsigned seed) : env(false), state(seed) {
        for (int i = 0; i < DECISIONS; ++i)
            x.push_back(env.categorical(0, CATEGORIES - 1, next(state) % CATEGORIES));
        std::vector<Tarvex::Term> slotSums;
        for (int s = 0; s < SLOTS; ++s) {
            std::vector<Tarvex::Term> distances;
            for (int i = 0; i < DECISIONS; ++i) {
                const Tarvex::Term y =
                    handleOf(env.impl->makeMutable(static_cast<double>(next(state) % CATEGORIES)));
                distances.push_back(y != x[static_cast<size_t>(i)]);
            }
            slotSums.push_back(env.sum(std::move(distances)));
        }
        top = env.min(slotSums);
        env.impl->prepareEvaluation();
        env.impl->update();
    }
    ~Ring() { env.end(); }

    // One decision takes another category, then one update pass.
    void evaluate() {
        Tarvex_Impl::VariableTerm* v = static_cast<Tarvex_Impl::VariableTerm*>(
            x[next(state) % DECISIONS].impl->repeatTerm);
        v->set(static_cast<double>(next(state) % CATEGORIES));
        env.impl->update();
    }

    Tarvex::Env env;
    unsigned state;
    std::vector<Tarvex::Term> x;
    Tarvex::Term top;
};

// Fan-in 10 over 10,000 leaves: sums, maxima, means, then one sum.
struct Tree {
    Tree() : env(new Tarvex_Impl::Env(nullptr, false)), state(4711) {
        std::vector<Term*> level;
        for (int i = 0; i < 10000; ++i) {
            leaves.push_back(new MutableData(env, 0, 0, Value(1.0 + (next(state) % 1000) / 100.0)));
            level.push_back(leaves.back());
        }
        for (int kind = 0; level.size() > 1; ++kind) {
            std::vector<Term*> above;
            for (size_t g = 0; g < level.size(); g += 10) {
                std::vector<Term*> c(level.begin() + static_cast<long>(g),
                                     level.begin() + static_cast<long>(g + 10));
                Term* t = nullptr;
                if (kind % 3 == 0) t = new Tarvex_Impl::Sum(env, c);
                if (kind % 3 == 1) t = new Tarvex_Impl::MaxTerm(env, c);
                if (kind % 3 == 2) t = new Tarvex_Impl::Mean(env, c);
                above.push_back(t);
                inner.push_back(dynamic_cast<Tarvex_Impl::Composite*>(t));
            }
            level = above;
        }
        top = level[0];
        env->prepareEvaluation();
        env->update();
    }
    ~Tree() { delete env; }

    void change() {
        leaves[next(state) % leaves.size()]->set(Value(1.0 + (next(state) % 1000) / 100.0));
        env->update();
    }
    // Every inner node recomputed from its children, lowest level first.
    void fullPass() {
        for (Tarvex_Impl::Composite* c : inner) c->update(true);
    }

    Tarvex_Impl::Env* env;
    unsigned state;
    std::vector<MutableData*> leaves;
    std::vector<Tarvex_Impl::Composite*> inner;
    Term* top;
};

// Replays the captured trace to /dev/null, one write per flush.
double replay(const std::vector<std::string>& pieces, int fd) {
    const Clock::time_point t0 = Clock::now();
    for (const std::string& p : pieces) {
        if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) return -1;
    }
    return seconds(t0, Clock::now());
}

// The trace cut at every line break instead, one write per line.
std::vector<std::string> lines(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (const std::string& p : pieces) {
        size_t from = 0;
        for (size_t at = p.find('\n'); at != std::string::npos; at = p.find('\n', from)) {
            out.push_back(p.substr(from, at + 1 - from));
            from = at + 1;
        }
        if (from < p.size()) out.push_back(p.substr(from));
    }
    return out;
}

// The same pieces handed to std::cout, each followed by a flush: what the stream alone costs.
double replayThroughStream(const std::vector<std::string>& pieces) {
    const Clock::time_point t0 = Clock::now();
    for (const std::string& p : pieces) {
        std::cout.rdbuf()->sputn(p.data(), static_cast<std::streamsize>(p.size()));
        std::cout.flush();
    }
    return seconds(t0, Clock::now());
}

template <class Evaluations>
std::vector<std::string> captured(Evaluations run, size_t* bytes) {
    TraceRecorder recorder;
    run();
    recorder.restore();
    *bytes = recorder.text().size();
    return recorder.pieces();
}

}  // namespace

int main(int argc, char** argv) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0) return 2;
    std::fflush(stdout);
    dup2(devNull, STDOUT_FILENO);
    std::cout.precision(6);

    if (argc == 3 && std::string(argv[1]) == "ring") {
        Ring ring(12177);
        const int n = std::atoi(argv[2]);
        const Clock::time_point t0 = Clock::now();
        for (int k = 0; k < n; ++k) ring.evaluate();
        std::cout << std::flush;
        std::fprintf(stderr, "ring: %.2f ms per evaluation\n", 1e3 * seconds(t0, Clock::now()) / n);
        close(devNull);
        return 0;
    }

    // (1) the ring: timed, then rebuilt and captured over the same evaluations.
    double ringSeconds = 0;
    {
        Ring ring(12177);
        for (int k = 0; k < RING_WARMUP; ++k) ring.evaluate();
        std::cout << std::flush;
        const Clock::time_point t0 = Clock::now();
        for (int k = 0; k < RING_EVALUATIONS; ++k) ring.evaluate();
        std::cout << std::flush;
        ringSeconds = seconds(t0, Clock::now());
    }
    size_t ringBytes = 0;
    std::vector<std::string> ringTrace;
    {
        Ring ring(12177);
        for (int k = 0; k < RING_WARMUP; ++k) ring.evaluate();
        std::cout << std::flush;
        ringTrace = captured([&] {
            for (int k = 0; k < RING_EVALUATIONS; ++k) ring.evaluate();
        }, &ringBytes);
    }
    const double ringFloor = replay(ringTrace, devNull);
    const std::vector<std::string> ringLines = lines(ringTrace);
    const double ringLineFloor = replay(ringLines, devNull);
    const double ringStream = replayThroughStream(ringTrace);

    // (2) the tree.
    const int steps = 20000;
    const int passes = 200;
    double updateSeconds = 0, fullSeconds = 0, treeFloor = 0;
    size_t treeBytes = 0;
    bool agree = true;
    {
        Tree tree;
        Clock::time_point t0 = Clock::now();
        for (int s = 0; s < steps; ++s) tree.change();
        std::cout << std::flush;
        updateSeconds = seconds(t0, Clock::now());
        const double incremental = tree.top->getValue().getDoubleValue();
        t0 = Clock::now();
        for (int p = 0; p < passes; ++p) tree.fullPass();
        std::cout << std::flush;
        fullSeconds = seconds(t0, Clock::now());
        const double full = tree.top->getValue().getDoubleValue();
        agree = std::fabs(incremental - full) <= 1e-6 * (1 + std::fabs(full));
        const std::vector<std::string> trace = captured([&] {
            for (int s = 0; s < steps; ++s) tree.change();
        }, &treeBytes);
        treeFloor = replay(trace, devNull);
    }

    const double perEval = ringSeconds / RING_EVALUATIONS;
    const double floorPerEval = ringFloor / RING_EVALUATIONS;
    std::fprintf(stderr,
                 "ring (%d decisions, %d slots): %.2f ms per evaluation, floor %.2f ms "
                 "(%.2f MB, %zu flushes per evaluation), model/floor %.2f; the same pieces "
                 "through std::cout %.2f ms; one write per line (%zu lines) %.2f ms, model/that %.2f\n",
                 DECISIONS, SLOTS, 1e3 * perEval, 1e3 * floorPerEval,
                 ringBytes / 1e6 / RING_EVALUATIONS, ringTrace.size() / RING_EVALUATIONS,
                 perEval / floorPerEval, 1e3 * ringStream / RING_EVALUATIONS,
                 ringLines.size() / RING_EVALUATIONS, 1e3 * ringLineFloor / RING_EVALUATIONS,
                 ringSeconds / ringLineFloor);
    const double perUpdate = updateSeconds / steps;
    const double perFull = fullSeconds / passes;
    std::fprintf(stderr,
                 "tree (10,000 leaves, fan-in 10): %.2f us per update (floor %.2f us, %zu bytes), "
                 "%.2f ms per full pass, incremental/full ratio %.0f%s\n",
                 1e6 * perUpdate, 1e6 * treeFloor / steps, treeBytes / steps, 1e3 * perFull,
                 perFull / perUpdate, agree ? "" : "  (MISMATCH)");
    close(devNull);
    return agree ? 0 : 1;
}
