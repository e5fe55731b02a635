// The solution exchange between cooperating processes: the seed collector, the reading of
// records other processes wrote, and two engines meeting through the stand-in aggregator below
// a temporary TarvexPath.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collectImpl.h"
#include "cont-kesta.h"
#include "externalProgram.h"
#include "general_includes.h"
#include "seedRecord.h"
#include "support/engine_fixture.h"
#include "support/factory_fixture.h"
#include "support/output_capture.h"
#include "support/random_stream.h"
#include "support/temp_dir.h"

using Dialectic::SeedRecord;

namespace {

// A record is therefore N + 3 = 5 numbers long, which places the objective at index 4 in the
// checks below.
const int N = 2;  // decisions per record

// id, two decision values, infeasibility, objective.
SeedRecord record(double id, double x0, double x1, double inf, double obj) {
    return {id, x0, x1, inf, obj};
}

void writeRecords(const std::string& path, std::vector<SeedRecord> rows) {
    // Truncating replaces what an earlier call wrote, so a file holds exactly the rows given.
    // ASSERT_TRUE leaves just this helper on failure; the calling test goes on.
    ASSERT_TRUE(Utilities::saveArray(rows, path, std::ios_base::trunc));
}

// Ignores the result of the load, so a missing file and a file without usable rows both read as
// empty. Rows the loader rejects do not appear here either.
std::vector<SeedRecord> readRecords(const std::string& path) {
    std::vector<SeedRecord> rows;
    Dialectic::loadSeedRecords(rows, N, path);
    return rows;
}

// Waits for a seed file to hold at least one record; only a merge that never comes lasts the
// two minutes, however slowly a loaded machine runs the aggregator.
bool waitForMerge(const std::string& path) {
    // A steady clock keeps the deadline independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        // Looking before testing the deadline guarantees at least one read, and a merge that
        // arrives during the last sleep is still seen.
        if (!readRecords(path).empty()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<double> ids(const std::vector<SeedRecord>& rows) {
    std::vector<double> out;
    for (const SeedRecord& r : rows) out.push_back(r[0]);
    return out;
}

}  // namespace

TEST(SeedRecords, RowsThatCannotBeTrustedAreDropped) {
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Records 2, 3 and 6 carry a NaN or an infinity in a decision, the infeasibility or the
    // objective. The ids 4e12 and -3e9 lie outside the range of a 32-bit int. Rows 1 and 7 remain,
    // in file order.
    writeRecords(dir.file("f"), {record(1, 0, 0, 0, 1), record(2, nan, 0, 0, 1),
                                 record(3, 0, 0, inf, 1), record(4e12, 0, 0, 0, 1),
                                 record(-3e9, 0, 0, 0, 1), record(6, 0, 0, 0, -inf),
                                 record(7, 1, 1, 0, 2)});
    EXPECT_EQ(ids(readRecords(dir.file("f"))), std::vector<double>({1, 7}));
    std::vector<SeedRecord> rows;
    EXPECT_FALSE(Dialectic::loadSeedRecords(rows, N, dir.file("missing")));
    // Ids are stored as doubles and rounded to the nearest integer, not truncated.
    EXPECT_EQ(Dialectic::seedId(record(2.6, 0, 0, 0, 0)), 3);
}

TEST(Collector, Hashes) {
    Tarvex::Collector c;
    EXPECT_EQ(c.maxHash, 1210123);
    int perm[] = {3, 1, 2, 0, 5};
    // Sums index times value, so the 3 at index 0 adds nothing, and the 5 behind the terminating 0
    // is not reached.
    EXPECT_EQ(c.permhash(perm, 5), 1 * 1 + 2 * 2);  // stops at the first 0
    int big[] = {1, 2000000000, 7};
    // The remainder of 2000000000 is 876804; adding 2 * 7 gives 876818, within the range below
    // maxHash.
    EXPECT_EQ(c.permhash(big, 3), static_cast<int>((2000000000L % 1210123 + 14) % 1210123));
    double zero[] = {0.0};
    double negZero[] = {-0.0};
    EXPECT_EQ(c.inthash(zero, 1), 0);
    // The two zeros compare equal but differ in the sign bit. The hash weights signed bytes by
    // their place, so the last byte, -128, gives -1024, and a hash can be negative.
    EXPECT_EQ(c.inthash(negZero, 1), -128 * 8);  // the sign byte is the eighth
    double a[] = {1.5, -2.25};
    double b[] = {1.5, -2.25};
    // Equal contents in different arrays must hash alike, so the hash may depend on the values and
    // not on the address.
    EXPECT_EQ(c.inthash(a, 2), c.inthash(b, 2));
}

TEST(Collector, MergesDrawsIntoAtMostFourRecords) {
    // The expected ids and objectives describe the seed file after one call, in file order.
    struct Case {
        const char* name;
        std::vector<SeedRecord> seeds;            // empty: no seed file
        std::vector<std::vector<SeedRecord>> draws;  // one file each, out_0.file ...
        std::vector<double> expectedIds;
        std::vector<double> expectedObjectives;
    };
    // New records continue from the highest seed id, or from 0 without seeds; the ids inside the
    // draw files are ignored. In the second case the draw becomes 10, and seed 3, although the
    // oldest, holds the best objective 1, so seed 5 goes instead. In the third case one feasible
    // draw removes all infeasible records, even one with just 0.1. In the last case the seven
    // candidates shrink to four, the three newest seeds and the draw with the best objective 3.
    const Case cases[] = {
        {"new draws get the next ids in the order of the names",
         {},
         {{record(50, 1, 1, 0, 3)}, {record(60, 2, 2, 0, 2)}},
         {0, 1},
         {3, 2}},
        {"the oldest seed goes, unless it is the best",
         {record(3, 0, 0, 0, 1), record(5, 0, 0, 0, 4), record(9, 0, 0, 0, 6)},
         {{record(0, 1, 1, 0, 10)}},
         {3, 9, 10},
         {1, 6, 10}},
        {"a feasible record anywhere keeps only feasible ones",
         {record(1, 0, 0, 2, 0), record(2, 1, 0, 0.5, 0), record(3, 0, 1, 0.7, 0)},
         {{record(0, 1, 1, 0, 8)}, {record(0, 1, 2, 0.1, 1)}},
         {4},
         {8}},
        {"without a feasible record the least infeasible ones win their slots",
         {record(1, 0, 0, 2, 0), record(2, 1, 0, 0.5, 0), record(3, 0, 1, 0.7, 0)},
         {{record(0, 1, 1, 0.3, 8)}},
         {2, 3, 4},
         {0, 0, 8}},
        {"two equal draws in one call are both added",
         {},
         {{record(0, 1, 1, 0, 5)}, {record(0, 1, 1, 0, 5)}},
         {0, 1},
         {5, 5}},
        {"a draw with more than one record or an untrustworthy value is skipped",
         {},
         {{record(0, 1, 1, 0, 5), record(0, 1, 2, 0, 4)},
          {record(0, 1, 1, 0, std::numeric_limits<double>::quiet_NaN())},
          {record(0, 3, 3, 0, 7)}},
         {0},
         {7}},
        {"six feasible seeds and a draw: four slots",
         {record(1, 0, 0, 0, 9), record(2, 0, 0, 0, 8), record(3, 0, 0, 0, 7),
          record(4, 0, 0, 0, 6), record(5, 0, 0, 0, 5), record(6, 0, 0, 0, 4)},
         {{record(0, 1, 1, 0, 3)}},
         {4, 5, 6, 7},
         {6, 5, 4, 3}},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that no seed or draw file of the previous one is
        // picked up.
        TempDir dir;
        const std::string seedFile = dir.file("in.file");
        if (!c.seeds.empty()) writeRecords(seedFile, c.seeds);
        std::vector<std::string> names;
        for (size_t k = 0; k < c.draws.size(); ++k) {
            names.push_back("out_" + std::to_string(k) + ".file");
            writeRecords(dir.file(names.back()), c.draws[k]);
        }
        // Named but never written: a process that has not published yet must be skipped without an
        // error and without affecting the others.
        names.push_back("out_missing.file");
        Tarvex::Collector collector;
        EXPECT_EQ(collector.collect(dir.path().string(), seedFile, N, names), 0) << c.name;
        const std::vector<SeedRecord> merged = readRecords(seedFile);
        EXPECT_EQ(ids(merged), c.expectedIds) << c.name;
        std::vector<double> objectives;
        for (const SeedRecord& r : merged) objectives.push_back(r[4]);
        EXPECT_EQ(objectives, c.expectedObjectives) << c.name;
    }
}

TEST(Collector, NothingNewLeavesTheSeedFileAsItWas) {
    TempDir dir;
    const std::string seedFile = dir.file("in.file");
    // A rewrite would drop the infeasible record next to the feasible one.
    writeRecords(seedFile, {record(1, 0.5, 1, 0, 2), record(2, 1, 1, 3, 0)});
    // Same decisions and values as seed 1 under another id. Since the id does not count in the
    // comparison, the draw is not new and the file must not be rewritten.
    writeRecords(dir.file("out_0.file"), {record(17, 0.5, 1, 0, 2)});
    Tarvex::Collector collector;
    collector.collect(dir.path().string(), seedFile, N, {"out_0.file"});
    EXPECT_EQ(ids(readRecords(seedFile)), std::vector<double>({1, 2}));
}

TEST(Collector, PruneKeepsTheFirstNewestRecord) {
    TempDir dir;
    const std::string seedFile = dir.file("in.file");
    writeRecords(seedFile, {record(2, 0, 0, 0, 1), record(7, 0, 0, 0, 2), record(7, 0, 0, 0, 3)});
    Tarvex::Collector collector;
    // The highest id is 7 and occurs twice; the earlier row, with objective 2, is the one kept.
    EXPECT_EQ(collector.prune(seedFile, N), 0);
    const std::vector<SeedRecord> kept = readRecords(seedFile);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0][0], 7);
    EXPECT_EQ(kept[0][4], 2);
    // A missing seed file is no error, and pruning must not create an empty one in its place.
    EXPECT_EQ(collector.prune(dir.file("missing"), N), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// An engine of process `processID` over a fake model of two continuous decisions in [0, 10]
// with optimum (3, 4), its exchange directory below a temporary TarvexPath.
class EavesdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any engine is made, because the exchange file names are derived from this
        // directory during setup.
        setenv("TarvexPath", root.path().c_str(), 1);
        // Both evaluators get the same model, so a solution found by one engine has the same
        // objective in the other.
        for (TestSupport::FakeEvaluator* f : {&model, &other}) {
            f->addContinuous(0, 10, 3);
            f->addContinuous(0, 10, 4);
        }
    }
    void TearDown() override { unsetenv("TarvexPath"); }

