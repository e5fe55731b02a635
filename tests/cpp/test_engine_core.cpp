// The engine's state, work measure, assignment checks, best-solution acceptance and progress
// report, on a fake model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "goldenSection.h"
#include "support/engine_fixture.h"
#include "support/output_capture.h"
#include "support/random_stream.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// Three continuous decisions with their optimum at (1, 2, 3).
void threeContinuous(FakeEvaluator& f) {
    f.addContinuous(0, 10, 1);
    f.addContinuous(0, 10, 2);
    f.addContinuous(0, 10, 3);
}

std::string support() { return Utilities::SUPPORT_ADDRESS; }

}  // namespace

TEST(EngineConstruction, StartsWithTheDocumentedState) {
    FakeEvaluator f;
    threeContinuous(f);
    // The names are set before the engine is built because the report values are sized at
    // construction: two names give the two zeros checked below.
    f.reportNames = {"a", "b"};
    FixedParameters lp;
    OutputCapture out;
    auto k = makeEngine<false>(f, lp);
    EXPECT_EQ(k->n, 3);
    EXPECT_EQ(k->antithesisVal, -999);
    EXPECT_EQ(k->workOffset, 0);
    EXPECT_EQ(k->reportValues, std::vector<double>({0, 0}));
    // No permutation decision was added, so the position and inverse arrays stay null. Code that
    // reads them has to allow for a model without permutations.
    EXPECT_EQ(k->perms, nullptr);
    EXPECT_EQ(k->invs, nullptr);
    EXPECT_TRUE(k->tempDirectory.empty());
    EXPECT_TRUE(k->outFileName.empty());
    EXPECT_TRUE(k->inFileName.empty());
    EXPECT_TRUE(k->tarvexPath.empty());
    EXPECT_EQ(k->thesisEavesTimeInterval, 16);
    EXPECT_EQ(k->eavesStepsInterval, 1000);
    EXPECT_EQ(k->thesisEavesStepsInterval, 20000);
    EXPECT_EQ(k->lastEavesdrop, 1e9);
    EXPECT_EQ(k->called, 0);
    // The running number is shared by the step and the time instance, although they are different
    // template instantiations. Tests that need it read kestaID back from the engine, since its
    // value depends on how many engines were built before.
    auto second = makeEngine<true>(f, lp);
    EXPECT_EQ(second->kestaID, k->kestaID + 1);
}

TEST(EngineConstruction, AllocatesOnePositionAndInverseArrayPerPermutation) {
    FakeEvaluator f;
    f.addContinuous(0, 1, 0);
    f.addPermutation({2, 0, 1});
    f.addPermutation({1, 0});
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    ASSERT_NE(k->perms, nullptr);
    EXPECT_EQ(k->permutationDimensions, std::vector<int>({3, 2}));
    // The engine supplies the arrays and the evaluator fills them. The list given to
    // addPermutation is not the state read here: {2, 0, 1} has 1 at index 2, while perms[0][2] is
    // 2.
    f.getPermutationState(k->perms, k->invs);
    EXPECT_EQ(k->perms[0][2], 2);
    EXPECT_EQ(k->invs[1][1], 1);
}

