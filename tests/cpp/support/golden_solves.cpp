#include "support/golden_solves.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/facade_fixture.h"
#include "support/trace_recorder.h"

using Tarvex::Term;

namespace {

bool clockCharacter(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e'; }

// What a solve found, exactly: the objectives and values in full precision.
class Found {
public:
    explicit Found(Tarvex::Env& env) : env_(env) {}
    Found& operator<<(double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g ", d);
        text_ += buf;
        return *this;
    }
    Found& values(const std::vector<Term>& terms) {
        for (Term t : terms) *this << t.get_value();
        return *this;
    }
    std::string text() { return text_ + "evaluations " + std::to_string(env_.get_number_evaluations()); }

private:
    Tarvex::Env& env_;
    std::string text_;
};

// Select 0/1 items of the most value under a weight capacity, with a report of the weight and
// a final clean-up of the solution.
std::string solveKnapsack(const TempDir&) {
    EndingEnv env;
    env.seed(11);
    env.impl->maxAntiIndex = 3;
    const double values[] = {6, 5, 8, 9, 6, 7};
    const double weights[] = {2, 3, 6, 7, 5, 4};
    std::vector<Term> gain, load, take;
    for (int i = 0; i < 6; ++i) {
        const Term x = env.categorical(0, 1, 0);
        take.push_back(x);
        gain.push_back(x * values[i]);
        load.push_back(x * weights[i]);
    }
    const Term weight = env.sum(load);
    env.enforce_leq(weight, 12.0, "capacity");
    env.set_report(2, {weight}, {"weight"});
    env.clean_solution(2);
    Found found(env);
    found << env.minimize_det(-env.sum(gain), 5, -1e9);
    return found.values(take).text();
}

// Items 0..3 placed on positions whose cost is the distance to each item's preferred
// position, beside a categorical choice among a few allowed values and a budget on both.
std::string solveAssignment(const TempDir&) {
    EndingEnv env;
    env.seed(23);
    env.impl->maxAntiIndex = 3;
    Tarvex::Permutation p = env.permutation(4);
    const double preferred[] = {3, 1, 0, 2};
    std::vector<Term> cost, positions;
    for (int i = 0; i < 4; ++i) {
        const Term at = p.get_permutation(i);
        positions.push_back(at);
        cost.push_back(env.abs(at - preferred[i]));
    }
    const Term c = env.categorical(0, 6, std::vector<long_64>{1, 2, 5}, 5);
    cost.push_back(env.abs(c - 2.0));
    env.enforce_geq(c + p.get_permutation(0), 2.0, "start");
    Found found(env);
    found << env.minimize_det(env.sum(cost), 3, -1e9);
    positions.push_back(c);
    return found.values(positions).text();
}

// A continuous bowl solved twice: the second solve starts from the first one's solution,
// written to and read back from a file.
std::string solveBowl(const TempDir& dir) {
    EndingEnv env;
    env.seed(2);
    env.impl->maxAntiIndex = 3;
    const Term x = env.continuous(-10, 10, 8);
    const Term y = env.continuous(-10, 10, -7);
    const Term bowl = env.sqr(x - 3.0) + env.sqr(y + 1.0);
    Found found(env);
    found << env.minimize_det(bowl, 1, -1e9);
    const std::string file = dir.file("bowl.sol");
    env.write_solution(file.c_str());
    env.init_solution(file.c_str());
    found << env.minimize_det(bowl, 3, -1e9);
    return found.values({x, y}).text();
}

}  // namespace

const GoldenSolve GOLDEN_SOLVES[3] = {
    {"knapsack", solveKnapsack},
    {"assignment", solveAssignment},
    {"bowl", solveBowl},
};

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Clock readings follow these labels; a step-limited solve prints nothing else that depends on
// the clock.
std::string maskedTrace(const std::string& piece, const std::string& tempDir) {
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

std::string goldenReference(const GoldenSolve& s) {
    return fileText(std::string(TARVEX_TEST_DATA) + "/solve_trace_" + s.name + ".txt");
}
