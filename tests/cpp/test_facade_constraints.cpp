// Constraints and their posting through the public environment handle.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "baseTerm.h"
#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Constraint;
using Tarvex::Term;

namespace {

// Compared as a whole with the caught text. It ends without a line break, unlike the texts for
// foreign operands further down.
const std::string NOT_DETERMINISTIC =
    "Constraint arguments must be deterministic! Please aggregate first.";

// Zero means that the constraint holds. The handle is dereferenced unchecked, so it must not be
// empty. No evaluation is needed first: the tests below read the value right after the comparison
// is built.
double penalty(const Constraint& c) { return c.impl->repeatTerm->getValue().getDoubleValue(); }

}  // namespace

class FacadeConstraintTest : public FacadeTest {
protected:
    // Marks a plain leaf as non-deterministic by hand, so that the refusal of random operands can
    // be tested without drawing from a distribution.
    Term random() {
        Term t = leaf(1);
        t.impl->repeatTerm->setNonDeterministic();
        return t;
    }
    // Returns a copy, so a list taken earlier does not follow later postings.
    std::vector<std::string> names() { return impl()->constraintNames; }
};

// With x = 2 the table puts a number on the right or on the left, or compares two terms, and it
// mixes int, long, float and double. A comparison that holds must cost exactly 0. One that fails
// must cost at least 3 however small the miss: x > 2.5 misses by 0.5 and 3 <= x by 1, and both
// fall under the same lower limit.
TEST_F(FacadeConstraintTest, ComparisonsHoldOrPenaliseWithTheNumberOnItsSide) {
    typedef Tarvex::Env E;
    struct Case {
        const char* name;
        std::function<Constraint(E&, Term)> make;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"x <= 3", [](E& e, Term x) { return e.leq(x, 3); }, true},
        {"x <= 3.0", [](E& e, Term x) { return e.leq(x, 3.0); }, true},
        {"3 <= x", [](E& e, Term x) { return e.leq(3, x); }, false},
        {"x < 3", [](E& e, Term x) { return e.lt(x, 3L); }, true},
        {"x < 1", [](E& e, Term x) { return e.lt(x, 1); }, false},
        {"2.5 < x", [](E& e, Term x) { return e.lt(2.5f, x); }, false},
        {"x >= 2", [](E& e, Term x) { return e.geq(x, 2); }, true},
        {"1 >= x", [](E& e, Term x) { return e.geq(1, x); }, false},
        {"x > 2.5", [](E& e, Term x) { return e.gt(x, 2.5); }, false},
        {"3 > x", [](E& e, Term x) { return e.gt(3, x); }, true},
        {"x == 2", [](E& e, Term x) { return e.eq(x, 2); }, true},
        {"2.5 == x", [](E& e, Term x) { return e.eq(2.5, x); }, false},
        {"x != 2", [](E& e, Term x) { return e.neq(x, 2); }, false},
        {"x != x + 1", [](E& e, Term x) { return e.neq(x, x + 1); }, true},
        {"x <= x", [](E& e, Term x) { return e.leq(x, x); }, true},
    };
    Term x = leaf(2);
    for (const Case& c : cases) {
        Constraint k = c.make(env, x);
        // An empty handle has to stop the test here, because penalty would read through a null
        // pointer.
        ASSERT_NE(k.impl, nullptr) << c.name;
        if (c.holds) {
            EXPECT_EQ(penalty(k), 0) << c.name;
        } else {
            EXPECT_GE(penalty(k), 3) << c.name;
        }
    }
}

TEST_F(FacadeConstraintTest, ANumberBecomesAConstantOfItsKind) {
    Term x = leaf(2);
    // Counted after x exists, so that the growth seen below comes from the bounds alone.
    const size_t before = impl()->data.size();
    Constraint whole = env.leq(x, 3);
    ASSERT_EQ(impl()->data.size(), before + 1);
    // The constant made last sits at the back of the list, so this looks at the 3 just converted:
    // an int is stored as a long, while the 3.0 of the next comparison stays a double.
    EXPECT_TRUE(DataStructures::isLong(impl()->data.back()->getValue()));
    Constraint real = env.leq(x, 3.0);
    ASSERT_EQ(impl()->data.size(), before + 2);
    EXPECT_TRUE(DataStructures::isDouble(impl()->data.back()->getValue()));
    EXPECT_EQ(penalty(whole), penalty(real));
}