// The learned parameters read the engine's features through their addresses.
TEST(EngineConstruction, LearnedParametersFollowTheFeatures) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    // Declared before the engine, so it is destroyed after it: the engine receives raw pointers to
    // these parameters and must not outlive them.
    std::vector<std::unique_ptr<Dialectic::LP>> own;
    for (int feature = 0; feature < 11; ++feature) {
        // One coefficient is non-zero in each parameter, so its percentage depends on a single
        // feature. With that feature at 0 the weighted sum is 0 and the percentage 50; at 0.5 the
        // sum is -500 and the percentage is 100 within the tolerance.
        double c[12] = {0};
        c[feature] = -1000;  // percentage 100 as soon as the feature is positive
        own.emplace_back(new Dialectic::LP(11, c));
    }
    auto k = std::make_unique<Dialectic::CKesta<false>>(
        3, f.descriptors(), &f, own[0].get(), own[1].get(), own[2].get(), own[3].get(),
        own[4].get(), own[5].get(), own[6].get(), own[7].get(), own[8].get(), own[9].get(),
        own[10].get(), lp[11], lp[12], lp[13], lp[14], 50, std::vector<std::string>(), 0, 5, 1,
        -1, 0, false, false);
    // The order has to match the order in which the engine hands its features to the parameters,
    // because entry i is checked against the parameter whose coefficient i is set. Two swapped
    // features would leave a percentage at 50 where 100 is expected.
    double* features[11] = {&k->percentElapsed,
                            &k->restartsNormed,
                            &k->bestUpdatesNormed,
                            &k->totalStepsNormed,
                            &k->totalMovesNormed,
                            &k->movesThisRestartNormed,
                            &k->movesSinceLastImprovementNormed,
                            &k->movesSinceLastBestUpdateNormed,
                            &k->stepsSinceLastBestUpdateNormed,
                            &k->stepsThisRestartNormed,
                            &k->stepsSinceLastImprovementNormed};
    // The features are written straight into the engine's fields, with no call that recomputes
    // anything in between. The percentage can follow only if the parameter reads the field itself
    // and holds no copy taken at construction.
    for (int feature = 0; feature < 11; ++feature) {
        EXPECT_NEAR(own[feature]->getPercentage(), 50, 1e-9) << feature;
        *features[feature] = 0.5;
        EXPECT_NEAR(own[feature]->getPercentage(), 100, 1e-9) << feature;
        *features[feature] = 0;
    }
}

TEST(EngineExchangePaths, BuildsTheDirectoriesOfProcessZero) {
    TempDir dir;
    // This has to come before makeEngine, as the paths are built during construction. The variable
    // belongs to the whole process, so the test unsets it at its end to keep it from reaching
    // engines built by later tests.
    setenv("TarvexPath", dir.path().c_str(), 1);
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    EngineOptions o;
    o.processID = 0;
    o.uniqueID = 77;
    o.envID = 4;
    auto k = makeEngine<false>(f, lp, o);
    const std::string exchange =
        dir.path().string() + "/tmp/77/TarvexLS_4_" + std::to_string(k->kestaID);
    EXPECT_EQ(std::string(k->tarvexPath), dir.path().string());
    EXPECT_EQ(std::string(k->tempDirectory), exchange);
    EXPECT_EQ(std::string(k->outFileName), exchange + "/out_0.file");
    EXPECT_EQ(std::string(k->inFileName), exchange + "/in.file");
    EXPECT_TRUE(std::filesystem::is_directory(exchange));
    // a second engine of process 0 empties only its own directory
    std::ofstream(exchange + "/stale").put('x');
    // The options are the same as for the first engine, but the running number in the directory
    // name differs, so the second engine prepares a directory of its own and the stale file
    // survives.
    auto k2 = makeEngine<false>(f, lp, o);
    EXPECT_TRUE(std::filesystem::exists(exchange + "/stale"));
    unsetenv("TarvexPath");
}

