// The solution exchange between cooperating processes: the seed collector and the reading of
// records other processes wrote.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "collectImpl.h"
#include "general_includes.h"
#include "seedRecord.h"
#include "support/temp_dir.h"

using Dialectic::SeedRecord;

namespace {

const int N = 2;  // decisions per record

// id, two decision values, infeasibility, objective.
SeedRecord record(double id, double x0, double x1, double inf, double obj) {
    return {id, x0, x1, inf, obj};
}

void writeRecords(const std::string& path, std::vector<SeedRecord> rows) {
    ASSERT_TRUE(Utilities::saveArray(rows, path, std::ios_base::trunc));
}

std::vector<SeedRecord> readRecords(const std::string& path) {
    std::vector<SeedRecord> rows;
    Dialectic::loadSeedRecords(rows, N, path);
    return rows;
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
    writeRecords(dir.file("f"), {record(1, 0, 0, 0, 1), record(2, nan, 0, 0, 1),
                                 record(3, 0, 0, inf, 1), record(4e12, 0, 0, 0, 1),
                                 record(-3e9, 0, 0, 0, 1), record(6, 0, 0, 0, -inf),
                                 record(7, 1, 1, 0, 2)});
    EXPECT_EQ(ids(readRecords(dir.file("f"))), std::vector<double>({1, 7}));
    std::vector<SeedRecord> rows;
    EXPECT_FALSE(Dialectic::loadSeedRecords(rows, N, dir.file("missing")));
    EXPECT_EQ(Dialectic::seedId(record(2.6, 0, 0, 0, 0)), 3);
}

TEST(Collector, Hashes) {
    Tarvex::Collector c;
    EXPECT_EQ(c.maxHash, 1210123);
    int perm[] = {3, 1, 2, 0, 5};
    EXPECT_EQ(c.permhash(perm, 5), 1 * 1 + 2 * 2);  // stops at the first 0
    int big[] = {1, 2000000000, 7};
    EXPECT_EQ(c.permhash(big, 3), static_cast<int>((2000000000L % 1210123 + 14) % 1210123));
    double zero[] = {0.0};
    double negZero[] = {-0.0};
    EXPECT_EQ(c.inthash(zero, 1), 0);
    EXPECT_EQ(c.inthash(negZero, 1), -128 * 8);  // the sign byte is the eighth
    double a[] = {1.5, -2.25};
    double b[] = {1.5, -2.25};
    EXPECT_EQ(c.inthash(a, 2), c.inthash(b, 2));
}

TEST(Collector, MergesDrawsIntoAtMostFourRecords) {
    struct Case {
        const char* name;
        std::vector<SeedRecord> seeds;            // empty: no seed file
        std::vector<std::vector<SeedRecord>> draws;  // one file each, out_0.file ...
        std::vector<double> expectedIds;
        std::vector<double> expectedObjectives;
    };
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
        TempDir dir;
        const std::string seedFile = dir.file("in.file");
        if (!c.seeds.empty()) writeRecords(seedFile, c.seeds);
        std::vector<std::string> names;
        for (size_t k = 0; k < c.draws.size(); ++k) {
            names.push_back("out_" + std::to_string(k) + ".file");
            writeRecords(dir.file(names.back()), c.draws[k]);
        }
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
    EXPECT_EQ(collector.prune(seedFile, N), 0);
    const std::vector<SeedRecord> kept = readRecords(seedFile);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0][0], 7);
    EXPECT_EQ(kept[0][4], 2);
    EXPECT_EQ(collector.prune(dir.file("missing"), N), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