TEST_F(FacadeConstraintTest, RandomOperandsAreRefusedBeforeAnythingIsBuilt) {
    Term x = leaf(2);
    Term r = random();
    // Both counts are taken once the operands exist. Whatever a refused call had built before
    // throwing would show as a difference at the end.
    const size_t composites = impl()->composites.size();
    const size_t data = impl()->data.size();
    EXPECT_EQ(thrownText([&] { env.leq(r, x); }), NOT_DETERMINISTIC);
    EXPECT_EQ(thrownText([&] { env.geq(x, r); }), NOT_DETERMINISTIC);
    EXPECT_EQ(thrownText([&] { env.eq(r, r); }), NOT_DETERMINISTIC);
    // Here a number stands beside the random term. If it became a constant before r was checked,
    // the data count compared below would be one too high.
    EXPECT_EQ(thrownText([&] { env.neq(3, r); }), NOT_DETERMINISTIC);
    EXPECT_EQ(thrownText([&] { env.enforce_eq(5, r, "n"); }), NOT_DETERMINISTIC);
    EXPECT_EQ(thrownText([&] { env.enforce_lt(x, r, "n"); }), NOT_DETERMINISTIC);
    EXPECT_EQ(impl()->composites.size(), composites);
    EXPECT_EQ(impl()->data.size(), data);
    EXPECT_EQ(env.get_number_constraints(), 0);
}

// Checks that the bounds and names are examined first, so that a refused call leaves the model as
// it was. The texts carry the name of the called operation and the side of the bad bound: NaN on
// the left is reported as term_a, on the right as term_b.
TEST_F(FacadeConstraintTest, NanBoundsAndNamesThatAreNotUtf8AreRefusedBeforeAnythingIsBuilt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const std::string nanRight = " the bound term_b is NaN, which no value can be compared with!\n";
    const std::string nanLeft = " the bound term_a is NaN, which no value can be compared with!\n";
    const std::string notUtf8 = ": name is not valid UTF-8 text!\n";
    Term x = leaf(2);
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    // The calls are stored as lambdas and run later in one loop, so building this table changes
    // nothing in the environment. The last entry has a good name at index 0 and a bad one at index
    // 1, and its text must give the zero-based position of the bad one.
    const std::vector<Case> cases = {
        {[&] { env.leq(x, nan); }, "Error in leq:" + nanRight},
        {[&] { env.lt(nanf, x); }, "Error in lt:" + nanLeft},
        {[&] { env.geq(x, -nan); }, "Error in geq:" + nanRight},
        {[&] { env.gt(nan, x); }, "Error in gt:" + nanLeft},
        {[&] { env.eq(x, nanf); }, "Error in eq:" + nanRight},
        {[&] { env.neq(nan, x); }, "Error in neq:" + nanLeft},
        {[&] { env.enforce_leq(x, nan, "n"); }, "Error in enforce_leq:" + nanRight},
        {[&] { env.enforce_eq(nan, x, "n"); }, "Error in enforce_eq:" + nanLeft},
        {[&] { env.enforce_neq(x, nanf, "n"); }, "Error in enforce_neq:" + nanRight},
        {[&] { env.enforce_gt(x, 1.0, "\xff"); }, "Error in enforce_gt" + notUtf8},
        {[&] { env.enforce_lt(2, x, "caf\xc3"); }, "Error in enforce_lt" + notUtf8},
        {[&] { env.enforce_geq(x, x, "\xc0\xaf"); }, "Error in enforce_geq" + notUtf8},
        {[&] { env.enforce(env.leq(x, 3), "\xed\xa0\x80"); }, "Error in enforce" + notUtf8},
        {[&] { env.enforce_leq(x, 3, "\xf4\x90\x80\x80"); }, "Error in enforce_leq" + notUtf8},
        {[&] { env.set_report(1, {x, x}, {"x", "\x80"}); },
         "Error in set_report: names[1] is not valid UTF-8 text!\n"},
    };
    // The allowance is needed because env.leq(x, 3) is an argument of env.enforce and has
    // therefore run before enforce can look at the name. The direct forms such as enforce_gt get
    // no allowance: they must refuse before making a bound or a comparison.
    const size_t composites = impl()->composites.size() + 1;  // the constraint made to be posted
    const size_t data = impl()->data.size() + 1;              // and its bound
    for (const Case& c : cases) EXPECT_EQ(thrownText(c.call), c.text);
    // Compared once after the whole loop, so a leftover from a single refused call is enough to
    // fail.
    EXPECT_EQ(impl()->composites.size(), composites);
    EXPECT_EQ(impl()->data.size(), data);
    EXPECT_EQ(env.get_number_constraints(), 0);
    // The counterpart of the refusals: infinity is a legal bound, and names with characters
    // outside ASCII are stored byte for byte.
    env.enforce_leq(x, std::numeric_limits<double>::infinity(), "gr\xc3\xb6\xc3\x9f\x65 \xf0\x9f\x99\x82");
    env.set_report(1, {x}, {"\xe2\x89\xa4"});
    EXPECT_EQ(names(), std::vector<std::string>{"gr\xc3\xb6\xc3\x9f\x65 \xf0\x9f\x99\x82"});
    EXPECT_EQ(penalty(env.leq(x, std::numeric_limits<double>::infinity())), 0);
}

