/*
 * Checks that decision values pass through a headerless file of doubles, one per decision in the
 * order of env->variables, and what happens when the file or its values are unusable. A successful
 * read only leaves a start solution pending in the environment; the decisions keep their values. A
 * value outside its domain throws and keeps an earlier pending solution, while a missing file or
 * one of the wrong length is reported on the console and drops it. The last tests cover the layout
 * of the KPI report and the counts of decisions and constraints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"
#include "termWrapper.h"
#include "value.h"
#include "variableTerm.h"

using Tarvex_Impl::Env;
using Tarvex_Impl::TermWrapper;

namespace {

// Only whole doubles are returned: leftover bytes at the end are dropped, and a file that cannot
// be opened gives an empty result. A test that cares about the exact length must check the file
// size as well.
std::vector<double> readDoubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> out;
    double d;
    while (in.read(reinterpret_cast<char*>(&d), sizeof d)) out.push_back(d);
    return out;
}

// Writes the bytes in the machine's own order and replaces an existing file. The stream closes on
// return, so the file is complete before the next read.
void writeDoubles(const std::string& path, const std::vector<double>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
}

}  // namespace

class SolutionFileTest : public ::testing::Test {
protected:
    void SetUp() override { env = new Env(nullptr, false); }
    void TearDown() override { delete env; }

    // Decisions holding 2, 0.5 and 7.
    std::vector<TermWrapper*> threeDecisions() {
        // The domains are whole numbers 0 to 10, reals 0 to 1 and whole numbers 0 to 9. The values
        // set below are all different, so a mistake in the order would show in the file.
        std::vector<TermWrapper*> w = {env->ordinal(0, 10), env->continuous(0, 1),
                                       env->categorical(0, 9)};
        env->kestaVariables[0]->setRepeat(2);
        env->kestaVariables[1]->setRepeat(0.5);
        env->kestaVariables[2]->setRepeat(7);
        return w;
    }
    std::vector<double> pending() {
        // False means that a start solution is waiting. Call this only after a successful read:
        // the expectation does not stop the copy below, which needs an array of variables.size()
        // values.
        EXPECT_FALSE(env->initialAssigned);
        return std::vector<double>(env->initialAssignment,
                                   env->initialAssignment + env->variables.size());
    }

    // The capture and the directory are constructed before SetUp() and destroyed after TearDown(),
    // so both outlive the environment.
    OutputCapture capture;
    TempDir dir;
    Env* env = nullptr;
};

TEST_F(SolutionFileTest, WritesOneDoublePerDecisionAndReadsItBack) {
    threeDecisions();
    std::string path = dir.file("sol.bin");
    capture.clear();
    env->writeSolution(path.data());
    EXPECT_EQ(capture.text(), "writing assignment\n");
    // Three doubles of 8 bytes, with no header or count.
    EXPECT_EQ(std::filesystem::file_size(path), 24u);
    EXPECT_EQ(readDoubles(path), (std::vector<double>{2.0, 0.5, 7.0}));
    // A finished write leaves nothing beside the target file.
    EXPECT_FALSE(std::filesystem::exists(path + ".help"));

    capture.clear();
    env->initSolution(path.data());
    EXPECT_EQ(capture.text(), "reading initial solution\nREADING INITIAL FROM " + path + "\n");
    EXPECT_EQ(pending(), (std::vector<double>{2.0, 0.5, 7.0}));
}

TEST_F(SolutionFileTest, FrozenThenUnfrozenDecisionIsWrittenInItsPlace) {
    std::vector<TermWrapper*> w = threeDecisions();
    // The decision leaves env->variables, so the file shrinks to two values with no gap for it.
    env->removeVariable(w[0]);
    std::string path = dir.file("frozen.bin");
    env->writeSolution(path.data());
    EXPECT_EQ(readDoubles(path), (std::vector<double>{0.5, 7.0}));
    // The decision comes back at index 0. Had it been appended, the file would hold 0.5, 7, 2 and
    // no longer match the decisions' order.
    env->reinstallVariable(w[0]);
    env->writeSolution(path.data());
    EXPECT_EQ(readDoubles(path), (std::vector<double>{2.0, 0.5, 7.0}));
}

TEST_F(SolutionFileTest, NoDecisionsWritesNoFile) {
    std::string path = dir.file("none.bin");
    env->writeSolution(path.data());
    // The message appears even though there is nothing to write.
    EXPECT_EQ(capture.text(), "writing assignment\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SolutionFileTest, UnwritableFileIsAnErrorNotASilentSuccess) {
    threeDecisions();
    // The directory is never created, so the file cannot be opened.
    std::string path = dir.file("missing-dir/sol.bin");
    EXPECT_THROW(env->writeSolution(path.data()), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A decision without a defined value makes no solution: refused, nothing written. (The refusal
// replaced an assertion, hence the child process.)
TEST_F(SolutionFileTest, AnUndefinedDecisionIsRefusedNotAnAbort) {
    threeDecisions();
    DataStructures::Value undefined(1.0);
    undefined.setUndefined();
    env->variables[1]->changeValue(undefined);
    std::string path = dir.file("undefined.bin");
    const std::string expected =
        "Error writing solution file " + path + "! Decision 1 has no defined value.\n";
    // The child reports through its exit status: 0 only if the exact message was thrown and
    // neither file exists. An abort would end the child by a signal and fail the test.
    EXPECT_EXIT(
        {
            bool refused = false;
            try {
                env->writeSolution(path.data());
            } catch (const std::runtime_error& error) {
                refused = error.what() == expected;
            }
            const bool nothing = !std::filesystem::exists(path) &&
                                 !std::filesystem::exists(path + ".help");
            std::exit(refused && nothing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Values the decisions cannot hold are refused at the read, naming the decision; a start
// solution pending from an earlier read stays as it was.
TEST_F(SolutionFileTest, ValuesOutsideTheDomainsAreRefusedWhenRead) {
    threeDecisions();
    std::string good = dir.file("good.bin");
    // These differ from the 2, 0.5 and 7 that the decisions hold, so the pending solution and the
    // current values cannot be mistaken for each other.
    writeDoubles(good, {1, 0.25, 3});
    // The cases go beyond the range on either side, give a fraction to a whole-number decision,
    // and use 10 where 9 is the last category. 1e19 also exceeds a signed 64-bit integer, and nan
    // fails every ordered comparison, so a plain test for being below or above the range would
    // miss it.
    const std::vector<std::pair<std::vector<double>, std::string>> cases = {
        {{1e19, 0.25, 3}, "the value 1e+19 for decision 0"},
        {{-1, 0.25, 3}, "the value -1 for decision 0"},
        {{2.5, 0.25, 3}, "the value 2.5 for decision 0"},
        {{1, std::nan(""), 3}, "the value nan for decision 1"},
        {{1, 1.5, 3}, "the value 1.5 for decision 1"},
        {{1, 0.25, 10}, "the value 10 for decision 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        // Read again for each case, so that every refusal meets a solution already pending.
        env->initSolution(good.data());
        std::string path = dir.file("bad.bin");
        writeDoubles(path, c.first);
        try {
            env->initSolution(path.data());
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Error reading solution file " + path +
                                                     "! It holds " + c.second +
                                                     ", which lies outside its domain.\n");
        }
        EXPECT_EQ(pending(), (std::vector<double>{1, 0.25, 3}));
        // Neither the good read nor the refused one touches the decision itself.
        EXPECT_EQ(env->variables[0]->getValue().getDoubleValue(), 2);
    }
}

// A failed read drops even a start solution that an earlier read left pending. A file longer than
// one value per decision fails as a shorter one does: its values would not be the decisions'.
TEST_F(SolutionFileTest, FailedReadLeavesNoStartSolution) {
    threeDecisions();
    std::string good = dir.file("good.bin");
    writeDoubles(good, {1, 0.25, 3});
    // With three decisions, short holds two values, long four, and stray three and one extra byte,
    // 25 bytes in all. The second file is never created.
    const std::vector<std::string> failures = {dir.file("short.bin"), dir.file("absent.bin"), dir.file("long.bin"),
                                               dir.file("stray.bin")};
    writeDoubles(failures[0], {4, 0.75});
    writeDoubles(failures[2], {1, 0.25, 3, 99});
    writeDoubles(failures[3], {1, 0.25, 3});
    // The temporary stream closes at the end of this statement, so the byte is in the file before
    // the read.
    std::ofstream(failures[3], std::ios::binary | std::ios::app) << '\x01';
    for (const std::string& bad : failures) {
        SCOPED_TRACE(bad);
        env->initSolution(good.data());
        // Makes sure a solution really is pending; otherwise the checks below would pass without
        // anything having been dropped.
        ASSERT_FALSE(env->initialAssigned);
        capture.clear();
        // The call needs a writable character pointer, which the const string cannot give.
        std::string name = bad;
        env->initSolution(name.data());
        EXPECT_EQ(capture.text(), "reading initial solution\nREADING INITIAL FROM " + bad +
                                      "\ncould not read initial solution!\n");
        EXPECT_TRUE(env->initialAssigned);
        // A null array together with initialAssigned set to true is the state with no start
        // solution.
        EXPECT_EQ(env->initialAssignment, nullptr);
    }
}

TEST_F(SolutionFileTest, KpiLineHoldsFourValuesPerLine) {
    struct Case {
        std::vector<std::string> names;
        std::vector<double> values;
        std::string line;
    };
    // A tab opens each row and a line break ends it after the fourth value or the last one. Four
    // values thus give one row with no empty row after it, five give two, and 1e-7 prints as zero
    // at six decimals.
    const std::vector<Case> cases = {
        {{}, {}, ""},
        {{"p"}, {1}, "\tp = 1.000000; \n"},
        {{"p", "q", "r", "s"},
         {1, 2, 3, 4},
         "\tp = 1.000000; q = 2.000000; r = 3.000000; s = 4.000000; \n"},
        {{"p", "q", "r", "s", "t"},
         {1, 2, 3, 4, 5.5},
         "\tp = 1.000000; q = 2.000000; r = 3.000000; s = 4.000000; \n\tt = 5.500000; \n"},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i"},
         {-1, 0, 0, 0, 0, 0, 0, 0, 1e-7},
         "\ta = -1.000000; b = 0.000000; c = 0.000000; d = 0.000000; \n"
         "\te = 0.000000; f = 0.000000; g = 0.000000; h = 0.000000; \n\ti = 0.000000; \n"},
    };
    for (const Case& c : cases) {
        std::vector<TermWrapper*> terms;
        for (double v : c.values) terms.push_back(env->createConstant(DataStructures::Value(v)));
        env->setReport(12.5, terms, c.names);
        EXPECT_EQ(env->reportInterval, 12.5);
        EXPECT_EQ(env->getReport(), c.values);
        capture.clear();
        // The names come from setReport() and the values from the argument, matched by position.
        env->reportKPIs(c.values);
        EXPECT_EQ(capture.text(), c.line);
    }
}

TEST_F(SolutionFileTest, CountsDecisionsAndPostedConstraints) {
    EXPECT_EQ(env->getNumberVariables(), 0);
    EXPECT_EQ(env->getNumberConstraints(), 0);
    std::vector<TermWrapper*> w = threeDecisions();
    // Added straight to the list, so the count must follow the list itself.
    env->constraints.push_back(env->createConstant(DataStructures::Value(0.0)));
    EXPECT_EQ(env->getNumberVariables(), 3);
    EXPECT_EQ(env->getNumberConstraints(), 1);
    env->removeVariable(w[1]);
    EXPECT_EQ(env->getNumberVariables(), 2);
}
