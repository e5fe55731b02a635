// The complete trace of a few small step-limited solves (engine moves, greedy searches, the
// best's bookkeeping, clean-up, the driver's rounds, the evaluator's assignment lines),
// compared byte for byte and flush for flush with a reference recorded once. What differs from
// run to run (addresses, clock readings, the temporary directory) is masked first. Set
// TARVEX_WRITE_TRACE_REFERENCE=1 to record a new reference on purpose.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/facade_fixture.h"
#include "support/temp_dir.h"
#include "support/trace_recorder.h"

using Tarvex::Term;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool clockCharacter(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e'; }

// Clock readings follow these labels; a step-limited solve prints nothing else that depends on
// the clock.
std::string masked(const std::string& piece, const std::string& tempDir) {
    static const std::string LABELS[] = {"Current time -> ", "Time -> ", "time needed -> ", "timeout -> "};
    std::string s = piece;
    for (size_t at = s.find(tempDir); at != std::string::npos; at = s.find(tempDir, at))
        s.replace(at, tempDir.size(), "<tmp>");
    s = withoutAddresses(s);
    for (const std::string& label : LABELS) {
        for (size_t at = s.find(label); at != std::string::npos; at = s.find(label, at)) {
            const size_t from = at + label.size();
            size_t to = from;
            while (to < s.size() && clockCharacter(s[to])) ++to;
            if (to > from) s.replace(from, to - from, "@");
            at = from;
        }
    }
    return s;
}

// Select 0/1 items of the most value under a weight capacity, with a report of the weight and
// a final clean-up of the solution.
void solveKnapsack(const TempDir&) {
    EndingEnv env;
    env.seed(11);
    env.impl->maxAntiIndex = 3;
    const double values[] = {6, 5, 8, 9, 6, 7};
    const double weights[] = {2, 3, 6, 7, 5, 4};
    std::vector<Term> gain, load;
    for (int i = 0; i < 6; ++i) {
        const Term x = env.categorical(0, 1, 0);
        gain.push_back(x * values[i]);
        load.push_back(x * weights[i]);
    }
    const Term weight = env.sum(load);
    env.enforce_leq(weight, 12.0, "capacity");
    env.set_report(2, {weight}, {"weight"});
    env.clean_solution(2);
    env.minimize_det(-env.sum(gain), 5, -1e9);
}

// Items 0..3 placed on positions whose cost is the distance to each item's preferred
// position, beside a categorical choice among a few allowed values and a budget on both.
void solveAssignment(const TempDir&) {
    EndingEnv env;
    env.seed(23);
    env.impl->maxAntiIndex = 3;
    Tarvex::Permutation p = env.permutation(4);
    const double preferred[] = {3, 1, 0, 2};
    std::vector<Term> cost;
    for (int i = 0; i < 4; ++i) cost.push_back(env.abs(p.get_permutation(i) - preferred[i]));
    const Term c = env.categorical(0, 6, std::vector<long_64>{1, 2, 5}, 5);
    cost.push_back(env.abs(c - 2.0));
    env.enforce_geq(c + p.get_permutation(0), 2.0, "start");
    env.minimize_det(env.sum(cost), 3, -1e9);
}

// A continuous bowl solved twice: the second solve starts from the first one's solution,
// written to and read back from a file.
void solveBowl(const TempDir& dir) {
    EndingEnv env;
    env.seed(2);
    env.impl->maxAntiIndex = 3;
    const Term x = env.continuous(-10, 10, 8);
    const Term y = env.continuous(-10, 10, -7);
    const Term bowl = env.sqr(x - 3.0) + env.sqr(y + 1.0);
    env.minimize_det(bowl, 1, -1e9);
    const std::string file = dir.file("bowl.sol");
    env.write_solution(file.c_str());
    env.init_solution(file.c_str());
    env.minimize_det(bowl, 3, -1e9);
}

struct Recorded {
    std::string text;
    std::string flushes;
};

// The masked trace of one solve and the offsets of its flushes in the masked text.
Recorded record(void (*solve)(const TempDir&)) {
    CoutFormatGuard format;
    std::cout.precision(6);
    TempDir dir;
    TraceRecorder recorder;
    solve(dir);
    recorder.restore();
    const std::vector<std::string> pieces = recorder.pieces();
    Recorded r;
    for (size_t k = 0; k < pieces.size(); ++k) {
        r.text += masked(pieces[k], dir.path().string());
        if (k < recorder.flushes().size()) r.flushes += std::to_string(r.text.size()) + "\n";
    }
    return r;
}

struct Case {
    const char* name;
    void (*solve)(const TempDir&);
};

const Case CASES[] = {
    {"knapsack", solveKnapsack},
    {"assignment", solveAssignment},
    {"bowl", solveBowl},
};

}  // namespace

// Each solve's reference lies in solve_trace_<name>.txt, its flush offsets beside it.
TEST(SolveTraceGolden, EachSolvesTraceAndItsFlushesStayAsRecorded) {
    const bool write = std::getenv("TARVEX_WRITE_TRACE_REFERENCE") != nullptr;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string reference = std::string(TARVEX_TEST_DATA) + "/solve_trace_" + c.name;
        const Recorded first = record(c.solve);
        const Recorded again = record(c.solve);
        ASSERT_TRUE(first.text == again.text) << "two runs in one process differ once masked";
        ASSERT_TRUE(first.flushes == again.flushes);
        if (write) {
            std::ofstream(reference + ".txt", std::ios::binary) << first.text;
            std::ofstream(reference + "_flushes.txt", std::ios::binary) << first.flushes;
        }
        const std::string expected = fileText(reference + ".txt");
        ASSERT_FALSE(expected.empty()) << "no reference trace at " << reference << ".txt";
        if (first.text != expected) {
            size_t at = 0;
            while (at < first.text.size() && at < expected.size() && first.text[at] == expected[at])
                ++at;
            const size_t from = at < 200 ? 0 : at - 200;
            ADD_FAILURE() << "the trace differs from the reference at byte " << at
                          << "\n--- recorded:\n" << first.text.substr(from, 400)
                          << "\n--- reference:\n" << expected.substr(from, 400);
        }
        EXPECT_TRUE(first.flushes == fileText(reference + "_flushes.txt")) << "the flushes moved";
    }
}