TEST_F(FacadeConstraintTest, EmptyAndForeignOperandsAreRefused) {
    EndingEnv second;
    Term x = leaf(2);
    Term foreign = second.convert<int>(1);
    // Built entirely within the second environment, so it is a valid constraint that is merely
    // foreign to env.
    Constraint foreignConstraint = second.leq(foreign, 2);
    const std::string foreignTerms =
        "Constraint operator on terms that do not share the same environment!\n";
    const std::string foreignConstraints =
        "Constraint operator on constraints that do not share the same environment!\n";
    EXPECT_EQ(thrownText([&] { env.leq(x, foreign); }), foreignTerms);
    EXPECT_EQ(thrownText([&] { env.enforce_gt(foreign, 1, ""); }), foreignTerms);
    // An empty handle has a text of its own, distinct from the one for a foreign term.
    EXPECT_EQ(thrownText([&] { env.leq(Term(), 1); }), Tarvex::Facade::EMPTY_TERM);
    EXPECT_EQ(thrownText([&] { env.and_(std::vector<Constraint>{foreignConstraint}); }),
              foreignConstraints);
    EXPECT_EQ(thrownText([&] { env.enforce(foreignConstraint, ""); }), foreignConstraints);
    EXPECT_EQ(thrownText([&] { env.or_(std::vector<Constraint>{Constraint()}); }),
              Tarvex::Facade::EMPTY_CONSTRAINT);
    EXPECT_EQ(thrownText([&] { env.enforce(Constraint(), ""); }), Tarvex::Facade::EMPTY_CONSTRAINT);
    EXPECT_EQ(env.get_number_constraints(), 0);
}

// A conjunction adds its penalties and a disjunction takes the smallest. With penalties 0 and p,
// and_ gives 0 + p = p, while or_ gives min(0, p) = 0.
TEST_F(FacadeConstraintTest, CombinationsSumOrTakeTheLeastPenalty) {
    Term x = leaf(2);
    Constraint holds = env.leq(x, 3);
    Constraint fails = env.geq(x, 3);
    // Without members the neutral results remain: an empty conjunction holds at 0, and an empty
    // disjunction cannot be met, which shows as the huge penalty 1e20.
    EXPECT_EQ(penalty(env.and_(std::vector<Constraint>{})), 0);
    EXPECT_EQ(penalty(env.or_(std::vector<Constraint>{})), 1e20);
    EXPECT_EQ(penalty(env.and_(std::vector<Constraint>{fails})), penalty(fails));
    EXPECT_EQ(penalty(env.and_(std::vector<Constraint>{holds, fails})), penalty(fails));
    EXPECT_EQ(penalty(env.or_(std::vector<Constraint>{holds, fails})), 0);
    EXPECT_EQ(penalty(holds && fails), penalty(fails));
    EXPECT_EQ(penalty(holds || fails), 0);
    // The operators pass an empty operand on as an empty result, whereas the list forms throw on
    // one.
    EXPECT_EQ((holds && Constraint()).impl, nullptr);
    EXPECT_EQ((Constraint() || fails).impl, nullptr);
    Constraint random;
    // Goes through the implementation and is flagged afterwards, because the public comparison
    // refuses random operands before it yields a constraint.
    random.impl = env.impl->leq(leaf(1).impl, leaf(2).impl);
    random.impl->repeatTerm->setNonDeterministic();
    EXPECT_EQ(thrownText([&] { env.and_(std::vector<Constraint>{holds, random}); }),
              "Error in Env::and_: All constraints must be deterministc!\n");
}

