// Permutations, convex combinations, sortings, LP sub-models and equation systems through the
// public environment handle: trace lines, handles on the objects' terms, refusals, and small
// models solved end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Term;
using Tarvex::Vector2;

namespace {

// Marks the open side of a bound pair: the pair -INF, 4 on a row means "at most 4".
const double INF = std::numeric_limits<double>::infinity();
// Compared with the trace character by character, so the spelling has to stay exactly as the
// library writes it.
const std::string PERMUTATION_LINE = "Tarvex::Permutation(Tarvex_Impl::EffcientPermutationWrapper*)\n";
// The overloads with and without a condition write this same line, so it serves both of their
// cases and the refusal test.
const std::string LP_LINE =
    "Tarvex::Env::lp(vector<Tarvex::Term>,vector<Tarvex::Term>,vector<Tarvex::Term>,"
    "vector<vector<Tarvex::Term> >,bool)\n";

// Keeps the order of the handles, so the result can be compared directly with a literal list. It
// reads current values and does not evaluate the model.
std::vector<double> values(const std::vector<Term>& ts) {
    std::vector<double> out;
    for (Term t : ts) out.push_back(t.get_value());
    return out;
}

// A size mismatch ends this helper before the loop could index past the shorter vector. The
// calling test still goes on, since a fatal assertion only leaves the function it stands in.
void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// Starting rfind at position 0 allows a match there only, so the rest of the text is not searched.
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// The length test must come first. The sizes are unsigned, so with a tail longer than the text the
// subtraction would wrap round and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Adds builders that turn plain numbers into leaf terms, so each test can state its model as lists
// and matrices. Because the inputs are leaves, a test can change one later, call evaluate and
// watch the structure follow.
class FacadeStructuredTest : public FacadeTest {
protected:
    std::vector<Term> leaves(const std::vector<double>& v) {
        std::vector<Term> out;
        for (double x : v) out.push_back(leaf(x));
        return out;
    }
    // Row lengths are kept as given, even when they differ, which the tests for non-square
    // matrices and uneven right-hand sides depend on.
    Vector2<Term> leafRows(const Vector2<double>& v) {
        Vector2<Term> out;
        for (const std::vector<double>& row : v) out.push_back(leaves(row));
        return out;
    }
    // max x + y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0:  x = 1.6, y = 1.2.
    Tarvex::LP twoByTwo(Term* condition = nullptr) {
        std::vector<Term> obj = leaves({1, 1});
        // Bounds are interleaved, lower then upper for each variable: 0, INF, 0, INF gives two
        // variables that are at least 0. Row bounds use the same layout.
        std::vector<Term> varBounds = leaves({0, INF, 0, INF});
        std::vector<Term> rowBounds = leaves({-INF, 4, -INF, 6});
        Vector2<Term> matrix = leafRows({{1, 2}, {3, 1}});
        // A null condition selects the overload that takes none, so both forms are tested on the
        // same numbers.
        if (condition == nullptr) return env.lp(obj, varBounds, rowBounds, matrix, true);
        return env.lp(obj, varBounds, rowBounds, matrix, true, *condition);
    }
};

TEST_F(FacadeStructuredTest, FactoriesWriteTheirLineFirstAndTheHandleLineLast) {
    struct Case {
        const char* name;
        std::function<void()> build;
        std::string first;
        std::string last;
    };
    // The inputs are built once, ahead of the loop. Each case clears the output just before its
    // build, so the captured text belongs to that factory call alone.
    std::vector<Term> four = leaves({4, 9, 1, 7});
    Term on = leaf(1);
    Vector2<Term> square = leafRows({{2, 1}, {1, 3}});
    Vector2<Term> rhs = leafRows({{3, 5}});
    std::vector<Term> entries = leaves({2, 3});
    std::vector<Term> obj = leaves({1, 1});
    std::vector<Term> bounds = leaves({0, 1, 0, 1});
    const Case cases[] = {
        {"permutation(int)", [&] { env.permutation(5); }, "Tarvex::Env::permutation(int)\n", PERMUTATION_LINE},
        {"permutation(init)", [&] { env.permutation(std::vector<int>{1, 0}); },
         "Tarvex::Env::permutation(vector<int>)\n", PERMUTATION_LINE},
        {"convex_combination(int)", [&] { env.convex_combination(3); },
         "Tarvex::Env::convex_combination(int)\n",
         "Tarvex::ConvexCombination(Tarvex_Impl::ConvexCombination*)\n"},
        {"convex_combination(init)", [&] { env.convex_combination(std::vector<double>{0.5, 0.5}); },
         "Tarvex::Env::convex_combination(vector<double>)\n",
         "Tarvex::ConvexCombination(Tarvex_Impl::ConvexCombination*)\n"},
        {"int_sorting", [&] { env.int_sorting(four); }, "Tarvex::Env::int_sorting(vector<Tarvex::Term>)\n",
         "Tarvex::Sorting(Tarvex_Impl::SortingWrapper*)\n"},
        {"float_sorting", [&] { env.float_sorting(four); },
         "Tarvex::Env::float_sorting(vector<Tarvex::Term>)\n", "Tarvex::Sorting(Tarvex_Impl::SortingWrapper*)\n"},
        {"partial_sorting", [&] { env.partial_sorting(four, 2, true); },
         "Tarvex::Env::partial_sorting(vector<Tarvex::Term>,int,bool)\n",
         "Tarvex::Sorting(Tarvex_Impl::SortingWrapper*)\n"},
        {"lp", [&] { env.lp(obj, bounds, {}, {}, true); }, LP_LINE, "Tarvex::LP(Tarvex_Impl::LPWrapper*)\n"},
        {"lp with condition", [&] { env.lp(obj, bounds, {}, {}, true, on); }, LP_LINE,
         "Tarvex::LP(Tarvex_Impl::LPWrapper*)\n"},
        {"dense system", [&] { env.equation_system(square, rhs); }, "", "Tarvex::EQSystem(Tarvex_Impl::LUFactWrapper*)\n"},
        {"dense system with condition", [&] { env.equation_system(square, rhs, on); }, "",
         "Tarvex::EQSystem(Tarvex_Impl::LUFactWrapper*)\n"},
        {"sparse system", [&] { env.equation_system(entries, {0, 1}, {0, 1}, rhs); }, "",
         "Tarvex::EQSystem(Tarvex_Impl::LUFactWrapper*)\n"},
        {"sparse system with condition", [&] { env.equation_system(entries, {0, 1}, {0, 1}, rhs, on); }, "",
         "Tarvex::EQSystem(Tarvex_Impl::LUFactWrapper*)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the text of the previous case; otherwise the check on the first line would look at
        // the wrong call.
        out.clear();
        c.build();
        const std::string text = out.text();
        EXPECT_TRUE(startsWith(text, c.first)) << text;
        EXPECT_TRUE(endsWith(text, c.last)) << text;
        // Checked for every case: no factory may name Env::equation_system in the trace, and the
        // system cases are the ones that could.
        EXPECT_EQ(text.find("Tarvex::Env::equation_system"), std::string::npos);
    }
}

TEST_F(FacadeStructuredTest, CopiedAndDefaultHandles) {
    Tarvex::Permutation p = env.permutation(3);
    // Removes the lines that env.permutation wrote, so the check below sees only what copying,
    // default construction and assignment add.
    out.clear();
    Tarvex::Permutation copy = p;
    Tarvex::Permutation assigned;
    assigned = p;
    EXPECT_EQ(out.text(), "");
    // A copy shares the underlying object instead of making a second permutation. The assigned
    // handle is checked through one of its terms, which must be the same as the original's.
    EXPECT_EQ(copy.impl, p.impl);
    EXPECT_EQ(assigned.get_permutation(2).impl, p.get_permutation(2).impl);

    const std::string empty = Tarvex::Facade::EMPTY_STRUCTURE;
    Tarvex::Permutation perm;
    Tarvex::ConvexCombination comb;
    Tarvex::Sorting sorting;
    Tarvex::LP lp;
    Tarvex::EQSystem system;
    // Every call runs on a handle that was only default-constructed. Index 0 is used throughout,
    // and the expected text is the one for an empty structure, so this has to be detected before
    // any range check.
    const std::function<void()> calls[] = {
        [&] { perm.get_permutation(); },         [&] { perm.get_permutation(0); },
        [&] { perm.get_permutation_inverse(); }, [&] { perm.get_permutation_inverse(0); },
        [&] { perm.get_variables(); },           [&] { perm.get_variable(0); },
        [&] { comb.get_combination(); },         [&] { comb.get_combination(0); },
        [&] { comb.get_variables(); },           [&] { comb.get_variable(0); },
        [&] { sorting.get(); },                  [&] { sorting.get(0); },
        [&] { sorting.get_permutation(); },      [&] { sorting.get_permutation_inverse(); },
        [&] { sorting.get_position(0); },        [&] { sorting.get_original_position(0); },
        [&] { lp.get_objective(); },             [&] { lp.get_solution_status(); },
        [&] { lp.get_dual_status(); },           [&] { lp.get_solution(); },
        [&] { lp.get_row_sums(); },              [&] { lp.get_row_duals(); },
        [&] { lp.get_column_duals(); },          [&] { system.get_solution_status(); },
        [&] { system.get_solution(0); },         [&] { system.get_solutions(); },
    };
    for (const auto& call : calls) EXPECT_EQ(thrownText(call), empty);
}

TEST_F(FacadeStructuredTest, PermutationFromAStartAndItsInverse) {
    Tarvex::Permutation p = env.permutation(std::vector<int>{2, 0, 1});
    EXPECT_EQ(values(p.get_permutation()), std::vector<double>({2, 0, 1}));
    // Entry v of the inverse is the position that holds value v. In 2, 0, 1 the value 0 stands at
    // position 1, 1 at position 2 and 2 at position 0, which gives 1, 2, 0.
    EXPECT_EQ(values(p.get_permutation_inverse()), std::vector<double>({1, 2, 0}));
    EXPECT_EQ(p.get_permutation(0).get_value(), 2);
    EXPECT_EQ(p.get_permutation_inverse(2).get_value(), 0);
    EXPECT_EQ(impl()->getNumberVariables(), 3);
    // Handles on the same terms on every call; the variables are the positions.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.get_permutation()[i].impl, p.get_permutation(i).impl);
        EXPECT_EQ(p.get_variables()[i].impl, p.get_permutation(i).impl);
        EXPECT_EQ(p.get_variable(i).impl, p.get_permutation(i).impl);
        EXPECT_EQ(p.get_permutation_inverse()[i].impl, p.get_permutation_inverse(i).impl);
    }
    const std::string text = "Error in Permutation! Index ";
    // For three positions the valid indices are 0 to 2. Both neighbours of that range are tried,
    // and the refused index must appear in the text.
    EXPECT_EQ(thrownText([&] { p.get_permutation(3); }), text + "3 is out of range\n");
    EXPECT_EQ(thrownText([&] { p.get_permutation(-1); }), text + "-1 is out of range\n");
    EXPECT_EQ(thrownText([&] { p.get_permutation_inverse(3); }), text + "3 is out of range\n");
    EXPECT_EQ(thrownText([&] { p.get_variable(5); }), text + "5 is out of range\n");
}

TEST_F(FacadeStructuredTest, PermutationsOfOneAndOfNoPosition) {
    Tarvex::Permutation one = env.permutation(1);
    EXPECT_EQ(values(one.get_permutation()), std::vector<double>({0}));
    EXPECT_EQ(values(one.get_permutation_inverse()), std::vector<double>({0}));
    // One position leaves nothing to decide, so the term exists but there is no variable. Index 0
    // is therefore valid for get_permutation and out of range for get_variable.
    EXPECT_TRUE(one.get_variables().empty());
    EXPECT_EQ(thrownText([&] { one.get_variable(0); }), "Error in Permutation! Index 0 is out of range\n");
    Tarvex::Permutation none = env.permutation(0);
    EXPECT_TRUE(none.get_permutation().empty());
    EXPECT_TRUE(none.get_permutation_inverse().empty());
    EXPECT_TRUE(none.get_variables().empty());
    EXPECT_EQ(env.permutation(std::vector<int>{}).get_permutation().size(), 0u);
    // Holds for all three permutations made above, with one position, with none, and from an empty
    // start.
    EXPECT_EQ(impl()->getNumberVariables(), 0);
}

TEST_F(FacadeStructuredTest, RefusedPermutationsLeaveTheirLineAndNoHandle) {
    struct Case {
        std::vector<int> init;
        std::string text;
    };
    // The first start stays in range but repeats 0. The others leave the range 0 to n-1: 3 with n
    // = 3, a negative value, and 1 with n = 1, where only 0 is allowed.
    const Case cases[] = {
        {{0, 0, 1}, "Permutation initialization fails!\nInitialization does nor define a permutation\n"},
        {{0, 3, 1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
        {{-1, 0}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
        {{1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
    };
    for (const Case& c : cases) {
        out.clear();
        EXPECT_EQ(thrownText([&] { env.permutation(c.init); }), c.text);
        // Equality, not a search: the factory's own line must be there and the line that a
        // finished handle writes must not.
        EXPECT_EQ(out.text(), "Tarvex::Env::permutation(vector<int>)\n");
    }
    EXPECT_EQ(impl()->getNumberVariables(), 0);
}

TEST_F(FacadeStructuredTest, ConvexCombinationsOfTwoAndMoreWeights) {
    Tarvex::ConvexCombination pair = env.convex_combination(std::vector<double>{0.25, 0.75});
    // With two weights one variable is enough, as the other weight is 1 minus it: 0.25 leaves
    // 0.75. That variable is the first weight itself, as the check on impl shows.
    EXPECT_EQ(pair.get_variables().size(), 1u);
    expectNear(values(pair.get_combination()), {0.25, 0.75});
    EXPECT_EQ(pair.get_variable(0).impl, pair.get_combination(0).impl);
    Tarvex::ConvexCombination three = env.convex_combination(std::vector<double>{0.2, 0.3, 0.5});
    // From three weights on there is one variable for each weight, so the count is three and not
    // two.
    EXPECT_EQ(three.get_variables().size(), 3u);
    expectNear(values(three.get_combination()), {0.2, 0.3, 0.5});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three.get_combination()[i].impl, three.get_combination(i).impl);
        EXPECT_EQ(three.get_variables()[i].impl, three.get_variable(i).impl);
    }
    // No start is given, so the weights themselves are not predictable. The test checks only what
    // any combination must satisfy: no negative weight and a sum of 1.
    Tarvex::ConvexCombination drawn = env.convex_combination(5);
    const std::vector<double> w = values(drawn.get_combination());
    ASSERT_EQ(w.size(), 5u);
    double sum = 0;
    for (double x : w) {
        EXPECT_GE(x, 0);
        sum += x;
    }
    EXPECT_NEAR(sum, 1, 1e-12);
    // One variable for the pair, three for the second and five for the drawn one; nothing else in
    // this test adds variables.
    EXPECT_EQ(impl()->getNumberVariables(), 1 + 3 + 5);
    EXPECT_EQ(thrownText([&] { three.get_combination(3); }), "Error in ConvexCombination! Index 3 is out of range\n");
    // The pair has two weights but a single variable, so index 1 would be valid for a weight and
    // is refused here.
    EXPECT_EQ(thrownText([&] { pair.get_variable(1); }), "Error in ConvexCombination! Index 1 is out of range\n");
}

TEST_F(FacadeStructuredTest, RefusedConvexCombinationsCreateNothing) {
    const std::string range =
        "Initialization of convex combination fails as initialization vector contains values outisde of [0,1]!\n";
    const std::string sum = "Initialization of convex combination fails as initialization vector does not sum to 1!\n";
    const std::string count = "Error in ConvexCombination! A convex combination needs at least two weights\n";
    struct Case {
        std::function<void()> build;
        std::string text;
        std::string trace;
    };
    // The cases also pin the order of the checks. The values 1.2 and -0.2 sum to 1 and fail on
    // range; a single weight 1 passes range and sum and fails on the count; an empty start already
    // fails on its sum of 0.
    const Case cases[] = {
        {[&] { env.convex_combination(std::vector<double>{0.6, 0.6}); }, sum, "convex init sum -> 1.2\n"},
        {[&] { env.convex_combination(std::vector<double>{1.2, -0.2}); }, range, "convex init val -> 1.2\n"},
        {[&] { env.convex_combination(std::vector<double>{1}); }, count, ""},
        {[&] { env.convex_combination(std::vector<double>{}); }, sum, "convex init sum -> 0\n"},
        {[&] { env.convex_combination(1); }, count, ""},
        {[&] { env.convex_combination(-3); }, count, ""},
    };
    // Taken before the refused calls, so the comparison at the end shows whether any of them left
    // an object in the model.
    const size_t objects = impl()->objects.size();
    for (const Case& c : cases) {
        out.clear();
        EXPECT_EQ(thrownText(c.build), c.text);
        EXPECT_NE(out.text().find(c.trace), std::string::npos) << out.text();
        EXPECT_EQ(out.text().find("Tarvex::ConvexCombination(Tarvex_Impl"), std::string::npos);
    }
    EXPECT_EQ(impl()->objects.size(), objects);
    EXPECT_EQ(impl()->getNumberVariables(), 0);
}

TEST_F(FacadeStructuredTest, SortingsFollowTheirTerms) {
    std::vector<Term> terms = leaves({3.7, -1.2, 2, 5});
    Tarvex::Sorting ints = env.int_sorting(terms);
    Tarvex::Sorting reals = env.float_sorting(terms);
    Tarvex::Sorting top = env.partial_sorting(terms, 2, true);
    // The integer sorting returns rounded values: 3.7 appears as 4 and -1.2 as -1. The float
    // sorting keeps them as they are.
    EXPECT_EQ(values(ints.get()), std::vector<double>({-1, 2, 4, 5}));
    EXPECT_EQ(values(reals.get()), std::vector<double>({-1.2, 2, 3.7, 5}));
    // Entry k is the index of the term in sorted place k: the smallest value, -1.2, is term 1, so
    // the list starts with 1. The inverse answers the opposite question: term 0, with 3.7, lies in
    // place 2.
    EXPECT_EQ(values(reals.get_permutation()), std::vector<double>({1, 2, 0, 3}));
    EXPECT_EQ(values(reals.get_permutation_inverse()), std::vector<double>({2, 0, 1, 3}));
    EXPECT_EQ(reals.get(2).get_value(), 3.7);
    // get_position agrees with the inverse permutation and get_original_position with the
    // permutation: term 0 is in place 2, and place 0 holds term 1.
    EXPECT_EQ(reals.get_position(0).get_value(), 2);
    EXPECT_EQ(reals.get_original_position(0).get_value(), 1);
    // All four outputs exist although only two extremes were asked for. The test reads values at
    // places 0 and 1 alone, which hold the largest and the second largest.
    EXPECT_EQ(top.get().size(), 4u);
    EXPECT_EQ(top.get(0).get_value(), 5);
    EXPECT_EQ(top.get(1).get_value(), 3.7);

    terms[1].set_value<double>(9.4);
    terms[3].set_value<double>(-2);
    // The new leaf values reach the sortings through this evaluation. The terms are now 3.7, 9.4,
    // 2 and -2, so the order of term indices becomes 3, 2, 0, 1.
    env.evaluate();
    EXPECT_EQ(values(ints.get()), std::vector<double>({-2, 2, 4, 9}));
    EXPECT_EQ(values(reals.get()), std::vector<double>({-2, 2, 3.7, 9.4}));
    EXPECT_EQ(values(reals.get_permutation()), std::vector<double>({3, 2, 0, 1}));
    EXPECT_EQ(values(top.get()).size(), 4u);
    EXPECT_EQ(top.get(0).get_value(), 9.4);
    EXPECT_EQ(top.get(1).get_value(), 3.7);
    // Every call makes a new handle on the same output.
    EXPECT_NE(reals.get(0).impl, reals.get(0).impl);
    // Two handles on one output differ in their own term but repeat the same underlying one, so
    // identity has to be compared through repeatTerm.
    EXPECT_EQ(reals.get(0).impl->repeatTerm, reals.get()[0].impl->repeatTerm);
}

TEST_F(FacadeStructuredTest, RefusedSortingsAndIndices) {
    std::vector<Term> terms = leaves({4, 9, 1, 7});
    const std::string few = "Error when creating Sorting!\nA sorting needs at least two terms\n";
    const std::string extremes =
        "Error when creating Sorting!\nThe number of sorted extremes must lie between 1 and the number of terms\n";
    EXPECT_EQ(thrownText([&] { env.int_sorting({terms[0]}); }), few);
    EXPECT_EQ(thrownText([&] { env.float_sorting({}); }), few);
    // With four terms the allowed number of extremes is 1 to 4; 0 and 5 are the nearest values
    // outside on either side.
    EXPECT_EQ(thrownText([&] { env.partial_sorting(terms, 0, true); }), extremes);
    EXPECT_EQ(thrownText([&] { env.partial_sorting(terms, 5, false); }), extremes);
    Tarvex::Sorting s = env.float_sorting(terms);
    EXPECT_EQ(thrownText([&] { s.get(4); }), "Error in Sorting! Index 4 is out of range\n");
    // Position queries follow the same index range as get: 0 to 3 for four terms, with a negative
    // index refused as well.
    EXPECT_EQ(thrownText([&] { s.get_position(-1); }), "Error in Sorting! Index -1 is out of range\n");
    EXPECT_EQ(thrownText([&] { s.get_original_position(4); }), "Error in Sorting! Index 4 is out of range\n");
}

TEST_F(FacadeStructuredTest, LpValuesDualsAndItsCondition) {
    Tarvex::LP lp = twoByTwo();
    EXPECT_EQ(lp.get_solution_status().get_value(), 1);
    EXPECT_EQ(lp.get_dual_status().get_value(), 1);
    // At x = 1.6 and y = 1.2 the objective is their sum, 2.8.
    EXPECT_NEAR(lp.get_objective().get_value(), 2.8, 1e-9);
    expectNear(values(lp.get_solution()), {1.6, 1.2});
    expectNear(values(lp.get_row_sums()), {4, 6});
    // Both rows sit at their upper limits, so both have a price, and the prices reproduce the
    // objective: 4 * 0.4 + 6 * 0.2 = 2.8.
    expectNear(values(lp.get_row_duals()), {0.4, 0.2});
    // Both variables lie strictly above 0, so neither bound carries a price. For x the check is 1
    // - (1 * 0.4 + 3 * 0.2) = 0.
    expectNear(values(lp.get_column_duals()), {0, 0});

    Term on = leaf(0);
    Tarvex::LP gated = twoByTwo(&on);
    // While the condition is 0 the status is 3 instead of the 1 of a solved LP. Once the leaf is 1
    // and the model has been evaluated, the same LP reports its optimum.
    EXPECT_EQ(gated.get_solution_status().get_value(), 3);
    on.set_value<double>(1);
    env.evaluate();
    EXPECT_EQ(gated.get_solution_status().get_value(), 1);
    EXPECT_NEAR(gated.get_objective().get_value(), 2.8, 1e-9);
}

TEST_F(FacadeStructuredTest, RefusedLpShapesLeaveTheLineAndNoHandle) {
    std::vector<Term> obj = leaves({1, 1, 1});
    const std::string head = "Error when creating LP Term\n";
    struct Case {
        std::vector<Term> varBounds;
        std::vector<Term> rowBounds;
        Vector2<Term> matrix;
        std::string text;
    };
    // Three objective terms need six variable bounds, and the first case gives five. Each later
    // case corrects the previous mistake and makes the next one: one row bound instead of a pair,
    // a bounded row without a matrix row, then a row with two columns instead of three.
    const Case cases[] = {
        {leaves({0, 1, 0, 1, 0}), {}, {}, head + "You must specify lower and upper bound for each variable!\n"},
        {leaves({0, 1, 0, 1, 0, 1}), leaves({0}), {},
         head + "You must specify lower and upper bound for each row in the matrix!\n"},
        {leaves({0, 1, 0, 1, 0, 1}), leaves({0, 1}), {},
         head + "Matrix does not have the same number of rows as there are upper and lower bounds on them!\n"},
        {leaves({0, 1, 0, 1, 0, 1}), leaves({0, 1}), leafRows({{1, 1}}),
         head + "Matrix does not have the same number of columns as the objective!\n"},
    };
    for (const Case& c : cases) {
        out.clear();
        EXPECT_EQ(thrownText([&] { env.lp(obj, c.varBounds, c.rowBounds, c.matrix, false); }), c.text);
        // The line is written before the shapes are checked, so it appears even for a refused LP,
        // and no handle line may follow it.
        EXPECT_EQ(out.text(), LP_LINE);
    }
}

TEST_F(FacadeStructuredTest, EquationSystemsAgainstHandSolutions) {
    // 2a + b = 3, a + 3b = 5: (0.8, 1.4); with right-hand side (1, 0): (0.6, -0.2).
    Tarvex::EQSystem dense = env.equation_system(leafRows({{2, 1}, {1, 3}}), leafRows({{3, 5}, {1, 0}}));
    EXPECT_EQ(dense.get_solution_status().get_value(), 1);
    // Each row of the second argument is a right-hand side of its own, and get_solution(k) belongs
    // to row k. Inserting the first result gives 2 * 0.8 + 1.4 = 3 and 0.8 + 3 * 1.4 = 5.
    expectNear(values(dense.get_solution(0)), {0.8, 1.4});
    expectNear(values(dense.get_solution(1)), {0.6, -0.2});
    const Vector2<Term> all = dense.get_solutions();
    ASSERT_EQ(all.size(), 2u);
    expectNear(values(all[1]), {0.6, -0.2});
    EXPECT_EQ(thrownText([&] { dense.get_solution(2); }), "Error in EQSystem! Index 2 is out of range\n");

    // 2a + c = 3, 4b = 8, 5c = 10: (0.5, 2, 2).
    std::vector<Term> entries = leaves({2, 4, 5, 1});
    // Entry k stands at the k-th row index and the k-th column index, in no required order: the
    // last entry, 1, is at row 0 and column 2 and is the coefficient of c in the first equation.
    Tarvex::EQSystem sparse = env.equation_system(entries, {0, 1, 2, 0}, {0, 1, 2, 2}, leafRows({{3, 8, 10}}));
    EXPECT_EQ(sparse.get_solution_status().get_value(), 1);
    expectNear(values(sparse.get_solution(0)), {0.5, 2, 2});
    // An entry may become zero after the system is built and still keeps its place in the
    // structure. The first equation is then 2a = 3, so a moves from 0.5 to 1.5.
    entries[3].set_value<double>(0);
    env.evaluate();
    expectNear(values(sparse.get_solution(0)), {1.5, 2, 2});

    // The second row is twice the first, so the matrix has no inverse. The status is 0 even though
    // this right-hand side would fit both equations.
    Tarvex::EQSystem singular = env.equation_system(leafRows({{1, 2}, {2, 4}}), leafRows({{1, 2}}));
    EXPECT_EQ(singular.get_solution_status().get_value(), 0);
    Term on = leaf(0);
    Tarvex::EQSystem gated = env.equation_system(leafRows({{2, 0}, {0, 4}}), leafRows({{1, 1}}), on);
    // A condition of 0 gives -1, which tells a system that is switched off from a singular one
    // with status 0. After switching on, 2a = 1 and 4b = 1 give 0.5 and 0.25.
    EXPECT_EQ(gated.get_solution_status().get_value(), -1);
    on.set_value<double>(1);
    env.evaluate();
    EXPECT_EQ(gated.get_solution_status().get_value(), 1);
    expectNear(values(gated.get_solution(0)), {0.5, 0.25});
}

TEST_F(FacadeStructuredTest, RefusedEquationSystems) {
    const std::string head = "Error when creating EQSystem Term\n";
    std::vector<Term> two = leaves({1, 1});
    const Vector2<Term> rhs = leafRows({{1, 1}});
    struct Case {
        std::function<void()> build;
        std::string text;
    };
    // The size n comes from the right-hand side in the sparse form, so with two entries there the
    // row index 2 is out of range. The rows 0, 0 with columns 1, 1 name the same cell twice. The
    // last two cases use the dense form, where the matrix rows themselves can be uneven or
    // disagree with the right-hand side.
    const Case cases[] = {
        {[&] { env.equation_system(two, {0}, {0, 1}, rhs); },
         head + "Must specify row and column indices for each non-zero marix entry!\n"},
        {[&] { env.equation_system(two, {0, 1}, {0, 1}, {}); }, head + "Must provide at least one right-hand-side vector!\n"},
        {[&] { env.equation_system(two, {0, 1}, {0, 1}, leafRows({{1, 1}, {1}})); },
         head + "Right hand side vectors do not all have the same dimensionality!\n"},
        {[&] { env.equation_system(two, {0, 2}, {0, 1}, rhs); },
         head + "Row and column indices of matrix entries must lie between 0 and n-1!\n"},
        {[&] { env.equation_system(two, {0, 0}, {1, 1}, rhs); }, head + "Each matrix entry must be specified only once!\n"},
        {[&] { env.equation_system({}, {}, {}, rhs); }, head + "Must specify at least one matrix entry!\n"},
        {[&] { env.equation_system(leafRows({{1, 2}, {3}}), rhs); }, head + "Matrix is not square!\n"},
        {[&] { env.equation_system(leafRows({{1, 2}, {3, 4}}), leafRows({{1}})); },
         head + "Right hand side vectors must match matrix size!\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownText(c.build), c.text);
}

TEST_F(FacadeStructuredTest, TermsOfAnotherEnvironmentEmptyTermsAndAnEndedEnvironment) {
    EndingEnv second;
    // Belongs to the second environment, so using it in a structure of env mixes two models.
    Term foreign = second.convert<int>(1);
    std::vector<Term> terms = leaves({1, 2});
    const std::string sorting = "Sorting operator on terms that do not share the same environment!\n";
    const std::string lp = "lp operator on terms that do not share the same environment!\n";
    const std::string system = "equation_system operator on terms that do not share the same environment!\n";
    const std::vector<Term> mixed = {terms[0], foreign};
    // A default-constructed Term belongs to no environment, and the expected text is that of an
    // empty term, not the one for mixed environments.
    const std::vector<Term> withEmpty = {terms[0], Term()};
    const Vector2<Term> square = {terms, terms};
    struct Case {
        std::function<void()> build;
        std::string text;
    };
    // The foreign or empty term is placed in different arguments in turn: sorted terms, objective,
    // bounds, matrix entries, right-hand side and condition. A check that looked at the first
    // argument alone would not pass.
    const Case cases[] = {
        {[&] { env.int_sorting(mixed); }, sorting},
        {[&] { env.float_sorting(mixed); }, sorting},
        {[&] { env.partial_sorting(mixed, 1, true); }, sorting},
        {[&] { env.float_sorting(withEmpty); }, Tarvex::Facade::EMPTY_TERM},
        {[&] { env.lp({foreign}, {terms[0], terms[1]}, {}, {}, true); }, lp},
        {[&] { env.lp({terms[0]}, {terms[0], terms[1]}, {}, {}, true, foreign); }, lp},
        {[&] { env.lp({terms[0]}, {terms[0], Term()}, {}, {}, true); }, Tarvex::Facade::EMPTY_TERM},
        {[&] { env.equation_system(square, {mixed}); }, system},
        {[&] { env.equation_system(square, {terms}, foreign); }, system},
        {[&] { env.equation_system(mixed, {0, 1}, {0, 1}, {terms}); }, system},
        {[&] { env.equation_system(terms, {0, 1}, {0, 1}, {terms}, Term()); }, Tarvex::Facade::EMPTY_TERM},
    };
    const size_t objects = impl()->objects.size();
    for (const Case& c : cases) EXPECT_EQ(thrownText(c.build), c.text);
    // A refusal must come before anything is registered, so the object count has not changed after
    // all the cases.
    EXPECT_EQ(impl()->objects.size(), objects);

    Tarvex::Env ended;
    // The handle stays usable as a C++ object after end, but every factory tried on it must
    // refuse.
    ended.end();
    const std::string gone = Tarvex::Facade::ENDED_ENVIRONMENT;
    EXPECT_EQ(thrownText([&] { ended.permutation(3); }), gone);
    EXPECT_EQ(thrownText([&] { ended.convex_combination(3); }), gone);
    // These arguments would be refused for their shape in a live environment, such as a sorting of
    // no terms. Getting the text for an ended environment shows that this check comes first.
    EXPECT_EQ(thrownText([&] { ended.float_sorting({}); }), gone);
    EXPECT_EQ(thrownText([&] { ended.lp({}, {}, {}, {}, true); }), gone);
    EXPECT_EQ(thrownText([&] { ended.equation_system(Vector2<Term>{}, Vector2<Term>{}); }), gone);
}

// Five cities on a regular pentagon: the shortest round trip follows its sides. The leg from
// city c to city d counts when d's position follows c's on the tour.
TEST_F(FacadeStructuredTest, ShortestRoundTripOverAPermutation) {
    const int n = 5;
    std::vector<double> x, y;
    for (int c = 0; c < n; ++c) {
        x.push_back(std::cos(2 * M_PI * c / n));
        y.push_back(std::sin(2 * M_PI * c / n));
    }
    // This start visits every second city, so it runs along the five diagonals. Each is 2 * sin(2
    // * pi / 5), about 1.90, giving a length near 9.51, well above the best tour.
    Tarvex::Permutation tour = env.permutation(std::vector<int>{0, 2, 4, 1, 3});
    std::vector<Term> position = tour.get_permutation_inverse();
    std::vector<Term> legs;
    for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) {
            // A city has no leg to itself, so 20 of the 25 pairs remain.
            if (c == d) continue;
            const double dist = std::hypot(x[c] - x[d], y[c] - y[d]);
            // The comparison counts as 1 or 0 and switches the distance on or off. The remainder
            // makes the city in the last position lead back to the one in position 0, so exactly
            // five legs count for any permutation.
            legs.push_back((position[d] == (position[c] + 1) % n) * dist);
        }
    Term length = env.sum(legs);
    EXPECT_GT(length.get_value(), 8);
    const double best = env.minimize_det(length, 20, -1e9);
    // A side of a regular pentagon in the unit circle is 2 * sin(pi / 5), about 1.176, so the five
    // sides add up to about 5.878.
    const double perimeter = n * 2 * std::sin(M_PI / n);
    EXPECT_NEAR(best, perimeter, 1e-9);
    EXPECT_NEAR(length.get_value(), perimeter, 1e-9);
    std::vector<double> order = values(tour.get_permutation());
    std::vector<double> inverse = values(position);
    std::vector<double> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting the tour must give each city once, which shows that the solve left a whole
    // permutation behind.
    EXPECT_EQ(sorted, std::vector<double>({0, 1, 2, 3, 4}));
    for (int i = 0; i < n; ++i) {
        // The position terms must agree with the tour after the solve: the city found at place i
        // reports i as its position.
        EXPECT_EQ(inverse[static_cast<size_t>(order[i])], i);
        // The difference can be negative, so n is added before the remainder: from city 4 to city
        // 0 it is -4 + 5 = 1. A step of 1 or 4 means neighbours on the pentagon, in either
        // direction of travel.
        const int step = static_cast<int>(std::lround(order[(i + 1) % n] - order[i] + n)) % n;
        EXPECT_TRUE(step == 1 || step == n - 1) << i;
    }
}

namespace {

// A condition switches a cost to -1e25 (refused) and a coefficient to 1e14 while a solve moves
// its decisions; returns the LP's status at the end.
double lpSwitchedDuringASolve() {
    EndingEnv e;
    Term a = e.categorical(0, 3, 0);
    Term b = e.categorical(0, 3, 2);
    Term c = e.categorical(0, 1, 1);
    // Shared by three places of the LP: it selects the first cost, is itself the second cost, and
    // selects the matrix coefficient. One change of b can therefore alter several inputs at once.
    Term cond = e.eucl(e.convert(0.0), b) < e.convert(7.0);
    // The first objective entry is -1e25 when cond holds and a otherwise; the variables are
    // bounded by 0 to 4 and 0 to 5.
    Tarvex::LP lp = e.lp({e.if_(cond, -1e25, a), cond}, e.convert(std::vector<double>{0, 4, 0, 5}),
                         {e.convert(-INF), e.convert(1.0)}, {{e.if_(cond, 1e14, c + 3.5), e.convert(1.0)}}, true);
    // The objective is c alone, so the result of the LP does not steer the solve. The LP is still
    // part of the model, and c also enters its matrix.
    e.minimize_det(c, 1, -1e20);
    return lp.get_solution_status().get_value();
}

}  // namespace

// In a child: the solver, handed whole accepted models only, writes nowhere else.
TEST_F(FacadeStructuredTest, SolveSwitchingAnLpToRefusedAndExtremeDataEndsNormally) {
    // The child exits with 0 only if the final status is -1. Another status gives exit code 1, and
    // a crash gives no normal exit, so both fail the test without ending the test program.
    EXPECT_EXIT(std::exit(lpSwitchedDuringASolve() == -1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Capacity bought at 3 per unit serves two products (demand 3 at price 5, demand 2 at price 2):
// the LP sells the best mix for the capacity; buying 3 units earns 15 - 9 = 6.
TEST_F(FacadeStructuredTest, CapacityInvestmentWithAnLpTerm) {
    Term capacity = env.categorical(0, 10, 8);
    // One row limits the sum of both products to the capacity, which is itself a decision outside
    // the LP. Each new capacity therefore means a new optimum of the inner model.
    Tarvex::LP sales = env.lp(env.convert(std::vector<double>{5, 2}), env.convert(std::vector<double>{0, 3, 0, 2}),
                              {env.convert(-INF), capacity}, env.convert(Vector2<double>{{1, 1}}), true);
    Term loss = capacity * 3 - sales.get_objective();
    // At the starting capacity of 8 both demands are met: 24 for capacity against 15 and 4 in
    // sales, a loss of 5.
    EXPECT_NEAR(loss.get_value(), 24 - 15 - 4, 1e-9);
    const double best = env.minimize_det(loss, 100, -1e9);
    EXPECT_NEAR(best, -6, 1e-9);
    // A fourth unit would cost 3 and sell for 2, while giving up the third would save 3 and lose
    // 5. So 3 is the best choice, and all of it goes to the first product.
    EXPECT_EQ(capacity.get_value(), 3);
    expectNear(values(sales.get_solution()), {3, 0});
    EXPECT_EQ(sales.get_solution_status().get_value(), 1);
}

// In a stochastic environment the handles carry the copies that the twin holds: one shared copy
// when every input is deterministic.
TEST_F(FacadeStructuredTest, HandlesOfAStochasticEnvironmentCarryTheTwinCopies) {
    EndingEnv stochastic(true);
    std::vector<Term> terms = {leaf(stochastic, 3), leaf(stochastic, 1), leaf(stochastic, 2)};
    Tarvex::Sorting s = stochastic.float_sorting(terms);
    // The inputs are deterministic, so one copy is enough for each sorted output, where outputs
    // that vary by scenario would need more.
    for (const Term& t : s.get()) EXPECT_EQ(t.impl->scenTerms.size(), 1u);
    EXPECT_EQ(values(s.get()), std::vector<double>({1, 2, 3}));
    Tarvex::Permutation p = stochastic.permutation(std::vector<int>{1, 0});
    for (const Term& t : p.get_permutation_inverse()) EXPECT_EQ(t.impl->scenTerms.size(), 1u);
    // A system of one equation, 3x = 2, built from the first and the third leaf, so its solution
    // is 2/3.
    Tarvex::EQSystem system = stochastic.equation_system(Vector2<Term>{{terms[0]}}, Vector2<Term>{{terms[2]}});
    std::vector<Term> x = system.get_solution(0);
    // Stops the test if the solution does not have exactly one entry, before x[0] is read.
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].impl->scenTerms.size(), 1u);
    EXPECT_NEAR(x[0].get_value(), 2.0 / 3, 1e-12);
}
