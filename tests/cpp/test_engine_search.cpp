// The search itself on a fake model: greedy line searches, antitheses, moves, the main loop
// with restarts and re-sampling, and the final clean-up.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "support/engine_fixture.h"
#include "support/output_capture.h"
#include "support/random_stream.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Learned parameters at the defaults, with some rows replaced.
FixedParameters parameters(std::vector<std::pair<int, double>> changes) {
    std::vector<double> p = {0.15, 1, 1, 0.1, 0.1, 0, 0.15, 0.5, 0.15, 0.25, 1, 0.1, 0.001, 0.01, 0.2};
    for (auto [row, value] : changes) p[row] = value;
    return FixedParameters(p);
}

// What a step-limited search did, read from its trace.
struct LoopCounts {
    int steps, loopEnds, restarts;
    double engineRestarts;
};

LoopCounts countLoop(FakeEvaluator& f, FixedParameters& lp, double limit) {
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    k->minimize(limit, -1, false);
    const std::string text = out.text();
    return {occurrences(text, "New Dialective Step\n"), occurrences(text, "End of While Loop\n"),
            occurrences(text, "New Restart!\n"), k->restarts};
}

void mixedModel(FakeEvaluator& f) {
    f.addContinuous(-5, 5, 1.25);
    f.addContinuous(0, 100, 42.5, 0.01);
    f.addOrdinal(0, 20, 7);
    f.addCategorical({2, 4, 8, 16}, 8);
    f.addPermutation({3, 1, 0, 2});
    f.addConvexCombination({0.5, 0.3, 0.2});
}

// Loads the fake's present values as the engine's thesis, best and current.
template <typename Engine>
void loadThesis(Engine& k, FakeEvaluator& f) {
    for (int i = 0; i < f.size(); ++i) k.thesis[i] = k.best[i] = k.current[i] = f.values[i];
    k.thesisVal = k.bestVal = k.fullEvalBest = f.eval(k.thesis, true, false, false);
    k.workLimit = 1e9;
    k.lowerBound = -1e9;
}

}  // namespace

TEST(EngineSearch, ReachesTheOptimumOfASeparableModel) {
    SeededStream seed(12177);
    FakeEvaluator f;
    for (int i = 0; i < 8; ++i) f.addContinuous(-10, 10, i - 3.5);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    const double result = k->minimize(3000, -1, false);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(k->best[i], i - 3.5, 1e-3) << i;
    EXPECT_LT(result, 1e-5);
    EXPECT_EQ(result, k->fullEvalBest);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.values[i], k->best[i]);  // the model holds the best
    EXPECT_NE(out.text().find("TIMEOUT\n\n"), std::string::npos);
}

TEST(EngineSearch, MixedModelStaysValidAndImproves) {
    for (bool stochastic : {false, true}) {
        SeededStream seed(99);
        FakeEvaluator f;
        mixedModel(f);
        f.monitor = true;
        f.stochasticModel = stochastic;
        FixedParameters lp = parameters({{12, 0.05}});
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        const double start = f.eval(f.values.data(), true, false, false);
        k->minimize(4000, -1, false);
        EXPECT_EQ(f.invalidStates, 0) << stochastic;
        EXPECT_LT(k->fullEvalBest, start) << stochastic;
        EXPECT_TRUE(k->checkVector(k->best)) << stochastic;
        EXPECT_NEAR(k->fullEvalBest, 0, 1e-3) << stochastic;
        EXPECT_GT(k->restarts, 0) << stochastic;
    }
}

TEST(EngineSearch, StepLimitedRunsAreReproducible) {
    // the trace itself differs between runs (clock readings and addresses)
    auto run = [](std::vector<double>& best, double& val, long& evals, double& steps) {
        SeededStream seed(4711);
        FakeEvaluator f;
        mixedModel(f);
        FixedParameters lp = parameters({{12, 0.05}, {11, 0.5}});
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        val = k->minimize(1500, -1, false);
        best.assign(k->best, k->best + f.size());
        evals = f.calls.fullEvals + f.calls.incrementalEvals;
        steps = k->totalSteps;
    };
    std::vector<double> b1, b2;
    double v1, v2, s1, s2;
    long e1, e2;
    run(b1, v1, e1, s1);
    run(b2, v2, e2, s2);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(s1, s2);
}

TEST(EngineSearch, RestartsAtTheRateOfTheParameter) {
    struct Case {
        double probability;
        bool everyStep;
    };
    for (const Case& c : std::vector<Case>{{0, false}, {1, true}}) {
        SeededStream seed(5);
        FakeEvaluator f;
        for (int i = 0; i < 4; ++i) f.addOrdinal(0, 50, 10 * i);
        FixedParameters lp = parameters({{12, c.probability}});
        const LoopCounts r = countLoop(f, lp, 800);
        EXPECT_GT(r.loopEnds, 5);
        EXPECT_EQ(r.restarts, c.everyStep ? r.loopEnds : 0);
        EXPECT_EQ(r.engineRestarts, r.restarts);
    }
}

