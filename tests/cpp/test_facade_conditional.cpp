// Conditional aggregates, relative frequencies, order statistics and the scalar product,
// through the public environment handle.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::IntervalCondition;
using Tarvex::SwitchCondition;
using Tarvex::Term;

// Terms 1, 2 and 4 with a switch condition each over a leaf (cases 0 and 1), an interval
// condition each over a leaf, and a partition of the three items into two sets.
class FacadeConditionalTest : public FacadeTest {
protected:
    // Both conditions of an item hang on the same selector, so one change of a selector moves the
    // switch and the interval together. The starting selectors 0, 1, 0 put terms 1 and 4 in case 0
    // and term 2 in case 1.
    void SetUp() override {
        terms = {env.convert<int>(1), env.convert<int>(2), env.convert<int>(4)};
        for (double s : {0.0, 1.0, 0.0}) {
            Term selector = leaf(s);
            selectors.push_back(selector);
            switches.push_back(env.switch_condition(selector, 2));
            intervals.push_back(env.interval_condition(selector));
        }
    }
    // Sets the selectors from the front and evaluates once at the end, so results are read only
    // after the whole new state is in. The list may be shorter than the selectors, leaving the
    // rest as they were, but must not be longer, since the index is not checked.
    void select(const std::vector<double>& s) {
        for (size_t k = 0; k < s.size(); ++k) selectors[k].set_value<double>(s[k]);
        env.evaluate();
    }

    std::vector<Term> terms;
    std::vector<Term> selectors;
    std::vector<SwitchCondition> switches;
    std::vector<IntervalCondition> intervals;
};

TEST_F(FacadeConditionalTest, EveryFormCountsTheTermsWhoseConditionHolds) {
    // With selectors 0, 1, 0 the wanted cases 0, 0, 1 match only at the first item, which leaves
    // the sum 1. The explicit vector type picks the form with one case per term; the plain 0 on
    // the next line applies to all terms and sums 1 + 4 = 5.
    Term perCase = env.sum_if(terms, switches, std::vector<int>{0, 0, 1});
    Term oneCase = env.sum_if(terms, switches, 0);
    // All three selectors lie within their own bounds at first, so the maximum is 4. Once every
    // selector is 1, only the middle upper bound of 1.5 still admits its item, and the maximum
    // drops to 2.
    Term perBounds = env.max_if(terms, intervals, std::vector<double>{0, 0, 0},
                                std::vector<double>{0.5, 1.5, 0.5});
    Term oneBounds = env.sum_if(terms, intervals, 0.5, 1.5);
    Tarvex::Partition p = env.partition(2, 3, {0, 1, 0});
    Term inSet = env.sum_if(terms, p, 0);
    EXPECT_EQ(perCase.get_value(), 1);
    EXPECT_EQ(oneCase.get_value(), 5);
    EXPECT_EQ(perBounds.get_value(), 4);
    EXPECT_EQ(oneBounds.get_value(), 2);
    EXPECT_EQ(inSet.get_value(), 5);
    // With all selectors at 1, the per-case sum keeps only the third term, 4, no term is left in
    // case 0, and the bounds 0.5 to 1.5 admit 1 + 2 + 4 = 7. The partition sum is not read again
    // because it depends on the partition's items, not on the selectors.
    select({1, 1, 1});
    EXPECT_EQ(perCase.get_value(), 4);
    EXPECT_EQ(oneCase.get_value(), 0);
    EXPECT_EQ(perBounds.get_value(), 2);
    EXPECT_EQ(oneBounds.get_value(), 7);
}

TEST_F(FacadeConditionalTest, NamedFormsUseTheirAggregate) {
    EXPECT_EQ(env.prod_if(terms, switches, 0).get_value(), 4);
    // The position refers to the full list: terms 1 and 4 qualify, and 4 sits at index 2 there,
    // although it is the second of the qualifying ones.
    EXPECT_EQ(env.argmax_if(terms, switches, 0).get_value(), 2);
    EXPECT_EQ(env.min_if(terms, intervals, -1, 2).get_value(), 1);
    // Set 1 holds the second and third items, so the mean is (2 + 4) / 2 = 3, with the excluded
    // term left out of the divisor too.
    EXPECT_EQ(env.mean_if(terms, env.partition(2, 3, {0, 1, 1}), 1).get_value(), 3);
}

