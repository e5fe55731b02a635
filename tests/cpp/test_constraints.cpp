/*
 * Checks the terms that stand for constraints: a comparison has value 0 when it holds and a
 * positive penalty when it is violated, and these penalties are combined by sum or minimum.
 * Objective bounds use a similar curve with a jump of 1 instead of 3, and go below 0 once the
 * bound is beaten. Operands and bounds are changed first, then the environment is updated, and
 * only then is a penalty read. Later tests cover refused input and the copies kept in the
 * stochastic twin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "binary.h"
#include "constraint.h"
#include "minTerm.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "sumTerm.h"
#include "support/factory_fixture.h"

using DataStructures::Value;
using Tarvex_Impl::Constraint;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;

class ConstraintTest : public FactoryTest {
protected:
    // Writes the repeat term only and updates env, not its twin, so the penalties read afterwards
    // through valueOf are current while scenario copies are not covered.
    void set(TermWrapper* h, const Value& v) {
        h->repeatTerm->changeValue(v);
        env->update();
    }
    static Value valueOf(TermWrapper* h) { return h->repeatTerm->getValue(); }
};

// The penalty each comparison builds, at the points where its tolerance and curve matter.
TEST_F(ConstraintTest, ComparisonPenaltiesFollowTheViolationCurve) {
    struct Case {
        const char* name;
        TermWrapper* (Env::*make)(TermWrapper*, TermWrapper*);
        double left;
        double right;
        // For small violations v the penalty is 0.001 * (100 * sqrt(v) + 1) + 3: off by 1 gives
        // 3.101, off by 2 gives 3.14242. Larger ones grow more slowly: off by 4 would give 3.201
        // by that formula, but 3.15275 is expected.
        double penalty;
        // A comparison that holds yields the integer 0, a violated one a double. The exception is
        // neq, whose violation has no size and costs a flat integer 3.
        bool isLong;
    };
    // The tolerance cases bracket a limit near 1e-05: leq accepts an excess of 9e-06 and rejects
    // 2e-05. The strict forms first add 3e-07, so 9.6e-06 becomes 9.9e-06 and holds, while 9.8e-06
    // becomes 1.01e-05 and is violated. For neq, values 1e-09 apart count as equal.
    const Case cases[] = {
        {"leq holds", &Env::leq, 5, 5, 0, true},
        {"leq violated slightly", &Env::leq, 5.00002, 5, 0.001 * (100 * std::sqrt(0.00002) + 1) + 3,
         false},
        {"leq within tolerance", &Env::leq, 5.000009, 5, 0, true},
        {"leq by 4", &Env::leq, 9, 5, 3.15275, false},
        {"leq by 20", &Env::leq, 25, 5, 3.193246232068123, false},
        {"leq by 1000", &Env::leq, 1005, 5, 4.164793185824239, false},
        {"geq violated", &Env::geq, 2, 3, 3.101, false},
        {"geq holds", &Env::geq, 3, 3, 0, true},
        {"eq off by 2", &Env::eq, 3, 5, 3.1424213562373096, false},
        {"eq holds", &Env::eq, 5, 5, 0, true},
        // The shift of the strict comparisons lies inside the tolerance: equality holds.
        {"lt at equality", &Env::lt, 5, 5, 0, true},
        {"lt just inside the tolerance", &Env::lt, 5 + 9.6e-06, 5, 0, true},
        {"lt just past the tolerance", &Env::lt, 5 + 9.8e-06, 5,
         0.001 * (100 * std::sqrt(9.8e-06 + 3e-07) + 1) + 3, false},
        {"lt holds", &Env::lt, 4, 5, 0, true},
        {"gt at equality", &Env::gt, 3, 3, 0, true},
        {"gt violated", &Env::gt, 2, 3, 0.001 * (100 * std::sqrt(1 + 3e-07) + 1) + 3, false},
        {"neq equal values", &Env::neq, 2.0, 2.000000001, 3, true},
        {"neq distinct values", &Env::neq, 2.0, 2.1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called on a local copy of the environment pointer: on a member of the fixture, GCC 12's
        // vptr check misreads the call through the member function pointer (a false report).
        Env* const e = env;
        TermWrapper* p = (e->*c.make)(handle(c.left), handle(c.right));
        const Value v = valueOf(p);
        EXPECT_EQ(DataStructures::isLong(v), c.isLong);
        EXPECT_NEAR(v.getDoubleValue(), c.penalty, 1e-9);
        // This environment has no twin, so a penalty consists of its repeat term alone.
        EXPECT_TRUE(p->scenTerms.empty());
    }
}

// A penalty is a term of the graph: it follows its operands.
TEST_F(ConstraintTest, PenaltyFollowsItsOperands) {
    TermWrapper* x = handle(1.0);
    TermWrapper* c = env->leq(x, handle(5.0));
    EXPECT_EQ(valueOf(c).getDoubleValue(), 0.0);
    set(x, Value(9.0));
    // 9 against 5 is off by 4, the same point as "leq by 4" in the table above.
    EXPECT_NEAR(valueOf(c).getDoubleValue(), 3.15275, 1e-12);
    set(x, Value(4.0));
    EXPECT_EQ(valueOf(c).getDoubleValue(), 0.0);
}

TEST_F(ConstraintTest, AndAddsPenaltiesOrTakesTheSmallest) {
    // The three penalties are 0, 3.101 (2 falls short of 3 by 1) and 0, so the sum is 3.101 and
    // the minimum 0.
    std::vector<TermWrapper*> cs = {env->leq(handle(1.0), handle(2.0)),
                                    env->geq(handle(2.0), handle(3.0)),
                                    env->eq(handle(4.0), handle(4.0))};
    TermWrapper* both = env->andConstraint(cs);
    TermWrapper* either = env->orConstraint(cs);
    EXPECT_NEAR(valueOf(both).getDoubleValue(), 3.101, 1e-12);
    EXPECT_EQ(valueOf(either).getDoubleValue(), 0.0);
    EXPECT_NE(dynamic_cast<Tarvex_Impl::Sum*>(both->repeatTerm), nullptr);
    EXPECT_NE(dynamic_cast<Tarvex_Impl::MinTerm*>(either->repeatTerm), nullptr);

    // Without members the conjunction holds with 0, the neutral value of a sum, and the
    // disjunction gets 1e20, so that it can never look satisfied.
    EXPECT_EQ(valueOf(env->andConstraint({})).getDoubleValue(), 0.0);
    EXPECT_EQ(valueOf(env->orConstraint({})).getDoubleValue(), 1e20);
}

// Posted constraints are named by their number when unnamed; a withdrawal moves the last
// one into the freed place, so numbers can repeat.
TEST_F(ConstraintTest, PostingNamesAndWithdrawal) {
    TermWrapper* x = handle(1.0);
    TermWrapper* c0 = env->leq(x, handle(2.0));
    TermWrapper* c1 = env->leq(x, handle(3.0));
    TermWrapper* c2 = env->leq(x, handle(4.0));
    env->enforce(c0, "");
    env->enforce(c1, "");
    env->enforce(c2, "");
    EXPECT_EQ(env->constraintNames, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(env->numberConstraints(), 3);

    // c0 sits in slot 0, so the last entry, c2, moves there and takes its name "2" along. The two
    // lists must be changed in step, or names would belong to the wrong constraints.
    env->unenforceConstraint(c0);
    EXPECT_EQ(env->constraints, (std::vector<TermWrapper*>{c2, c1}));
    EXPECT_EQ(env->constraintNames, (std::vector<std::string>{"2", "1"}));

    TermWrapper* c3 = env->neq(x, handle(7.0));
    // The automatic name is the number of constraints posted at that moment. Two are left, so this
    // one is called "2" as well, and a name cannot serve as a key.
    env->enforce(c3, "");
    EXPECT_EQ(env->constraintNames, (std::vector<std::string>{"2", "1", "2"}));

    // Withdrawing something that is not in the list must leave the list and its order alone.
    env->unenforceConstraint(c0);  // no longer posted
    env->unenforceConstraint(env->leq(x, x));  // never posted
    EXPECT_EQ(env->constraints, (std::vector<TermWrapper*>{c2, c1, c3}));
    EXPECT_EQ(env->numberConstraints(), 3);

    env->enforce(c0, "capacity");
    EXPECT_EQ(env->constraintNames.back(), "capacity");
}

TEST_F(ConstraintTest, ShortcutsPostTheirComparison) {
    TermWrapper* x = handle(2.0);
    TermWrapper* five = handle(5.0);
    env->addLowerEqual(x, five, "le");
    env->addLower(five, x, "lt");
    env->addGreaterEqual(x, five, "ge");
    env->addGreater(five, x, "gt");
    env->addEqual(x, five, "");
    env->addNotEqual(x, x, "");
    ASSERT_EQ(env->constraints.size(), 6u);
    // The number counts the named constraints too, so the first unnamed one, in fifth place, is
    // "4".
    EXPECT_EQ(env->constraintNames,
              (std::vector<std::string>{"le", "lt", "ge", "gt", "4", "5"}));
    // With x = 2 and five = 5, the violated comparisons are each off by 3, which costs 3.15175;
    // the last entry compares x with itself and costs the flat 3.
    const double expected[] = {0, 3.15175, 3.15175, 0, 3.15175, 3};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(env->constraintNames[i]);
        // The wide margin absorbs the small shift of the strict comparisons.
        EXPECT_NEAR(valueOf(env->constraints[i]).getDoubleValue(), expected[i], 1e-4);
    }
}

// The objective bound: 1.001 at a tie, a reward below 0 once the bound is beaten.
TEST_F(ConstraintTest, ObjectiveBoundsAndTheirMovement) {
    TermWrapper* f = handle(10.0);
    // The handle is passed in empty and minConstraint fills it with the term that holds the bound;
    // setNewBound later moves the bound through it.
    TermWrapper* b = new TermWrapper(env);
    TermWrapper* low = env->minConstraint(f, Value(10.0), b);
    // A tie is not an improvement: 0.001 * (0 + 1) + 1.
    EXPECT_NEAR(valueOf(low).getDoubleValue(), 1.001, 1e-12);
    ASSERT_NE(dynamic_cast<MutableData*>(b->repeatTerm), nullptr);
    EXPECT_EQ(valueOf(b), Value(10.0));

    env->setNewBound(b, Value(12.0));
    env->update();
    // 10 beats 12 by 2, so the value is -0.001 * 100 * sqrt(2). The reward has neither the jump of
    // 1 nor the extra 1 inside the bracket.
    EXPECT_NEAR(valueOf(low).getDoubleValue(), -0.1414213562373095, 1e-12);
    set(f, Value(10.5));
    EXPECT_NEAR(valueOf(low).getDoubleValue(), -0.001 * 100 * std::sqrt(1.5), 1e-12);
    env->setNewBound(b, Value(10.0));
    env->update();
    // 10.5 now misses the bound of 10 by 0.5: 0.001 * (100 * sqrt(0.5) + 1) + 1.
    EXPECT_NEAR(valueOf(low).getDoubleValue(), 1.0717106781186547, 1e-12);
    set(f, Value(6.0));
    // Beaten by 4, the reward follows the flatter part of the curve: 151.75 thousandths, against
    // 152.75 for a penalty of the same size.
    EXPECT_NEAR(valueOf(low).getDoubleValue(), -0.15175, 1e-12);

    // The mirror for maximisation.
    TermWrapper* g = handle(9.5);
    TermWrapper* gb = new TermWrapper(env);
    TermWrapper* high = env->maxConstraint(g, Value(10.0), gb);
    // When maximising, 9.5 misses 10 by 0.5 and costs the same as 10.5 did when minimising; 14
    // beats it by 4.
    EXPECT_NEAR(valueOf(high).getDoubleValue(), 1.0717106781186547, 1e-12);
    set(g, Value(14.0));
    EXPECT_NEAR(valueOf(high).getDoubleValue(), -0.15175, 1e-12);

    env->addMinimization(f, Value(3.0));
    env->addMaximization(g, Value(3.0));
    ASSERT_EQ(env->optConstraints.size(), 2u);
    ASSERT_EQ(env->optBounds.size(), 2u);
    // f is 6 at this point and misses the bound of 3 by 3. Constraint and bound are stored in
    // separate lists, in the order they were added.
    EXPECT_NEAR(valueOf(env->optConstraints[0]).getDoubleValue(), 0.001 * (148.75 + 3) + 1, 1e-12);
    EXPECT_EQ(valueOf(env->optBounds[1]), Value(3.0));
}

TEST_F(ConstraintTest, RefusalsLeaveTheEnvironmentUnchanged) {
    useTwin();
    TermWrapper* random = handle(1.0, 35, 0);
    TermWrapper* c = env->leq(handle(1.0), handle(2.0));
    TermWrapper* noisy = env->leq(random, handle(2.0));
    const size_t before = objectCount();
    EXPECT_EQ(thrownText([&] { env->andConstraint({c, noisy}); }),
              "Error in Env::and_: All constraints must be deterministc!\n");
    EXPECT_EQ(thrownText([&] { env->orConstraint({noisy}); }),
              "Error in Env::or_: All constraints must be deterministc!\n");
    const std::string fluctuates =
        "Optimizing a term that fluctuates over different futures. Please use an aggregated "
        "term as optimization target\n";
    TermWrapper* b = new TermWrapper(env);
    // Taken after b is created, so that the refused calls below are measured on their own.
    const size_t withBound = objectCount();
    EXPECT_EQ(thrownText([&] { env->minConstraint(random, Value(1.0), b); }), fluctuates);
    EXPECT_EQ(objectCount(), withBound);
    EXPECT_EQ(thrownText([&] { env->addMaximization(random, Value(1.0)); }), fluctuates);
    EXPECT_EQ(objectCount(), withBound);
    EXPECT_TRUE(env->optConstraints.empty());
    EXPECT_TRUE(env->optBounds.empty());
    // The one extra object is b, which shows that the refused andConstraint and orConstraint calls
    // left nothing behind either.
    EXPECT_EQ(withBound, before + 1);

    // Combining over the scenarios takes each penalty's worst value: deterministic.
    EXPECT_TRUE(env->andGlobal({noisy})->isDeterministic());
    EXPECT_TRUE(env->orGlobal({noisy})->isDeterministic());
}

TEST_F(ConstraintTest, BuilderRefusesTheOtherFamilyOfTypes) {
    Term* l = handle(1.0)->repeatTerm;
    Term* r = handle(2.0)->repeatTerm;
    const std::string support = Utilities::SUPPORT_ADDRESS;
    // The form with two terms refuses an objective type with 1100, and the form with a term and a
    // value refuses a comparison type with 1101.
    EXPECT_EQ(thrownText([&] { Constraint(env, l, r, Constraint::mini); }),
              "Internal Tarvex Error - Please report error code 1100 to " + support + "!\n");
    EXPECT_EQ(thrownText([&] { Constraint(env, l, Value(1.0), Constraint::geq); }),
              "Internal Tarvex Error - Please report error code 1101 to " + support + "!\n");
    Constraint bound(env, l, Value(4.0), Constraint::maxi);
    ASSERT_NE(bound.getBoundTerm(), nullptr);
    // The bound is kept twice, in the bound term that the graph reads and in primalBound, and both
    // have to move together.
    bound.setNewPrimalBound(Value(6.0));
    EXPECT_EQ(bound.getBoundTerm()->getValue(), Value(6.0));
    EXPECT_EQ(bound.primalBound, Value(6.0));
    EXPECT_EQ(Constraint(env, l, r, Constraint::leq).getBoundTerm(), nullptr);
}

TEST_F(ConstraintTest, EmptyAndForeignOperandsAreRefused) {
    Env other(nullptr, false);
    TermWrapper* foreign = new TermWrapper(&other, new MutableData(&other, 0, 0, Value(1.0)), {});
    // A handle without a repeat term counts as empty and is refused with the same message as a
    // null handle.
    TermWrapper* empty = new TermWrapper(env);
    TermWrapper* one = handle(1.0);
    const size_t before = objectCount();
    EXPECT_EQ(thrownText([&] { env->leq(foreign, one); }),
              "Constraint on terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env->gt(one, empty); }), "Constraint on an empty term!\n");
    // The inner leq is evaluated before andConstraint sees the list, so its objects stay although
    // the list is refused for its null entry.
    EXPECT_EQ(thrownText([&] { env->andConstraint({env->leq(one, one), nullptr}); }),
              "Constraint on an empty term!\n");
    EXPECT_EQ(objectCount(), before + 2);  // the first constraint of the list: handle, penalty
}

// In a stochastic environment: one shared penalty copy for deterministic operands, one per
// reduced scenario otherwise; combinations of deterministic constraints share one copy.
TEST_F(ConstraintTest, ScenarioCopiesOfPenalties) {
    useTwin();
    Env* twin = env->getStochasticEnvironment();
    TermWrapper* x = handle(6.0);
    TermWrapper* five = handle(5.0);
    TermWrapper* shared = env->leq(x, five);
    ASSERT_EQ(shared->scenTerms.size(), 1u);
    EXPECT_EQ(shared->scenTerms[0]->getEnv(), twin);
    EXPECT_NEAR(shared->scenTerms[0]->getValue().getDoubleValue(), 3.101, 1e-12);

    TermWrapper* random = handle(6.0, 35, 0);
    TermWrapper* each = env->lt(random, five);
    ASSERT_EQ(each->scenTerms.size(), 35u);
    EXPECT_EQ(each->scenTerms[7]->getEnv(), twin);
    // Here the random operand is on the right; either side being random must lead to one copy per
    // scenario.
    TermWrapper* mirrored = env->gt(five, random);
    EXPECT_EQ(mirrored->scenTerms.size(), 35u);

    // eq(x, x) costs 0, so in the twin too the sum stays 3.101 and the minimum is 0.
    TermWrapper* both = env->andConstraint({shared, env->eq(x, x)});
    ASSERT_EQ(both->scenTerms.size(), 1u);
    EXPECT_EQ(both->scenTerms[0]->getEnv(), twin);
    EXPECT_NEAR(both->scenTerms[0]->getValue().getDoubleValue(), 3.101, 1e-12);
    TermWrapper* either = env->orConstraint({shared, env->eq(x, x)});
    ASSERT_EQ(either->scenTerms.size(), 1u);
    EXPECT_EQ(either->scenTerms[0]->getValue().getDoubleValue(), 0.0);

    // An objective bound has one copy in the twin, and moving the bound moves both.
    TermWrapper* b = new TermWrapper(env);
    TermWrapper* bound = env->minConstraint(x, Value(6.0), b);
    ASSERT_EQ(bound->scenTerms.size(), 1u);
    ASSERT_EQ(b->scenTerms.size(), 1u);
    env->setNewBound(b, Value(7.0));
    env->update();
    // The copy in the twin is read below, so the twin is updated as well as env. 6 beats the new
    // bound of 7 by 1, which gives -0.1 in both.
    twin->update();
    EXPECT_NEAR(valueOf(bound).getDoubleValue(), -0.1, 1e-12);
    EXPECT_NEAR(bound->scenTerms[0]->getValue().getDoubleValue(), -0.1, 1e-12);
}