// A perturbed restart changes a share of at most 1000 variables, at least one.
TEST(EngineSearch, PerturbedRestartSizes) {
    struct Case {
        int n;
        double share;
        int size;
    };
    for (const Case& c : std::vector<Case>{{5000, 0.5, 500}, {1, 0.01, 1}, {3000, 1, 1000}}) {
        SeededStream seed(9);
        FakeEvaluator f;
        for (int i = 0; i < c.n; ++i) f.addContinuous(0, 1, 0.5);
        FixedParameters lp = parameters({{12, 1}, {13, c.share}, {14, c.share}, {10, 0}, {11, 0}});
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        k->minimize(2000, -1, false);
        int restartSelections = 0;
        for (int size : f.selectionSizes) {
            EXPECT_LE(size, std::max(c.size, 100)) << c.n;
            restartSelections += size == c.size;
        }
        EXPECT_GT(restartSelections, 0) << c.n;
    }
}

// A stochastic model re-samples in the first step, every 100 steps and at every restart; the
// first scheduled re-sampling after a restart is skipped.
TEST(EngineSearch, ResamplesStochasticModels) {
    struct Case {
        double restart;
        bool stochastic;
    };
    for (const Case& c : std::vector<Case>{{0, false}, {0, true}, {1, true}}) {
        SeededStream seed(8);
        FakeEvaluator f;
        for (int i = 0; i < 3; ++i) f.addContinuous(0, 1, 0.5);
        f.stochasticModel = c.stochastic;
        FixedParameters lp = parameters({{12, c.restart}, {10, 0}, {11, 1}});
        const LoopCounts r = countLoop(f, lp, 6000);
        int expected = 0;
        if (c.stochastic) expected = c.restart > 0 ? 1 + r.restarts : (r.steps + 99) / 100;
        if (c.stochastic && c.restart == 0) {
            EXPECT_GT(r.steps, 200);
        }
        EXPECT_EQ(f.calls.reduces, expected) << r.steps << " steps, " << r.restarts << " restarts";
    }
}

TEST(EngineSearch, LowerBoundAtTheStartEndsWithoutAStep) {
    for (bool restart : {false, true}) {
        SeededStream seed(1);
        FakeEvaluator f;
        f.addContinuous(0, 10, 1);
        f.values[0] = 4;
        FixedParameters lp;
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        EXPECT_EQ(k->minimize(1000, 9, restart), 9);
        EXPECT_EQ(k->totalSteps, 0);
        EXPECT_NE(out.text().find("OPTIMUM FOUND\nCurrent Value -> 9\n"), std::string::npos);
        EXPECT_EQ(out.text().find("New Dialective Step"), std::string::npos);
    }
}

// The solution is printed only up to 200 decisions, its heading up to 499.
TEST(EngineSearch, ClosingTraceOfLargeModels) {
    for (auto [n, expected] : std::vector<std::pair<int, std::string>>{
             {300, "Final Solution Total Steps: 0\n"}, {600, "\nTotal Steps: 0\n"}}) {
        FakeEvaluator f;
        for (int i = 0; i < n; ++i) f.addContinuous(0, 1, 0);
        FixedParameters lp;
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        k->minimize(10, 1, false);
        const std::string text = out.text();
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << n;
        EXPECT_EQ(text.find("Vector -> "), std::string::npos);
    }
}

TEST(EngineSearch, TimeLimitZeroTimesOutInTheFirstStep) {
    SeededStream seed(1);
    FakeEvaluator f;
    f.addContinuous(0, 10, 1);
    FixedParameters lp = parameters({{1, 0}});
    OutputCapture out;
    auto k = makeEngine<true>(f, lp);
    k->minimize(0, -1, false);
    EXPECT_EQ(occurrences(out.text(), "New Dialective Step"), 1);
    EXPECT_NE(out.text().find("Work Limit exceeded - timing out \nTIMEOUT\n\n"), std::string::npos);
    // the step instance goes on until a search step has been counted
    out.clear();
    auto steps = makeEngine<false>(f, lp);
    steps->minimize(0, -1, false);
    EXPECT_GT(steps->totalSteps, 0);
    EXPECT_NE(out.text().find("Work Limit exceeded - timing out \nTIMEOUT\n\n"), std::string::npos);
}

// A search cut short inside an evaluation (the time watch finding the time spent, a callback
// failing while a stop is requested) ends at the best point it had taken: what the thesis, the
// antithesis and the best held then, or better. Every point of a run is tried as the one where
// it ends: opening and later greedy searches, antitheses, both moves, restarts.
namespace {

bool stopping = false;
bool stopRequestedHere() { return stopping; }

struct ForeignFailure {};

class CutShortAt : public HookedEvaluator {
public:
    Dialectic::CKesta<false>* engine = nullptr;
    long at = 0, count = 0;
    bool byStop = false;
    double held = 0;

private:
    void beforeEvaluation() override {
        if (++count != at) return;
        held = std::min({engine->bestVal, engine->thesisVal, engine->antithesisVal});
        if (!byStop) throw Dialectic::TimeUp();
        stopping = true;
        throw ForeignFailure();
    }
};

// The search of the mixed model, cut short at its evaluation `at` (0: never).
double searchCutShortAt(CutShortAt& f, long at, bool byStop, bool& validBest) {
    SeededStream seed(31);
    mixedModel(f);
    f.monitor = true;
    f.at = at;
    f.byStop = byStop;
    stopping = false;
    FixedParameters lp = parameters({{12, 0.3}, {11, 0.5}});
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    f.engine = k.get();
    const double result = k->minimize(800, -1, false);
    validBest = k->checkVector(k->best);
    return result;
}

}  // namespace