// An empty name is replaced by the number of constraints posted at that moment. Withdrawing moves
// the last entry into the freed place instead of shifting the rest, so neither positions nor
// generated names are stable.
TEST_F(FacadeConstraintTest, PostingNamesWithdrawalAndTheLastInItsPlace) {
    Term x = leaf(2);
    Constraint p = env.leq(x, 1);
    Constraint q = env.leq(x, 2);
    Constraint r = env.leq(x, 3);
    env.enforce(p, "");
    env.enforce(q, "");
    env.enforce(r, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"0", "1", "2"}));
    // p leaves place 0 and r, the last of the three, takes it over with its name, turning 0, 1, 2
    // into 2, 1.
    env.unenforce(p);
    EXPECT_EQ(names(), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(impl()->constraints[0], r.impl);
    // Two constraints remain, so the generated name is again 2. Generated names can therefore
    // repeat after a withdrawal.
    env.enforce_leq(x, 4, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"2", "1", "2"}));
    // p is no longer posted, and withdrawing it again is silently ignored.
    env.unenforce(p);
    EXPECT_EQ(env.get_number_constraints(), 3);
}

TEST_F(FacadeConstraintTest, PostingTwiceAndWithdrawingOnceKeepsTheLaterEntry) {
    Term x = leaf(2);
    Constraint c = env.leq(x, 1);
    env.enforce(c, "x");
    env.enforce(c, "y");
    // One call takes back one posting, the earlier one. The entry named y stays, with the same
    // constraint behind it.
    env.unenforce(c);
    EXPECT_EQ(names(), std::vector<std::string>{"y"});
    EXPECT_EQ(impl()->constraints, std::vector<Tarvex_Impl::TermWrapper*>{c.impl});
}

// The direct form and the two-step form must lead to the same penalty. With x = -1 both x > 0
// constraints are violated, so the equality is not just zero against zero.
TEST_F(FacadeConstraintTest, PostingOperationsPostWhatTheirComparisonMakes) {
    Term x = leaf(-1);
    env.enforce_gt(x, 0, "direct");
    env.enforce(env.gt(x, 0), "made");
    ASSERT_EQ(env.get_number_constraints(), 2);
    EXPECT_EQ(impl()->constraints[0]->repeatTerm->getValue().getDoubleValue(),
              impl()->constraints[1]->repeatTerm->getValue().getDoubleValue());
    EXPECT_GE(impl()->constraints[0]->repeatTerm->getValue().getDoubleValue(), 3);
}

TEST_F(FacadeConstraintTest, SummariesCoverTheConstraintsPostedSoFar) {
    Term x = leaf(2);
    // A summary is fixed to the constraints present when it is requested. This one is taken before
    // the first posting and stays 0 even after a violated constraint is added.
    Term none = env.infeasibility();
    EXPECT_EQ(none.get_value(), 0);
    EXPECT_EQ(env.fulfills_all_constraints_posted_so_far().get_value(), 1);
    env.enforce_leq(x, 1, "violated");
    EXPECT_EQ(none.get_value(), 0);
    Term one = env.infeasibility();
    EXPECT_GE(one.get_value(), 3);
    EXPECT_EQ(env.fulfills_all_constraints_posted_so_far().get_value(), 0);
    // Lowering x to 1 meets x <= 1. The summary is read after evaluate, which carries the new
    // value through to terms built earlier.
    x.set_value<double>(1);
    env.evaluate();
    EXPECT_EQ(one.get_value(), 0);
}
