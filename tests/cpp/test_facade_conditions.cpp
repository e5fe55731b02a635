// If-then-else terms, partitions, switch and interval conditions and their indicators,
// through the public environment handle.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "kestaVariable.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

// Exercises the terms and handles that steer a model by choice: if-then-else, partitions and
// packings, and the indicators built from switch and interval conditions. The tests change leaves
// or set the underlying decision variables directly, call evaluate, and then read the dependent
// terms. Others compare trace text or refusals, and several of these also check that a refused
// call has added no data or variables. Variables are reached through their index in the
// environment's list, so the order in which a test creates them matters.
const std::string PARTITION_RANGE =
    "Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or "
    "[0,numberPackings]\n";

}  // namespace

class FacadeConditionTest : public FacadeTest {};

// A result takes the kind of the branch in force instead of a type common to both: with the
// condition at 1 the mixed term holds 3 as a long, and at 0 it holds 4.5 as a double.
TEST_F(FacadeConditionTest, IfThenElseFollowsItsConditionWithScalarBranchesOfTheirKind) {
    Term c = leaf(1);
    Term mixed = env.if_(c, 3, 4.5);
    Term truth = env.if_(c, true, false);
    Term y = leaf(10);
    Term z = leaf(20);
    Term terms = env.if_(c, y, z);
    Term left = env.if_(c, y, 0);
    Term right = env.if_(c, 7L, z);
    EXPECT_EQ(mixed.get_value(), 3);
    EXPECT_TRUE(DataStructures::isLong(valueOf(mixed)));
    EXPECT_TRUE(DataStructures::isBool(valueOf(truth)));
    EXPECT_EQ(truth.get_value(), 1);
    EXPECT_EQ(terms.get_value(), 10);
    EXPECT_EQ(left.get_value(), 10);
    EXPECT_EQ(right.get_value(), 7);
    // A change of the branch not in force leaves the value as it is.
    z.set_value<double>(25);
    env.evaluate();
    EXPECT_EQ(terms.get_value(), 10);
    c.set_value<double>(0);
    env.evaluate();
    EXPECT_EQ(mixed.get_value(), 4.5);
    EXPECT_TRUE(DataStructures::isDouble(valueOf(mixed)));
    EXPECT_EQ(truth.get_value(), 0);
    // It is 25 rather than 20 because the change made to z while the other branch was in force has
    // been kept.
    EXPECT_EQ(terms.get_value(), 25);
    EXPECT_EQ(left.get_value(), 0);
    EXPECT_EQ(right.get_value(), 25);
}

// An empty operand in any of the three places yields an empty term and no exception, whereas a
// foreign operand throws. The foreign term is tried as condition and as either branch, also beside
// int and float scalars, because those calls have different argument types.
TEST_F(FacadeConditionTest, IfThenElseDeclinesEmptyOperandsAndRefusesForeignOnes) {
    EndingEnv second;
    Term c = leaf(1);
    Term t = leaf(2);
    Term foreign = second.convert<int>(1);
    // Taken once the local operands exist, so the later comparison covers just the declined and
    // refused calls.
    const size_t data = impl()->data.size();
    EXPECT_EQ(env.if_(c, Term(), 0).impl, nullptr);
    EXPECT_EQ(env.if_(Term(), 1, 2).impl, nullptr);
    EXPECT_EQ(env.if_(c, t, Term()).impl, nullptr);
    const std::string text = "if_ operator on terms that do not share the same environment!\n";
    EXPECT_EQ(thrownText([&] { env.if_(foreign, 1, 2); }), text);
    EXPECT_EQ(thrownText([&] { env.if_(c, t, foreign); }), text);
    EXPECT_EQ(thrownText([&] { env.if_(c, foreign, 5); }), text);
    EXPECT_EQ(thrownText([&] { env.if_(c, 5.0f, foreign); }), text);
    EXPECT_EQ(impl()->data.size(), data);
    Tarvex::Env ended;
    ended.end();
    EXPECT_EQ(thrownText([&] { ended.if_(c, 1, 2); }), Tarvex::Facade::ENDED_ENVIRONMENT);
}