    // The environment and model identifiers are the same for all engines here and only the process
    // number tells them apart. The work limit is set before init.
    std::unique_ptr<Dialectic::CKesta<false>> engine(TestSupport::FakeEvaluator& f, int processID,
                                                     bool nested = false) {
        TestSupport::EngineOptions o;
        o.processID = processID;
        o.envID = 7;
        o.uniqueID = 3;
        o.nested = nested;
        auto k = TestSupport::makeEngine<false>(f, parameters, o);
        k->workLimit = 1000;
        k->init();
        return k;
    }
    // The engine's own best: (5, 5), real objective 5, feasible.
    template <typename Engine>
    void ownBest(Engine& k) {
        // The fake objective is the squared distance from (3, 4), so (5, 5) gives 4 + 1 = 5.
        TestSupport::setBest(k, {5, 5}, 5, 5, 0);
        // Marks the best as already published, so that an output file in the tests below could
        // only come from a best taken over.
        k.bestSaved = true;
    }

    TempDir root;
    OutputCapture capture;
    TestSupport::FakeEvaluator model, other;
    TestSupport::FixedParameters parameters;
};

TEST_F(EavesdropTest, ChoosesAndAdoptsForeignRecords) {
    struct Case {
        const char* name;
        std::vector<SeedRecord> rows;
        bool improveOnly, newOnly, feasibilityPhase;
        bool taken;                      // result of the call
        std::vector<double> vec;         // the vector afterwards
        double realBest;                 // the engine's best objective afterwards
    };
    // The own best of 5 is the bar for improving rows. In the second case (3, 4) with 0 passes it,
    // 61 does not, and -100 is ignored because that record is infeasible. In the case with the
    // infinite value, the remaining record claims 2 but evaluates to 0, and the evaluated value
    // becomes the best.
    const Case cases[] = {
        {"no seed file", {}, false, false, false, false, {1, 1}, 5},
        {"the better feasible record becomes thesis and best",
         {record(1, 9, 9, 0, 61), record(2, 3, 4, 0, 0), record(3, 4, 4, 0.5, -100)},
         true, false, false, true, {3, 4}, 0},
        {"of two equal values the earlier row wins",
         {record(1, 3, 5, 0, 1), record(2, 2, 4, 0, 1)}, false, false, false, true, {3, 5}, 1},
        {"improving only: nothing below the own best gives nothing",
         {record(1, 6, 6, 0, 13)}, true, false, false, false, {1, 1}, 5},
        {"not improving: a worse record still becomes the antithesis",
         {record(1, 6, 6, 0, 13)}, false, false, false, true, {6, 6}, 5},
        {"an infeasible record is ignored after the feasibility phase",
         {record(1, 3, 4, 0.5, 0)}, false, false, false, false, {1, 1}, 5},
        {"a record with a value that is not finite is never read",
         {record(1, 3, 4, 0, -std::numeric_limits<double>::infinity()), record(2, 3, 4, 0, 2)},
         false, false, false, true, {3, 4}, 0},
        {"a record whose id is no int is never read",
         {record(1e12, 3, 4, 0, 0)}, false, false, false, false, {1, 1}, 5},
        {"a record outside the domain is refused",
         {record(1, 30, 4, 0, 0)}, false, false, false, false, {1, 1}, 5},
    };
    for (const Case& c : cases) {
        TempDir fresh;
        // Replaces the directory from SetUp for this case, before the engine derives its file
        // names from it.
        setenv("TarvexPath", fresh.path().c_str(), 1);
        auto k = engine(model, 0);
        ownBest(*k);
        model.feasibilityPhase = c.feasibilityPhase;
        if (!c.rows.empty()) writeRecords(k->inFileName, c.rows);
        // Start values that differ from all records, so an untouched vector shows that nothing was
        // adopted.
        double vec[2] = {1, 1};
        double val = -1;
        EXPECT_EQ(k->eavesdrop(vec, val, c.improveOnly, c.newOnly), c.taken) << c.name;
        EXPECT_EQ(std::vector<double>(vec, vec + 2), c.vec) << c.name;
        EXPECT_EQ(k->fullEvalRealBest, c.realBest) << c.name;
        if (c.taken) {
            // The value handed back is the one evaluated by this engine's model, not the objective
            // claimed in the record.
            EXPECT_EQ(val, model.objective()) << c.name;
        }
        // A best taken over is not published.
        EXPECT_FALSE(std::filesystem::exists(k->outFileName)) << c.name;
    }
}