TEST(EngineExchangePaths, WorkersReseedTheStream) {
    TempDir dir;
    setenv("TarvexPath", dir.path().c_str(), 1);
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    for (auto [process, seed] : std::vector<std::pair<int, int>>{{3, 13797}, {20000, 53776}}) {
        // Every pass starts again from seed 1, so the generator state compared below must come
        // from building this engine and cannot be left over from the previous process number.
        SeededStream s(1);
        EngineOptions o;
        o.processID = process;
        auto k = makeEngine<true>(f, lp, o);
        EXPECT_TRUE(Utilities::DrawingStream::current() == boost::random::mt19937(seed)) << process;
        // The default options supply the 0 and the 1 in this path. A worker still gets its file
        // name, even though it does not create the directory the name points into.
        EXPECT_EQ(std::string(k->outFileName).substr(dir.path().string().size()),
                  "/tmp/0/TarvexLS_1_" + std::to_string(k->kestaID) + "/out_" +
                      std::to_string(process) + ".file");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp"));  // workers create nothing
    unsetenv("TarvexPath");
}

TEST(EngineWork, StepInstanceCountsSteps) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    k->workLimit = 1000;
    k->workOffset = 5;
    k->updateTime();
    EXPECT_EQ(k->totalStepsEstimate, 1000);  // below 100 steps the limit is the estimate
    EXPECT_EQ(k->totalMovesEstimate, 1);
    EXPECT_EQ(k->totalRestartsEstimate, 1);
    for (int s = 0; s < 200; ++s) k->stepsInc();
    // One move in 200 of 1000 steps extrapolates to 1 * (1000 / 200) = 5 moves, and 1 / 5 gives
    // the normalised 0.2. The test does not call updateTime again: the counting and elapsedWork
    // calls refresh these figures themselves.
    k->movesInc();
    // The offset of 5 set above does not show up here: the step instance returns the bare step
    // count even when asked to include the offset. The time instance does add it, as the next test
    // checks.
    EXPECT_EQ(k->elapsedWork(true), 200);
    EXPECT_EQ(k->percentElapsed, 0.2);
    EXPECT_EQ(k->totalStepsEstimate, 1000);  // 200 steps * (1000 / 200)
    EXPECT_EQ(k->totalMovesEstimate, 5);
    EXPECT_EQ(k->totalStepsNormed, 0.2);
    EXPECT_EQ(k->totalMovesNormed, 0.2);
    EXPECT_EQ(k->movesThisRestartNormed, 0.2);  // normalised by the estimate just refreshed
    EXPECT_EQ(k->stepsThisRestart, 200);
    k->newRestart();
    EXPECT_EQ(k->stepsThisRestart, 0);
    EXPECT_EQ(k->movesThisRestart, 0);
    EXPECT_EQ(k->restarts, 1);
    // Set by hand so that newBest has something to clear; without this line the check below could
    // pass on a flag that was false from the start.
    k->bestSaved = true;
    k->newBest();
    EXPECT_FALSE(k->bestSaved);
    EXPECT_EQ(k->bestUpdates, 1);
    EXPECT_EQ(k->stepsSinceLastBestUpdate, 0);
    k->init();
    EXPECT_EQ(k->totalSteps, 0);
    EXPECT_EQ(k->totalStepsEstimate, 1000);  // init leaves the estimates alone
}

TEST(EngineWork, TimeInstanceCountsSecondsAndCapsTheShare) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = makeEngine<true>(f, lp);
    // Moving the start two seconds into the past stands in for waiting. The work is then about 2
    // without the offset and about 12 with the offset of 10; the tolerance of 0.5 allows for the
    // time the test itself takes.
    k->startValue = Utilities::now() - 2;
    k->workOffset = 10;
    EXPECT_NEAR(k->elapsedWork(false), 2, 0.5);
    EXPECT_NEAR(k->elapsedWork(true), 12, 0.5);
    k->workLimit = 0;  // divides by 0.01, capped at 1
    k->updateTime();
    EXPECT_EQ(k->percentElapsed, 1);
    // A start in the future makes the elapsed time about -10 seconds, or about 0 once the offset
    // of 10 is added. Either is too little to extrapolate from, so the estimate falls back to 1
    // and the normalised count to 0.
    k->startValue = Utilities::now() + 10;  // below the threshold of 0.0001 seconds
    k->updateTime();
    EXPECT_EQ(k->totalStepsEstimate, 1);
    EXPECT_EQ(k->totalStepsNormed, 0);
    EXPECT_EQ(k->workIncrement(), 50);
}