TEST(EngineSearch, ASearchCutShortEndsAtTheBestPointItTook) {
    bool validBest = false;
    CutShortAt whole;
    searchCutShortAt(whole, 0, false, validBest);
    bool (*const keep)() = Utilities::stopRequest;
    Utilities::stopRequest = &stopRequestedHere;
    // the first evaluations load the start
    for (long at = 3; at < whole.count; at += 7) {
        for (bool byStop : {false, true}) {
            CutShortAt f;
            const double result = searchCutShortAt(f, at, byStop, validBest);
            EXPECT_LE(result, f.held + 1e-12) << at << " " << byStop;
            EXPECT_DOUBLE_EQ(result, f.objective()) << at << " " << byStop;
            EXPECT_TRUE(validBest) << at << " " << byStop;
            EXPECT_EQ(f.invalidStates, 0) << at << " " << byStop;
        }
    }
    Utilities::stopRequest = keep;
    stopping = false;
}

// A seeded search cut at every k-th evaluation, in each of its phases, by each way a search is
// cut: it ends at the best point it had evaluated before the cut, every point the search
// evaluated being one it takes where it beats what it holds (a greedy search takes its first
// improvement by more than the step threshold, a move keeps its best point, a recombination's
// best trial is its next step, an ordinal line search that ends next to its best probe keeps
// that probe on offer). Over every kind of decision, with a constraint and over scenarios.
namespace {

// A stop request made where no callback raises (a signal handled at a work check) ends the
// search at its next check.
enum class Cause { watch, stop, failure, request };
enum class Phase { opening, interpolation, recombination, antithesis, elsewhere };
constexpr int PHASES = 5;

// Where the search stands by its trace: inside the phase whose opening line came last and was
// not closed since.
Phase phaseOf(const std::string& text) {
    struct Marks {
        Phase phase;
        const char* opens;
        std::vector<const char*> closes;
    };
    static const std::vector<Marks> marks = {
        {Phase::opening, "starting initial greedy HERE", {"done with initial greedy"}},
        {Phase::interpolation,
         "move via continuous vector",
         {"move was unsuccesful", "move improved objective", "move did not improve objective"}},
        {Phase::recombination, "move discretely between", {" ---- move "}},
        {Phase::antithesis, "improving anti", {"antithesis is thrown"}},
    };
    Phase found = Phase::elsewhere;
    size_t latest = 0;
    for (const Marks& m : marks) {
        const size_t at = text.rfind(m.opens);
        if (at == std::string::npos || (found != Phase::elsewhere && at < latest)) continue;
        bool open = true;
        for (const char* c : m.closes) {
            const size_t closed = text.rfind(c);
            open = open && (closed == std::string::npos || closed < at);
        }
        if (!open) continue;
        found = m.phase;
        latest = at;
    }
    return found;
}

// Records the value of every evaluation and cuts the search at evaluation `at` (0: never).
class RecordingCut : public FakeEvaluator {
public:
    double eval(double* ass, bool reduced, bool s, bool f) override {
        cut();
        return seen(FakeEvaluator::eval(ass, reduced, s, f));
    }
    double eval(int a, double va, int b, double vb, bool reduced, bool s, bool f) override {
        cut();
        return seen(FakeEvaluator::eval(a, va, b, vb, reduced, s, f));
    }

