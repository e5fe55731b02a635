// The solve driver on real models built through the environment's factories: unconstrained and
// constrained solves, status codes, violated constraints, maximisation, several objectives, and
// what a solve leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "support/factory_fixture.h"
#include "support/output_capture.h"
#include "termImpl.h"
#include "termWrapper.h"

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::TermWrapper;

namespace {

// Step limit for solves called with the template argument false. With true, the same argument is a
// time in seconds instead, as in the 0.3 of the time-limited test.
const int STEPS = 1500;

// The node belongs to the environment passed in, so an expression must be built and solved in the
// same one. The tests never delete a term themselves.
TermWrapper* constant(Env* e, double v) { return e->createConstant(Value(v)); }

TermWrapper* minus(TermWrapper* a, TermWrapper* b) {
    return Tarvex_Impl::binaryOperator(Tarvex::Bminus, a, b);
}

// Both factors are the same wrapper, so the product follows one node and cannot fall below zero.
// That makes 0 the least value of the bowl.
TermWrapper* square(TermWrapper* a) { return Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, a, a); }

TermWrapper* plus(TermWrapper* a, TermWrapper* b) {
    return Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, a, b);
}

// Reads through index -1, as the stochastic test does to get at the scenario values of a demand.
// For an aggregated term this gives the mean.
double valueOf(TermWrapper* t) { return t->getTerm(-1)->getValue().getDoubleValue(); }

}  // namespace

// A fresh environment per model; (x - 3)^2 + (y + 1)^2 over x, y in [-10, 10] starting at 8, 8.
class SolveDriverTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the capture is still in place while the
    // last environment goes away.
    void TearDown() override { delete env; }

    // Deletes the previous environment, so x, y and terms taken from it must not be used
    // afterwards. A test that compares two models has to copy its numbers out first and call
    // bowl() again. The first call deletes a null pointer, which does nothing.
    Env* fresh(bool stochastic = false) {
        delete env;
        env = new Env(nullptr, stochastic);
        return env;
    }
    // Declares x before y, which makes x decision 0 and y decision 1; the start solutions below
    // rely on that order. At the start of 8, 8 the value is 5 * 5 + 9 * 9 = 106.
    TermWrapper* bowl() {
        x = env->continuous(-10, 10, 8);
        y = env->continuous(-10, 10, 8);
        return plus(square(minus(x, constant(env, 3))), square(minus(y, constant(env, -1))));
    }

    OutputCapture capture;
    Env* env = nullptr;
    TermWrapper* x = nullptr;
    TermWrapper* y = nullptr;
};

TEST_F(SolveDriverTest, UnconstrainedMinimisationReachesTheOptimum) {
    fresh();
    TermWrapper* f = bowl();
    // A sum of squares never comes down to -1e9, so the bound cannot end the solve and the steps
    // run out. That is reported as timeout, although no clock is involved.
    const double best = env->minimize<false>(f, STEPS, -1e9);
    EXPECT_LT(best, 1e-3);
    EXPECT_NEAR(x->getValue(), 3, 0.05);
    EXPECT_NEAR(y->getValue(), -1, 0.05);
    EXPECT_EQ(env->getStatus(), Tarvex::timeout);
    EXPECT_EQ(env->gV, nullptr);
    EXPECT_NE(capture.text().find("Unconstrained optimization\n"), std::string::npos);
}

TEST_F(SolveDriverTest, ALowerBoundEndsTheSolveEarlyAsBounded) {
    fresh();
    TermWrapper* f = bowl();
    // On its way from 106 towards 0 the value has to pass 0.5, so the bound ends the solve and the
    // large step limit only guards against a search that misses it.
    const double best = env->minimize<false>(f, 100000, 0.5);
    EXPECT_LE(best, 0.5 + 1e-7);
    EXPECT_EQ(env->getStatus(), Tarvex::bounded);
}

