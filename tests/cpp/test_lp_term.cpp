#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lpObject.h"
#include "lpWrapper.h"
#include "operatorFactories.h"
#include "mutableData.h"
#include "support/structured_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::LP;
using Tarvex_Impl::LPWrapper;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::TermWrapper;

namespace {

const double INF = std::numeric_limits<double>::infinity();

// A programme as plain numbers, in the factory's layout.
struct Programme {
    std::vector<double> obj;
    std::vector<double> varBounds;
    std::vector<double> rowBounds;
    std::vector<std::vector<double>> matrix;
    bool maximize;
};

// max x + y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0:  x = 1.6, y = 1.2, duals 0.4, 0.2.
Programme twoByTwo() { return {{1, 1}, {0, INF, 0, INF}, {-INF, 4, -INF, 6}, {{1, 2}, {3, 1}}, true}; }

std::vector<TermWrapper*> constants(Tarvex_Impl::Env* e, const std::vector<double>& v) {
    std::vector<TermWrapper*> out;
    for (double x : v) out.push_back(e->createConstant(DataStructures::Value(x)));
    return out;
}

// The programme over constants, solved once from scratch.
LPWrapper* constantProgramme(Tarvex_Impl::Env* e, const Programme& p) {
    std::vector<std::vector<TermWrapper*>> matrix;
    for (const std::vector<double>& row : p.matrix) matrix.push_back(constants(e, row));
    return e->createLPTerm(constants(e, p.obj), constants(e, p.varBounds), constants(e, p.rowBounds),
                           matrix, p.maximize, nullptr);
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-7) << i;
}

}  // namespace

// The programme's data as settable leaves, and the LP built over them.
class LpTest : public StructuredTest {
public:
    LPWrapper* build(const Programme& p, TermWrapper* condition = nullptr) {
        obj = leaves(p.obj);
        varBounds = leaves(p.varBounds);
        rowBounds = leaves(p.rowBounds);
        matrix.clear();
        for (const std::vector<double>& row : p.matrix) matrix.push_back(leaves(row));
        return env->createLPTerm(obj, varBounds, rowBounds, matrix, p.maximize, condition);
    }

    std::vector<TermWrapper*> obj, varBounds, rowBounds;
    std::vector<std::vector<TermWrapper*>> matrix;
};

TEST_F(LpTest, OptimalValuesDualsAndActivities) {
    makeEnv(false);
    LPWrapper* w = build(twoByTwo());
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    EXPECT_EQ(valueOf(w->getDualStatus()), 1);
    EXPECT_NEAR(valueOf(w->getObjective()), 2.8, 1e-9);
    expectNear(valuesOf(w->getSolution()), {1.6, 1.2});
    expectNear(valuesOf(w->getRowSums()), {4, 6});
    expectNear(valuesOf(w->getRowDuals()), {0.4, 0.2});
    expectNear(valuesOf(w->getColumnDuals()), {0, 0});
    EXPECT_EQ(w->lpr->child.size(), 14u);
    EXPECT_TRUE(w->getObjective().impl->scenTerms.empty());
    EXPECT_NE(w->getObjective().impl, w->getObjective().impl);
    EXPECT_EQ(w->getObjective().impl->repeatTerm, w->lpr->getObjective());
}

