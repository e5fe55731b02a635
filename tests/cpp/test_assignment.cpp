// Canvas assignment: rows of index terms re-point cells of a new canvas, in full and
// incremental passes, against a brute-force recomputation.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assignmentObject.h"
#include "general_includes.h"
#include "support/canvas_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::CanvasWrapper;
using Tarvex_Impl::TermWrapper;
using Rows = std::vector<std::vector<TermWrapper*>>;

namespace {

// Two texts for two ways of finding a clash. The tests below expect this one from building an
// assignment and from a full pass, and the other from an incremental pass.
const char* const SAME_INDEX = "Assignment operator receives the same index twice!\n";
const char* const PARALLEL = "Assignment Error! Multiple parallel assignments to same tensor element!\n";

}  // namespace

TEST_F(CanvasTest, ARowFollowsItsIndexAcrossTheCanvas) {
    Handles t = handles({0, 1, 2, 3, 4});
    TermWrapper* v = handle(9);
    TermWrapper* i = handle(2);
    CanvasWrapper* c = env->createCanvas(t);
    CanvasWrapper* a = env->createAssignment(c, {{i}}, {v});
    // The index 2 selects cell 2, which now points at the very handle v. The other cells keep the
    // input's own handles, so the comparison is by pointer and not by value.
    EXPECT_EQ(targets(a), (Handles{t[0], t[1], v, t[3], t[4]}));
    set(i, 4.4);
    env->update();
    // 4.4 rounds to 4, the last cell, and the cell left behind goes back to the input's handle.
    EXPECT_EQ(targets(a), (Handles{t[0], t[1], t[2], t[3], v}));
    set(i, 4.5);
    env->update();
    // 4.5 rounds to 5, one past the last of five cells, so the row assigns nowhere and the result
    // equals the input.
    EXPECT_EQ(targets(a), t);
    set(i, -0.5);
    env->update();
    // -0.5 rounds away from zero to -1, which is outside too; truncation would have selected cell
    // 0.
    EXPECT_EQ(targets(a), t);
    // The input canvas is never written: an assignment re-points cells of its own canvas.
    EXPECT_EQ(targets(c), t);
}

// Every coordinate must lie inside its extent: no row wraps into another cell.
TEST_F(CanvasTest, RowsOutsideAnExtentAssignNothing) {
    std::vector<Handles> g(3);
    // k / 3 is the row, so the 3 x 3 canvas holds 0 to 8 in row-major order and a cell's flat
    // position equals its value.
    for (int k = 0; k < 9; ++k) g[static_cast<size_t>(k / 3)].push_back(handle(k));
    TermWrapper* v = handle(9);
    TermWrapper* w = handle(10);
    CanvasWrapper* c = env->createCanvas(g);
    // Flattened without a check, [0, 5] would land on 0 * 3 + 5 = 5 and [1, -1] on 1 * 3 - 1 = 2,
    // both existing cells. Each coordinate has to be tested before the sum is formed.
    CanvasWrapper* a = env->createAssignment(c, {{handle(0), handle(5)}, {handle(1), handle(-1)}}, {v, w});
    EXPECT_EQ(targets(a), targets(c));
    // The same two flat positions, 5 and 2, reached by valid coordinates, which proves that the
    // cells can be assigned and that the refusal above came from the coordinates.
    CanvasWrapper* b = env->createAssignment(c, {{handle(1), handle(2)}, {handle(0), handle(2)}}, {v, w});
    EXPECT_EQ(targets(b)[5], v);
    EXPECT_EQ(targets(b)[2], w);
    // A coordinate equal to its extent is outside too: [0, 3] of a 2 x 3 canvas is not [1][0].
    std::vector<Handles> narrow(2);
    for (int k = 0; k < 6; ++k) narrow[static_cast<size_t>(k / 3)].push_back(handle(k));
    CanvasWrapper* n = env->createCanvas(narrow);
    // [2, 0] fails in the first coordinate: with two rows it would flatten to 6, just past the six
    // cells.
    CanvasWrapper* d = env->createAssignment(n, {{handle(0), handle(3)}, {handle(2), handle(0)}}, {v, w});
    EXPECT_EQ(targets(d), targets(n));
}