TEST(EngineChecks, ChecksEachValueByItsType) {
    FakeEvaluator f;
    f.addOrdinal(1, 10, 3);              // 0
    f.addCategorical({1, 4, 7}, 4);      // 1
    f.addContinuous(-1, 1, 0);           // 2
    f.addPermutation({0, 1, 2});         // 3..5
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    std::cout.precision(6);  // the engine writes with the stream's precision; a printed Value leaves 9
    f.descriptors()[1]->catAllowed = {1};  // pruned: the declared values stay valid
    struct Case {
        int var;
        double x;
        bool valid;
        std::string line;
    };
    // In the expected lines the first number is 1 for a value out of bounds and 2 for one that is
    // not whole, followed by the variable, its type, the bounds where they matter, and the value.
    // The ordinal 3 + 1e-10 passes as whole, while 1 + 2e-8 is already too far above a continuous
    // bound of 1 and prints as 1 at precision 6. A value missing from a categorical's list is
    // refused without a line.
    const std::vector<Case> cases = {
        {0, 3 + 1e-10, true, ""},
        {0, 3.4, false, "2: 0 1 3.4\n"},
        {0, 11, false, "1: 0 1 1 10 11\n"},
        {1, 5, false, ""},
        {1, 7, true, ""},
        {2, 0.25, true, ""},
        {2, 1 + 2e-8, false, "1: 2 0 -1 1 1\n"},
        {4, 2, true, ""},
        {4, 1.5, false, "2: 4 3 1.5\n"},
    };
    for (const Case& c : cases) {
        OutputCapture out;
        EXPECT_EQ(k->checkVariable(c.x, c.var), c.valid) << c.var << " " << c.x;
        EXPECT_EQ(out.text(), c.line) << c.var << " " << c.x;
    }
    // Entries 3 to 5 are 1, 1, 2: each is in range on its own, but 1 occurs twice and 0 is
    // missing. That shows up only when the permutation is checked as a whole, which the second
    // argument turns off.
    double twice[6] = {2, 1, 0, 1, 1, 2};
    EXPECT_TRUE(k->checkVector(twice, false));
    EXPECT_FALSE(k->checkVector(twice));  // permutations are checked by default
    double fine[6] = {2, 1, 0, 1, 0, 2};
    EXPECT_TRUE(k->checkVector(fine));
}

namespace {

// An engine whose best is (5, 5, 5) with full value 20 and real value 20, and whose thesis is
// the optimum (1, 2, 3): reduced value 0.
template <bool T>
std::unique_ptr<Dialectic::CKesta<T>> offering(FakeEvaluator& f, FixedParameters& lp,
                                               double bestInf, EngineOptions o = EngineOptions()) {
    auto k = makeEngine<T>(f, lp, o);
    // These stored values are deliberately not what the fake computes for (5, 5, 5), which is 16 +
    // 9 + 4 = 29. Acceptance is judged against the stored 20, as the cases below rely on: a
    // candidate with full value 25 is refused.
    setBest(*k, {5, 5, 5}, 20, 20, bestInf);
    const double opt[3] = {1, 2, 3};
    std::copy(opt, opt + 3, k->thesis);
    std::copy(opt, opt + 3, k->antithesis);
    // Thesis and antithesis get the same point and value, so a test can offer either one to the
    // best.
    k->thesisVal = k->antithesisVal = 0;
    return k;
}

}  // namespace