TEST_F(LpTest, StatusesOfProgrammesWithUnambiguousAnswers) {
    struct Case {
        const char* name;
        Programme p;
        double status;
    };
    const Case cases[] = {
        {"optimal", twoByTwo(), 1},
        // x in [0, 1] with x >= 2
        {"infeasible", {{1}, {0, 1}, {2, INF}, {{1}}, false}, 0},
        // max x + y with x - y <= 1
        {"unbounded", {{1, 1}, {0, INF, 0, INF}, {-INF, 1}, {{1, -1}}, true}, 2},
        // crossed column bounds: the solver warns, the programme is infeasible
        {"crossed bounds", {{1}, {3, 1}, {-INF, 5}, {{1}}, false}, 0},
        // no rows: min 2x - y over a box
        {"no rows", {{2, -1}, {-1, 1, 0, 3}, {}, {}, false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        capture.clear();
        LPWrapper* w = build(c.p);
        EXPECT_EQ(valueOf(w->getSolutionStatus()), c.status);
        if (c.status == 1) {
            EXPECT_NE(capture.text().find("Model status: Optimal\n"), std::string::npos);
        }
    }
    makeEnv(false);
    LPWrapper* box = build({{2, -1}, {-1, 1, 0, 3}, {}, {}, false});
    EXPECT_NEAR(valueOf(box->getObjective()), -5, 1e-9);
    EXPECT_TRUE(box->getRowSums().empty());
}

// Changes of every kind of data, few or many at once, give what a fresh solve of the same
// data gives.
TEST_F(LpTest, IncrementalChangesEqualAFreshSolve) {
    makeEnv(false);
    SeededStream stream(99);
    const int n = 4;
    const int m = 3;
    Programme p{{}, {}, {}, {}, true};
    for (int j = 0; j < n; ++j) {
        p.obj.push_back(Utilities::myDRand(-1, 3));
        p.varBounds.push_back(0);
        p.varBounds.push_back(Utilities::myDRand(1, 5));
    }
    for (int i = 0; i < m; ++i) {
        p.rowBounds.push_back(-INF);
        p.rowBounds.push_back(Utilities::myDRand(2, 8));
        p.matrix.emplace_back();
        for (int j = 0; j < n; ++j) p.matrix.back().push_back(Utilities::myRand(0, 2) == 0 ? 0 : Utilities::myDRand(0.5, 2));
    }
    LPWrapper* w = build(p);
    const Tarvex::Term objective = w->getObjective();
    const Tarvex::Term status = w->getSolutionStatus();
    const std::vector<Tarvex::Term> x = w->getSolution();
    const std::vector<Tarvex::Term> rows = w->getRowSums();
    for (int step = 0; step < 40; ++step) {
        // up to n + m changes one by one, more by re-applying everything
        const int changes = Utilities::myRand(1, n + m + 3);
        for (int c = 0; c < changes; ++c) {
            const int kind = Utilities::myRand(0, 3);
            const int j = Utilities::myRand(0, n - 1);
            const int i = Utilities::myRand(0, m - 1);
            if (kind == 0) {
                p.obj[static_cast<size_t>(j)] = Utilities::myDRand(-1, 3);
                set(obj[static_cast<size_t>(j)], p.obj[static_cast<size_t>(j)]);
            } else if (kind == 1) {
                p.varBounds[static_cast<size_t>(2 * j + 1)] = Utilities::myDRand(0.5, 5);
                set(varBounds[static_cast<size_t>(2 * j + 1)], p.varBounds[static_cast<size_t>(2 * j + 1)]);
            } else if (kind == 2) {
                p.rowBounds[static_cast<size_t>(2 * i + 1)] = Utilities::myDRand(1, 8);
                set(rowBounds[static_cast<size_t>(2 * i + 1)], p.rowBounds[static_cast<size_t>(2 * i + 1)]);
            } else {
                const double a = Utilities::myRand(0, 3) == 0 ? 0 : Utilities::myDRand(0.5, 2);
                p.matrix[static_cast<size_t>(i)][static_cast<size_t>(j)] = a;
                set(matrix[static_cast<size_t>(i)][static_cast<size_t>(j)], a);
            }
        }
        env->update();
        Tarvex_Impl::Env fresh(nullptr, false);
        LPWrapper* f = constantProgramme(&fresh, p);
        ASSERT_EQ(valueOf(status), valueOf(f->getSolutionStatus()));
        ASSERT_NEAR(valueOf(objective), valueOf(f->getObjective()), 1e-7);
        // The activities are those of the reported solution.
        for (int r = 0; r < m; ++r) {
            double sum = 0;
            for (int j = 0; j < n; ++j) sum += p.matrix[static_cast<size_t>(r)][static_cast<size_t>(j)] * valueOf(x[static_cast<size_t>(j)]);
            ASSERT_NEAR(valueOf(rows[static_cast<size_t>(r)]), sum, 1e-7);
        }
    }
}

TEST_F(LpTest, SwitchedOffTermKeepsItsChangesUntilSwitchedOn) {
    makeEnv(false);
    TermWrapper* on = data(0, 0);
    capture.clear();
    LPWrapper* w = build(twoByTwo(), on);
    EXPECT_EQ(w->lpr->child.size(), 15u);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 3);
    EXPECT_EQ(valueOf(w->getObjective()), 0);
    EXPECT_FALSE(w->lpr->modelBuilt);
    EXPECT_EQ(capture.text().find("Model status"), std::string::npos);

    // The same child changes twice while switched off: listed once, no failure.
    for (double v : {2.0, 3.0}) {
        set(obj[0], v);
        env->update();
    }
    EXPECT_EQ(w->lpr->todo.size(), 1u);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 3);

    set(on, 1);
    env->update();
    EXPECT_TRUE(w->lpr->modelBuilt);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    expectNear(valuesOf(w->getSolution()), {2, 0});  // max 3x + y: x = 2
    EXPECT_NEAR(valueOf(w->getObjective()), 6, 1e-9);

    // Off again: changes wait, the outputs read as on a term created switched off; on: solved
    // with them.
    set(on, 0);
    env->update();
    set(obj[0], 1);
    set(rowBounds[1], 2);
    env->update();
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 3);
    EXPECT_EQ(valueOf(w->getObjective()), 0);
    expectNear(valuesOf(w->getSolution()), {0, 0});
    set(on, 1);
    env->update();
    EXPECT_TRUE(w->lpr->todo.empty());
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    EXPECT_NEAR(valueOf(w->getObjective()), 2, 1e-9);  // x + 2y <= 2
}