TEST_F(SolveDriverTest, MaximisingEqualsMinimisingTheNegation) {
    fresh();
    const double minimum = env->minimize<false>(bowl(), STEPS, -1e9);
    // Copied now, because the next fresh() deletes the environment that x lives in.
    const double xMin = x->getValue();
    fresh();
    TermWrapper* f = bowl();
    // Objective and bound both change sign, so the search should make the same moves as before.
    // The result is therefore compared to within rounding, not with a search tolerance.
    const double maximum =
        env->maximize<false>(Tarvex_Impl::unaryOperator(Tarvex::Uminus, f), STEPS, 1e9);
    EXPECT_DOUBLE_EQ(maximum, -minimum);
    EXPECT_DOUBLE_EQ(x->getValue(), xMin);
    EXPECT_EQ(env->getStatus(), Tarvex::timeout);
}

TEST_F(SolveDriverTest, StepLimitedSolvesRepeatInFreshEnvironments) {
    std::vector<double> results;
    for (int run = 0; run < 2; ++run) {
        fresh();
        TermWrapper* f = bowl();
        // The free optimum (3, -1) has the sum 2, so this constraint cuts it off and the
        // constrained part of the driver takes part in the comparison.
        env->addGreaterEqual(plus(x, y), constant(env, 4), "x + y >= 4");
        results.push_back(env->minimize<false>(f, 600, -1e9));
        results.push_back(x->getValue());
        results.push_back(y->getValue());
    }
    // Each run appends the value, x and y, so entry k of the first run faces entry k + 3 of the
    // second. The comparison is exact: a dependence on the clock, on addresses or on the previous
    // environment would show here.
    EXPECT_EQ(results[0], results[3]);
    EXPECT_EQ(results[1], results[4]);
    EXPECT_EQ(results[2], results[5]);
}

TEST_F(SolveDriverTest, TheFeasibilityPhaseFindsAFeasiblePointFirst) {
    fresh();
    TermWrapper* f = bowl();  // optimum (3, -1) violates x + y >= 6
    // At (3, -1) the sum is 2, which is 4 short of 6. The nearest point on the line raises both
    // decisions by 2, to (5, 1), at a cost of 2 * 2 + 2 * 2 = 8.
    env->addGreaterEqual(plus(x, y), constant(env, 6), "x + y >= 6");
    env->addLowerEqual(x, constant(env, 9), "x <= 9");
    // Start infeasible: 8 + 8 > 9 breaks the second constraint.
    const double best = env->minimize<false>(f, STEPS, -1e9);
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("feasible solution found!\n"), std::string::npos);
    EXPECT_NE(trace.find("\nNEW ROUND\n"), std::string::npos);
    // The slack of 1e-3 allows for a constraint that is met only up to the solver's tolerance,
    // since the optimum lies right on its edge.
    EXPECT_GE(x->getValue() + y->getValue(), 6 - 1e-3);
    // The constrained optimum is (5, 1) with value 8.
    EXPECT_NEAR(best, 8, 0.1);
    EXPECT_EQ(env->getStatus(), Tarvex::timeout);
    EXPECT_TRUE(env->reportConstraints().empty());
    // The state of the feasibility phase must be gone after the solve, or a later solve would
    // begin with constraints or a stage left over from this one.
    EXPECT_TRUE(env->optConstraints.empty());
    EXPECT_EQ(env->infeasibilityStage, false);
}

TEST_F(SolveDriverTest, RoundsStopOnceTheObjectiveReachesTheBound) {
    fresh();
    TermWrapper* f = bowl();
    env->addGreaterEqual(plus(x, y), constant(env, 6), "x + y >= 6");
    // The bound 9 lies just above the constrained optimum 8, so it can be reached without breaking
    // the constraint.
    const double best = env->minimize<false>(f, 100000, 9);
    EXPECT_LE(best, 9 + 1e-7);
    EXPECT_GE(x->getValue() + y->getValue(), 6 - 1e-3);
    EXPECT_EQ(env->getStatus(), Tarvex::bounded);
    // A bound the starting point meets already: no round runs.
    fresh();
    f = bowl();
    env->addGreaterEqual(plus(x, y), constant(env, 6), "x + y >= 6");
    // Drops the trace of the first solve, so that the search for a solution line below looks at
    // the second solve alone.
    capture.clear();
    // The start has the sum 16, which meets the constraint, and the value 106, which is below
    // 1000. The value of the untouched start must come back exactly.
    EXPECT_EQ(env->minimize<false>(f, 100000, 1000), 25 + 81);
    EXPECT_EQ(env->getStatus(), Tarvex::bounded);
    EXPECT_EQ(capture.text().find("New solution value -> "), std::string::npos);
}