TEST(EngineBest, AcceptsOnlyWhatIsBetterOverAllScenarios) {
    struct Case {
        const char* name;
        double fullShift, fullRealShift, bestInf;
        bool maximize;
        bool accepted;
    };
    // The thesis has reduced value 0, so its full value is the shift alone. A shift of 20 only
    // ties with the stored 20 and is refused: the comparison is strict. The real objective counts
    // only when the best is feasible, and then a value of 20 + 1e-6 is already worse than 20.
    const std::vector<Case> cases = {
        {"better everywhere", 0, 0, 0, false, true},
        {"equal full value", 20, 0, 0, false, false},
        {"worse full value", 25, 0, 0, false, false},
        {"feasible best, worse real objective", 0, 20 + 1e-6, 0, false, false},
        {"feasible best, real objective within epsilon", 0, 20 - 1e-9, 0, false, true},
        {"infeasible best, real objective ignored", 0, 30, 0.01, false, true},
        {"maximisation, smaller real objective", 0, -30, 0, true, false},
        {"maximisation, larger real objective", 0, 30, 0, true, true},
    };
    for (const Case& c : cases) {
        FakeEvaluator f;
        threeContinuous(f);
        f.fullShift = c.fullShift;
        f.fullRealShift = c.fullRealShift;
        f.maximize = c.maximize;
        FixedParameters lp;
        auto k = offering<false>(f, lp, c.bestInf);
        // For maximisation the real best is moved to 10, so that the shifts of -30 and 30 fall on
        // either side of it and only the larger one is accepted.
        if (c.maximize) k->fullEvalRealBest = k->realBestVal = 10;
        OutputCapture out;
        k->copyThesisToBest();
        // The old best starts with 5 and the thesis with 1, so the first entry alone tells whether
        // the copy took place. The value and the pruning callback must agree with it: a refusal
        // may leave no partial update behind.
        EXPECT_EQ(k->best[0] == 1, c.accepted) << c.name;
        EXPECT_EQ(k->bestVal == 0, c.accepted) << c.name;
        EXPECT_EQ(f.calls.categoricalCallbacks, c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;  // the step instance prints nothing
    }
}

TEST(EngineBest, RefusalStillRefreshesTheThesisValue) {
    FakeEvaluator f;
    threeContinuous(f);
    // With this shift the thesis has full value 100 against the stored 20, so it is refused. The
    // stale -3 is still replaced by the reduced value 0, which shows that the thesis is evaluated
    // before the decision is taken.
    f.fullShift = 100;
    FixedParameters lp;
    auto k = offering<false>(f, lp, 0);
    k->thesisVal = -3;  // stale
    k->copyThesisToBest();
    EXPECT_EQ(k->best[0], 5);
    EXPECT_EQ(k->thesisVal, 0);
    EXPECT_EQ(k->fullEvalBest, 20);
}

TEST(EngineBest, AcceptedBestCarriesItsValuesAndReport) {
    FakeEvaluator f;
    threeContinuous(f);
    f.reportNames = {"x0"};
    f.fullShift = 0.5;
    f.fullRealShift = 0.25;
    FixedParameters lp;
    auto k = offering<false>(f, lp, 0);
    k->copyAntiToBest();
    // The shifts separate figures that would otherwise all be 0: 0.5 and 0.25 come from the full
    // evaluation, while realBestVal stays at the unshifted 0 of the reduced one. Mixing up the two
    // evaluations would show here.
    EXPECT_EQ(k->fullEvalBest, 0.5);
    EXPECT_EQ(k->fullEvalRealBest, 0.25);
    EXPECT_EQ(k->fullEvalBestInf, 0);
    EXPECT_EQ(k->realBestVal, 0);
    EXPECT_EQ(k->reportValues, std::vector<double>({1}));
    EXPECT_EQ(f.calls.categoricalCallbacks, 0);  // only a thesis triggers the pruning
}

TEST(EngineBest, InvalidCandidates) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = offering<false>(f, lp, 0);
    // 11 lies outside the domain [0, 10]. The same bad value has two outcomes: an invalid
    // antithesis is passed over, while an invalid thesis is an internal error and throws.
    k->antithesis[0] = 11;
    k->thesis[0] = 11;
    OutputCapture out;
    k->copyAntiToBest();  // silently refused
    EXPECT_EQ(k->best[0], 5);
    k->thesisVal = 0;
    try {
        k->copyThesisToBest();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Internal Error! Please report error code 201 to " + support() + "\n");
    }
}

TEST(EngineBest, TimeInstanceTracesTheAcceptance) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = offering<true>(f, lp, 0);
    OutputCapture out;
    k->copyThesisToBest();
    const std::string text = out.text();
    // The trace holds clock readings, so the test matches the fixed text around them and does not
    // compare the whole output.
    EXPECT_EQ(text.rfind("At time (for real) ", 0), 0u) << text;
    EXPECT_NE(text.find(": 0 (0)  infeasibility -> 0 \nAt time "), std::string::npos) << text;
    EXPECT_NE(text.find("Vector -> [0=1] [1=2] [2=3] \n\n"), std::string::npos) << text;
}