TEST_F(EavesdropTest, TheFeasibilityPhaseComparesInfeasibility) {
    auto k = engine(model, 0);
    // An own infeasibility of 0.8 lets the record with 0.5 pass and stops the one with 0.9. The
    // objective 100 of the better record, far above the own one, plays no part.
    TestSupport::setBest(*k, {5, 5}, 9, 5, 0.8);
    k->bestSaved = true;
    model.feasibilityPhase = true;
    // The fake model is feasible everywhere: evaluated here the record has infeasibility 0.
    writeRecords(k->inFileName, {record(1, 6, 6, 0.9, 0), record(2, 2, 2, 0.5, 100)});
    double vec[2] = {0, 0};
    double val = 0;
    EXPECT_TRUE(k->eavesdrop(vec, val, true, false));
    EXPECT_EQ(std::vector<double>(vec, vec + 2), std::vector<double>({2, 2}));
    EXPECT_EQ(k->fullEvalBestInf, 0);
    EXPECT_EQ(std::vector<double>(k->best, k->best + 2), std::vector<double>({2, 2}));
}

TEST_F(EavesdropTest, NewOnlySkipsRecordsTakenBefore) {
    auto k = engine(model, 0);
    ownBest(*k);
    writeRecords(k->inFileName, {record(4, 6, 6, 0, 13), record(9, 7, 7, 0, 25)});
    double vec[2] = {0, 0};
    double val = 0;
    // The records are taken best first: id 4 with objective 13, then id 9 with 25. The third call
    // finds both ids used and must leave with false.
    EXPECT_TRUE(k->eavesdrop(vec, val, false, true));
    EXPECT_EQ(vec[0], 6);
    EXPECT_TRUE(k->eavesdrop(vec, val, false, true));
    EXPECT_EQ(vec[0], 7);
    EXPECT_FALSE(k->eavesdrop(vec, val, false, true));
    EXPECT_EQ(k->numUsed, 2);
    EXPECT_TRUE(k->eavesdrop(vec, val, false, false));  // ids matter only for newOnly
}

