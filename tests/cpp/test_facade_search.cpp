// Solve calls, status and search control through the public environment handle.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"
#include "support/temp_dir.h"

using Tarvex::Term;

class FacadeSearchTest : public FacadeTest {
protected:
    // The intercept of learned parameter i (twelve columns per parameter, intercept last).
    double intercept(int i) { return impl()->parameters[12 * (i + 1) - 1]; }
};

TEST_F(FacadeSearchTest, StatusStartsUnoptimizedAndPrintsItsText) {
    EXPECT_EQ(env.get_status(), Tarvex::unoptimized);
    // Listed in the numeric order of the status values, since the loop below uses the number as
    // the index. The trailing blank belongs to each text.
    const std::vector<std::string> texts = {
        "Not optimized yet ",
        "Legal assignment cannot be evaluated - please check your problem formulation ",
        "Problem has no solution ",
        "No feasible solution found ",
        "Timed out ",
        "Achieved given bound ",
        "Optimal "};
    // Runs one step past the last text: the number 7 has none and must print nothing. The bar
    // marks where the output ends, so that missing or extra blanks show up.
    for (int s = 0; s <= 7; ++s) {
        std::ostringstream printed;
        printed << static_cast<Tarvex::StatusType>(s) << "|";
        EXPECT_EQ(printed.str(), (s < 7 ? texts[static_cast<size_t>(s)] : std::string()) + "|");
    }
}

TEST_F(FacadeSearchTest, SearchSizeSettersSetTheirParametersShare) {
    typedef Tarvex::Env E;
    struct Case {
        const char* name;
        std::function<void(E&)> set;
        std::vector<int> parameters;
    };
    // The numbers at the end of a row are the learned parameters that the setter must change. For
    // parameter 0 the helper reads column 12 * 1 - 1 = 11, for parameter 12 column 155.
    const std::vector<Case> cases = {
        {"local", [](E& e) { e.set_local_improvement_size(0.3); }, {0, 6}},
        {"global", [](E& e) { e.set_global_improvement_size(0.3); }, {4}},
        {"exploration", [](E& e) { e.set_exploration_size(0.3, 0.8); }, {8, 9}},
        {"restart size", [](E& e) { e.set_restart_size(0.3, 0.8); }, {13, 14}},
        {"restart likelihood", [](E& e) { e.set_restart_likelihood(0.3); }, {12}},
    };
    for (const Case& c : cases) {
        c.set(env);
        EXPECT_DOUBLE_EQ(intercept(c.parameters[0]), std::log(1 / 0.3 - 1)) << c.name;
        if (c.parameters.size() > 1) {
            // The local setter writes its single share to both parameters 0 and 6. The other rows
            // with two parameters take a second share, 0.8.
            const double second = c.parameters[1] == 6 ? 0.3 : 0.8;
            EXPECT_DOUBLE_EQ(intercept(c.parameters[1]), std::log(1 / second - 1)) << c.name;
        }
    }
    // Shares outside 0 to 1 have no usable logarithm here, so fixed ends stand in for them: 100
    // for a share below the range and -100 for one above it.
    env.set_restart_likelihood(-1);
    EXPECT_EQ(intercept(12), 100);
    env.set_restart_likelihood(2);
    EXPECT_EQ(intercept(12), -100);
}

TEST_F(FacadeSearchTest, SwitchesAndCoordinationSettingsPersist) {
    env.clean_solution(5);
    EXPECT_TRUE(impl()->cleanSol);
    EXPECT_EQ(impl()->maxCleanIter, 5);
    env.prune_seeds();
    EXPECT_TRUE(impl()->seedPruning);
    env.do_not_prune_seeds();
    EXPECT_FALSE(impl()->seedPruning);
    // Two different numbers are used so that swapped arguments would be noticed.
    env.set_parallel_coordination_parameters(2, 7);
    EXPECT_EQ(impl()->eavesTimeInterval, 2);
    EXPECT_EQ(impl()->initialWaitTime, 7);
}

// A report set is accepted or refused as a whole. Lengths must match, random terms and empty
// handles are refused, and an accepted call replaces the previous set instead of adding to it.
TEST_F(FacadeSearchTest, ReportSetsAreCheckedThenReplaced) {
    Term a = env.convert<int>(1);
    EXPECT_EQ(thrownText([&] { env.set_report(10, {a}, {"a", "b"}); }),
              "Error in set_report! The vectors of terms and their associated IDs must have the "
              "same length!\n");
    Term random = leaf(1);
    random.impl->repeatTerm->setNonDeterministic();
    // The good term a comes first, so the check for an empty set further down also shows that
    // nothing was stored before the random one was found.
    EXPECT_EQ(thrownText([&] { env.set_report(10, {a, random}, {"a", "r"}); }),
              "Error in set_report! Cannot report values of terms that represent distributions!\n");
    EXPECT_EQ(thrownText([&] { env.set_report(10, {Term()}, {"e"}); }), Tarvex::Facade::EMPTY_TERM);
    EXPECT_TRUE(impl()->reportTerms.empty());
    env.set_report(10, {a}, {"a"});
    EXPECT_EQ(impl()->reportNames, std::vector<std::string>{"a"});
    // Two empty lists are valid: they clear the report while the new interval still takes effect.
    env.set_report(20, {}, {});
    EXPECT_TRUE(impl()->reportTerms.empty());
    EXPECT_EQ(impl()->reportInterval, 20);
}

