// Tensors, canvases, index terms, assignments and matrices through the public environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvasHandle.h"
#include "env.h"
#include "facadeTexts.h"
#include "mutableData.h"
#include "support/facade_fixture.h"
#include "tensorHandle.h"

using Tarvex::Canvas;
using Tarvex::Tensor;
using Tarvex::Term;
using Terms = std::vector<Term>;
using Matrix = std::vector<Terms>;

namespace {

// Reads the current value of each term through its implementation pointer and widens it to double,
// so integer and floating cells compare against one kind of expected list. There is no null check:
// a term without an implementation must not be passed in.
std::vector<double> valuesOf(const Terms& ts) {
    std::vector<double> out;
    for (const Term& t : ts) out.push_back(t.impl->repeatTerm->getValue().getDoubleValue());
    return out;
}

}  // namespace

// Adds two shorthands to the shared fixture, both working on its environment `env`.
class FacadeTensorTest : public FacadeTest {
protected:
    Terms constants(const std::vector<double>& v) { return env.convert(v); }
    // The cast is unchecked, so the term must be backed by MutableData; the tests here pass leaf
    // terms. The write is followed by an evaluation because terms that depend on this one are read
    // straight afterwards.
    void set(const Term& t, double v) {
        static_cast<Tarvex_Impl::MutableData*>(t.impl->repeatTerm)->set(DataStructures::Value(v));
        env.evaluate();
    }
};

// The refusal names the object asked for, Tensor or Canvas, and reads the same whatever the
// element type: terms, plain numbers or bools, flat or nested.
TEST_F(FacadeTensorTest, EmptyListsAreRefusedForEveryForm) {
    const char* tensorText = "Attempting to create Tensor with no elements!\n";
    const char* canvasText = "Attempting to create Canvas with no elements!\n";
    EXPECT_EQ(thrownText([&] { env.tensor(Terms{}); }), tensorText);
    EXPECT_EQ(thrownText([&] { env.tensor(Tarvex::Vector3<double>{}); }), tensorText);
    EXPECT_EQ(thrownText([&] { env.tensor(std::vector<bool>{}); }), tensorText);
    EXPECT_EQ(thrownText([&] { env.canvas(Tarvex::Vector6<Term>{}); }), canvasText);
    EXPECT_EQ(thrownText([&] { env.canvas(std::vector<long>{}); }), canvasText);
}

// A cell can be unusable in two ways, and each has its own text: it has no implementation, or it
// belongs to another environment.
TEST_F(FacadeTensorTest, EmptyAndForeignCellsAreRefused) {
    EndingEnv other;
    const Term mine = leaf(1);
    EXPECT_EQ(thrownText([&] { env.tensor(Terms{mine, Term()}); }),
              "Tensor contains Terms with no implementation!\n");
    EXPECT_EQ(thrownText([&] { env.tensor(Terms{mine, leaf(other, 1)}); }),
              "Tensor has terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env.canvas(Matrix{{Term()}}); }),
              "Canvas contains Terms with no implementation!\n");
    // The foreign term is the sole cell, so no neighbour disagrees with it. The refusal therefore
    // depends on comparing cells with the environment the canvas is asked from, not just with each
    // other.
    EXPECT_EQ(thrownText([&] { env.canvas(Terms{leaf(other, 1)}); }),
              "Canvas has terms that do not share the same environment!\n");
}

TEST_F(FacadeTensorTest, IndexTermsReadTensors) {
    Tensor t = env.tensor(std::vector<double>{1.5, 2.5, 3.5});
    const Term i = leaf(1);
    // The result stays tied to the index term rather than to the position it had at the call: x
    // reads 2.5 while i is 1 and 3.5 once i is 2, without being built again.
    const Term x = t.get({i});
    EXPECT_EQ(valueOf(x), 2.5);
    EXPECT_EQ(valueOf(env.index({i}, t)), 2.5);
    set(i, 2);
    EXPECT_EQ(valueOf(x), 3.5);
    EXPECT_EQ(thrownText([&] { env.index({}, t); }),
              "Indexing Error: Number of indices does not match tensor dimensionality!\n");
    EndingEnv other;
    // Three things are wrong here: two indices for a one-dimensional tensor, an empty term and a
    // foreign term. The expected text shows that the empty term is reported ahead of the other
    // two.
    EXPECT_EQ(thrownText([&] { env.index({Term(), leaf(other, 0)}, t); }), "Index vector is compromised\n");
    // One index is the right count, which leaves the foreign environment as the reason for
    // refusal.
    EXPECT_EQ(thrownText([&] { env.index({leaf(other, 0)}, t); }),
              "Index operator on terms that do not share the same environment!\n");
    Tensor terms = env.tensor(Matrix{{leaf(1), leaf(2)}, {leaf(3), leaf(4)}});
    // Indices go row first, then column: (1, 0) in {{1, 2}, {3, 4}} is 3, where the swapped order
    // would give 2.
    EXPECT_EQ(valueOf(terms.get({leaf(1), leaf(0)})), 3);
}

