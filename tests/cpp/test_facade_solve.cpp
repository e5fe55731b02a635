// Solves through the public environment handle: they reach the solve driver, leave their
// solution and status in the model, and release the terms a solve builds for itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builtTerms.h"
#include "canvasHandle.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

// Extends the shared facade fixture with a count of live composites. The tests solve through env,
// read results back through the Term handles they kept, and look at the model's own bookkeeping
// through impl(). Two tests use only a step limit or a running call to fix the outcome, so they
// can compare exact values.
class FacadeSolveTest : public FacadeTest {
protected:
    // Null slots stay in the vector's size, so they are subtracted: a vector of five entries with
    // two nulls counts as three.
    size_t liveComposites() {
        const std::vector<Tarvex_Impl::Composite*>& all = impl()->composites;
        return all.size() - static_cast<size_t>(std::count(all.begin(), all.end(), nullptr));
    }
};

TEST_F(FacadeSolveTest, AStepLimitedSolveFindsTheMinimumAndReleasesItsOwnTerms) {
    Term x = env.categorical(0, 5, 0);
    Term y = env.categorical(0, 5, 5);
    // Both distances are zero only at x = 3 and y = 1. The start is x = 0 and y = 5, so the solve
    // has to move both decisions to reach 0.
    Term objective = env.eucl(x, 3) + env.eucl(y, 1);
    const double first = env.minimize_det(objective, 300, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(x.get_value(), 3);
    EXPECT_EQ(y.get_value(), 1);
    EXPECT_NE(env.get_status(), Tarvex::unoptimized);
    // The baseline is taken after the first solve, so anything that solve leaves in the model for
    // good is already counted. The second solve of the same objective must then add nothing.
    const size_t afterFirst = liveComposites();
    env.minimize_det(objective, 300, 0);
    EXPECT_EQ(liveComposites(), afterFirst);
    EXPECT_TRUE(impl()->antis.empty());
}

// A user term that, on its first evaluation inside a solve, tries each change once and keeps
// what was thrown.
class Intruder : public Tarvex::UserEvalTerm {
public:
    // Pairs of a label and an attempt. They run in vector order, which fixes the order of the
    // texts in thrown.
    std::vector<std::pair<std::string, std::function<void()>>> changes;
    std::vector<std::string> thrown;
    // False while the test builds its model, so an evaluation before the call under test attempts
    // nothing.
    bool armed = false;

    double evaluate(std::vector<double> values) override {
        if (armed) {
            // Cleared before the loop, because one of the changes is itself an evaluation. If that
            // ever ran this method again, the loop would otherwise start a second time.
            armed = false;
            for (auto& change : changes) thrown.push_back(change.first + ": " + thrownText(change.second));
        }
        // Zero at 2 and one at 3; the two parameter cases rely on these values.
        return (values[0] - 2) * (values[0] - 2);
    }
    bool incremental() const override { return false; }
};

// The call that runs the intruder's evaluation, and how its refusals end.
struct IntrudedCall {
    const char* name;
    // Receives the environment, the objective built on the intruder and its input x. It makes the
    // call and checks that the call still gives its normal result.
    std::function<void(Tarvex::Env&, Term&, Term&)> run;
    // Follows "Cannot " and the operation's name in each expected text, as it differs between a
    // solve and a plain evaluation.
    const char* tail;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const IntrudedCall& c, std::ostream* os) { *os << c.name; }

class FacadeRefusalTest : public FacadeSolveTest,
                          public ::testing::WithParamInterface<IntrudedCall> {};

TEST_P(FacadeRefusalTest, TheHandlesRefuseEveryChangeToTheModelACallIsRunningOn) {
    Term x = env.categorical(0, 5, 0);
    Term other = env.continuous(0, 1, 0.5);
    // Frozen so that the solve leaves it at 0.5. The check after the call then shows whether
    // set_value(0.25) or another attempt changed it.
    env.freeze_term(other);
    // These objects are made before the call, since building them during it would be refused. The
    // attempts below then exercise only methods of finished handles.
    Tarvex::Constraint cap = env.leq(x, 4);
    Tarvex::Sorting sorting = env.float_sorting({x, other});
    Tarvex::Partition part = env.partition(2, 2);
    Tarvex::Canvas canvas = env.canvas(std::vector<Term>{x, other});
    Tarvex::EQSystem system = env.equation_system({{other}}, {{x}});
    Intruder intruder;
    // The lambdas capture locals by reference, which works because the call under test ends before
    // this function does. Their order must match the expected list further down.
    intruder.changes = {
        {"operator", [&] { x* other; }},
        {"negation", [&] { -x; }},
        {"constraint and", [&] { cap&& cap; }},
        {"sorted terms", [&] { sorting.get(); }},
        {"partition decisions", [&] { part.get_variable(0); }},
        {"canvas cells", [&] { canvas.to_1d(); }},
        {"canvas slice", [&] { canvas.slice({0}, {0}); }},
        {"equation solutions", [&] { system.get_solutions(); }},
        {"disconnect", [&] { other.disconnect(); }},
        {"reconnect", [&] { other.reconnect(); }},
        {"set_value", [&] { other.set_value(0.25); }},
        {"constant", [&] { env.convert<double>(1.5); }},
        {"freeze", [&] { env.freeze_term(other); }},
        {"matrix product", [&] { env.matrix_multiplication({{x}}, {{other}}); }},
        {"evaluate", [&] { env.evaluate(); }},
        {"end", [&] { env.end(); }},
    };
    Term objective = env.user_defined_term({x}, intruder);
    // Set on the local object after the term was made; the test relies on the term evaluating this
    // same intruder and not a copy.
    intruder.armed = true;
    GetParam().run(env, objective, x);
    auto refused = [&](const char* name, const char* operation) {
        return std::string(name) + ": Cannot " + operation + GetParam().tail;
    };
    // Comparing the whole vector checks the order and the number of refusals too: a change that
    // was let through, or a second round of attempts, would show up here.
    EXPECT_EQ(intruder.thrown,
              (std::vector<std::string>{refused("operator", "build a term"),
                                        refused("negation", "build a term"),
                                        refused("constraint and", "build a constraint"),
                                        refused("sorted terms", "build a term"),
                                        refused("partition decisions", "build a term"),
                                        refused("canvas cells", "build a term"),
                                        refused("canvas slice", "build a term"),
                                        refused("equation solutions", "build a term"),
                                        refused("disconnect", "disconnect or reconnect a term"),
                                        refused("reconnect", "disconnect or reconnect a term"),
                                        refused("set_value", "set a value"),
                                        refused("constant", "build a term"),
                                        refused("freeze", "freeze or unfreeze a term"),
                                        refused("matrix product", "build a term"),
                                        refused("evaluate", "evaluate the model"),
                                        refused("end", "end the environment")}));
    EXPECT_EQ(other.get_value(), 0.5);
    // Building works again once the call is over. With other still at 0.5 the product is half of
    // x: 1 after the solve, 1.5 after the evaluation.
    EXPECT_EQ((x * other).get_value(), x.get_value() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FacadeRefusalTest,
    ::testing::Values(
        IntrudedCall{"solve",
                     [](Tarvex::Env& e, Term& objective, Term& x) {
                         EXPECT_EQ(e.minimize_det(objective, 100, 0), 0);
                         EXPECT_EQ(x.get_value(), 2);
                     },
                     " while this environment is being solved (a callback, an output stream or "
                     "another thread of the solve called it)\n"},
        IntrudedCall{"evaluation",
                     [](Tarvex::Env& e, Term& objective, Term& x) {
                         // Set before evaluate starts, so this change is allowed. It moves x away
                         // from 0, and the objective becomes (3 - 2) squared, which is 1.
                         x.set_value(3L);
                         e.evaluate();
                         EXPECT_EQ(objective.get_value(), 1);
                     },
                     " while this environment is in use (a callback, an output stream, a signal "
                     "handler or another thread called it while another call runs on it)\n"}),
    [](const ::testing::TestParamInfo<IntrudedCall>& info) { return std::string(info.param.name); });

// A term made through the handles while the library builds the terms of an operation for itself
// would be deleted with them: the handles refuse (only user code run meanwhile could try).
TEST_F(FacadeSolveTest, NoHandleBuildsWhileTheLibraryBuildsItsOwnTerms) {
    Term x = env.continuous(0, 4, 1);
    const std::string inUse =
        " while this environment is in use (a callback, an output stream, a signal handler or "
        "another thread called it while another call runs on it)\n";
    {
        Tarvex_Impl::BuiltTerms own(*impl(), Tarvex_Impl::BuiltTerms::Deleted);
        // Between begin and end the library counts as building for itself, and the three attempts
        // below must be refused. The enclosing block destroys the guard before the test goes on.
        own.begin();
        EXPECT_EQ(thrownText([&] { env.convert<double>(8.5); }), "Cannot build a term" + inUse);
        EXPECT_EQ(thrownText([&] { x + 1; }), "Cannot build a term" + inUse);
        EXPECT_EQ(thrownText([&] { x.set_value(2.0); }), "Cannot set a value" + inUse);
        own.end();
    }
    // Uses the value that was refused above. Two solves follow, and the constant must outlive
    // whatever terms they build and release.
    Term kept = env.convert<double>(8.5);
    env.minimize_det(env.sqr(x - 2), 50, 0);
    env.minimize_det(env.sqr(x - 3), 50, 0);
    EXPECT_EQ(kept.get_value(), 8.5);
}

TEST_F(FacadeSolveTest, PostedConstraintsBindTheSolve) {
    Term x = env.categorical(0, 5, 0);
    env.enforce_leq(x, 2, "cap");
    // Without the cap the minimum of -x would be -5 at x = 5; with x at most 2 it is -2.
    const double best = env.minimize_det(-x, 60, -10);
    EXPECT_EQ(best, -2);
    EXPECT_EQ(x.get_value(), 2);
    EXPECT_EQ(env.infeasibility().get_value(), 0);
}

TEST_F(FacadeSolveTest, TimeLimitedSolvesReturnTheirTargetsValue) {
    Term x = env.continuous(0, 10, 0);
    Term objective = -env.eucl(x, 4);
    const double best = env.maximize(objective, 0.05, 0);
    // The run may stop before the best point, so no fixed optimum is expected. What must hold is
    // that the returned number matches the solution left in the model.
    EXPECT_EQ(best, objective.get_value());
    EXPECT_NE(env.get_status(), Tarvex::unoptimized);
    const double least = env.minimize(env.abs(x, 6), 0.05, 0);
    EXPECT_GE(least, 0);
}

TEST_F(FacadeSolveTest, MultiObjectiveVectorsAreCheckedByTheSolve) {
    Term x = env.categorical(0, 5, 0);
    EXPECT_EQ(thrownText([&] {
                  // Three objectives with only two entries in the second vector; the other vectors
                  // have three, so that one alone causes the refusal.
                  env.multi_objective({x, -x, x}, {1, 2}, {3, 4, 5}, {true, true, true}, 0.05);
              }),
              "Multi-objective optimization input vectors differ in size.\nPlease make sure all "
              "vectors are of the same size\n");
}