TEST(EngineBest, PublishesEachAcceptedBestWithItsNumber) {
    TempDir dir;
    setenv("TarvexPath", dir.path().c_str(), 1);
    FakeEvaluator f;
    threeContinuous(f);
    f.maximize = true;
    FixedParameters lp;
    EngineOptions o;
    o.processID = 0;
    auto k = offering<false>(f, lp, 0, o);
    k->fullEvalRealBest = -100;  // maximising: any real value above is better
    k->copyThesisToBest();
    k->thesis[0] = 1.5;
    k->thesisVal = 0;
    // The first acceptance left a best value of 0, which the new thesis with (1.5 - 1)^2 = 0.25
    // could not beat. Raising the best to 1, and resetting the real best below, lets a second
    // acceptance happen.
    k->bestVal = k->fullEvalBest = 1;
    k->fullEvalRealBest = -100;
    k->copyThesisToBest();
    EXPECT_EQ(k->called, 2);
    std::vector<std::vector<double>> rows;
    // Six columns: the number of the publication, three decisions, the infeasibility and the
    // objective. Two bests were published but one row remains, so the later one replaces the
    // earlier. Numbering starts at 0, hence a 1 in the row while called is 2.
    ASSERT_TRUE(Utilities::loadArray(rows, 6, k->outFileName));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::vector<double>({1, 1.5, 2, 3, 0, 0.25}));  // real -0.25, negated
    unsetenv("TarvexPath");
}

TEST(EngineBest, AlignsThesisAndCurrentWithTheBest) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = offering<false>(f, lp, 0.5);
    k->alignCurrentAndThesisWithBest();
    EXPECT_EQ(k->thesis[2], 5);
    EXPECT_EQ(k->current[0], 5);
    // The value is evaluated afresh from the best's decisions; the 20 stored by the helper is
    // dropped.
    EXPECT_EQ(k->bestVal, 16 + 9 + 4);
    EXPECT_EQ(k->thesisVal, k->bestVal);
    EXPECT_EQ(k->currentVal, k->bestVal);
    EXPECT_EQ(k->fullEvalBest, 29);
    EXPECT_EQ(k->bestInfeasibility, 0.5);  // left as it was
    double copy[3];
    k->recordBest(copy);
    EXPECT_EQ(copy[1], 5);
    k->checkAlignment();
    // Changes the evaluator behind the engine's back. The same check passed just before, so the
    // exception can only come from the evaluator no longer holding the engine's assignment.
    f.setValue(1, 4);
    EXPECT_THROW(k->checkAlignment(), std::runtime_error);
}