TEST_F(FacadeTensorTest, AssignmentsFollowTheirIndexTerms) {
    Canvas c = env.canvas(constants({1, 2, 3}));
    const Term i = leaf(0);
    // The assignment gives a new canvas whose cells depend on i. With i at 0 it reads {9, 2, 3},
    // while c keeps {1, 2, 3}.
    Canvas a = env.assignment(c, {{i}}, {env.convert(9.0)});
    // The cells are fetched once and reread after each change of i, so the later checks show these
    // same terms following the index.
    Terms back = a.to_1d();
    EXPECT_EQ(valuesOf(back), (std::vector<double>{9, 2, 3}));
    EXPECT_EQ(valuesOf(c.to_1d()), (std::vector<double>{1, 2, 3}));
    set(i, 2);
    EXPECT_EQ(valuesOf(back), (std::vector<double>{1, 2, 9}));
    set(i, 5);
    // Index 5 lies outside the three cells. It is no error: no cell takes the 9, and the original
    // values show through.
    EXPECT_EQ(valuesOf(back), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(valueOf(a.get({leaf(0)})), 1);
}

TEST_F(FacadeTensorTest, AssignmentArgumentsAreCheckedFirst) {
    // A 2 by 2 canvas, so a well-formed row has two index terms and needs one value.
    Canvas c = env.canvas(Matrix{constants({1, 2}), constants({3, 4})});
    const Term v = env.convert(9.0);
    EXPECT_EQ(thrownText([&] { env.assignment(c, {{leaf(0), leaf(0)}, {leaf(1), leaf(1)}}, {v}); }),
              "Assignment Error! number of indices must match number of values to be assigned!");
    EXPECT_EQ(thrownText([&] { env.assignment(c, {{leaf(0), leaf(0), leaf(0)}}, {v}); }),
              "Assignment Error! Numbef of indexes does not match Canvas dimensionality!");
    EndingEnv other;
    EXPECT_EQ(thrownText([&] { env.assignment(c, {{leaf(0), leaf(other, 0)}}, {v}); }),
              "Assignemnt constructor called on terms that do not share the same environment!\n");
    // The foreign canvas is one-dimensional and gets one index and one value, so the counts agree
    // and the canvas's environment is what gets refused.
    EXPECT_EQ(thrownText([&] { env.assignment(other.canvas(std::vector<double>{1, 2}), {{leaf(0)}}, {v}); }),
              "Assignemnt constructor called on Canvas of Terms that do not share the same environment!\n");
    // Zero rows and zero values agree in number, so the count comparison alone would let this
    // pass; the empty assignment has a refusal of its own.
    EXPECT_EQ(thrownText([&] { env.assignment(c, {}, {}); }),
              "Assignment Error! An assignment needs at least one row!\n");
}

TEST_F(FacadeTensorTest, SlicesAndReadBack) {
    Matrix g;
    // The cell at row r and column k holds r * 4 + k, so a value tells where it came from: 11 is
    // row 2, column 3.
    for (int r = 0; r < 3; ++r) g.push_back(constants({r * 4.0, r * 4.0 + 1, r * 4.0 + 2, r * 4.0 + 3}));
    Canvas c = env.canvas(g);
    // The first list names the dimension to fix and the second the position in it. Fixing
    // dimension 0 at 1 leaves row 1, which is 4 to 7.
    EXPECT_EQ(valuesOf(c.slice({0}, {1}).to_1d()), (std::vector<double>{4, 5, 6, 7}));
    // Three rows allow positions 0 to 2, so 3 is the first one out of bounds.
    EXPECT_EQ(thrownText([&] { c.slice({0}, {3}); }), "Tensor infeasible slice! Value out of bound\n");
    EXPECT_EQ(thrownText([&] { c.to_1d(); }), "Called to_1d on Canvas that is not 1-D!\n");
    EXPECT_EQ(c.to_2d()[2][3].impl->repeatTerm->getValue().getDoubleValue(), 11);
    EXPECT_EQ(c.getEnv(), env.impl);
    EXPECT_EQ(thrownText([] { Canvas().to_1d(); }),
              "Empty canvas handle: this operation needs a canvas of an environment!\n");
}

TEST_F(FacadeTensorTest, MatrixTransposeAndProduct) {
    const Terms a = constants({1, 2, 3});
    const Terms b = constants({4, 5, 6});
    Matrix t = env.matrix_transpose({a, b});
    ASSERT_EQ(t.size(), 3u);
    // Compares implementation pointers, not values: transposing rearranges handles to the same
    // terms and builds no copies.
    EXPECT_EQ(t[2][1].impl, b[2].impl);
    EXPECT_TRUE(env.matrix_transpose({}).empty());
    // Two rows without columns transpose to no rows at all, so the result is empty and not a
    // refusal.
    EXPECT_TRUE(env.matrix_transpose({{}, {}}).empty());
    EXPECT_EQ(thrownText([&] { env.matrix_transpose({{a[0]}, {a[1], a[2]}}); }),
              "Input to transpose is not a matrix!\n");
    // A 2 by 3 matrix times a 3 by 2 one. The first cell is 1*7 + 2*9 + 3*11 = 58 and the last is
    // 4*8 + 5*10 + 6*12 = 154.
    Matrix p = env.matrix_multiplication({a, b}, {constants({7, 8}), constants({9, 10}), constants({11, 12})});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(valuesOf(p[0]), (std::vector<double>{58, 64}));
    EXPECT_EQ(valuesOf(p[1]), (std::vector<double>{139, 154}));
    EXPECT_EQ(thrownText([&] { env.matrix_multiplication({{a[0], a[1]}}, {{a[2]}}); }),
              "Incompatible matrices for multiplication!\n");
    // The first row of A has two cells, matching the two rows of B, so the uneven second row is
    // what must be caught.
    EXPECT_EQ(thrownText([&] { env.matrix_multiplication({{a[0], a[1]}, {a[2]}}, {{a[0]}, {a[1]}}); }),
              "Matrix A is not a valid matrix for multiplication!\n");
    EXPECT_EQ(thrownText([&] { env.matrix_multiplication({{a[0], a[1]}}, {{b[0], b[1]}, {b[2]}}); }),
              "Matrix B is not a valid matrix for multiplication!\n");
    // B has rows of one and two cells, yet the product is empty instead of refused: an A without
    // columns settles the result before the shape of B matters.
    EXPECT_TRUE(env.matrix_multiplication({{}}, {{a[0]}, {a[1], a[2]}}).empty());
    EXPECT_TRUE(env.matrix_multiplication({{a[0], a[1]}}, {{}, {}}).empty());
}

// The tensor of an ended environment refuses to be indexed, as every handle into it does.
TEST_F(FacadeTensorTest, AnEndedEnvironmentIndexesNothing) {
    // A separate environment is ended here, so the fixture's own stays usable for the last check.
    Tarvex::Env e;
    Tensor t = e.tensor(std::vector<long>{1, 2});
    Canvas c = e.canvas(std::vector<long>{1, 2});
    e.end();
    const std::string ended = Tarvex::Facade::ENDED_ENVIRONMENT;
    // The index term is empty as well, but the ended environment is what gets reported, so that
    // check comes first.
    EXPECT_EQ(thrownText([&] { t.get({Term()}); }), ended);
    EXPECT_EQ(thrownText([&] { c.get({Term()}); }), ended);
    EXPECT_EQ(thrownText([&] { c.to_1d(); }), ended);
    // Here the call and its index term belong to a live environment and just the tensor's has
    // ended; the text is still the one for an ended environment.
    EXPECT_EQ(thrownText([&] { env.index({env.convert(0)}, t); }), ended);
}
