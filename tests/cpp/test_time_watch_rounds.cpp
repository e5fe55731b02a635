// A time-limited solve of a constrained model searches in rounds with one engine. Its first search
// measures what an evaluation costs afresh; a later round keeps that measure, so a round begun
// with less time left than two evaluations (the one begun, and the final one of the end) begins
// none. Counted in evaluations: a round that measured afresh would take its free evaluations
// until its limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "general_includes.h"
#include "support/engine_fixture.h"
#include "support/fake_evaluator.h"
#include "support/output_capture.h"
#include "support/random_stream.h"

using namespace TestSupport;

namespace {

// Asks the time watch before every evaluation, as the environment does, and spends `cost`
// seconds of CPU time in each evaluation it lets pass.
class CostlyEvaluations : public HookedEvaluator {
public:
    double cost = 0;
    long evaluations = 0;

private:
    void beforeEvaluation() override {
        timeWatch.evaluating();
        ++evaluations;
        const double end = Utilities::now() + cost;
        while (Utilities::now() < end) {
        }
    }
};

struct RoundsModel {
    const char* name;
    void (*build)(FakeEvaluator&);
};

void continuousDecisions(FakeEvaluator& f) {
    for (int i = 0; i < 5; ++i) f.addContinuous(-10, 10, i % 3);
}
void mixedDecisions(FakeEvaluator& f) {
    f.addContinuous(-10, 10, 2.5);
    f.addOrdinal(0, 40, 17);
    f.addCategorical({1, 4, 9, 16}, 9);
    f.addPermutation({2, 0, 1});
    f.addConvexCombination({0.2, 0.5, 0.3});
}
void constrainedDecisions(FakeEvaluator& f) {
    for (int i = 0; i < 6; ++i) f.addContinuous(0, 10, 4);
    f.addCapacity({0, 1, 2, 3, 4, 5}, 12, 100);
}

const RoundsModel ROUNDS_MODELS[] = {
    {"continuous", continuousDecisions},
    {"mixed kinds", mixedDecisions},
    {"with a capacity", constrainedDecisions},
};

// CPU seconds an evaluation of the first round costs.
constexpr double FIRST_ROUND_COST = 0.02;

}  // namespace

TEST(TimeWatchRounds, ALaterRoundKeepsWhatTheFirstMeasuredAnEvaluationCosts) {
    for (const RoundsModel& m : ROUNDS_MODELS) {
        SCOPED_TRACE(m.name);
        SeededStream seed(5);
        CostlyEvaluations f;
        m.build(f);
        FixedParameters lp;
        OutputCapture out;
        auto k = makeEngine<true>(f, lp);
        // the first round: evaluations of 20 ms until its limit ends it
        f.cost = FIRST_ROUND_COST;
        k->minimize(0.2, -1e9, false);
        ASSERT_GT(f.evaluations, 3);
        // A later round with 1.5 evaluations' time: none fits, whatever the later ones cost.
        f.cost = 0;
        f.evaluations = 0;
        k->minimize(1.5 * FIRST_ROUND_COST, -1e9, true);
        // only the end's evaluations of the best pass (the watch no longer asks there)
        EXPECT_LE(f.evaluations, 3);
    }
}

namespace {

// Free evaluations a new engine passes within 1.5 evaluations' time of the first round, on
// an evaluator with one costly solve on it before, or none.
long freeEvaluationsOfANewEngine(bool costlySolveBefore) {
    SeededStream seed(5);
    CostlyEvaluations f;
    continuousDecisions(f);
    FixedParameters lp;
    OutputCapture out;
    if (costlySolveBefore) {
        f.cost = FIRST_ROUND_COST;
        makeEngine<true>(f, lp)->minimize(0.2, -1e9, false);
    }
    f.cost = 0;
    f.evaluations = 0;
    makeEngine<true>(f, lp)->minimize(1.5 * FIRST_ROUND_COST, -1e9, false);
    return f.evaluations;
}

}  // namespace

// The measure belongs to the solve: a new engine (the next solve) measures afresh, so its free
// evaluations fill its limit as those of a solve with none before do. Counted against such a
// solve, the two taken in turn, best of three: an engine that kept the costly measure ends at
// its first look, with only the end's evaluations.
TEST(TimeWatchRounds, ANewEngineMeasuresAfresh) {
    long afterCostly = 0, alone = 0;
    for (int turn = 0; turn < 3; ++turn) {
        afterCostly = std::max(afterCostly, freeEvaluationsOfANewEngine(true));
        alone = std::max(alone, freeEvaluationsOfANewEngine(false));
    }
    EXPECT_GT(afterCostly, 3);
    EXPECT_GE(4 * afterCostly, alone) << afterCostly << " evaluations after a costly solve";
}