TEST_F(LpTest, SmallCoefficientsLeftOutOfAModelBuiltFromScratch) {
    makeEnv(false);
    Programme p = twoByTwo();
    p.matrix[0][1] = 5e-8;
    LPWrapper* w = build(p);
    EXPECT_EQ(w->lpr->model.index, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(w->lpr->model.start, (std::vector<int>{0, 1, 3}));
    // A tiny change is handed over as 0, as a build leaves it out.
    set(matrix[0][1], 5e-8);
    set(matrix[1][1], 0);
    env->update();
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 2);
}

TEST_F(LpTest, RefusedShapesBuildNothing) {
    struct Case {
        size_t varBounds, rowBounds, rows, columns;
        const char* complaint;
    };
    const Case cases[] = {
        {3, 2, 1, 2, "You must specify lower and upper bound for each variable!"},
        {4, 3, 1, 2, "You must specify lower and upper bound for each row in the matrix!"},
        {4, 4, 1, 2, "Matrix does not have the same number of rows as there are upper and lower bounds on them!"},
        {4, 2, 1, 3, "Matrix does not have the same number of columns as the objective!"},
    };
    for (const Case& c : cases) {
        makeEnv(false);
        std::vector<TermWrapper*> o = leaves({1, 1});
        std::vector<TermWrapper*> vb = leaves(std::vector<double>(c.varBounds, 0.0));
        std::vector<TermWrapper*> rb = leaves(std::vector<double>(c.rowBounds, 0.0));
        std::vector<std::vector<TermWrapper*>> a(c.rows, leaves(std::vector<double>(c.columns, 1.0)));
        const size_t composites = env->composites.size();
        const size_t objects = env->objects.size();
        try {
            env->createLPTerm(o, vb, rb, a, false, nullptr);
            ADD_FAILURE() << c.complaint;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error when creating LP Term\n") + c.complaint + "\n");
        }
        EXPECT_EQ(env->composites.size(), composites);
        EXPECT_EQ(env->objects.size(), objects);
    }
}