TEST_F(CanvasTest, RefusedAssignmentsBuildNothing) {
    CanvasWrapper* c = env->createCanvas(handles({0, 1, 2}));
    TermWrapper* v = handle(9);
    // 1 and 1.2 both round to cell 1, so the clash is found after rounding, not by comparing the
    // raw index values.
    Rows rows{{handle(1)}, {handle(1.2)}};
    // Taken after the canvas, the value and the index handles exist, so a difference later can
    // only come from the refused calls.
    const size_t before = census();
    EXPECT_EQ(thrownText([&] { env->createAssignment(c, rows, {v, v}); }), SAME_INDEX);
    EXPECT_EQ(thrownText([&] { env->createAssignment(c, {}, {}); }),
              "Assignment Error! An assignment needs at least one row!\n");
    EXPECT_EQ(census(), before);
}

// The rows start on cells 0 and 3, so building succeeds and the clash arises when the first index
// moves. With this five-cell canvas the update reports the same text as building does.
TEST_F(CanvasTest, AFullPassRefusesTwoRowsOnOneCell) {
    CanvasWrapper* c = env->createCanvas(handles({0, 1, 2, 3, 4}));
    TermWrapper* i = handle(0);
    env->createAssignment(c, {{i}, {handle(3)}}, {handle(7), handle(8)});
    set(i, 3);
    EXPECT_EQ(thrownText([&] { env->update(); }), SAME_INDEX);
}

// Both rows leave their cells and arrive on cell 12 in one pass, so neither was there before. The
// canvas has 30 cells, and here the update reports the parallel text instead.
TEST_F(CanvasTest, AnIncrementalPassRefusesTwoArrivalsOnOneCell) {
    std::vector<double> v(30);
    for (int k = 0; k < 30; ++k) v[static_cast<size_t>(k)] = k;
    CanvasWrapper* c = env->createCanvas(handles(v));
    TermWrapper* i = handle(0);
    TermWrapper* j = handle(1);
    env->createAssignment(c, {{i}, {j}}, {handle(7), handle(8)});
    set(i, 12);
    set(j, 12);
    EXPECT_EQ(thrownText([&] { env->update(); }), PARALLEL);
}

// Only the first row moves; the second stays on cell 5 and sends no change of its own. The clash
// must therefore be found against a row that the pass did not touch.
TEST_F(CanvasTest, ARowArrivingOnAHeldCellIsRefusedAfterThePass) {
    std::vector<double> v(30, 0.0);
    CanvasWrapper* c = env->createCanvas(handles(v));
    TermWrapper* i = handle(0);
    env->createAssignment(c, {{i}, {handle(5)}}, {handle(7), handle(8)});
    set(i, 5);
    EXPECT_EQ(thrownText([&] { env->update(); }), PARALLEL);
}

TEST_F(CanvasTest, HeldCellsIgnoreTheirInputUntilReleased) {
    std::vector<double> v(30, 0.0);
    Handles t = handles(v);
    TermWrapper* i = handle(3);
    TermWrapper* k = handle(3);
    TermWrapper* x = handle(50);
    TermWrapper* y = handle(60);
    // Both assignments start on cell 3: the first puts x there and the second covers it with y.
    // Moving k therefore changes an input cell of the second that is held at that time.
    CanvasWrapper* first = env->createAssignment(env->createCanvas(t), {{k}}, {x});
    CanvasWrapper* second = env->createAssignment(first, {{i}}, {y});
    EXPECT_EQ(targets(second)[3], y);
    set(k, 4);
    env->update();
    EXPECT_EQ(targets(second)[3], y);
    // Cell 4 is not held by the second assignment, so x shows through at once, while the change on
    // cell 3 stays hidden.
    EXPECT_EQ(targets(second)[4], x);
    set(i, 10);
    env->update();
    // The released cell takes the current input, t[3], and not x, which was the input when the
    // second assignment was built.
    EXPECT_EQ(targets(second)[3], t[3]);
    EXPECT_EQ(targets(second)[10], y);
}