    long at = 0, count = 0;
    Cause cause = Cause::watch;
    const OutputCapture* out = nullptr;
    Phase phase = Phase::elsewhere;
    // whether the search had ended at its own limit before the cut: a request then stops nothing
    bool ended = false;
    double bestSeen = HUGE_VAL;

private:
    double seen(double v) {
        if (at == 0 || count < at) bestSeen = std::min(bestSeen, v);
        return v;
    }
    // before anything is set, where the time watch is asked
    void cut() {
        if (++count != at) return;
        phase = phaseOf(out->text());
        ended = out->text().find("Work Limit exceeded") != std::string::npos;
        switch (cause) {
            case Cause::watch:
                timeWatch.arm(-1, true);  // a limit spent long ago
                timeWatch.evaluating();
                ADD_FAILURE() << "the watch let a spent limit pass";
                return;
            case Cause::stop:
                stopping = true;
                throw ForeignFailure();
            case Cause::failure:
                throw ForeignFailure();
            case Cause::request:
                stopping = true;
                return;
        }
    }
};

struct CutModel {
    const char* name;
    void (*build)(FakeEvaluator&);
    std::vector<std::pair<int, double>> parameters;
    // steps, or seconds of a time-limited search
    double limit;
    long stride;
    // the phases its cuts land in, each some times
    std::vector<Phase> phases;
    bool timed = false;
};

struct CutOutcome {
    double left, bestSeen;
    Phase phase;
    bool failed, ended;
};

CutOutcome searchCutAt(const CutModel& m, long at, Cause cause, long* evaluations = nullptr) {
    SeededStream seed(17);
    RecordingCut f;
    m.build(f);
    f.at = at;
    f.cause = cause;
    stopping = false;
    FixedParameters lp = parameters(m.parameters);
    OutputCapture out;
    f.out = &out;
    bool failed = false;
    try {
        if (m.timed)
            makeEngine<true>(f, lp)->minimize(m.limit, -1, false);
        else
            makeEngine<false>(f, lp)->minimize(m.limit, -1, false);
    } catch (const ForeignFailure&) {
        failed = true;
    }
    if (evaluations != nullptr) *evaluations = f.count;
    return {f.objective(), f.bestSeen, f.phase, failed, f.ended};
}

void oneDecision(FakeEvaluator& f) { f.addContinuous(-10, 20, 7.3); }
void twoDecisions(FakeEvaluator& f) {
    f.addContinuous(-10, 20, 7.3);
    f.addOrdinal(0, 50, 31);
}
void manyDecisions(FakeEvaluator& f) {
    for (int i = 0; i < 200; ++i) f.addContinuous(-10, 10, i % 5);
}
void tenDecisions(FakeEvaluator& f) {
    for (int i = 0; i < 10; ++i) {
        if (i % 3 == 2)
            f.addOrdinal(0, 40, 3 * i);
        else
            f.addContinuous(-10, 10, i % 5 - 2.5);
    }
}

// One decision of each kind alone, where a line search's or a scan's probe may beat the point
// it then takes.
void oneOrdinal(FakeEvaluator& f) {
    f.addOrdinal(-18, 15, 0.1, 2);
    f.values[0] = -1;
}
void ordinalsAndBooleans(FakeEvaluator& f) {
    f.addOrdinal(0, 50, 31.4);
    f.addOrdinal(-20, 20, -7.6);
    f.addOrdinal(0, 1, 0.7);
    f.addOrdinal(0, 1, 0.2);
}
void categoricals(FakeEvaluator& f) {
    f.addCategorical({2, 4, 8, 16, 32}, 9);
    f.addCategorical({0, 1}, 0.3);
    std::vector<long> many(40);
    std::iota(many.begin(), many.end(), 0);
    f.addCategorical(many, 17.3);
}
void permutations(FakeEvaluator& f) {
    f.addPermutation({3, 1, 0, 2, 5, 4});
    f.addPermutation({1, 2, 0});
}
void convexCombination(FakeEvaluator& f) {
    f.addConvexCombination({0.1, 0.6, 0.2, 0.1});
    f.addContinuous(-10, 20, 7.3);
}
// The mixed model with a capacity constraint binding at its optimum, and over scenarios.
void constrainedMixed(FakeEvaluator& f) {
    mixedModel(f);
    f.addCapacity({0, 2}, 6, 10);
    f.constraints = 1;
}
void scenarioMixed(FakeEvaluator& f) {
    mixedModel(f);
    f.stochasticModel = true;
    f.fullShift = 0.25;
}

void PrintTo(const CutModel& m, std::ostream* os) { *os << m.name; }

// every move and the antithesis's greedy search in every round, restarts now and then
const std::vector<std::pair<int, double>> moving = {{7, 1}, {10, 1}, {11, 1}, {12, 0.2}};
// One move alone improves the thesis, no greedy search does: its kept points are often the best.
const std::vector<std::pair<int, double>> interpolating = {{1, 0}, {2, 0}, {5, 0}, {7, 0}, {10, 0}, {11, 1}};
const std::vector<std::pair<int, double>> recombining = {{1, 0}, {2, 0}, {5, 0}, {7, 0}, {10, 1}, {11, 0}};
const std::vector<Phase> everyPhase = {Phase::opening, Phase::interpolation, Phase::recombination,
                                       Phase::antithesis, Phase::elsewhere};

}  // namespace

// A row of its own for each model, so that the models' searches run side by side.
class SearchCut : public ::testing::TestWithParam<CutModel> {};

TEST_P(SearchCut, AnywhereLeavesTheBestPointTheSearchEvaluated) {
    const CutModel& m = GetParam();
    bool (*const keep)() = Utilities::stopRequest;
    Utilities::stopRequest = &stopRequestedHere;
    int cuts[PHASES] = {0};
    long whole = 0;
    searchCutAt(m, 0, Cause::watch, &whole);
    for (long at = 3; at <= whole; at += m.stride) {
        for (Cause cause : {Cause::watch, Cause::stop, Cause::failure, Cause::request}) {
            // a request lets the search run on to its next check: the small models, cut at every
            // evaluation, carry it
            if (cause == Cause::request && m.stride > 1) continue;
            const CutOutcome o = searchCutAt(m, at, cause);
            const auto where = [&] {
                return std::string(m.name) + " cut at " + std::to_string(at) + " by " +
                       std::to_string(static_cast<int>(cause)) + " in phase " +
                       std::to_string(static_cast<int>(o.phase));
            };
            EXPECT_EQ(o.failed, cause == Cause::failure) << where();
            // the step threshold
            if (!(cause == Cause::request && o.ended)) {
                EXPECT_LE(o.left, o.bestSeen + Utilities::EPSILON) << where();
            }
            ++cuts[static_cast<int>(o.phase)];
        }
    }
    Utilities::stopRequest = keep;
    stopping = false;
    for (Phase p : m.phases) EXPECT_GE(cuts[static_cast<int>(p)], 8) << "phase " << static_cast<int>(p);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SearchCut,
    ::testing::Values(CutModel{"one decision", oneDecision, {}, 40, 1, everyPhase},
                      CutModel{"two decisions", twoDecisions, {}, 40, 1, everyPhase},
                      CutModel{"200 decisions", manyDecisions, {}, 60, 17, {Phase::opening}},
                      CutModel{"mixed", mixedModel, moving, 120, 3, everyPhase},
                      CutModel{"interpolation alone", tenDecisions, interpolating, 200, 2,
                               {Phase::interpolation}},
                      CutModel{"recombination alone", tenDecisions, recombining, 50, 2,
                               {Phase::recombination}},
                      CutModel{"recombination of a permutation", mixedModel, recombining, 50, 2,
                               {Phase::recombination}},
                      CutModel{"one ordinal", oneOrdinal, moving, 30, 1, everyPhase},
                      // a limit spent by the end of the opening search (this model's evaluations
                      // never ask the watch unless cut): the search ends at its own check, then
                      // cut at every evaluation
                      CutModel{"one ordinal, timed", oneOrdinal, moving, 1e-9, 1, {Phase::opening}, true},
                      CutModel{"ordinals and booleans", ordinalsAndBooleans, moving, 30, 1, everyPhase},
                      CutModel{"categoricals", categoricals, moving, 30, 1, everyPhase},
                      CutModel{"permutations", permutations, moving, 30, 1, everyPhase},
                      CutModel{"convex combination", convexCombination, moving, 40, 1, everyPhase},
                      CutModel{"constrained", constrainedMixed, moving, 60, 3, everyPhase},
                      CutModel{"over scenarios", scenarioMixed, moving, 60, 3, everyPhase}),
    [](const ::testing::TestParamInfo<CutModel>& info) { return std::to_string(info.index); });