TEST_F(EavesdropTest, ARecordBetterOnlyOnPaperMakesTheEnginePublishItsOwnBest) {
    auto k = engine(model, 0);
    // The point (3, 5) has objective 1. The claimed 0.5 is lower, so the record passes the
    // improving test before it is evaluated.
    TestSupport::setBest(*k, {3, 5}, 1, 1, 0);
    // Still unpublished, which is the condition for the engine to write its own best during the
    // call.
    k->bestSaved = false;
    // The record claims 0.5 but evaluates to 9 here: it replaces the thesis, not the best.
    writeRecords(k->inFileName, {record(1, 6, 4, 0, 0.5)});
    double vec[2] = {0, 0};
    double val = 0;
    EXPECT_TRUE(k->eavesdrop(vec, val, true, false));
    EXPECT_EQ(std::vector<double>(vec, vec + 2), std::vector<double>({6, 4}));
    EXPECT_EQ(val, 9);
    EXPECT_EQ(k->fullEvalRealBest, 1);
    EXPECT_TRUE(k->bestSaved);
    // The published row holds the engine's own best with its true objective, not the adopted
    // record, and carries the id 0 of this process.
    EXPECT_EQ(readRecords(k->outFileName), std::vector<SeedRecord>({record(0, 3, 5, 0, 1)}));
}