TEST_F(FacadeConditionalTest, EachFormWritesItsTraceLineFirst) {
    struct Case {
        std::function<void()> call;
        std::string line;
    };
    // Built before the loop so that its own trace does not land in front of the line expected from
    // the aggregate call.
    Tarvex::Partition p = env.partition(2, 3);
    const std::vector<Case> cases = {
        {[&] { env.sum_if(terms, switches, std::vector<int>{0, 0, 0}); },
         "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<SwitchCondition>,vector<int>)\n"},
        {[&] { env.sum_if(terms, switches, 0); },
         "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<Tarvex::SwitchCondition>,"
         "vector<int>)\n"},
        {[&] {
             // Three bounds on each side match the three terms, so the call goes through instead
             // of stopping at a length check.
             env.sum_if(terms, intervals, std::vector<double>(3, 0), std::vector<double>(3, 1));
         },
         "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<IntervalCondition>,vector<double>,"
         "vector<double>)\n"},
        {[&] { env.sum_if(terms, intervals, 0.0, 1.0); },
         "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<IntervalCondition>,double,"
         "double)\n"},
        {[&] { env.sum_if(terms, p, 0); },
         "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,Tarvex::Partition,int)\n"},
    };
    for (const Case& c : cases) {
        // The line must stand at the very start of the output, so text from earlier calls is
        // dropped; later lines of the same call are not compared.
        out.clear();
        c.call();
        EXPECT_EQ(out.text().substr(0, c.line.size()), c.line);
    }
}

TEST_F(FacadeConditionalTest, ListsAreCheckedLengthsFirst) {
    EndingEnv second;
    Term foreign = second.convert<int>(1);
    SwitchCondition foreignSwitch = second.switch_condition(foreign, 2);
    std::vector<Term> withForeign = {terms[0], foreign, terms[2]};
    Tarvex::Partition mine = env.partition(2, 3);
    Tarvex::Partition theirs = second.partition(2, 3);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    // Each row pins which check answers first, and the texts are compared character for character.
    // In the bounds row both lists are too short and the lower one is reported. In the row on
    // lengths before environments, one condition stands against three terms of which one is
    // foreign, and the length message wins.
    const std::vector<Case> cases = {
        {"two conditions",
         [&] { env.sum_if(terms, {switches[0], switches[1]}, std::vector<int>{0, 0, 0}); },
         "aggregate_if: Number of SwitchConditions must match number of Terms!\n"},
        {"two cases", [&] { env.sum_if(terms, switches, std::vector<int>{0, 0}); },
         "aggregate_if: Number of Cases must match number of Terms!\n"},
        {"bounds",
         [&] { env.mean_if(terms, intervals, std::vector<double>{0}, std::vector<double>{1}); },
         "aggregate_if: Number of Lower Bounds must match number of Terms!\n"},
        {"upper bounds",
         [&] { env.mean_if(terms, intervals, std::vector<double>(3, 0), std::vector<double>{1}); },
         "aggregate_if: Number of Upper Bounds must match number of Terms!\n"},
        {"lengths before environments", [&] { env.sum_if(withForeign, {switches[0]}, 0); },
         "aggregate_if: Number of SwitchConditions must match number of Terms!\n"},
        {"foreign term", [&] { env.sum_if(withForeign, switches, 0); },
         "aggregate_if:  operator on terms that do not share the same environment!\n"},
        {"foreign term, one pair of bounds", [&] { env.sum_if(withForeign, intervals, 0.0, 1.0); },
         "aggregate_if: operator on terms that do not share the same environment!\n"},
        {"foreign condition",
         [&] { env.min_if(terms, {switches[0], foreignSwitch, switches[2]}, 0); },
         "aggregate_if:  operator has conditions that do not share the same environment!\n"},
        {"empty condition",
         [&] { env.min_if(terms, {switches[0], SwitchCondition(), switches[2]}, 0); },
         Tarvex::Facade::EMPTY_CONDITION},
        {"foreign term over a partition", [&] { env.sum_if(withForeign, mine, 0); },
         "aggregate_if operator on terms that do not share the same environment!\n"},
        {"terms other than items", [&] { env.sum_if({terms[0], terms[1]}, mine, 0); },
         "createAggregator: Number of Partition items must match number of Terms!\n"},
        {"foreign partition", [&] { env.sum_if(terms, theirs, 0); },
         "Partition does not belong to the invoking environment!\n"},
        {"frequency conditions",
         [&] {
             // The single condition and the single bounds all fall short of three terms; the
             // number of conditions is what gets reported.
             env.relative_frequency_if(terms[0], terms, 1, {intervals[0]},
                                       std::vector<double>{0}, std::vector<double>{1});
         },
         "relative_frequncy_if: Number of IntervalConditions must match number of Terms!\n"},
    };
    for (const Case& c : cases) {
        // Counted anew for each row, so a composite left behind by a refused call is charged to
        // the row that caused it.
        const size_t composites = impl()->composites.size();
        EXPECT_EQ(thrownText(c.call), c.text) << c.name;
        EXPECT_EQ(impl()->composites.size(), composites) << c.name;
    }
}

