/*
 * Checks how an environment sets decisions, evaluates its target and keeps permutations
 * consistent. Tests build a model through the fixture, evaluate it through one of the eval
 * overloads, and then compare the returned value, the values in the leaves, the update counters
 * and the captured trace. A stochastic model holds two copies of the terms, the main environment's
 * and the twin's; reduced evaluations move just the twin, so many expectations look at both copies
 * separately. The usual order is makeEnv, then decisions and permutations, then prepare with the
 * target, then evaluation, because positions in an assignment follow the order in which decisions
 * were created.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "general_includes.h"
#include "support/evaluation_fixture.h"
#include "support/thrown_text.h"
#include "unary.h"

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::TermWrapper;

namespace {

// Follows the codes S1 to S4 in the thrown text. The tests compare the whole message, so a change
// in wording or line breaks has to be made here too.
const std::string UNDEFINED_TAIL =
    ": Term value is undefined!\nAn objective or constraint is malformed and cannot be "
    "evaluated for all allowed variable settings\n";

// Turns the expected error into a string, so that a missing throw shows up as a readable mismatch.
// An exception not derived from std::runtime_error passes through and fails the test in
// GoogleTest.
std::string thrownBy(const std::function<void()>& f) {
    try {
        // A normal return falls through to the placeholder at the end, which equals none of the
        // expected messages.
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Index -1 selects the main environment's copy of a term and index 0 the twin's. twinValue
// therefore needs a model made with makeEnv(true).
double mainValue(TermWrapper* w) { return w->getTerm(-1)->getValue().getDoubleValue(); }
double twinValue(TermWrapper* w) { return w->getTerm(0)->getValue().getDoubleValue(); }

}  // namespace

// The fixture's sum weights its terms 1, 2, 3 and so on by position. The two passes therefore
// expect 3.5 + 2 * 4 = 11.5 and 4 + 2 * 6 = 16.
TEST_F(EvaluationTest, DeterministicFullEvaluationSetsTheDecisionsAndCountsEachCall) {
    makeEnv(false);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    TermWrapper* y = decision(Dialectic::ordinal, 0, 10, 2);
    TermWrapper* f = weightedSum({x, y});
    prepare(f);
    // Without a twin the reduced flag must make no difference: both passes set the main decisions
    // and return the exact objective.
    for (bool reduced : {true, false}) {
        double ass[2] = {reduced ? 3.5 : 4.0, reduced ? 4.0 : 6.0};
        capture.clear();
        // Read anew in each pass, because the counter runs on across evaluations of the same
        // environment.
        const long_64 before = env->numberEvals;
        EXPECT_DOUBLE_EQ(env->eval(ass, reduced, false, false), ass[0] + 2 * ass[1]);
        EXPECT_EQ(env->numberEvals, before + 1);
        EXPECT_DOUBLE_EQ(env->getValue(0), ass[0]);
        EXPECT_DOUBLE_EQ(env->getValue(1), ass[1]);
        EXPECT_TRUE(env->repeatedlyEvaluated);
        EXPECT_DOUBLE_EQ(env->actual(reduced), ass[0] + 2 * ass[1]);
        // rfind with start position 0 can match at index 0 alone, so this tests that the trace
        // begins with the text.
        EXPECT_EQ(capture.text().rfind("\neval(ass): new assignments\n", 0), 0u);
        EXPECT_NE(capture.text().find("X1 := " + std::string(reduced ? "4" : "6") + "  "),
                  std::string::npos);
        EXPECT_EQ(capture.text().find("Scen-X"), std::string::npos);
    }
    // The same assignment again changes nothing, yet it is evaluated and counted.
    const int updates = mainSum->updates;
    double same[2] = {4.0, 6.0};
    EXPECT_DOUBLE_EQ(env->eval(same, true, false, false), 16.0);
    EXPECT_EQ(mainSum->updates, updates);
    // Two evaluations in the loop plus the repeated one, which counts although it caused no
    // update.
    EXPECT_EQ(env->getNumberEvaluations(), 3);
}

// A reduced evaluation of a stochastic model sets and evaluates only the twin; the main
// environment follows with the next full evaluation.
TEST_F(EvaluationTest, StochasticReducedEvaluationTouchesOnlyTheTwin) {
    makeEnv(true);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    TermWrapper* y = decision(Dialectic::continuous, 0, 10, 1);
    TermWrapper* f = weightedSum({x, y});
    prepare(f);

    double ass[2] = {2.0, 5.0};
    // 2 + 2 * 5 = 12, computed on the twin's copies of the decisions.
    EXPECT_DOUBLE_EQ(env->eval(ass, true, false, false), 12.0);
    EXPECT_DOUBLE_EQ(twinValue(x), 2.0);
    // Still the start value, since the reduced assignment has not reached the main environment.
    EXPECT_DOUBLE_EQ(mainValue(x), 1.0);
    EXPECT_EQ(mainSum->updates, 0);
    EXPECT_EQ(twinSum->updates, 1);
    EXPECT_DOUBLE_EQ(env->actual(true), 12.0);
    // After a reduced evaluation the main environment has no evaluated state to report, so asking
    // for its actual objective must trip the check instead of returning a stale value.
    EXPECT_CHECK_FAILS(env->actual(false), "repeatedlyEvaluated");

    double full[2] = {3.0, 4.0};
    EXPECT_DOUBLE_EQ(env->eval(full, false, false, false), 11.0);
    EXPECT_DOUBLE_EQ(mainValue(y), 4.0);
    // A full evaluation sets the twin as well, so both copies agree again on the new assignment;
    // the result is 3 + 2 * 4 = 11.
    EXPECT_DOUBLE_EQ(twinValue(y), 4.0);
    EXPECT_EQ(mainSum->updates, 1);
    EXPECT_DOUBLE_EQ(env->actual(false), 11.0);
    // Only the main environment counts: the twin's step evaluates a given term.
    EXPECT_EQ(env->numberEvals, 2);
    EXPECT_EQ(twin->numberEvals, 0);
    EXPECT_EQ(env->getNumberEvaluations(), 2);
}

// With the reduced sample as large as the scenario set the twin's answer is final unless a
// layered evaluation is forced.
TEST_F(EvaluationTest, FullReducedSampleAnswersFromTheTwinUnlessForced) {
    makeEnv(true);
    // Equal sample sizes are the condition for the shortcut under test: the twin then already
    // covers all scenarios.
    env->redScenarios = env->maxScenarios;
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    // The second argument shows up, doubled, in the twin's result only. That makes it visible
    // which environment answered: 7 + 2 * 100 = 207 from the twin, 7 from the main one.
    TermWrapper* f = weightedSum({x}, 100);
    prepare(f);
    // Sets the decision without evaluating, which leaves the work to the eval overload that takes
    // no assignment.
    env->setValue(0, 7.0);
    EXPECT_DOUBLE_EQ(env->eval(false, false, false, nullptr), 7.0 + 2 * 100);
    EXPECT_EQ(mainSum->updates, 0);
    EXPECT_DOUBLE_EQ(env->actual(false), 7.0 + 2 * 100);
    // The third argument forces the layered evaluation, so the main sum is updated for the first
    // time and its own value 7 is returned.
    EXPECT_DOUBLE_EQ(env->eval(false, false, true, nullptr), 7.0);
    EXPECT_EQ(mainSum->updates, 1);
}

TEST_F(EvaluationTest, UndefinedTargetsRaiseTheirCodes) {
    // One row per way of meeting an undefined target. Each run builds its own model, because the
    // place of the reciprocal, whose value at 0 is undefined, decides which code is raised.
    struct Case {
        const char* name;
        bool stochastic;
        // Builds the model around x (a decision starting at 1) and provokes the error.
        std::function<void(EvaluationTest&, TermWrapper*)> run;
        const char* code;
        Tarvex::StatusType status;
    };
    const Case cases[] = {
        {"given term", false,
         [](EvaluationTest& t, TermWrapper* x) {
             // The reciprocal stays outside the target, which is just x and remains defined at 0.
             // The error can therefore come only from the term handed over as the last argument.
             TermWrapper* r = t.reciprocal(x);
             t.prepare(t.weightedSum({x}));
             t.env->setValue(0, 0);
             t.env->eval(false, false, false, r->getTerm(-1));
         },
         "S2", Tarvex::malformed},
        {"twin's copy", true,
         [](EvaluationTest& t, TermWrapper* x) {
             // A reduced evaluation of a stochastic model evaluates the twin's copy as a given
             // term, hence the same code S2 as in the row above.
             t.prepare(t.reciprocal(x));
             double zero[1] = {0};
             t.env->eval(zero, true, false, false);
         },
         "S2", Tarvex::malformed},
        {"stop if malformed", false,
         [](EvaluationTest& t, TermWrapper* x) {
             // Same model and assignment as in the next row; the last two flags alone turn S4 into
             // S3.
             t.prepare(t.reciprocal(x));
             double zero[1] = {0};
             t.env->eval(zero, false, true, true);
         },
         "S3", Tarvex::malformed},
        {"search evaluation", false,
         [](EvaluationTest& t, TermWrapper* x) {
             t.prepare(t.reciprocal(x));
             double zero[1] = {0};
             t.env->eval(zero, false, false, false);
         },
         "S4", Tarvex::malformed},
        {"stochastic full evaluation", true,
         [](EvaluationTest& t, TermWrapper* x) {
             TermWrapper* r = t.reciprocal(x);
             t.prepare(r);
             // Only the main decision moves: the twin's copy stays defined.
             static_cast<Tarvex_Impl::VariableTerm*>(x->getTerm(-1))->set(0);
             // Forcing the layered evaluation matters here: the twin still computes 1 / 1 and
             // passes, and the error arises afterwards in the main environment, where x is 0.
             t.env->eval(false, false, true, nullptr);
         },
         "S4", Tarvex::malformed},
        {"real objective", false,
         [](EvaluationTest& t, TermWrapper* x) {
             TermWrapper* r = t.reciprocal(x);
             t.prepare(t.weightedSum({x}));
             // The search target and the real objective differ in this row. Evaluating x gives a
             // valid 0, and the undefined reciprocal is met only when actual reads the real
             // objective.
             t.env->realTarget = r;
             double zero[1] = {0};
             EXPECT_DOUBLE_EQ(t.env->eval(zero, false, false, false), 0.0);
             t.env->actual(false);
         },
         "S1", Tarvex::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(c.stochastic);
        TermWrapper* x = decision(Dialectic::continuous, -5, 5, 1);
        // The whole text is compared, code and tail, so an extra or missing sentence fails as
        // well.
        EXPECT_EQ(thrownBy([&] { c.run(*this, x); }), c.code + UNDEFINED_TAIL);
        // The status has to be set before the throw, since callers that catch the error read it
        // from the environment.
        EXPECT_EQ(env->status, c.status);
    }
}

// A target made undefined by rounding a real beyond +-2^63 says so; one undefined otherwise does not.
TEST_F(EvaluationTest, AnUndefinedTargetNamesARoundingBeyondThe64BitIntegers) {
    // Expected after the common tail, and only when a rounding caused the undefined value.
    const std::string rounded =
        "It became undefined where a real beyond +-2^63 (at most 9223372036854775807 in size) was rounded to "
        "an integer (round, floor, ceil, trunc, div, round_div or round_mod): no 64-bit integer holds the result\n";
    // Here at is the value assigned to the decision under the operator, and named tells whether
    // the message must carry the rounding sentence.
    struct Case {
        const char* name;
        Tarvex::UnaryOperator op;
        double at;
        bool named;
    };
    // 2^63 is the smallest positive real that no longer fits, one above the largest 64-bit
    // integer, and a double holds it exactly. The logarithm of 0 is undefined without any rounding
    // and guards against adding the sentence to every error.
    const std::vector<Case> cases = {
        {"round of 1e300", Tarvex::Uround, 1e300, true},
        {"floor of -1e19", Tarvex::Ufloor, -1e19, true},
        {"ceil of 2^63", Tarvex::Uceil, 9223372036854775808.0, true},
        {"trunc of -2^64", Tarvex::Utrunc, -18446744073709551616.0, true},
        {"log of 0", Tarvex::Ulog, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        TermWrapper* x = decision(Dialectic::continuous, -1e300, 1e300, 1);
        // Built by hand on the main term with an empty list of further terms, which is enough
        // because the model is deterministic and has no twin.
        prepare(new TermWrapper(env, new Tarvex_Impl::Unary(env, c.op, x->getTerm(-1)), {}));
        double at[1] = {c.at};
        EXPECT_EQ(thrownBy([&] { env->eval(at, false, true, true); }),
                  "S3" + UNDEFINED_TAIL + (c.named ? rounded : ""));
        EXPECT_EQ(env->status, Tarvex::malformed);
    }
}

// An assignment lists items by position, and the evaluation must derive the inverse leaves,
// position by item, in both environments.
TEST_F(EvaluationTest, FullAssignmentRewritesTheInverseLeaves) {
    makeEnv(true);
    const int p = permutation({0, 1, 2});
    TermWrapper* c = decision(Dialectic::continuous, 0, 10, 1);
    // A copy, so that appending the continuous decision leaves the environment's own list of
    // permutation terms unchanged.
    std::vector<TermWrapper*> all(env->permutations[0]);
    all.push_back(c);
    prepare(weightedSum(all));

    // Items (2, 0, 1) put item 0 at position 1, item 1 at position 2 and item 2 at position 0,
    // which gives the inverse (1, 2, 0). The continuous decision has weight 4 and adds 20.
    double ass[4] = {2, 0, 1, 5.0};
    EXPECT_DOUBLE_EQ(env->eval(ass, false, false, false), 2 + 0 + 3 + 20.0);
    for (bool inTwin : {false, true}) {
        EXPECT_EQ(items(p, inTwin), (std::vector<long_64>{2, 0, 1}));
        EXPECT_EQ(inverses(p, inTwin), (std::vector<long_64>{1, 2, 0}));
    }

    // A reduced assignment moves the twin ahead; only the unaligned check passes.
    double next[4] = {1, 2, 0, 5.0};
    EXPECT_DOUBLE_EQ(env->eval(next, true, false, false), 1 + 4 + 0 + 20.0);
    EXPECT_EQ(inverses(p, true), (std::vector<long_64>{2, 0, 1}));
    EXPECT_EQ(inverses(p, false), (std::vector<long_64>{1, 2, 0}));
    // With false the check tests each environment for itself; with true it also demands that main
    // and twin hold the same permutation.
    EXPECT_TRUE(env->checkPermutations(false));
    capture.clear();
    EXPECT_FALSE(env->checkPermutations(true));
    // The trace ends in a letter for the failed test: c stands for the comparison of the two
    // environments, while a and b, seen further down, stand for a broken inverse in the main one
    // and in the twin.
    EXPECT_EQ(capture.text().substr(capture.text().size() - 2), "c\n");

    // Brings the main environment up to the twin's items and inverses, after which the strict
    // check passes.
    env->alignKestaVariables();
    EXPECT_EQ(items(p), (std::vector<long_64>{1, 2, 0}));
    EXPECT_EQ(inverses(p), (std::vector<long_64>{2, 0, 1}));
    EXPECT_TRUE(env->checkPermutations(true));
}

// Moves over two permutations (positions 0-2 and 3-4) and a continuous decision (5), run in
// a deterministic model and, not reduced, in a stochastic one (twin first, then aligned).
class MoveTest : public EvaluationTest, public ::testing::WithParamInterface<bool> {};

// A move carries two changes, and b is applied before a. In the three-cycle, position 1 takes item
// 2, giving (0, 2, 1); then position 0 takes item 1 from position 2, giving (1, 2, 0). Setting a
// position to an item means swapping it with the position that holds the item, so the result stays
// a permutation.
TEST_P(MoveTest, MovesComposeSwapsAndKeepInversesConsistent) {
    // Positions a and b get the values va and vb, with b = -1 for no first change. The fields
    // first, second and c hold the state expected afterwards in the two permutations and the
    // continuous decision.
    struct Case {
        const char* name;
        int a;
        double va;
        int b;
        double vb;
        std::vector<long_64> first, second;
        double c;
    };
    // When both changes hit the same decision, a decides the outcome. In the exchange row the
    // first swap already puts item 1 at position 0, so the second change finds nothing left to do.
    const Case cases[] = {
        {"exchange two positions", 0, 1, 1, 0, {1, 0, 2}, {0, 1}, 1.0},
        {"three-cycle", 0, 1, 1, 2, {1, 2, 0}, {0, 1}, 1.0},
        {"single swap, no first decision", 2, 0, -1, 0, {2, 1, 0}, {0, 1}, 1.0},
        {"same position twice", 0, 2, 0, 1, {2, 0, 1}, {0, 1}, 1.0},
        {"same plain decision twice", 5, 7.5, 5, 3.0, {0, 1, 2}, {0, 1}, 7.5},
        // The second position of the other permutation is one that the first swap records.
        {"two permutations", 4, 0, 1, 2, {0, 2, 1}, {1, 0}, 1.0},
        {"plain decision then position", 1, 0, 5, 4.0, {1, 0, 2}, {0, 1}, 4.0},
        {"position then plain decision", 5, 2.5, 2, 1, {0, 2, 1}, {0, 1}, 2.5},
        {"nothing changes", 0, 0, 1, 1, {0, 1, 2}, {0, 1}, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        makeEnv(GetParam());
        permutation({0, 1, 2});
        permutation({0, 1});
        TermWrapper* c = decision(Dialectic::continuous, 0, 10, 1);
        std::vector<TermWrapper*> all(env->permutations[0]);
        all.insert(all.end(), env->permutations[1].begin(), env->permutations[1].end());
        all.push_back(c);
        prepare(weightedSum(all));

        capture.clear();
        // The fifth argument is the reduced flag; false makes the stochastic model carry the move
        // into both environments.
        const double v = env->eval(k.a, k.va, k.b, k.vb, false, false, false);
        EXPECT_EQ(items(0), k.first);
        EXPECT_EQ(items(1), k.second);
        EXPECT_DOUBLE_EQ(mainValue(c), k.c);
        // Recomputed from the expected state with weights 1 to 6. The three-cycle gives 1 + 4 + 0
        // + 0 + 5 + 6 = 16.
        const double expected = k.first[0] + 2 * k.first[1] + 3 * k.first[2] + 4 * k.second[0] +
                                5 * k.second[1] + 6 * k.c;
        EXPECT_DOUBLE_EQ(v, expected);
        for (int p : {0, 1}) {
            // The inverse leaves are maintained swap by swap, so they are compared with an inverse
            // derived afresh from the items.
            EXPECT_EQ(inverses(p), inverted(items(p)));
            if (GetParam()) {
                EXPECT_EQ(items(p, true), items(p));
                EXPECT_EQ(inverses(p, true), inverses(p));
            }
        }
        // A move counts as one evaluation, whether it changes two decisions, one or none, and
        // whether or not a twin is evaluated first.
        EXPECT_EQ(env->numberEvals, 1);
        // Both positions already hold the requested items, so no leaf may be written and the sum
        // must not be recomputed.
        if (std::string(k.name) == "nothing changes") {
            EXPECT_EQ(mainSum->updates, 0);
        }
        // The first value is overwritten by the second change to the same decision, so it must not
        // be written at all.
        if (std::string(k.name) == "same plain decision twice") {
            EXPECT_EQ(capture.text().find("setting new variable value = 3 "), std::string::npos);
        }
        const std::string trace = capture.text();
        EXPECT_EQ(trace.rfind("\n\nnew incremental assignments\nSituation before assignment:\n"
                              "Permutation 0\nPos 0  Value 0  Pos 0\n",
                              0),
                  0u);
        // std::to_string prints a double with six decimals, so the trace must read like "to
        // 1.000000". The first change b comes first in the line.
        EXPECT_NE(trace.find("Assigning variable " + std::to_string(k.b) + " to " +
                             std::to_string(k.vb) + " and variable " + std::to_string(k.a) +
                             " to " + std::to_string(k.va) + "\n"),
                  std::string::npos);
        EXPECT_NE(trace.find("Situation after assignment:\n"), std::string::npos);
    }
}

// Bool() runs each case with GetParam() false, the deterministic model, and true, the stochastic
// one.
INSTANTIATE_TEST_SUITE_P(DeterministicAndStochastic, MoveTest, ::testing::Bool());

TEST_F(EvaluationTest, MoveTracesTheSwapsItWrites) {
    makeEnv(false);
    permutation({0, 1, 2});
    prepare(weightedSum(env->permutations[0]));
    capture.clear();
    env->eval(0, 1, 1, 2, true, false, false);
    const std::string trace = capture.text();
    // The trace shows the order of application: the change of b is written before that of a.
    EXPECT_NE(trace.find("b: X1 := 2  \nSetting R1:\nMatchVar: "), std::string::npos);
    EXPECT_NE(trace.find("a X0 := 1\nSetting R2:\nMatchVar: "), std::string::npos);
    // The pairs are position|item, so this line reads as the permutation (1, 2, 0) after both
    // swaps.
    EXPECT_NE(trace.find("CHECKPERMUTES(ALIGN)\n0|1 1|2 2|0 \n"), std::string::npos);
}

// A reduced move leaves the main environment behind; the next move that is not reduced
// aligns it first and then applies its own change to both.
TEST_F(EvaluationTest, ReducedMoveThenAligningMove) {
    makeEnv(true);
    const int p = permutation({0, 1, 2});
    prepare(weightedSum(env->permutations[0]));

    capture.clear();
    // The twin goes from (0, 1, 2) to (1, 2, 0), worth 1 + 2 * 2 + 3 * 0 = 5, while the checks
    // below find the main environment unmoved.
    EXPECT_DOUBLE_EQ(env->eval(0, 1, 1, 2, true, false, false), 1 + 4 + 0);
    EXPECT_EQ(capture.text().find("Situation after assignment"), std::string::npos);
    EXPECT_EQ(items(p, true), (std::vector<long_64>{1, 2, 0}));
    EXPECT_EQ(inverses(p, true), (std::vector<long_64>{2, 0, 1}));
    EXPECT_EQ(items(p), (std::vector<long_64>{0, 1, 2}));
    EXPECT_EQ(inverses(p), (std::vector<long_64>{0, 1, 2}));
    EXPECT_EQ(mainSum->updates, 0);
    EXPECT_TRUE(env->checkPermutations(false));
    EXPECT_FALSE(env->checkPermutations(true));

    // Position 2 takes item 1 from position 0 of the twin's (1, 2, 0).
    EXPECT_DOUBLE_EQ(env->eval(2, 1, -1, 0, false, false, false), 0 + 4 + 3);
    for (bool inTwin : {false, true}) {
        EXPECT_EQ(items(p, inTwin), (std::vector<long_64>{0, 2, 1}));
        EXPECT_EQ(inverses(p, inTwin), (std::vector<long_64>{0, 2, 1}));
    }
    EXPECT_TRUE(env->checkPermutations(true));
    // The main environment catches up on the earlier move and applies the new one, yet its sum is
    // recomputed just once.
    EXPECT_EQ(mainSum->updates, 1);
}

TEST_F(EvaluationTest, ConsistencyCheckNamesTheFirstBrokenInverse) {
    makeEnv(true);
    const int p = permutation({0, 1, 2});
    prepare(weightedSum(env->permutations[0]));
    // Gives direct access to the leaf holding the position of an item. Writing to it goes round
    // the swaps, which is how the test produces an inverse that contradicts the items.
    auto inverseLeaf = [&](int item, bool inTwin) {
        return static_cast<MutableData*>(
            env->permutationInverses[static_cast<size_t>(p)][static_cast<size_t>(item)]->getTerm(
                inTwin ? 0 : -1));
    };
    // Item 1 sits at position 1, and its inverse now claims position 2. The message names the
    // permutation, the item, the true position and the claimed one, then a for the main
    // environment.
    inverseLeaf(1, false)->set(Value(long_64(2)));
    capture.clear();
    EXPECT_FALSE(env->checkPermutations(false));
    EXPECT_EQ(capture.text(), "CHECKPERMUTES(ALIGN)\n0|0 1|1 2|2 \np:0 i:1 indRep:1 posRep:2 a\n");
    // The main leaf is repaired before the twin's is broken, since the check stops at the first
    // fault and would otherwise report a again.
    inverseLeaf(1, false)->set(Value(long_64(1)));
    inverseLeaf(2, true)->set(Value(long_64(0)));
    capture.clear();
    EXPECT_FALSE(env->checkPermutations(false));
    EXPECT_EQ(capture.text().substr(capture.text().size() - 2), "b\n");
    inverseLeaf(2, true)->set(Value(long_64(2)));
    EXPECT_TRUE(env->checkPermutations(true));
    capture.clear();
    env->printPermutations();
    // Each line shows a position, its item, and the position that the inverse gives for that item.
    EXPECT_EQ(capture.text(),
              "Permutation 0\nPos 0  Value 0  Pos 0\nPos 1  Value 1  Pos 1\nPos 2  Value 2  Pos 2\n");
}

// A start solution from a file reaches the full evaluation unchecked; an assignment that is
// no permutation is refused before anything is set.
TEST_F(EvaluationTest, MalformedPermutationAssignmentsAreRefusedUntouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: an item beyond the range, a duplicate, a negative item, a NaN and a fraction.
    // Truncated, 2.6 would complete the permutation, but this path refuses it.
    const std::vector<std::vector<double>> bad = {
        {3, 0, 1, 5}, {0, 0, 1, 5}, {-1, 0, 1, 5}, {nan, 0, 1, 5}, {0, 1, 2.6, 5}};
    for (bool stochastic : {false, true}) {
        makeEnv(stochastic);
        const int p = permutation({2, 0, 1});
        // Left out of the sum; it shows below that the decision behind the permutation keeps its
        // start value 1 instead of taking the 5.
        decision(Dialectic::continuous, 0, 10, 1);
        prepare(weightedSum(env->permutations[0]));
        for (const std::vector<double>& v : bad) {
            std::vector<double> ass(v);
            const std::string what = thrownBy([&] { env->eval(ass.data(), false, false, false); });
            EXPECT_EQ(what.rfind("Invalid assignment: position ", 0), 0u) << what;
            EXPECT_EQ(items(p), (std::vector<long_64>{2, 0, 1}));
            // The inverse of the start permutation (2, 0, 1), so neither items nor inverses were
            // touched before the refusal.
            EXPECT_EQ(inverses(p), (std::vector<long_64>{1, 2, 0}));
            EXPECT_DOUBLE_EQ(env->getValue(3), 1.0);
            EXPECT_EQ(env->numberEvals, 0);
        }
    }
}

TEST_F(EvaluationTest, EngineVectorCheckOfPermutations) {
    makeEnv(false);
    decision(Dialectic::continuous, 0, 10, 1);
    permutation({0, 1, 2});
    permutation({1, 0});
    struct Case {
        std::vector<double> v;
        bool valid;
    };
    // The continuous decision comes first, so the permutations occupy entries 1 to 3 and 4 to 5.
    // Items are truncated toward zero: 1.7 next to 1 is a duplicate, whereas 0.9, 1.2, 2.5 reads
    // as 0, 1, 2.
    const Case cases[] = {
        {{9.5, 2, 0, 1, 0, 1}, true},
        {{9.5, 0.9, 1.2, 2.5, 1.7, 0}, true},  // items are truncated
        {{9.5, 0, 1.7, 1, 0, 1}, false},
        {{9.5, 0, 1, 2, 1, 1}, false},
        {{9.5, 0, 1, 3, 0, 1}, false},  // no item 2
        {{9.5, 0, 1, 2, -0.5, 1}, true},  // -0.5 truncates to item 0
        {{9.5, 0, 1, 2, -1, 1}, false},
    };
    // The check works on the vector alone, so it has to give the same answers before the model is
    // prepared and after.
    for (bool prepared : {false, true}) {
        if (prepared) prepare(weightedSum(env->permutations[0]));
        for (const Case& c : cases) {
            std::vector<double> v(c.v);
            EXPECT_EQ(env->checkPermutations(v.data()), c.valid) << v[1] << v[2] << v[3] << v[4];
        }
    }
}

TEST_F(EvaluationTest, PermutationStateReadsTheEnvironmentTheSearchEvaluates) {
    for (bool stochastic : {false, true}) {
        makeEnv(stochastic);
        permutation({0, 1, 2});
        permutation({1, 0});
        prepare(weightedSum(env->permutations[0]));
        EXPECT_EQ(env->getPermutationDimensions(), (std::vector<int>{3, 2}));
        double ass[5] = {2, 0, 1, 0, 1};
        // In the stochastic model this reduced evaluation moves the twin only. Reading the main
        // environment would return the start permutations instead of the assigned ones.
        env->eval(ass, true, false, false);
        int p0[3], p1[2], i0[3], i1[2];
        int* perms[2] = {p0, p1};
        int* invs[2] = {i0, i1};
        // The caller provides the arrays, one per permutation, with the lengths given by
        // getPermutationDimensions.
        env->getPermutationState(perms, invs);
        EXPECT_EQ(std::vector<int>(p0, p0 + 3), (std::vector<int>{2, 0, 1}));
        EXPECT_EQ(std::vector<int>(i0, i0 + 3), (std::vector<int>{1, 2, 0}));
        EXPECT_EQ(std::vector<int>(p1, p1 + 2), (std::vector<int>{0, 1}));
        EXPECT_EQ(std::vector<int>(i1, i1 + 2), (std::vector<int>{0, 1}));
    }
}

TEST_F(EvaluationTest, InfeasibilityIsZeroBelowOneThousandth) {
    struct Case {
        bool stochastic;
        double mainValue, twinValue;
        bool reduced;
        double expected;
    };
    // Values on both sides of 0.001: 0.0009 counts as feasible and returns 0, 0.0011 is returned
    // unchanged. The reduced flag picks the twin's value in a stochastic model and has no effect
    // in a deterministic one.
    const Case cases[] = {
        {false, 0.0009, 0, false, 0},    {false, 0.0011, 0, true, 0.0011},
        {true, 5, 0.0009, true, 0},      {true, 5, 0.0011, true, 0.0011},
        {true, 0.0009, 5, false, 0},     {true, 0.25, 5, false, 0.25},
    };
    for (const Case& c : cases) {
        makeEnv(c.stochastic);
        EXPECT_EQ(env->infeasible(c.reduced), 0);  // no infeasibility term yet
        env->infeasibilityTarget = data(c.mainValue, c.twinValue);
        EXPECT_DOUBLE_EQ(env->infeasible(c.reduced), c.expected);
    }
    env->minimization = false;
    env->infeasibilityStage = true;
    EXPECT_TRUE(env->maximization());
    EXPECT_TRUE(env->infeasibleSearch());
}

TEST_F(EvaluationTest, SetValueSetsBothEnvironmentsWithoutEvaluating) {
    makeEnv(true);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    prepare(weightedSum({x}));
    double ass[1] = {2};
    env->eval(ass, false, false, false);
    env->setValue(0, 6.0);
    // The decisions no longer match the evaluated target, so the flag must fall; the target keeps
    // its old value 2 until the next evaluation.
    EXPECT_FALSE(env->repeatedlyEvaluated);
    EXPECT_DOUBLE_EQ(mainValue(x), 6.0);
    EXPECT_DOUBLE_EQ(twinValue(x), 6.0);
    EXPECT_DOUBLE_EQ(mainValue(env->target), 2.0);
    EXPECT_DOUBLE_EQ(env->eval(false, false, false, nullptr), 6.0);
}

TEST_F(EvaluationTest, UndefinedDecisionWarnsAndStillAnswers) {
    makeEnv(false);
    decision(Dialectic::continuous, 0, 10, 4);
    // The number 4 stays stored behind the undefined mark, so getValue can still return it after
    // its warning on stderr.
    env->variables[0]->value.setUndefined();
    ::testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(env->getValue(0), 4.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CAREFUL! Term has undefined value!\n");
}

TEST_F(EvaluationTest, AlternativeTargetEvaluation) {
    makeEnv(false);
    TermWrapper* x = decision(Dialectic::continuous, -5, 5, 1);
    prepare(weightedSum({x}));
    double ass[1] = {2};
    EXPECT_EQ(thrownBy([&] { env->altEval(ass, true); }),
              "No alternative objective has been set up!\n");
    env->altTarget = reciprocal(x);
    EXPECT_DOUBLE_EQ(env->altEval(ass, true), 0.5);
    ass[0] = 0;
    // Unlike eval, an undefined alternative target does not throw: the call returns 3 and reports
    // the problem through the status.
    EXPECT_DOUBLE_EQ(env->altEval(ass, true), 3.0);
    EXPECT_EQ(env->status, Tarvex::malformed);

    makeEnv(true);
    x = decision(Dialectic::continuous, -5, 5, 1);
    prepare(weightedSum({x}));
    env->altTarget = reciprocal(x);
    ass[0] = 4;
    EXPECT_DOUBLE_EQ(env->altEval(ass, false), 0.25);
    // The answer 1 / 4 is computed without moving the main decision, which keeps its start value
    // 1.
    EXPECT_DOUBLE_EQ(mainValue(x), 1.0);
}

// These overloads are not available in this kind of environment and must throw instead of
// returning a number. The distinct error numbers show which one was called.
TEST_F(EvaluationTest, SlotsWithoutUseRefuseWithTheirErrors) {
    makeEnv(false);
    double v[2] = {0, 0};
    const std::string at = std::string(Utilities::SUPPORT_ADDRESS) + "\n";
    EXPECT_EQ(thrownBy([&] { env->safeEval(v); }),
              "Internal Error! Please report error code 105 to " + at);
    EXPECT_EQ(thrownBy([&] { env->safeEval(); }), "Internal Error! Please report error 199 to " + at);
    EXPECT_EQ(thrownBy([&] { env->eval(0, 1.0); }),
              "Internal Error! Please report error 198 to " + at);
    EXPECT_EQ(thrownBy([&] { env->altEval(0, 1.0, 1, 2.0, false); }),
              "Internal Error! Please report error 197 to " + at);
    EXPECT_EQ(thrownBy([&] { env->assign(v); }), "Internal Error!\nPlease report Error 141 to " + at);
    EXPECT_EQ(thrownBy([&] { env->assign(v, 0, 1.0, true); }),
              "Internal Error!\nPlease report Error 140 to " + at);
    EXPECT_EQ(thrownBy([&] { env->assign(v, v, 0, 1.0, true); }),
              "Internal Error!\nPlease report Error 142 to " + at);
}

TEST_F(EvaluationTest, ExplicitEvaluationRunsPendingUpdatesAndCountsNothing) {
    makeEnv(true);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    TermWrapper* f = weightedSum({x});
    // Assigned directly, without prepare, so that evaluate itself has to run the pending updates
    // and record the target in targetSafe.
    env->target = f;
    static_cast<Tarvex_Impl::VariableTerm*>(x->getTerm(-1))->set(3.0);
    env->evaluate();
    EXPECT_DOUBLE_EQ(mainValue(f), 3.0);
    EXPECT_EQ(env->targetSafe, f);
    EXPECT_EQ(env->getNumberEvaluations(), 0);
    // The twin counts only evaluations of its own target.
    twin->target = new TermWrapper(twin, f->getTerm(0), {});
    // This evaluation of the twin's own target counts once in the twin, and the following one
    // counts once in the main environment. The total of 2 is the sum of both counters.
    twin->eval(false, false, false, nullptr);
    env->eval(false, false, false, nullptr);
    EXPECT_EQ(env->getNumberEvaluations(), 2);
}