TEST(EngineReport, ProgressLine) {
    struct Case {
        bool steps;
        double offset, work, real, inf;
        int constraints;
        bool nested;
        std::string line;
    };
    // The offset is part of the printed time: 1 + 2 gives 3.000000. Steps are printed whole,
    // 1234.5 as 1235. An infeasibility of 0.001 still reads as feasible, and a nested engine
    // prints nothing.
    const std::vector<Case> cases = {
        {false, 0, 12.5, 3.25, 0, 0, false, "At time 12.500000: Objective = 3.250000; Status = Feasible\n"},
        {false, 2, 1, -1, 6, 4, false,
         "At time 3.000000: Objective = -1.000000; Status = Infeasible (score = 50.000000%)\n"},
        {false, 0, 1, 1, 0.001, 1, false, "At time 1.000000: Objective = 1.000000; Status = Feasible\n"},
        {true, 0, 1234.5, 2, 0, 0, false, "At step 1235: Objective = 2.000000; Status = Feasible\n"},
        {true, 0, 1, 2, 0, 0, true, ""},
    };
    for (const Case& c : cases) {
        FakeEvaluator f;
        threeContinuous(f);
        f.constraints = c.constraints;
        FixedParameters lp;
        EngineOptions o;
        o.nested = c.nested;
        OutputCapture out;
        // The two instances are different types, so one variable cannot hold either of them and
        // the setup is repeated in both branches.
        if (c.steps) {
            auto k = makeEngine<false>(f, lp, o);
            k->fullEvalRealBest = c.real;
            k->fullEvalBestInf = c.inf;
            k->workOffset = c.offset;
            k->reportProgress(c.work);
        } else {
            auto k = makeEngine<true>(f, lp, o);
            k->fullEvalRealBest = c.real;
            k->fullEvalBestInf = c.inf;
            k->workOffset = c.offset;
            k->reportProgress(c.work);
        }
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST(EngineReport, ReportedTermsFollowOnTheirOwnLine) {
    FakeEvaluator f;
    threeContinuous(f);
    f.reportNames = {"a", "b", "c", "d", "e"};
    f.addContinuous(0, 1, 0);
    f.addContinuous(0, 1, 0);
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    k->reportValues = {1, 2, 3, 4, 0.5};
    OutputCapture out;
    k->reportProgress(7);
    // Four terms fit on a line; the fifth starts a new one with its own tab. The separator also
    // follows the last term of a line, so the trailing blanks are part of the expected text.
    EXPECT_EQ(out.text(),
              "At step 7: Objective = 0.000000; Status = Feasible\n"
              "\ta = 1.000000; b = 2.000000; c = 3.000000; d = 4.000000; \n\te = 0.500000; \n");
}

TEST(EngineReport, VectorsAndObjectives) {
    FakeEvaluator f;
    threeContinuous(f);
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    k->thesisVal = 1234567;
    k->realThesisVal = 3.25;
    k->antithesisVal = 0.1;
    k->realAntithesisVal = -2;
    k->bestVal = 1e-7;
    k->realBestVal = 0;
    double v[3] = {0.5, 1e6, 1234567};
    std::cout.precision(6);  // the engine writes with the stream's precision; a printed Value leaves 9
    OutputCapture out;
    k->printVector(v);
    k->printObjectives();
    EXPECT_EQ(out.text(),
              "Vector -> [0=0.5] [1=1e+06] [2=1.23457e+06] \n"
              "thesis value -> 1.23457e+06  realThesisVal -> 3.25\n"
              "antithesis value -> 0.1  realAntiVal -> -2\n"
              "best value -> 1e-07  realBestVal -> 0\n");
    // One decision more than the 200 up to which a vector is printed. The capture is cleared
    // before the call, so the empty text belongs to this vector.
    FakeEvaluator big;
    for (int i = 0; i < 201; ++i) big.addContinuous(0, 1, 0);
    auto kb = makeEngine<false>(big, lp);
    out.clear();
    kb->printVector(kb->thesis);
    EXPECT_EQ(out.text(), "");
}

TEST(EngineReport, PermutationState) {
    FakeEvaluator f;
    f.addPermutation({0, 1});
    FixedParameters lp;
    auto k = makeEngine<false>(f, lp);
    double x[2] = {1, 0};
    // Loads the swapped pair into the evaluator first, because the engine's arrays are filled from
    // the state the evaluator holds, not from an array of the engine.
    f.eval(x, true, false, false);
    f.getPermutationState(k->perms, k->invs);
    OutputCapture out;
    k->printPermutations();
    EXPECT_EQ(out.text(),
              "CH Permutation 0\nCH Pos 0  Value 1  Pos 0\nCH Pos 1  Value 0  Pos 1\n");
}

// A golden-section search goes on only while its interval can shrink below the stop length and
// some probe value can be compared: an infinite interval or probes that are all infinite or
// not numbers would never end it, or end it nowhere in particular.
TEST(GoldenSectionSearch, GoesOnOnlyWhileItCanShrinkAndCompare) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double width, lVal, rVal;
        bool open;
    };
    // One finite probe value is enough to go on, as in the last two cases. The second case stops
    // because its width of 1e-7 is already below the stop length of 1e-6 passed to open.
    const Case cases[] = {{1, 0, 1, true},      {1e-7, 0, 1, false},   {inf, 0, 1, false},
                          {nan, 0, 1, false},   {1, inf, inf, false},  {1, nan, nan, false},
                          {1, -inf, -inf, false}, {1, inf, 3, true},   {1, nan, -2, true}};
    for (const Case& c : cases) {
        Dialectic::GoldenSection g(0, c.width);
        // The probe values are planted directly and no function is evaluated, so the test
        // exercises the stopping rule alone.
        g.lVal = c.lVal;
        g.rVal = c.rVal;
        EXPECT_EQ(g.open(1e-6), c.open) << c.width << " " << c.lVal << " " << c.rVal;
    }
}