// Data the solver refuses to take (a coefficient of 1e15 or more) are not solved, as when a
// change brings them; once they are accepted the model is built and solved.
TEST_F(LpTest, ProgrammeTheSolverRefusesIsNotSolvedUntilItsDataAreAccepted) {
    makeEnv(false);
    Programme p = twoByTwo();
    p.matrix[1][0] = 1e16;
    LPWrapper* w = build(p);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), -1);
    EXPECT_FALSE(w->lpr->modelBuilt);
    EXPECT_TRUE(w->lpr->unsolved);
    set(matrix[1][0], 3);
    env->update();
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    EXPECT_NEAR(valueOf(w->getObjective()), 2.8, 1e-9);
}

// A term with the wrong number of children leaves no node that its children would still
// notify.
TEST_F(LpTest, RefusedProgrammeLeavesNoLiveNode) {
    makeEnv(false);
    std::vector<Tarvex_Impl::Term*> nine;
    for (TermWrapper* t : leaves(std::vector<double>(9, 1.0))) nine.push_back(t->repeatTerm);
    try {
        new LP(env, nine, 2, 1, false, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Problem when setting up LP optimization term - number of components is incorrect\n"
                  "(Note that you must specify all bounds and all matrix values, including zeroes)\n");
    }
    EXPECT_EQ(env->composites.back(), nullptr);
    static_cast<MutableData*>(nine[0])->set(DataStructures::Value(2.0));
    env->update();
}

// A change the solver refuses: status -1, the other outputs read 0 as on a term built over
// such data, and the next evaluation hands over every value again.
TEST_F(LpTest, RefusedChangeIsReportedAndRepairedLater) {
    makeEnv(false);
    LPWrapper* w = build(twoByTwo());
    set(varBounds[0], std::numeric_limits<double>::quiet_NaN());
    env->update();
    EXPECT_EQ(valueOf(w->getSolutionStatus()), -1);
    EXPECT_TRUE(w->lpr->unsolved);
    EXPECT_EQ(valueOf(w->getObjective()), 0);
    expectNear(valuesOf(w->getSolution()), {0, 0});

    set(varBounds[0], 0);
    set(obj[1], 2);  // max x + 2y: y = 2, x = 0
    env->update();
    EXPECT_FALSE(w->lpr->unsolved);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    EXPECT_NEAR(valueOf(w->getObjective()), 4, 1e-9);
}