TEST_F(SolveDriverTest, NoFeasiblePointListsTheViolatedConstraints) {
    fresh();
    TermWrapper* f = bowl();
    // The domain of x ends at 10, so no step limit could satisfy this. The next constraint holds
    // over the whole domain of y and must stay out of the report.
    env->addGreaterEqual(x, constant(env, 20), "x reaches 20");
    env->addLowerEqual(y, constant(env, 10), "y stays below 10");
    env->minimize<false>(f, 300, -1e9);
    // This status belongs to a search that ran out of steps. A model without decisions whose
    // constraint fails gets infeasibleProblem instead, as the next test shows.
    EXPECT_EQ(env->getStatus(), Tarvex::infeasibleSolution);
    EXPECT_EQ(env->reportConstraints(), std::vector<std::string>({"x reaches 20"}));
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("No feasible solution found within time limit\n"), std::string::npos);
    EXPECT_NE(trace.find("The following constraints are infeasible:\nx reaches 20\n"),
              std::string::npos);
}

TEST_F(SolveDriverTest, ModelsWithoutDecisions) {
    struct Case {
        const char* name;
        double constraintRhs;  // constant 2 <= rhs; NaN: no constraint
        Tarvex::StatusType status;
    };
    const Case cases[] = {{"no constraint", std::nan(""), Tarvex::optimal},
                          {"a constraint that holds", 5, Tarvex::optimal},
                          {"a constraint that fails", 1, Tarvex::infeasibleProblem}};
    for (const Case& c : cases) {
        fresh();
        TermWrapper* f = constant(env, 7.5);
        // NaN compares unequal even to itself, so the case without a constraint has to be
        // recognised with isnan.
        if (!std::isnan(c.constraintRhs))
            env->addLowerEqual(constant(env, 2), constant(env, c.constraintRhs), "two");
        // The constant objective is returned in all three cases, also where 2 <= 1 fails, so a
        // caller has to look at the status to tell them apart.
        EXPECT_EQ(env->minimize<false>(f, 100, -1e9), 7.5) << c.name;
        EXPECT_EQ(env->getStatus(), c.status) << c.name;
    }
}

TEST_F(SolveDriverTest, ASecondSolveOfTheSameObjectiveStillFollowsTheDecisions) {
    fresh();
    TermWrapper* f = bowl();
    env->minimize<false>(f, 300, -1e9);
    const double second = env->minimize<false>(f, 300, -1e9);
    // Recomputes the bowl from the decisions. If the second solve no longer passed changes of x
    // and y on to the objective, the returned value and this one would drift apart.
    EXPECT_NEAR(second, std::pow(x->getValue() - 3, 2) + std::pow(y->getValue() + 1, 2), 1e-9);
    // The decisions are still decisions of the search.
    EXPECT_EQ(env->variables.size(), 2u);
    // A decision as the objective itself is not taken out of the search either.
    env->maximize<false>(x, 200, 1e9);
    EXPECT_EQ(env->variables.size(), 2u);
    // The upper end of the domain is the largest value x can take, so a maximised decision must
    // still be moved by the search to get there.
    EXPECT_NEAR(x->getValue(), 10, 1e-6);
}

