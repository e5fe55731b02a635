/*
 * Checks linear equation systems as terms of an environment: matrix entries, right-hand sides and
 * an optional condition are inputs, a status and one solution vector per right-hand side are
 * outputs. Tests build a system in dense or sparse form, change leaves with set, and call
 * env->update() before reading anything, since the changes reach the outputs through that pass.
 * The status reads 1 for a solved system, 0 for a singular matrix and -1 when the condition is 0
 * or an input is not finite; without a solution the outputs read 0. The last tests cover refused
 * shapes and the copies made for scenarios.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lufactObject.h"
#include "lufactWrapper.h"
#include "mutableData.h"
#include "support/structured_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::LUFactWrapper;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::TermWrapper;

namespace {

// The size check ends only this helper when it fails, not the calling test, but it keeps the loop
// from reading past the shorter vector. The tolerance is absolute, which suits the small solutions
// used here.
void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

// Text logged when a term gets a new value; counting it shows how many outputs an update wrote.
const char* const SETS = "setting new variable value";

}  // namespace

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class EquationSystemTest : public StructuredTest {};

// 2x + y = 3, x + 3y = 5: x = 0.8, y = 1.4; unit right-hand sides give the inverse's columns.
TEST_F(EquationSystemTest, DenseSystemWithSeveralRightHandSides) {
    makeEnv(false);
    HandleRows a = rows({{2, 1}, {1, 3}});
    HandleRows b = rows({{3, 5}, {1, 0}, {0, 1}});
    LUFactWrapper* w = env->createLUFact(a, b, nullptr);
    // Four matrix entries and three right-hand sides of two values each.
    EXPECT_EQ(w->lufr->child.size(), 10u);
    EXPECT_EQ(valueOf(w->getStatus()), 1);
    expectNear(valuesOf(w->getSolution(0)), {0.8, 1.4});
    expectNear(valuesOf(w->getSolution(1)), {0.6, -0.2});
    expectNear(valuesOf(w->getSolution(2)), {-0.2, 0.4});
    const std::vector<std::vector<Tarvex::Term>> all = w->getSolutions();
    ASSERT_EQ(all.size(), 3u);
    // The handle returned to the caller wraps the very output term of the system, not a copy. No
    // scenario terms exist because the environment is deterministic.
    EXPECT_EQ(all[1][0].impl->repeatTerm, w->lufr->getSolution(1)[0]);
    EXPECT_TRUE(all[1][0].impl->scenTerms.empty());

    // One right-hand side changes: only its two outputs and the status are written.
    set(b[1][1], 1);  // (1, 1): x = 0.4, y = 0.2
    // Building the system also writes values, so the log is emptied to count those of the update
    // alone.
    capture.clear();
    env->update();
    EXPECT_EQ(countOf(capture.text(), SETS), 3u);
    expectNear(valuesOf(w->getSolution(1)), {0.4, 0.2});
    // Three right-hand sides allow the indices 0 to 2; both neighbours of that range must throw.
    EXPECT_THROW(w->getSolution(3), std::runtime_error);
    EXPECT_THROW(w->getSolution(-1), std::runtime_error);
}

// Without a solution the outputs read 0, as on a system built singular.
TEST_F(EquationSystemTest, SingularMatrixReadsAsASystemBuiltSingular) {
    makeEnv(false);
    HandleRows a = rows({{2, 1}, {1, 3}});
    HandleRows b = rows({{3, 5}, {1, 0}});
    LUFactWrapper* w = env->createLUFact(a, b, nullptr);
    set(a[1][0], 4);
    set(a[1][1], 2);  // second row twice the first
    env->update();
    // A singular matrix is an ordinary result with status 0, not an exception, and it clears the
    // solutions of both right-hand sides, though neither of them changed.
    EXPECT_EQ(valueOf(w->getStatus()), 0);
    expectNear(valuesOf(w->getSolution(0)), {0, 0});
    expectNear(valuesOf(w->getSolution(1)), {0, 0});
    set(b[0][0], 4);  // a right-hand side alone cannot help
    env->update();
    EXPECT_EQ(valueOf(w->getStatus()), 0);
    set(a[1][0], 0);  // [[2, 1], [0, 2]]: regular, every right-hand side solved
    env->update();
    EXPECT_EQ(valueOf(w->getStatus()), 1);
    // The right-hand side is now (4, 5): y = 5 / 2 = 2.5 and x = (4 - 2.5) / 2 = 0.75. The 4 was
    // set while the matrix was singular; had that change been lost, x would be 0.25.
    expectNear(valuesOf(w->getSolution(0)), {0.75, 2.5});
    expectNear(valuesOf(w->getSolution(1)), {0.5, 0});
}

// 4x + y = 6, 2y = 4: x = 1, y = 2.
TEST_F(EquationSystemTest, SparseSystemFollowsValueAndPatternChanges) {
    makeEnv(false);
    std::vector<TermWrapper*> entries = leaves({4, 2, 1});
    HandleRows b = rows({{6, 4}});
    // Entries come with a row list and a column list: 4 at (0, 0), 2 at (1, 1) and 1 at (0, 1).
    // Position (1, 0) is not listed and counts as zero.
    LUFactWrapper* w = env->createLUFact(entries, {0, 1, 0}, {0, 1, 1}, b, nullptr);
    // Three matrix entries and two right-hand side values; unlisted positions have no input term.
    EXPECT_EQ(w->lufr->child.size(), 5u);
    EXPECT_EQ(valueOf(w->getStatus()), 1);
    expectNear(valuesOf(w->getSolution(0)), {1, 2});
    struct Step {
        size_t entry;
        double to;
        std::vector<double> x;
        double status;
    };
    // The steps build on each other, so each expected solution depends on all earlier changes. The
    // last one leaves 2x + 2y = 6, 4y = 4, hence y = 1 and x = 2, and shows that a regular matrix
    // is solved again after a singular one.
    const Step steps[] = {
        {1, 4, {1.25, 1}, 1},   // 4x + y = 6, 4y = 4
        {2, 0, {1.5, 1}, 1},    // the entry becomes zero: new pattern
        {2, 2, {1, 1}, 1},      // and non-zero again
        {0, 0, {0, 0}, 0},      // 0x + 2y = 6, 4y = 4: singular, no solution
        {0, 2, {2, 1}, 1},
    };
    for (const Step& s : steps) {
        set(entries[s.entry], s.to);
        env->update();
        EXPECT_EQ(valueOf(w->getStatus()), s.status);
        expectNear(valuesOf(w->getSolution(0)), s.x);
    }
}

TEST_F(EquationSystemTest, SwitchedOffSystemCatchesUpWhenSwitchedOn) {
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        makeEnv(false);
        TermWrapper* on = data(1, 1);
        HandleRows a = rows({{2, 0}, {0, 4}});
        // The sparse form reuses the two diagonal leaves of the dense matrix, so the same changes
        // drive both forms.
        std::vector<TermWrapper*> entries = {a[0][0], a[1][1]};
        HandleRows b = rows({{2, 4}});
        LUFactWrapper* w = sparse ? env->createLUFact(entries, {0, 1}, {0, 1}, b, on)
                                  : env->createLUFact(a, b, on);
        expectNear(valuesOf(w->getSolution(0)), {1, 1});
        set(on, 0);
        env->update();
        EXPECT_EQ(valueOf(w->getStatus()), -1);
        set(a[0][0], 1);
        set(b[0][1], 8);
        env->update();
        // Both changes arrive while the condition is 0: the status stays -1, yet they must not be
        // forgotten. Once it is 1 again the system is diag(1, 4) with (2, 8), which gives (2, 2);
        // the old inputs would give (1, 1).
        EXPECT_EQ(valueOf(w->getStatus()), -1);
        expectNear(valuesOf(w->getSolution(0)), {0, 0});  // as a system created switched off
        set(on, 1);
        env->update();
        EXPECT_EQ(valueOf(w->getStatus()), 1);
        expectNear(valuesOf(w->getSolution(0)), {2, 2});
    }
    makeEnv(false);
    TermWrapper* off = data(0, 0);
    // A system that starts switched off reads 0 and not the solution 3 of its single equation.
    LUFactWrapper* w = env->createLUFact(rows({{1}}), rows({{3}}), off);
    EXPECT_EQ(valueOf(w->getStatus()), -1);
    EXPECT_EQ(valueOf(w->getSolution(0)[0]), 0);
}

// diag(2, 4) with right-hand sides (2, 4) and (6, 8): switched off, or one right-hand side made
// non-finite, and back with nothing else changed, every right-hand side is solved again.
TEST_F(EquationSystemTest, EverySolutionComesBackAfterAPassWithoutSolution) {
    struct Case {
        const char* name;
        bool condition;  // the condition goes 1 -> 0 -> 1, else b[1][0] 6 -> value -> 6
        double value;
    };
    const Case cases[] = {{"switched off", true, 0},
                          {"a NaN right-hand side", false, std::numeric_limits<double>::quiet_NaN()},
                          {"an infinite right-hand side", false, std::numeric_limits<double>::infinity()}};
    for (bool sparse : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? ", sparse" : ", dense"));
            makeEnv(false);
            TermWrapper* on = data(1, 1);
            HandleRows a = rows({{2, 0}, {0, 4}});
            HandleRows b = rows({{2, 4}, {6, 8}});
            LUFactWrapper* w = sparse ? env->createLUFact({a[0][0], a[1][1]}, {0, 1}, {0, 1}, b, on)
                                      : env->createLUFact(a, b, on);
            // One leaf is moved away and back, either the condition or a single right-hand side
            // value, so both kinds of case share the steps below.
            TermWrapper* moved = c.condition ? on : b[1][0];
            const double kept = c.condition ? 1 : 6;
            set(moved, c.value);
            env->update();
            EXPECT_EQ(valueOf(w->getStatus()), -1);
            // The bad value sits in the second right-hand side only, but the status is shared by
            // the whole system, so the first solution is cleared too.
            expectNear(valuesOf(w->getSolution(0)), {0, 0});
            expectNear(valuesOf(w->getSolution(1)), {0, 0});
            set(moved, kept);
            env->update();
            EXPECT_EQ(valueOf(w->getStatus()), 1);
            // The tempting shortcut is to solve only the right-hand sides whose inputs changed. In
            // the non-finite cases that is just the second one, and the first would stay at 0
            // although its own values never moved.
            expectNear(valuesOf(w->getSolution(0)), {1, 1});
            expectNear(valuesOf(w->getSolution(1)), {3, 2});
        }
    }
}

TEST_F(EquationSystemTest, DenseSystemWithoutRightHandSideReportsItsStatus) {
    makeEnv(false);
    // The determinant is -2, so the status is 1 even with nothing to solve for. Only the dense
    // form allows this; the sparse one refuses an empty list of right-hand sides.
    LUFactWrapper* w = env->createLUFact(rows({{1, 2}, {3, 4}}), {}, nullptr);
    EXPECT_EQ(valueOf(w->getStatus()), 1);
    EXPECT_TRUE(w->getSolutions().empty());
}

// Random changes of matrix and right-hand sides: every solution solves its system.
TEST_F(EquationSystemTest, RandomChangesKeepSolutionsExact) {
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        makeEnv(false);
        SeededStream stream(sparse ? 3 : 4);
        const int n = 5;
        // av and bv mirror the current inputs as plain numbers, so each solution can be checked by
        // multiplying it back without a second solver.
        std::vector<std::vector<double>> av(n, std::vector<double>(n, 0.0));
        for (int i = 0; i < n; ++i) {
            av[static_cast<size_t>(i)][static_cast<size_t>(i)] = 10;
            av[static_cast<size_t>(i)][static_cast<size_t>((i + 1) % n)] = 1;
        }
        HandleRows a = rows(av);
        std::vector<TermWrapper*> entries;
        std::vector<int> r, c;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i == j || j == (i + 1) % n || (i + 2) % n == j) {
                    // Three entries per row: the diagonal, its right neighbour and the one after
                    // that, wrapping around. The last starts at 0, so the sparse system begins
                    // with listed entries that are zero and may fill in later.
                    entries.push_back(a[static_cast<size_t>(i)][static_cast<size_t>(j)]);
                    r.push_back(i);
                    c.push_back(j);
                }
        HandleRows b = rows({{1, 2, 3, 4, 5}, {0, 0, 1, 0, 0}});
        std::vector<std::vector<double>> bv = {{1, 2, 3, 4, 5}, {0, 0, 1, 0, 0}};
        LUFactWrapper* w = sparse ? env->createLUFact(entries, r, c, b, nullptr) : env->createLUFact(a, b, nullptr);
        for (int step = 0; step < 50; ++step) {
            for (int ch = Utilities::myRand(1, 3); ch > 0; --ch) {
                if (Utilities::myRand(0, 1) == 0) {
                    const size_t e = static_cast<size_t>(Utilities::myRand(0, (int)entries.size() - 1));
                    // The sparse system knows only its listed positions, so changes must be drawn
                    // from those; any other would alter av but not the system. The dense one may
                    // change any of the 25.
                    const int i = sparse ? r[e] : Utilities::myRand(0, n - 1);
                    const int j = sparse ? c[e] : Utilities::myRand(0, n - 1);
                    // Diagonal values start at 8, while the four others in a row have magnitude at
                    // most 2 and so add up to at most 8. The diagonal is thus never outweighed,
                    // which is what lets the test demand status 1 after each update. Some values
                    // are exactly 0, so the sparse pattern changes as well.
                    const double v = i == j ? Utilities::myDRand(8, 12) : (Utilities::myRand(0, 2) == 0 ? 0 : Utilities::myDRand(-2, 2));
                    av[static_cast<size_t>(i)][static_cast<size_t>(j)] = v;
                    set(a[static_cast<size_t>(i)][static_cast<size_t>(j)], v);
                } else {
                    const size_t s = static_cast<size_t>(Utilities::myRand(0, 1));
                    const size_t i = static_cast<size_t>(Utilities::myRand(0, n - 1));
                    bv[s][i] = Utilities::myDRand(-5, 5);
                    set(b[s][i], bv[s][i]);
                }
            }
            env->update();
            ASSERT_EQ(valueOf(w->getStatus()), 1);
            for (size_t s = 0; s < 2; ++s) {
                const std::vector<double> x = valuesOf(w->getSolution(static_cast<int>(s)));
                for (int i = 0; i < n; ++i) {
                    double lhs = 0;
                    for (int j = 0; j < n; ++j) lhs += av[static_cast<size_t>(i)][static_cast<size_t>(j)] * x[static_cast<size_t>(j)];
                    // Compares row i of matrix times solution with the right-hand side. Rounding
                    // adds up over the row, hence a wider tolerance than for the fixed examples.
                    ASSERT_NEAR(lhs, bv[s][static_cast<size_t>(i)], 1e-10);
                }
            }
        }
    }
}

TEST_F(EquationSystemTest, RefusedShapesBuildNothing) {
    makeEnv(false);
    std::vector<TermWrapper*> e3 = leaves({1, 1, 1});
    HandleRows rhs2 = rows({{1, 1}});
    struct Case {
        const char* complaint;
        std::function<void()> call;
    };
    // The sparse form takes its size n from the right-hand sides: with two values each, row index
    // 2 is already too large. Each call breaks one rule, such as two row indices for three
    // entries, or position (0, 0) listed twice.
    const std::vector<Case> cases = {
        {"Must specify row and column indices for each non-zero marix entry!",
         [&] { env->createLUFact(e3, {0, 1}, {0, 1, 1}, rhs2, nullptr); }},
        {"Must provide at least one right-hand-side vector!", [&] { env->createLUFact(e3, {0, 1, 0}, {0, 1, 1}, {}, nullptr); }},
        {"Right hand side vectors do not all have the same dimensionality!",
         [&] { env->createLUFact(e3, {0, 1, 0}, {0, 1, 1}, rows({{1, 1}, {1}}), nullptr); }},
        {"Row and column indices of matrix entries must lie between 0 and n-1!",
         [&] { env->createLUFact(e3, {0, 1, 2}, {0, 1, 1}, rhs2, nullptr); }},
        {"Row and column indices of matrix entries must lie between 0 and n-1!",
         [&] { env->createLUFact(e3, {0, 1, 0}, {0, -1, 1}, rhs2, nullptr); }},
        {"Each matrix entry must be specified only once!",
         [&] { env->createLUFact(e3, {0, 1, 0}, {0, 1, 0}, rhs2, nullptr); }},
        {"Must specify at least one matrix entry!", [&] { env->createLUFact({}, {}, {}, rhs2, nullptr); }},
        {"Matrix is not square!", [&] { env->createLUFact(rows({{1, 2}, {3}}), rhs2, nullptr); }},
        {"Matrix must have at least one row!", [&] { env->createLUFact(HandleRows{}, HandleRows{}, nullptr); }},
        {"Must specify at least one matrix entry!", [&] { env->createLUFact({}, {}, {}, rows({{}}), nullptr); }},
        {"Right hand side vectors must match matrix size!",
         [&] { env->createLUFact(rows({{1, 2}, {3, 4}}), rows({{1, 2, 3}}), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.complaint);
        const size_t composites = env->composites.size();
        try {
            c.call();
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error when creating EQSystem Term\n") + c.complaint + "\n");
        }
        // The refusal must come before the system is registered, otherwise the environment would
        // keep a half-built term. Leaves made inside a call do not count here.
        EXPECT_EQ(env->composites.size(), composites);
    }
}

TEST_F(EquationSystemTest, ScenarioCopiesCountRandomInputsAndConditions) {
    for (bool randomCondition : {false, true}) {
        makeEnv(true);
        TermWrapper* condition = data(1, 1);
        if (randomCondition) {
            condition = randomLeaf(0);  // 0 in scenario 0, switched on in the others
        }
        LUFactWrapper* w = env->createLUFact(rows({{2}}), rows({{4}}), condition);
        // One copy serves all scenarios while the inputs are deterministic; a single random input,
        // here the condition, requires one for each of the 35.
        const size_t copies = randomCondition ? 35 : 1;
        ASSERT_EQ(w->lufs.size(), copies);
        const Tarvex::Term status = w->getStatus();
        ASSERT_EQ(status.impl->scenTerms.size(), copies);
        EXPECT_EQ(status.impl->repeatTerm->isDeterministic(), !randomCondition);
        if (randomCondition) {
            // Each copy follows its own scenario's condition: copy 0 is switched off and reads -1,
            // copy 1 solves 2x = 4.
            EXPECT_EQ(w->lufs[0]->getSolutionStatus()->getValue().getLongValue(), -1);
            EXPECT_EQ(w->lufs[1]->getSolutionStatus()->getValue().getLongValue(), 1);
            EXPECT_EQ(w->lufs[1]->getSolution(0)[0]->getValue().getDoubleValue(), 2);
        }
        EXPECT_EQ(w->getSolution(0)[0].impl->scenTerms.size(), copies);
    }
}