TEST_F(CanvasTest, SmallCanvasesAndSingleCells) {
    Handles one = handles({1});
    TermWrapper* i = handle(0);
    TermWrapper* v = handle(5);
    CanvasWrapper* a = env->createAssignment(env->createCanvas(one), {{i}}, {v});
    EXPECT_EQ(targets(a), Handles{v});
    set(i, 3);
    env->update();
    // With the only row gone, the single cell returns to its original handle.
    EXPECT_EQ(targets(a), one);
}

TEST_F(CanvasTest, DataCanvasesAreConvertedFirst) {
    TermWrapper* v = handle(5);
    CanvasWrapper* a = env->createAssignment(env->createCanvas(std::vector<long>{1, 2, 3}), {{handle(1)}}, {v});
    EXPECT_EQ(a->getType(), Tarvex_Impl::CanvasType::None);
    // A canvas of plain numbers has no handles to point at, so the result must hold terms made
    // from the numbers. Cell 0 has to carry the 1 it was built from.
    EXPECT_EQ(valueOf(a->repeats->data[0]->get(-1)), 1);
    EXPECT_EQ(a->repeats->data[1]->get(), v);
}

TEST_F(CanvasTest, ScenarioNodesFollowTheIndexCopies) {
    useTwin();
    CanvasWrapper* c = env->createCanvas(handles({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The input has a single scenario canvas, so the 35 expected below can come from the index
    // copies alone.
    ASSERT_EQ(c->scens.size(), 1u);
    CanvasWrapper* random = env->createAssignment(c, {{handle(0, 35, 0.25)}}, {handle(9)});
    EXPECT_EQ(random->scens.size(), 35u);
    CanvasWrapper* fixed = env->createAssignment(c, {{handle(0)}}, {handle(9)});
    // The main index is 0, so the main canvas holds the assigned value in cell 0, and scenario 2
    // must hold that same handle in cell 1.
    EXPECT_EQ(fixed->scens.size(), 1u);
    // Copy s rounds 0.25 * s: scenario 2 still selects cell 1 (0.5 rounds away from zero).
    EXPECT_EQ(random->scens[2]->data[1]->get(), random->repeats->data[0]->get());
}

// Random moves of the rows of two chained assignments (including swaps of cells within one
// pass and rows leaving the canvas) against the composition recomputed by brute force.
TEST_F(CanvasTest, ChainedAssignmentsMatchABruteForceRecomputation) {
    SeededStream seeded(99);
    const int n = 40;
    const int m = 6;
    std::vector<double> base(n);
    for (int k = 0; k < n; ++k) base[static_cast<size_t>(k)] = k;
    Handles cells = handles(base);
    Handles values1, values2, idx1, idx2;
    for (int r = 0; r < m; ++r) {
        values1.push_back(handle(100 + r));
        values2.push_back(handle(200 + r));
        idx1.push_back(handle(r));
        // The second assignment starts at the far end: its rows take cells 39 down to 34, while
        // those of the first take 0 to 5.
        idx2.push_back(handle(n - 1 - r));
    }
    Rows rows1, rows2;
    for (int r = 0; r < m; ++r) {
        rows1.push_back({idx1[static_cast<size_t>(r)]});
        rows2.push_back({idx2[static_cast<size_t>(r)]});
    }
    CanvasWrapper* first = env->createAssignment(env->createCanvas(cells), rows1, values1);
    CanvasWrapper* second = env->createAssignment(first, rows2, values2);
    // Plain integer mirrors of the index handles. The expected result is computed from them alone,
    // so an error in the canvases cannot leak into it.
    std::vector<int> pos1(m), pos2(m);
    for (int r = 0; r < m; ++r) {
        pos1[static_cast<size_t>(r)] = r;
        pos2[static_cast<size_t>(r)] = n - 1 - r;
    }
    // The canvas comes in by value, so the caller's cells stay unchanged and the untouched
    // originals can be reused at each step. Positions outside 0 to n - 1 are skipped, as the
    // assignment is expected to do.
    auto apply = [&](Handles in, const std::vector<int>& pos, const Handles& vals) {
        for (int r = 0; r < m; ++r)
            if (pos[static_cast<size_t>(r)] >= 0 && pos[static_cast<size_t>(r)] < n)
                in[static_cast<size_t>(pos[static_cast<size_t>(r)])] = vals[static_cast<size_t>(r)];
        return in;
    };
    // Moves one or two rows of an assignment to free cells, swaps two rows, or sends one out.
    auto move = [&](std::vector<int>& pos, Handles& idx) {
        const int kind = Utilities::myRand(0, 3);
        const int r = Utilities::myRand(0, m - 1);
        int s = Utilities::myRand(0, m - 2);
        // Makes s differ from r without drawing again: s comes from the m - 1 values 0 to m - 2,
        // and those at or above r shift up by one. With r = 2, a drawn 2 becomes 3.
        if (s >= r) ++s;
        // Draws until no row of this assignment is on the cell. This ends because six rows can
        // never fill 40 cells, and it keeps the moves free of the clashes that update would
        // refuse.
        auto freeCell = [&]() {
            for (;;) {
                const int p = Utilities::myRand(0, n - 1);
                if (std::find(pos.begin(), pos.end(), p) == pos.end()) return p;
            }
        };
        if (kind == 0) {
            pos[static_cast<size_t>(r)] = freeCell();
        } else if (kind == 1) {
            // Each row arrives on a cell that the other leaves in the same pass, so a clash check
            // made before the departures are counted would refuse a valid move.
            std::swap(pos[static_cast<size_t>(r)], pos[static_cast<size_t>(s)]);
        } else if (kind == 2) {
            // 43 lies outside the 40 cells. Several rows may be parked here together, since a row
            // outside the canvas holds no cell.
            pos[static_cast<size_t>(r)] = n + 3;
        } else {
            // Stored before the second draw, so freeCell sees it and the two rows cannot get the
            // same cell.
            pos[static_cast<size_t>(r)] = freeCell();
            pos[static_cast<size_t>(s)] = freeCell();
        }
        for (int k = 0; k < m; ++k) set(idx[static_cast<size_t>(k)], pos[static_cast<size_t>(k)]);
    };
    // One assignment moves per step, yet both are compared: a move in the first must reach the
    // second wherever the second does not hold the cell.
    for (int step = 0; step < 300; ++step) {
        if (Utilities::myRand(0, 1) == 0)
            move(pos1, idx1);
        else
            move(pos2, idx2);
        env->update();
        const Handles expectFirst = apply(cells, pos1, values1);
        ASSERT_EQ(targets(first), expectFirst) << "step " << step;
        // The expected first canvas is the input here, which gives the second assignment's rows
        // precedence on shared cells.
        ASSERT_EQ(targets(second), apply(expectFirst, pos2, values2)) << "step " << step;
    }
}

// A handle re-targeted in place behind a free input cell keeps the output's pointer; the
// readers of the output still follow it.
TEST_F(CanvasTest, AnInputHandleReTargetedInPlaceReachesTheReaders) {
    Handles t = handles({0, 1, 2, 3, 4, 5, 6});
    CanvasWrapper* c = env->createCanvas(t);
    // The row holds cell 6, which leaves cell 1, the one changed below, free to follow its input.
    CanvasWrapper* a = env->createAssignment(c, {{handle(6)}}, {handle(60)});
    // Two kinds of reader are built before the change: the flat list of the canvas and an indexed
    // access to cell 1. Both must pick up the new value.
    std::vector<TermWrapper*> back = a->to1d();
    TermWrapper* x = env->createGenIndex({handle(1)}, a);
    Tarvex_Impl::MutableData* other = new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(42.0));
    // Changes what the existing handle refers to and leaves the cell's pointer alone, so a check
    // that compares pointers would see no change.
    c->repeats->data[1]->set(other, {});
    env->update();
    EXPECT_EQ(valueOf(back[1]->repeatTerm), 42);
    EXPECT_EQ(valueOf(x->repeatTerm), 42);
}