TEST_F(FacadeSearchTest, SelectionHintsNeedADecisionVariable) {
    Term x = env.continuous(0, 10);
    // Equal bounds leave nothing to decide, so this term is no decision variable and the three
    // hint calls below must refuse it.
    Term c = env.continuous(1, 1);
    Term prio = env.convert<int>(3);
    const std::string text = "Must provide a variable to set variable priority!";
    EXPECT_EQ(thrownText([&] { env.variable_priority(c, prio); }), text);
    EXPECT_EQ(thrownText([&] { env.variable_block(c, prio); }), text);
    EXPECT_EQ(thrownText([&] { env.variable_assignment_preference(c, prio, prio); }), text);
    env.variable_priority(x, prio);
    env.variable_block(x, prio);
    env.variable_assignment_preference(x, prio, prio);
    // The test does not convert the handle x but picks up the variable from the key of the
    // priority map. If the hint had not been stored, the pointer would stay null and the assertion
    // below would stop the test.
    auto* v = static_cast<Tarvex_Impl::VariableTerm*>(nullptr);
    for (auto& entry : impl()->rawVariablePriorities) v = entry.first;
    ASSERT_NE(v, nullptr);
    // With the assertion passed, the same key must lead to exactly one hint in each of the three
    // maps.
    EXPECT_EQ(impl()->rawVariablePriorities[v].size(), 1u);
    EXPECT_EQ(impl()->rawVariableBlocks[v].size(), 1u);
    EXPECT_EQ(impl()->assignmentPreferences[v].size(), 1u);
}

TEST_F(FacadeSearchTest, CategoricalRemovalsAreCheckedForLength) {
    Term x = env.categorical(0, 3);
    Term cond = x < 2;
    // The lists belong together position by position: a condition, the term and the value to
    // remove. Sizes 2, 2, 3 are refused, and so are 1, 2, 2, without storing the pairs that would
    // have matched.
    EXPECT_EQ(thrownText([&] { env.remove_categorical({cond, cond}, {x, x}, {1, 2, 3}); }),
              "Error in Env::Remove_categorical!\nVector sizes do not match\n");
    EXPECT_EQ(thrownText([&] { env.remove_categorical({cond}, {x, x}, {1, 2}); }),
              "Error in Env::Remove_categorical!\nVector sizes do not match\n");
    EXPECT_TRUE(impl()->categoricalConditions.empty());
    // Three empty lists agree in length, so the call succeeds and adds nothing. The types are
    // written out because bare braces could also stand for the form with a single term.
    env.remove_categorical(std::vector<Term>{}, std::vector<Term>{}, std::vector<long_64>{});
    EXPECT_TRUE(impl()->categoricalConditions.empty());
    env.remove_categorical({cond, cond}, {x, x}, {1, 2});
    env.remove_categorical(cond, x, 3);
    // Two entries come from the lists and one from the single form; the refused calls contributed
    // none.
    EXPECT_EQ(impl()->categoricalConditions.size(), 3u);
}

TEST_F(FacadeSearchTest, SolutionFilesGoThroughTheEnvironment) {
    TempDir dir;
    const std::string file = dir.file("solution.bin");
    // The start values 4 and 2 are what gets written. The reader below creates the same decisions
    // in the same order but without these values, so finding them there shows that they came from
    // the file.
    env.continuous(0, 10, 4);
    env.categorical(0, 5, 2);
    env.write_solution(file.c_str());
    EndingEnv reader;
    reader.continuous(0, 10);
    reader.categorical(0, 5);
    reader.init_solution(file.c_str());
    // The assignment is a bare pointer that the next lines index, so it has to exist first. Its
    // entries follow the order in which the decisions were created.
    ASSERT_NE(reader.impl->initialAssignment, nullptr);
    EXPECT_EQ(reader.impl->initialAssignment[0], 4);
    EXPECT_EQ(reader.impl->initialAssignment[1], 2);
}

// The target is checked on the way into a solve call. An empty handle and a term of another
// environment have separate texts, and a target inside the list of multi_objective is checked like
// a single one.
TEST_F(FacadeSearchTest, SolveCallsRefuseEmptyAndForeignTargets) {
    EndingEnv second;
    Term foreign = second.convert<int>(1);
    EXPECT_EQ(thrownText([&] { env.minimize(Term(), 1, 0); }), Tarvex::Facade::EMPTY_TERM);
    EXPECT_EQ(thrownText([&] { env.minimize_det(foreign, 10, 0); }),
              "Term does not belong to the invoking environment!\n");
    EXPECT_EQ(thrownText([&] { env.maximize(Term(), 1, 0); }), Tarvex::Facade::EMPTY_TERM);
    EXPECT_EQ(thrownText([&] { env.multi_objective({foreign}, {0}, {1}, {true}, 1); }),
              "Term does not belong to the invoking environment!\n");
}