// Two engines in one process, identifiers 0 and 1, meet in the directory of process 0; the
// stand-in aggregator merges their draw files and the worse engine adopts the better solution.
TEST_F(EavesdropTest, TheWorseEngineAdoptsTheBetterThroughTheAggregator) {
    std::filesystem::create_directories(root.path() / "scripts");
    std::filesystem::create_symlink(TARVEX_EXCHANGE_STANDIN, root.file("scripts/tarvexagg.sh"));
    auto first = engine(model, 0);
    auto second = engine(other, 1);
    // One process holds both: the second reads and writes where the first prepared.
    second->tempDirectory = first->tempDirectory;
    second->inFileName = first->inFileName;
    // A separate draw file in the shared directory keeps the second engine from overwriting what
    // the first publishes.
    second->outFileName = first->tempDirectory + "/out_1.file";

    Dialectic::ExternalProgram aggregator;
    // Runs as a process of its own alongside the test, so the merge arrives at an unknown time and
    // has to be waited for.
    aggregator.start(root.file("scripts/tarvexagg.sh"), {first->tempDirectory, first->inFileName, "2", "1"});

    // The first engine finds the optimum and publishes it.
    TestSupport::setBest(*first, {9, 9}, 1e9, 1e9, 0);
    first->thesisVal = 0;
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // during the copy.
    std::copy_n(std::vector<double>{3, 4}.begin(), 2, first->thesis);
    first->copyThesisToBest();
    ASSERT_EQ(first->fullEvalRealBest, 0);
    // The second holds a worse best.
    TestSupport::setBest(*second, {8, 8}, 41, 41, 0);
    second->bestSaved = true;
    // Without this wait the second engine could look before the merge and find no seed file.
    ASSERT_TRUE(waitForMerge(first->inFileName));

    double vec[2] = {8, 8};
    double val = 0;
    // Improving only: the merged objective 0 beats the second engine's 41, so the record becomes
    // its best as well as the returned vector.
    EXPECT_TRUE(second->eavesdrop(vec, val, true, false));
    EXPECT_EQ(std::vector<double>(second->best, second->best + 2), std::vector<double>({3, 4}));
    EXPECT_EQ(second->fullEvalRealBest, 0);
    aggregator.terminate();
}