TEST_F(FacadeConditionalTest, AnEmptyListGivesTheEmptyConstantWithoutAWarning) {
    out.clear();
    // The three switches do not match the empty term list, yet no length error is raised: an empty
    // list is settled before the lengths are compared. The constant is the one that max gives over
    // nothing.
    Term m = env.max_if({}, switches, 0);
    EXPECT_EQ(m.get_value(), -1e20);
    EXPECT_EQ(out.text().find("Warning"), std::string::npos);
}

TEST_F(FacadeConditionalTest, AnEndedEnvironmentRefusesBeforeTracingOrCheckingLists) {
    Tarvex::Env ended;
    ended.end();
    out.clear();
    const std::string text = Tarvex::Facade::ENDED_ENVIRONMENT;
    // The terms and switches belong to the fixture's environment, so this call would also fail the
    // membership check; the ended state has to be reported ahead of it. The last call below adds a
    // list of the wrong length, with the same outcome.
    EXPECT_EQ(thrownText([&] { ended.sum_if(terms, switches, 0); }), text);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(thrownText([&] { ended.relative_frequency_if(terms[0], terms, 1, switches, 0); }),
              text);
    EXPECT_EQ(thrownText([&] {
                  ended.relative_frequency_if(terms[0], terms, 1, {switches[0]}, 0);
              }),
              text);
}