TEST_F(SolveDriverTest, StochasticValuesAfterASolveCoverEveryScenario) {
    fresh(true);
    x = env->continuous(0, 10, 9);
    TermWrapper* demand = env->continuousUniform(0, 10);
    TermWrapper* miss = square(minus(x, demand));
    // The squared miss has a different value in each scenario, so there is no single number to
    // minimise. The refusal must leave the model usable, since the solves below run in the same
    // environment.
    EXPECT_EQ(thrownText([&] { env->minimize<false>(miss, 10, -1e9); }),
              "Optimization target fluctuates with each setting of stochastic data.\nPlease use a "
              "scenario aggregator\n");
    TermWrapper* expected = env->aggregator(miss, Tarvex::Amean);
    // The second pass maximises the negated mean in the environment the first pass has already
    // solved, so it also checks that a stochastic solve can be followed by another.
    for (bool maximise : {false, true}) {
        const double best = maximise ? env->maximize<false>(
                                           Tarvex_Impl::unaryOperator(Tarvex::Uminus, expected), 400, 1e9)
                                     : env->minimize<false>(expected, 400, -1e9);
        // The search saw 35 scenarios; the value read afterwards is the mean over all 500.
        const std::vector<double> demands = env->getValues(demand->getTerm(-1));
        ASSERT_EQ(demands.size(), 500u);
        double mean = 0;
        // Each square is divided by 500 before it is added, so the sum is the mean itself.
        for (double d : demands) mean += (x->getValue() - d) * (x->getValue() - d) / 500;
        EXPECT_NEAR(valueOf(expected), mean, 1e-6);
        // fabs undoes the sign of the maximised pass. The returned value has to be the mean over
        // all scenarios, not the one over the few used in the search.
        EXPECT_NEAR(std::fabs(best), mean, 1e-6);
        // The mean square is least at the mean demand, about 5. Demands from 0 to 10 spread by 10
        // / sqrt(12), about 2.9, so a mean over 35 of them is typically off by about 0.5; the
        // tolerance is twice that.
        EXPECT_NEAR(x->getValue(), 5, 1);
        EXPECT_EQ(env->getStatus(), Tarvex::timeout);
    }
}

TEST_F(SolveDriverTest, RefusalsBeforeAnythingIsBuilt) {
    fresh();
    TermWrapper* f = bowl();
    Env other(nullptr, false);
    TermWrapper* foreign = other.continuous(0, 1, 0);
    // Counted before the refused calls, so that a node built ahead of the ownership check would
    // show as a difference.
    const size_t before = env->objects.size();
    EXPECT_EQ(thrownText([&] { env->minimize<false>(foreign, 10, 0); }),
              "minimize: the objective does not belong to this environment\n");
    EXPECT_EQ(thrownText([&] { env->maximize<true>(foreign, 10, 0); }),
              "maximize: the objective does not belong to this environment\n");
    EXPECT_EQ(env->objects.size(), before);
    EXPECT_EQ(env->getStatus(), Tarvex::unoptimized);
    EXPECT_NE(f, nullptr);
}

TEST_F(SolveDriverTest, AStartSolutionOfAnotherLengthIsRefusedAndDropped) {
    fresh();
    TermWrapper* f = bowl();
    // The array is handed over to the environment and not deleted here. Setting initialAssigned to
    // false marks it as waiting for the next solve.
    env->initialAssignment = new double[1]{0.5};
    env->initialAssignmentLength = 1;
    env->initialAssigned = false;
    EXPECT_EQ(thrownText([&] { env->minimize<false>(f, 100, -1e9); }),
              "The start solution holds 1 values, but the model has 2 decisions; read the "
              "solution again after the last decision is declared\n");
    // The refused solution no longer counts as waiting. Otherwise the solve below would be refused
    // for the same reason.
    EXPECT_TRUE(env->initialAssigned);
    EXPECT_EQ(env->gV, nullptr);
    EXPECT_LT(env->minimize<false>(f, 300, -1e9), 100);
}