// The time instance reports at every check when the report interval is 0.
TEST(EngineSearch, TimeLimitedRunReportsAsItGoes) {
    SeededStream seed(13);
    FakeEvaluator f;
    mixedModel(f);
    FixedParameters lp = parameters({{11, 1}});
    EngineOptions o;
    o.reportInterval = 0;
    OutputCapture out;
    auto k = makeEngine<true>(f, lp, o);
    k->minimize(0.05, -1, false);
    const std::string text = out.text();
    for (const char* line : {"Min - At time ", "At time (for real) ", "Status = Feasible\n", "TIMEOUT\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("At step "), std::string::npos);
}

// The stand-alone timeout still reads the exchange once: one draw that re-arms its timer.
TEST(EngineSearch, TimeoutReArmsTheExchangeTimer) {
    SeededStream seed(3);
    FakeEvaluator f;
    f.addContinuous(0, 10, 1);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    k->minimize(300, -1, false);
    EXPECT_TRUE(k->eavedThisRestart);
    EXPECT_GE(k->lastEavesdrop, k->totalSteps + 500);
    EXPECT_LT(k->lastEavesdrop, k->totalSteps + 1500);
}

TEST(EngineSearch, StartOutsideTheDomainIsRefused) {
    FakeEvaluator f;
    f.addOrdinal(0, 10, 1);
    f.values[0] = 2.5;
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    EXPECT_THROW(k->minimize(100, -1, false), std::runtime_error);
}

TEST(EngineGreedy, LineSearchImprovesEachKindOfVariable) {
    SeededStream seed(21);
    FakeEvaluator f;
    mixedModel(f);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    const double before = k->thesisVal;
    EXPECT_TRUE(k->greedy(100, 1000000, 0.25, false));
    EXPECT_LT(k->thesisVal, before);
    EXPECT_NEAR(k->thesisVal, f.eval(k->thesis, true, false, false), 1e-12);  // they agree
    EXPECT_TRUE(k->checkVector(k->thesis));
    EXPECT_NE(out.text().find("\nFINAL GREEDY:\n"), std::string::npos);
    // at a local optimum no step is taken
    SeededStream again(22);
    FakeEvaluator g;
    g.addOrdinal(0, 10, 3);
    g.values[0] = 3;
    auto k2 = makeEngine<false>(g, lp);
    loadThesis(*k2, g);
    EXPECT_FALSE(k2->greedy(100, 1000000, 0.25, false));
    EXPECT_EQ(k2->thesis[0], 3);
}

// Pair exchanges of a convex combination: after the search the evaluator holds the searched
// vector except for at most the one pending trial, also when tiny members leave no other
// partner to draw, and a repaired combination (all zero, or a pair above 1) is the searched
// vector's too.
TEST(EngineGreedy, PairExchangesKeepTheEvaluatorInLine) {
    for (double start : {0.25, 4e-6, 0.0, 0.9}) {
        for (int s = 0; s < 20; ++s) {
            SeededStream seed(100 + s);
            FakeEvaluator f;
            if (s % 2 == 0)
                f.addConvexCombination({0.1, 0.2, 0.3, 0.4});
            else
                f.addConvexCombination({0.25, 0.25, 0.25, 0.25});
            f.monitor = true;
            for (int i = 0; i < 4; ++i) f.values[i] = start;
            FixedParameters lp;
            OutputCapture out;
            auto k = makeEngine<false>(f, lp);
            loadThesis(*k, f);
            k->greedy(100, 1000000, 0.25, false);
            int differences = 0;
            for (int i = 0; i < 4; ++i) differences += f.values[i] != k->current[i];
            EXPECT_LE(differences, 1) << start << " seed " << s;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(k->thesis[i], k->current[i]) << start << " " << i;
            EXPECT_EQ(f.invalidStates, 0) << start << " seed " << s;
            EXPECT_NEAR(k->thesisVal, f.eval(k->thesis, true, false, false), 1e-12);
        }
    }
}

TEST(EngineGreedy, PassSizeIsAShareOfAtMostOneHundred) {
    struct Case {
        int n;
        double percent;
        int size;
    };
    for (const Case& c : std::vector<Case>{{150, 50, 50}, {150, 100, 100}, {10, 0, 1}, {10, 25, 3}}) {
        SeededStream seed(2);
        FakeEvaluator f;
        for (int i = 0; i < c.n; ++i) f.addContinuous(0, 1, 0.5);
        FixedParameters lp;
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        loadThesis(*k, f);
        k->greedy(c.percent, 1000, 0.25, false);
        EXPECT_EQ(f.lastSelection.first + f.lastSelection.second, c.size) << c.n << " " << c.percent;
        EXPECT_NE(out.text().find("choosing " + std::to_string(c.size) + " out of " +
                                  std::to_string(c.n) + "\n"),
                  std::string::npos);
    }
}

TEST(EngineGreedy, TargetSearchMovesTheThesisTowardTheTarget) {
    SeededStream seed(31);
    FakeEvaluator f;
    mixedModel(f);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    std::vector<double> optimum = {1.25, 42.5, 7, 8, 3, 1, 0, 2, 0.5, 0.3, 0.2};
    EXPECT_TRUE(k->greedy(100, optimum.data(), false));
    for (int i = 0; i < f.size(); ++i) EXPECT_NEAR(k->thesis[i], optimum[i], 1e-12) << i;
    EXPECT_NEAR(k->thesisVal, 0, 1e-12);
    EXPECT_NE(out.text().find("done with greedyTarget\n"), std::string::npos);
    // the antithesis form searches the antithesis
    std::copy(f.values.begin(), f.values.end(), k->antithesis);
    k->antithesis[0] = -5;
    EXPECT_TRUE(k->greedyAnti(100, optimum.data(), false));
    EXPECT_NEAR(k->antithesisVal, 0, 1e-12);
    out.clear();
    EXPECT_FALSE(k->greedyPriority(2.5, true, false));
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(k->greedyPriority(2.5, true, true));
    EXPECT_EQ(out.text(), "2.5\n");
}

// A search stopped by the work limit leaves the vector and its value describing the same point.
TEST(EngineGreedy, StoppedTargetSearchKeepsVectorAndValueTogether) {
    SeededStream seed(41);
    FakeEvaluator f;
    for (int i = 0; i < 150; ++i) f.addContinuous(0, 1, 1);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    k->workLimit = 5;  // steps: the check at the 100th entry stops the search
    std::vector<double> target(150, 1.0);
    k->greedy(100, target.data(), false);
    EXPECT_GT(k->totalSteps, 0);
    EXPECT_EQ(k->thesisVal, f.eval(k->thesis, true, false, false));
    EXPECT_EQ(out.text().find("done with greedyTarget"), std::string::npos);
}

TEST(EngineAntithesis, ChangesTheSelectedVariablesToOtherValues) {
    SeededStream seed(51);
    FakeEvaluator f;
    f.addOrdinal(0, 10, 0);
    f.addCategorical({1, 2, 3}, 1);
    f.addPermutation({0, 1, 2, 3});
    f.values[0] = 4;
    f.values[1] = 2;
    FixedParameters lp = parameters({{7, 0}});
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    for (int round = 0; round < 30; ++round) {
        // the evaluator holds another assignment: the permutation state comes from the copy
        double other[6] = {4, 2, 3, 2, 1, 0};
        f.eval(other, true, false, false);
        k->throwAntithesis(100, 100, false, 100, 0.25, false);
        EXPECT_NE(k->antithesis[0], 4);
        EXPECT_NE(k->antithesis[1], 2);
        EXPECT_TRUE(k->checkVector(k->antithesis)) << round;
    }
    EXPECT_EQ(f.calls.diffPenalties, 30);
    EXPECT_NE(out.text().find("there are 3 allowed values for this variable\n"), std::string::npos);
}

TEST(EngineAntithesis, SizesAndEmptySelections) {
    SeededStream seed(52);
    FakeEvaluator f;
    for (int i = 0; i < 10; ++i) f.addContinuous(0, 1, 0.5);
    FixedParameters lp = parameters({{7, 0}});
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    k->throwAntithesis(40, 10, false, 100, 0.25, false);  // the larger bound is raised
    EXPECT_EQ(f.lastSelection.first + f.lastSelection.second, 4);
    // a selection without variables leaves the antithesis as it was, and still evaluates it
    f.selectNothing = true;
    k->antithesis[0] = 0.75;
    const std::vector<double> kept(k->antithesis, k->antithesis + 10);
    k->throwAntithesis(10, 20, false, 100, 0.25, false);
    EXPECT_EQ(std::vector<double>(k->antithesis, k->antithesis + 10), kept);
    EXPECT_NEAR(k->antithesisVal, f.eval(k->antithesis, true, false, false), 1e-12);
    f.selectNothing = false;
    // a nested engine never reads the exchange, even when asked
    EngineOptions nested;
    nested.nested = true;
    auto k3 = makeEngine<false>(f, lp, nested);
    loadThesis(*k3, f);
    EXPECT_NO_THROW(k3->throwAntithesis(10, 20, true, 100, 0.25, false));
}

TEST(EngineAntithesis, CategoricalWithOneOrNoAllowedValueKeepsItsValue) {
    for (std::vector<long> allowed : {std::vector<long>{5}, std::vector<long>{}}) {
        SeededStream seed(53);
        FakeEvaluator f;
        f.addCategorical({5, 6}, 5);
        f.descriptors()[0]->catAllowed = allowed;  // pruned
        FixedParameters lp = parameters({{7, 0}});
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        loadThesis(*k, f);
        EXPECT_NO_THROW(k->throwAntithesis(100, 100, false, 100, 0.25, false));
        EXPECT_EQ(k->antithesis[0], 5);
        EXPECT_NE(out.text().find("only one value allowed!\n"), std::string::npos);
    }
}

TEST(EngineMoves, EqualThesisAndAntithesis) {
    SeededStream seed(61);
    FakeEvaluator f;
    mixedModel(f);
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    std::copy(k->thesis, k->thesis + f.size(), k->antithesis);
    EXPECT_EQ(k->move(1000000), -1);
    EXPECT_EQ(k->move(), 0);
    EXPECT_NE(out.text().find(" ---- move was unsuccessful ----\n"), std::string::npos);
}

TEST(EngineMoves, MovesTowardABetterAntithesis) {
    SeededStream seed(62);
    FakeEvaluator f;
    mixedModel(f);
    f.monitor = true;
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    std::vector<double> optimum = {1.25, 42.5, 7, 8, 3, 1, 0, 2, 0.5, 0.3, 0.2};
    std::copy(optimum.begin(), optimum.end(), k->antithesis);
    k->antithesisVal = 0;
    const std::vector<double> start = f.values;
    EXPECT_EQ(k->move(), 1);
    EXPECT_EQ(k->thesisVal, 0);
    for (int i = 0; i < f.size(); ++i) EXPECT_EQ(k->thesis[i], optimum[i]) << i;
    f.eval(const_cast<double*>(start.data()), true, false, false);
    loadThesis(*k, f);
    const double before = k->thesisVal;
    EXPECT_EQ(k->move(1000000), 1);
    EXPECT_LT(k->thesisVal, before);
    EXPECT_EQ(k->thesisVal, f.eval(k->thesis, true, false, false));
    EXPECT_TRUE(k->checkVector(k->thesis));
    EXPECT_EQ(f.invalidStates, 0);
    EXPECT_EQ(k->totalMoves, 2);
}

TEST(EngineMoves, ClipRoundsAndBounds) {
    FakeEvaluator f;
    f.addContinuous(0, 1, 0);
    f.addOrdinal(0, 10, 0);
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    double x[2] = {1.5, 12.4};
    k->clip(0, x);
    k->clip(x);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 10);
    double y[2] = {-0.5, 2.5};
    k->clip(y);
    EXPECT_EQ(y[0], -0.5);  // continuous entries are left alone
    EXPECT_EQ(y[1], 3);     // halves away from zero
}

TEST(EngineClean, NeverWorsensTheBest) {
    for (int maxIter : {0, 1, 50}) {
        SeededStream seed(71);
        FakeEvaluator f;
        mixedModel(f);
        FixedParameters lp;
        OutputCapture out;
        auto k = makeEngine<false>(f, lp);
        k->minimize(300, -1, false);
        const double before = k->bestVal;
        const double result = k->cleanSolution(maxIter, 10000, 2.0);
        EXPECT_LE(k->bestVal, before) << maxIter;
        EXPECT_EQ(result, k->thesisVal) << maxIter;
        if (maxIter == 0) {
            EXPECT_EQ(result, before);
            for (int i = 0; i < f.size(); ++i) EXPECT_EQ(k->thesis[i], k->best[i]);
        }
        for (int i = 0; i < f.size(); ++i) EXPECT_EQ(f.values[i], k->best[i]) << maxIter;
        EXPECT_NE(out.text().find("done with solution cleaning\n"), std::string::npos);
    }
}

TEST(EngineClean, PolishesToTheOptimum) {
    SeededStream seed(72);
    FakeEvaluator f;
    f.addOrdinal(0, 20, 13);
    f.addCategorical({1, 3, 5, 7, 9}, 7);
    f.addPermutation({2, 0, 1});
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    loadThesis(*k, f);
    k->fullEvalRealBest = k->bestVal;
    EXPECT_EQ(k->cleanSolution(20, 10000, 2.0), 0);
    EXPECT_EQ(k->best[0], 13);
    EXPECT_EQ(k->best[1], 7);
    EXPECT_EQ(k->best[2], 2);
}

TEST(EngineExchange, TakesOverABetterForeignSolution) {
    TempDir dir;
    setenv("TarvexPath", dir.path().c_str(), 1);
    FakeEvaluator f;
    f.addContinuous(0, 10, 1);
    f.addContinuous(0, 10, 2);
    FixedParameters lp;
    EngineOptions o;
    o.processID = 0;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp, o);
    setBest(*k, {5, 5}, 25, 25, 0);
    // rows: id, x0, x1, infeasibility, objective; the infeasible row is ignored, the tie keeps
    // the earlier row
    std::vector<std::vector<double>> rows = {
        {7, 1, 2, 0.5, -1}, {8, 1, 2.5, 0, 0.25}, {9, 1.5, 2, 0, 0.25}};
    ASSERT_TRUE(Utilities::saveArray(rows, k->inFileName, std::ios_base::trunc));
    double val = 0;
    EXPECT_TRUE(k->eavesdrop(k->thesis, val, true, false));
    EXPECT_EQ(k->thesis[1], 2.5);
    EXPECT_EQ(val, 0.25);
    EXPECT_EQ(k->best[1], 2.5);
    EXPECT_EQ(k->fullEvalRealBest, 0.25);
    EXPECT_TRUE(k->bestSaved);
    EXPECT_EQ(k->numUsed, 1);
    EXPECT_EQ(k->usedSeeds[0], 8);
    // nothing better is left
    EXPECT_FALSE(k->eavesdrop(k->thesis, val, true, false));
    // the antithesis form takes any new row
    EXPECT_TRUE(k->eavesdrop(k->antithesis, val, false, true));
    EXPECT_EQ(k->antithesis[0], 1.5);
    unsetenv("TarvexPath");
}