// Mode 0 counts the terms equal to the threshold 2, which is one of three. The conditional forms
// divide by the number of qualifying terms, not by the whole list: case 0 admits 1 and 4, giving 1
// / 2, and set 1 of the partition admits 1 and 2, of which one equals the threshold.
TEST_F(FacadeConditionalTest, RelativeFrequenciesCountAgainstTheThreshold) {
    Term two = env.convert<int>(2);
    EXPECT_DOUBLE_EQ(env.relative_frequency(two, terms, 1).get_value(), 2.0 / 3);
    EXPECT_DOUBLE_EQ(env.relative_frequency(two, terms, -1).get_value(), 2.0 / 3);
    EXPECT_DOUBLE_EQ(env.relative_frequency(two, terms, 0).get_value(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(env.relative_frequency_if(two, terms, 1, switches, 0).get_value(), 1.0 / 2);
    EXPECT_DOUBLE_EQ(
        env.relative_frequency_if(two, terms, 0, env.partition(2, 3, {1, 1, 0}), 1).get_value(),
        1.0 / 2);
}

// Ranks start at 0 and the result is a pair, the value followed by its position in the unsorted
// list. For 5, 2, 7 the smallest is 2 at position 1. Ranks outside the list are clamped to its
// ends: 10 selects the last in order, 7, and -1 the first, 2. The rows also pass the rank as an
// int, a long and a term.
TEST_F(FacadeConditionalTest, OrderStatisticsSelectByRankAndReportThePosition) {
    std::vector<Term> values = {env.convert<int>(5), env.convert<int>(2), env.convert<int>(7)};
    struct Case {
        const char* name;
        std::vector<Term> result;
        double value, position;
    };
    const std::vector<Case> cases = {
        {"smallest 0", env.ith_smallest_value(0, values), 2, 1},
        {"largest 0", env.ith_largest_value(0L, values), 7, 2},
        {"smallest 1", env.ith_smallest_value(1, values), 5, 0},
        {"largest 1", env.ith_largest_value(env.convert<int>(1), values), 5, 0},
        {"smallest 10", env.ith_smallest_value(10, values), 7, 2},
        {"smallest -1", env.ith_smallest_value(-1, values), 2, 1},
    };
    for (Case c : cases) {
        // Stops the test on a wrong size, since the next lines index both elements.
        ASSERT_EQ(c.result.size(), 2u) << c.name;
        EXPECT_EQ(c.result[0].get_value(), c.value) << c.name;
        EXPECT_EQ(c.result[1].get_value(), c.position) << c.name;
    }
    // A rank given as a term stays live: moving it from 0 to 2 shifts the selection from 2 to 7 at
    // the next evaluation.
    Term rank = leaf(0);
    std::vector<Term> moving = env.ith_smallest_value(rank, values);
    rank.set_value<double>(2);
    env.evaluate();
    EXPECT_EQ(moving[0].get_value(), 7);
}

TEST_F(FacadeConditionalTest, OrderStatisticsTraceAndRefuse) {
    std::vector<Term> four(4, env.convert<int>(1));
    out.clear();
    env.ith_smallest_value(1, four);
    const std::string trace = "Tarvex::Env::ith_value(int, vector<Tarvex::Term>)\ntermssize 4\n";
    EXPECT_EQ(out.text().substr(0, trace.size()), trace);
    EndingEnv second;
    // The list itself is local here, so this shows that the rank term goes through the membership
    // check as well.
    EXPECT_EQ(thrownText([&] { env.ith_largest_value(second.convert<int>(0), four); }),
              "ith_value operator on terms that do not share the same environment!\n");
    // A list of one term is refused. Only the fact that something is thrown is checked, not its
    // text.
    EXPECT_NE(thrownText([&] { env.ith_largest_value(0, {four[0]}); }), "<nothing thrown>");
    Tarvex::Env ended;
    ended.end();
    EXPECT_EQ(thrownText([&] { ended.ith_smallest_value(0, four); }),
              Tarvex::Facade::ENDED_ENVIRONMENT);
}

TEST_F(FacadeConditionalTest, ScalarProductsPairTheLists) {
    std::vector<Term> a = {env.convert<int>(1), env.convert<int>(2)};
    std::vector<Term> b = {env.convert<int>(3), env.convert<double>(4)};
    // Pairs by position: 1 * 3 + 2 * 4 = 11. A single pair is accepted too, giving 2 * 3 = 6.
    EXPECT_EQ(env.scalar_product(a, b).get_value(), 11);
    EXPECT_EQ(env.scalar_product({a[1]}, {b[0]}).get_value(), 6);
    EXPECT_EQ(thrownText([&] { env.scalar_product(a, terms); }),
              "ScalProd operator on vectors that do not match in size!\n");
    EndingEnv second;
    EXPECT_EQ(thrownText([&] { env.scalar_product(a, {b[0], second.convert<int>(1)}); }),
              "ScalProd operator on terms that do not share the same environment!\n");
    // Two empty lists agree in size, so the size check cannot be what stops them; they are refused
    // all the same.
    EXPECT_NE(thrownText([&] { env.scalar_product({}, {}); }), "<nothing thrown>");
}