// A packing of 3 allows the values 0 to 3, one more than a partition into 3 sets would, and its
// items start at 0 when no values are given.
TEST_F(FacadeConditionTest, PackingsHaveOneSetMore) {
    Tarvex::Partition p = env.packing(3, 5);
    std::vector<Term> items = p.get_variables();
    ASSERT_EQ(items.size(), 5u);
    for (const Term& item : items) EXPECT_EQ(item.impl->repeatTerm->getValue().getDoubleValue(), 0);
    // The last variable in the list is an item of p only until q is created, so this check and the
    // count of 5 must come before it.
    EXPECT_EQ(impl()->kestaVariables.back()->catAllowed, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(env.get_number_variables(), 5);
    Tarvex::Partition q = env.packing(3, 5, {0, 3, 1, 2, 3});
    EXPECT_EQ(q.get_variable(1).get_value(), 3);
}

TEST_F(FacadeConditionTest, PartitionRefusals) {
    struct Case {
        const char* name;
        std::function<void(Tarvex::Env&)> make;
        std::string text;
    };
    typedef Tarvex::Env E;
    // The upper limit depends on the kind: 4 is too large for packing(3, ...) and for partition(4,
    // ...), since the packing allows 0 to 3 and so does the partition. The size limit counts the
    // extra set of a packing, so packing(10000000, 1) is refused with 10,000,001 sets. The lambdas
    // capture nothing and receive the environment when the row runs.
    const std::vector<Case> cases = {
        {"packing(3, 5, [4, 0, 0, 0, 0])", [](E& e) { e.packing(3, 5, {4, 0, 0, 0, 0}); },
         PARTITION_RANGE},
        {"partition(4, 3, [0, 1, 4])", [](E& e) { e.partition(4, 3, {0, 1, 4}); },
         PARTITION_RANGE},
        {"partition(4, 3, [0, 1])", [](E& e) { e.partition(4, 3, {0, 1}); },
         "Error in Partition Initialization!\nNumber of initial values must match number of "
         "items\n"},
        {"partition(1, 3, [0, 1, 0])", [](E& e) { e.partition(1, 3, {0, 1, 0}); }, PARTITION_RANGE},
        {"packing(0, 2, [0, 1])", [](E& e) { e.packing(0, 2, {0, 1}); }, PARTITION_RANGE},
        {"partition(0, 5)", [](E& e) { e.partition(0, 5); },
         "Error in Partition Initialization!\nNumber of partitions and number of items must be "
         "positive\n"},
        {"partition(20000000, 1)", [](E& e) { e.partition(20000000, 1); },
         "Error in Partition Initialization!\nNumber of partitions must not exceed 10,000,000\n"},
        {"packing(10000000, 1)", [](E& e) { e.packing(10000000, 1); },
         "Error in Partition Initialization!\nNumber of partitions must not exceed 10,000,000\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrownText([&] { c.make(env); }), c.text) << c.name;
        // The environment is shared by all rows, so the count stays at 0 only if no refused call
        // has left a variable behind.
        EXPECT_EQ(env.get_number_variables(), 0) << c.name;
    }
}

TEST_F(FacadeConditionTest, PartitionItemsAreItsDecisions) {
    out.clear();
    Tarvex::Partition p = env.partition(4, 2, {3, 1});
    // A reverse search limited to position 0 tests whether the text starts with this line. The
    // suffix comparison below requires the handle's own line to be the last one written.
    EXPECT_EQ(out.text().rfind("Tarvex::Env::partition(int,int,vector<int>)\n", 0), 0u);
    const std::string handleLine = "Tarvex::Partition(Tarvex_Impl::PartitionWrapper*)\n";
    EXPECT_EQ(out.text().substr(out.text().size() - handleLine.size()), handleLine);
    EXPECT_EQ(p.get_variable(0).get_value(), 3);
    std::vector<Term> first = p.get_variables();
    std::vector<Term> second = p.get_variables();
    // Each request hands out new term objects over the same decision, so items must be compared by
    // their repeatTerm and not by impl. Both lists are kept alive here, so the addresses can be
    // told apart reliably.
    EXPECT_NE(first[1].impl, second[1].impl);
    EXPECT_EQ(first[1].impl->repeatTerm, second[1].impl->repeatTerm);
    const std::string range = "Error in Partition! Item index is out of range\n";
    EXPECT_EQ(thrownText([&] { p.get_variable(2); }), range);
    EXPECT_EQ(thrownText([&] { p.get_variable(-1); }), range);
    EXPECT_EQ(thrownText([&] { Tarvex::Partition().get_variables(); }),
              Tarvex::Facade::EMPTY_CONDITION);
}

// x is created first and takes variable index 0; the two items of p then take 1 and 2. Index 2 is
// therefore item 1, the one that inSetTwo watches, and creating another variable ahead of them
// would shift these numbers.
TEST_F(FacadeConditionTest, IndicatorsFollowTheirConditions) {
    Term x = env.categorical(0, 10);
    Tarvex::Partition p = env.partition(3, 2);
    Term inSetTwo = env.boolean(p, 1, 2);
    Term isTwo = env.boolean(env.switch_condition(x, 3), 2);
    // Here the cases are given as terms, so case 1 holds when x equals the second entry, 7.
    Term isSeven = env.boolean(
        env.switch_condition(x, {env.convert<int>(5), env.convert<int>(7)}), 1);
    Term y = leaf(2);
    Tarvex::IntervalCondition inY = env.interval_condition(y);
    Term between = env.boolean(inY, 2.0, 5.0);
    // The bounds are reversed, so no value can lie between them and the indicator stays 0 in every
    // step.
    Term never = env.boolean(inY, 5.0, 2.0);
    struct Step {
        double x, item, y;
        bool isTwo, isSeven, inSetTwo, between;
    };
    // The y values 2 and 5 sit exactly on the bounds and still count as inside, while 5.5 does
    // not. In the last step x is 7, beyond the three numbered cases of the first switch, which
    // just leaves isTwo false.
    const std::vector<Step> steps = {
        {0, 0, 2, false, false, false, true},
        {2, 2, 5, true, false, true, true},
        {7, 1, 5.5, false, true, false, false},
    };
    for (const Step& s : steps) {
        impl()->kestaVariables[0]->setRepeat(s.x);
        impl()->kestaVariables[2]->setRepeat(s.item);
        y.set_value<double>(s.y);
        env.evaluate();
        EXPECT_EQ(isTwo.get_value() != 0, s.isTwo) << s.x;
        EXPECT_EQ(isSeven.get_value() != 0, s.isSeven) << s.x;
        EXPECT_EQ(inSetTwo.get_value() != 0, s.inSetTwo) << s.item;
        EXPECT_EQ(between.get_value() != 0, s.between) << s.y;
        EXPECT_EQ(never.get_value(), 0) << s.y;
    }
}

TEST_F(FacadeConditionTest, ConditionTracesAndEmptyHandles) {
    Term y = leaf(2);
    out.clear();
    env.interval_condition(y);
    // The trace contains the address of the term's implementation, which differs from run to run,
    // so the expected text is put together here.
    std::ostringstream expected;
    expected << "Tarvex::Env::interval_condition(Term)\ncondition for " << y.impl << "\n";
    EXPECT_EQ(out.text().substr(0, expected.str().size()), expected.str());
    out.clear();
    Tarvex::SwitchCondition none;
    EXPECT_EQ(out.text(), "Tarvex::SwitchCondition(void)\n");
    out.clear();
    Tarvex::IntervalCondition noInterval;
    EXPECT_EQ(out.text(), "Tarvex::IntervalCondition(void)\n");
    // Indicators over empty handles come back as empty terms without an exception, unlike
    // get_variables on an empty partition, which throws.
    EXPECT_EQ(env.boolean(none, 0).impl, nullptr);
    EXPECT_EQ(env.boolean(noInterval, 0, 1).impl, nullptr);
    EXPECT_EQ(env.boolean(Tarvex::Partition(), 0, 0).impl, nullptr);
}

TEST_F(FacadeConditionTest, ConditionsOfAnotherEnvironmentAreRefused) {
    EndingEnv second;
    Tarvex::Partition foreign = second.partition(2, 2);
    Term foreignTerm = second.convert<int>(1);
    EXPECT_EQ(thrownText([&] { env.boolean(foreign, 0, 1); }),
              "Bool operator on terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env.switch_condition(foreignTerm, 2); }),
              "switch_condition operator on terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env.interval_condition(Term()); }), Tarvex::Facade::EMPTY_TERM);
    // The partition is local and has items 0 and 1, so index 2 passes the environment check and
    // fails on the range, with the same text as get_variable.
    EXPECT_EQ(thrownText([&] { env.boolean(env.partition(2, 2), 2, 0); }),
              "Error in Partition! Item index is out of range\n");
}