namespace {

// How long the test waits for the stand-in aggregator before it calls the wait a hang. The
// stand-in sleeps far longer: within the wait only its termination ends it.
constexpr std::chrono::seconds AGGREGATOR_PATIENCE(120);
const char* const AGGREGATOR_BODY = "exec sleep 1200\n";

// The process id a program wrote to `file` as a whole line, waited for up to `patience`; 0 if
// none came.
pid_t writtenPid(const std::string& file, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        if (std::chrono::steady_clock::now() >= until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// How the program `pid`, a child of this process, ended: "killed by signal N", "exited with N",
// "collected" where it was collected already, or "running" when it did not end within the
// patience. A killed program is collected here when its killer left it for the caller.
std::string endingOf(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + AGGREGATOR_PATIENCE;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == -1) return errno == ECHILD ? "collected" : "not waited for";
        if (ended == pid) {
            if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
            return "exited with " + std::to_string(WEXITSTATUS(status));
        }
        if (std::chrono::steady_clock::now() >= until) return "running";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Holds its first evaluation after being armed until the aggregator, started just before, has
// written its process id: the search, and its end that terminates the aggregator, come after.
class AwaitingTheAggregator : public HookedEvaluator {
public:
    std::string pidFile;
    bool armed = false;
    pid_t pid = 0;

private:
    void beforeEvaluation() override {
        if (!armed) return;
        armed = false;
        pid = writtenPid(pidFile, AGGREGATOR_PATIENCE);
    }
};

// Kills the process whose id `pidFile` holds unless disarmed within the patience, so that an
// engine waiting for the aggregator to end by itself fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::string pidFile) : pidFile_(std::move(pidFile)), thread_([this] { watch(); }) {}
    ~Watchdog() { disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Whether the watchdog had to kill the process.
    bool disarm() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, AGGREGATOR_PATIENCE, [this] { return disarmed_; })) return;
        const pid_t pid = writtenPid(pidFile_, std::chrono::seconds(0));
        if (pid > 0) kill(pid, SIGKILL);
        fired_ = true;
    }

