// Solves through the public environment handle: they reach the solve driver, leave their
// solution and status in the model, and release the terms a solve builds for itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/facade_fixture.h"

using Tarvex::Term;

class FacadeSolveTest : public FacadeTest {
protected:
    size_t liveComposites() {
        const std::vector<Tarvex_Impl::Composite*>& all = impl()->composites;
        return all.size() - static_cast<size_t>(std::count(all.begin(), all.end(), nullptr));
    }
};

TEST_F(FacadeSolveTest, AStepLimitedSolveFindsTheMinimumAndReleasesItsOwnTerms) {
    Term x = env.categorical(0, 5, 0);
    Term y = env.categorical(0, 5, 5);
    Term objective = env.eucl(x, 3) + env.eucl(y, 1);
    const double first = env.minimize_det(objective, 300, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(x.get_value(), 3);
    EXPECT_EQ(y.get_value(), 1);
    EXPECT_NE(env.get_status(), Tarvex::unoptimized);
    const size_t afterFirst = liveComposites();
    env.minimize_det(objective, 300, 0);
    EXPECT_EQ(liveComposites(), afterFirst);
    EXPECT_TRUE(impl()->antis.empty());
}

TEST_F(FacadeSolveTest, PostedConstraintsBindTheSolve) {
    Term x = env.categorical(0, 5, 0);
    env.enforce_leq(x, 2, "cap");
    const double best = env.minimize_det(-x, 60, -10);
    EXPECT_EQ(best, -2);
    EXPECT_EQ(x.get_value(), 2);
    EXPECT_EQ(env.infeasibility().get_value(), 0);
}

TEST_F(FacadeSolveTest, TimeLimitedSolvesReturnTheirTargetsValue) {
    Term x = env.continuous(0, 10, 0);
    Term objective = -env.eucl(x, 4);
    const double best = env.maximize(objective, 0.05, 0);
    EXPECT_EQ(best, objective.get_value());
    EXPECT_NE(env.get_status(), Tarvex::unoptimized);
    const double least = env.minimize(env.abs(x, 6), 0.05, 0);
    EXPECT_GE(least, 0);
}

TEST_F(FacadeSolveTest, MultiObjectiveVectorsAreCheckedByTheSolve) {
    Term x = env.categorical(0, 5, 0);
    EXPECT_EQ(thrownText([&] {
                  env.multi_objective({x, -x, x}, {1, 2}, {3, 4, 5}, {true, true, true}, 0.05);
              }),
              "Multi-objective optimization input vectors differ in size.\nPlease make sure all "
              "vectors are of the same size\n");
}