TEST_F(LpTest, ScenarioCopiesCountRandomDataAndConditions) {
    struct Case {
        const char* name;
        bool randomCoefficient;
        bool randomCondition;
        size_t copies;
    };
    const Case cases[] = {
        {"deterministic data", false, false, 1},
        {"random coefficient", true, false, 35},
        {"random condition alone", false, true, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(true);
        TermWrapper* condition = c.randomCondition ? randomLeaf(1) : data(1, 1);
        Programme p = twoByTwo();
        obj = leaves(p.obj);
        varBounds = leaves(p.varBounds);
        rowBounds = leaves(p.rowBounds);
        matrix = {leaves(p.matrix[0]), leaves(p.matrix[1])};
        if (c.randomCoefficient) matrix[0][0] = randomLeaf(1);
        LPWrapper* w = env->createLPTerm(obj, varBounds, rowBounds, matrix, true, condition);
        ASSERT_EQ(w->lps.size(), c.copies);
        const Tarvex::Term objective = w->getObjective();
        ASSERT_EQ(objective.impl->scenTerms.size(), c.copies);
        for (size_t s = 0; s < c.copies; ++s) {
            EXPECT_EQ(objective.impl->scenTerms[s], w->lps[s]->getObjective());
            EXPECT_EQ(w->lps[s]->getEnv(), twin);
        }
        EXPECT_EQ(objective.impl->repeatTerm->isDeterministic(), c.copies == 1);
        for (const Tarvex::Term& t : w->getRowDuals()) EXPECT_EQ(t.impl->scenTerms.size(), c.copies);
        if (c.randomCoefficient) {
            // scenario s has (1 + s)x + 2y <= 4: x = 1.6 in scenario 0, y = 2 in scenario 2
            EXPECT_NEAR(w->lps[0]->getSolution()[0]->getValue().getDoubleValue(), 1.6, 1e-9);
            EXPECT_NEAR(w->lps[2]->getObjective()->getValue().getDoubleValue(), 2, 1e-9);
        }
    }
}

// A switched-off term lists at most 100000 pending positions; beyond that it forgets them
// and hands over every value once it is switched on again.
TEST_F(LpTest, TooManyPendingChangesAreReappliedAsAWhole) {
    makeEnv(false);
    const int n = 25001;  // 3n + 2 + n children: more than 100000
    // The row never binds: the solver's work stays small.
    Programme p{std::vector<double>(n, 1.0), {}, {-INF, 1e9}, {std::vector<double>(n, 1.0)}, true};
    for (int j = 0; j < n; ++j) {
        p.varBounds.push_back(0);
        p.varBounds.push_back(1);
    }
    TermWrapper* on = data(1, 1);
    LPWrapper* w = build(p, on);
    EXPECT_NEAR(valueOf(w->getObjective()), n, 1e-6);
    set(on, 0);
    env->update();
    // max 2 sum x  s.t.  2 sum x <= 2e9,  -1 <= x <= 2
    for (int j = 0; j < n; ++j) {
        set(obj[static_cast<size_t>(j)], 2);
        set(varBounds[static_cast<size_t>(2 * j)], -1);
        set(varBounds[static_cast<size_t>(2 * j + 1)], 2);
    }
    set(rowBounds[1], 2e9);
    for (int j = 0; j + 6 < n; ++j) set(matrix[0][static_cast<size_t>(j)], 2);
    env->update();
    EXPECT_EQ(w->lpr->todo.size(), 100000u);  // the switch itself is listed too
    EXPECT_FALSE(w->lpr->unsolved);
    for (int j = n - 6; j < n; ++j) set(matrix[0][static_cast<size_t>(j)], 2);
    env->update();
    EXPECT_TRUE(w->lpr->todo.empty());
    EXPECT_TRUE(w->lpr->unsolved);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 3);
    set(on, 1);
    env->update();
    EXPECT_FALSE(w->lpr->unsolved);
    EXPECT_EQ(valueOf(w->getSolutionStatus()), 1);
    EXPECT_NEAR(valueOf(w->getObjective()), 4.0 * n, 1e-6);
}

// A small capacity investment: capacity c is a decision and the upper bound of production y;
// profit 3y with demand y <= 6; value = profit - c. Moves of the engine reach the programme.
TEST_F(LpTest, DecisionsDriveTheProgrammeThroughMoves) {
    for (bool stochastic : {false, true}) {
        SCOPED_TRACE(stochastic ? "with twin" : "deterministic");
        makeEnv(stochastic);
        TermWrapper* capacity = decision(Dialectic::continuous, 0, 10, 2);
        LPWrapper* w = env->createLPTerm(leaves({3}), {data(0, 0), capacity}, leaves({-INF, 6}),
                                         {leaves({1})}, true, nullptr);
        TermWrapper* value = Tarvex_Impl::binaryOperator(Tarvex::Bminus, w->getObjective().impl, capacity);
        prepare(value);
        struct Move {
            double capacity;
            double value;
        };
        for (const Move& m : {Move{4, 8}, Move{8, 10}, Move{7, 11}, Move{1, 2}}) {
            EXPECT_NEAR(env->eval(0, m.capacity, -1, 0, false, false, false), m.value, 1e-9);
            EXPECT_NEAR(valueOf(w->getSolution()[0]), std::min(m.capacity, 6.0), 1e-9);
            EXPECT_NEAR(valueOf(w->getRowDuals()[0]), m.capacity < 6 ? 0 : 3, 1e-9);
        }
    }
}