// Values that the decisions cannot hold are refused before any decision takes one of them,
// and the start solution is dropped, so that the next solve starts from the decisions.
TEST_F(SolveDriverTest, AStartSolutionOutsideTheDomainsLeavesTheDecisionsAlone) {
    fresh();
    TermWrapper* f = bowl();
    for (double bad : {11.0, -1e300}) {
        // The first value is valid for x and only the second is bad. If values were taken one by
        // one as they are checked, x would already stand at 3; finding it at 8 shows that the
        // check comes first.
        env->initialAssignment = new double[2]{3, bad};
        env->initialAssignmentLength = 2;
        env->initialAssigned = false;
        // Only the end of the message is matched, which leaves the printed form of 11 and -1e300
        // open.
        EXPECT_NE(thrownText([&] { env->minimize<false>(f, 100, -1e9); })
                      .find(" for decision 1, which lies outside its domain; it is dropped\n"),
                  std::string::npos);
        EXPECT_EQ(x->getValue(), 8);
        EXPECT_EQ(y->getValue(), 8);
        EXPECT_TRUE(env->initialAssigned);
        EXPECT_EQ(env->initialAssignment, nullptr);
        EXPECT_EQ(env->gV, nullptr);
    }
    EXPECT_LT(env->minimize<false>(f, 300, -1e9), 100);
}

TEST_F(SolveDriverTest, APendingStartSolutionIsUsedOnce) {
    fresh();
    TermWrapper* f = bowl();
    // This is the optimum itself, with value 0. From the start of 106 the few steps would have to
    // find it; here the trace must report it right after reading.
    env->initialAssignment = new double[2]{3, -1};
    env->initialAssignmentLength = 2;
    env->initialAssigned = false;
    EXPECT_NEAR(env->minimize<false>(f, 50, -1e9), 0, 1e-6);
    EXPECT_TRUE(env->initialAssigned);
    EXPECT_NE(capture.text().find("\n\nAFTER READ: Feasible solution found with value 0 "
                                  "(infeasibility=0)\n"),
              std::string::npos);
}

TEST_F(SolveDriverTest, AnUndefinedObjectiveLeavesTheModelMalformedAndClean) {
    fresh();
    TermWrapper* d = env->continuous(0, 1, 0);
    // d starts at 0, so the quotient is undefined as soon as the model is first evaluated.
    TermWrapper* f = Tarvex_Impl::binaryOperator(Tarvex::Bover, constant(env, 1), d);
    // The helper returns this text when no exception came, so the check accepts any exception,
    // whatever it says.
    EXPECT_NE(thrownText([&] { env->minimize<false>(f, 100, -1e9); }), "<nothing thrown>");
    EXPECT_EQ(env->getStatus(), Tarvex::malformed);
    // The exception leaves the solve halfway through, so the pointers and the list that serve a
    // running solve must have been reset on that path as well.
    EXPECT_EQ(env->gV, nullptr);
    EXPECT_EQ(env->rMax, nullptr);
    EXPECT_EQ(env->target, nullptr);
    EXPECT_TRUE(env->antis.empty());
}

TEST_F(SolveDriverTest, TimeLimitedSolveEndsWithinItsLimit) {
    fresh();
    TermWrapper* f = bowl();
    const double start = Utilities::now();
    EXPECT_LT(env->minimize<true>(f, 0.3, -1e9), 1);
    // Ten times the limit, which leaves room for set-up and a slow machine but still catches a
    // solve that ignores its clock.
    EXPECT_LT(Utilities::now() - start, 3);
    EXPECT_EQ(env->getStatus(), Tarvex::timeout);
}