    std::string pidFile_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it starts once the members it uses are built
};

}  // namespace

// Process 1 runs the prune program to its end, then the aggregator for the length of the run:
// the run's end terminates it, not waiting for it to end by itself.
TEST(EngineExchange, ProcessOneRunsTheExternalPrograms) {
    TempDir dir;
    setenv("TarvexPath", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "scripts");
    const std::string root = dir.path().string();
    const std::string pidFile = root + "/aggregator.pid";
    for (auto [name, body] : std::vector<std::pair<std::string, std::string>>{
             {"bin/prune", "echo \"$@\" > " + root + "/pruned\n"},
             {"scripts/tarvexagg.sh", "echo $$ > " + pidFile + "\n" + AGGREGATOR_BODY}}) {
        std::ofstream(root + "/" + name) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(root + "/" + name, std::filesystem::perms::owner_all);
    }
    AwaitingTheAggregator f;
    f.addContinuous(0, 10, 1);
    f.pidFile = pidFile;
    FixedParameters lp;
    EngineOptions o;
    o.processID = 1;
    o.uniqueID = 5;
    o.seedPruning = true;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp, o);
    {
        Watchdog watchdog(pidFile);
        f.armed = true;
        k->minimize(2500, -1, false);
        EXPECT_FALSE(watchdog.disarm()) << "the run waited for the aggregator to end by itself";
    }
    ASSERT_GT(f.pid, 0) << "the aggregator did not tell its process id";
    const std::string ending = endingOf(f.pid);
    EXPECT_EQ(ending, "collected") << "the run left the aggregator behind";
    std::string pruned;
    std::getline(std::ifstream(root + "/pruned"), pruned);
    EXPECT_EQ(pruned, std::string(k->inFileName) + " 1");
    const std::string text = out.text();
    EXPECT_NE(text.find(root + "/bin/prune PRUNE IN-FILE: " + k->inFileName + "\n"), std::string::npos);
    EXPECT_NE(text.find(root + "/scripts/tarvexagg.sh " + k->tempDirectory + " " + k->inFileName +
                        " 1 3\nCALLING LINUX AGGREGATOR\n"),
              std::string::npos);
    EXPECT_NE(text.find("Terminating Aggregator\n"), std::string::npos);
    // the limit is told in whole seconds, an endless one as the largest number
    out.clear();
    std::filesystem::remove(pidFile);
    auto timed = makeEngine<true>(f, lp, o);
    {
        Watchdog watchdog(pidFile);
        timed->minimize(INFINITY, 1e-3, false);  // the bound ends it
        EXPECT_FALSE(watchdog.disarm()) << "the bounded run waited for the aggregator to end by itself";
    }
    EXPECT_NE(out.text().find(" 1 9223372036854775807\nCALLING LINUX AGGREGATOR\n"), std::string::npos);
    unsetenv("TarvexPath");
}

TEST(EngineExchange, NestedEngineRefusesTheExchange) {
    FakeEvaluator f;
    f.addContinuous(0, 1, 0);
    FixedParameters lp;
    EngineOptions o;
    o.nested = true;
    auto k = makeEngine<false>(f, lp, o);
    double v;
    try {
        k->eavesdrop(k->thesis, v, true, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), Dialectic::internalErrorText(222));
    }
}