// The combined score of maximised objectives (value, fair, excellent): each scaled so that fair
// is 0 and excellent 1, scored below fair, between and beyond, plus the smallest scaled value.
static double combinedScore(const std::vector<std::array<double, 3>>& objectives) {
    const double k = static_cast<double>(objectives.size());
    double sum = 0;
    double least = std::numeric_limits<double>::infinity();
    for (const std::array<double, 3>& o : objectives) {
        const double x = (o[0] - o[1]) / (o[2] - o[1]);
        least = std::min(least, x);
        // Below fair the penalty is not divided by the number of objectives: a scaled value of -3
        // gives 10 * -3 * 2 - 5 = -65. From 0 to 1 the root, divided by k, adds at most 1 / k.
        if (x < 0) sum += 10 * x * std::sqrt(1 - x) - 5;
        else if (x <= 1) sum += std::sqrt(x) / k;
        else sum += std::min(2.5, 1 + std::log(x) / 10) / k;
    }
    // With all objectives exactly at excellent, the roots add up to 1 and the least is 1, which
    // gives 500 * 2 = 1000, the value at which the solve stops.
    return 500 * (sum + least);
}

TEST_F(SolveDriverTest, SeveralObjectivesAgainstFairAndExcellentLevels) {
    // One objective at a quarter of its range: score 0.5, smallest scaled value 0.25.
    fresh();
    // The constant 2 lies at (2 - 0) / (8 - 0) = 0.25, whose root is 0.5, so the result is 500 *
    // (0.5 + 0.25).
    EXPECT_DOUBLE_EQ(env->multiObjective<false>({constant(env, 2)}, {0}, {8}, {true}, 10), 375);
    EXPECT_EQ(env->getStatus(), Tarvex::optimal);
    // A minimised objective at its excellent level: 500 * (1 + 1).
    fresh();
    EXPECT_DOUBLE_EQ(env->multiObjective<false>({constant(env, 5)}, {10}, {5}, {false}, 10), 1000);
    // Two objectives pulling apart; the solve stops once the combined objective reaches 1000.
    fresh();
    TermWrapper* a = env->continuous(0, 10, 0);
    TermWrapper* b = env->continuous(0, 10, 0);
    const double combined =
        env->multiObjective<false>({a, b}, {2, 1}, {6, 4}, {true, true}, 3000);
    EXPECT_GE(combined, 1000);
    EXPECT_EQ(env->getStatus(), Tarvex::bounded);
    // What the solve built for its scores goes with it; the value returned is the score of the
    // decisions it left.
    EXPECT_EQ(env->realTarget, nullptr);
    // The tolerance is relative, as the score is in the thousands and its rounding grows with it.
    EXPECT_NEAR(combinedScore({{valueOf(a), 2, 6}, {valueOf(b), 1, 4}}), combined, 1e-9 * combined);
}

TEST_F(SolveDriverTest, MultiObjectiveRefusals) {
    fresh();
    TermWrapper* a = env->continuous(0, 10, 0);
    // The three containers are added up, so a node registered in any of them by a refused call
    // changes the count.
    const size_t before = env->objects.size() + env->composites.size() + env->data.size();
    EXPECT_EQ(thrownText([&] { env->multiObjective<true>({a, a}, {0, 0}, {1, 1}, {true, true, true}, 1); }),
              "Multi-objective optimization input vectors differ in size.\nPlease make sure all "
              "vectors are of the same size\n");
    EXPECT_EQ(thrownText([&] { env->multiObjective<true>({}, {}, {}, {}, 1); }),
              "Multi-objective optimization needs at least one objective\n");
    EXPECT_EQ(env->objects.size() + env->composites.size() + env->data.size(), before);
    const std::string inverted =
        "Multi-objective optimization quality range is inverted or too small.\nPlease make sure "
        "that your targets for 'fair' and 'excellent' performance are correct\n";
    // Equal levels would make the scaling divide by zero. The next two have the levels the wrong
    // way round, once for a maximised and once for a minimised objective.
    EXPECT_EQ(thrownText([&] { env->multiObjective<true>({a}, {3}, {3}, {true}, 1); }), inverted);
    EXPECT_EQ(thrownText([&] { env->multiObjective<true>({a}, {3}, {2}, {true}, 1); }), inverted);
    EXPECT_EQ(thrownText([&] { env->multiObjective<true>({a}, {2}, {3}, {false}, 1); }), inverted);
    EXPECT_EQ(env->getStatus(), Tarvex::unoptimized);
}
