// Index terms into tensors and canvases, and the direct index terms over lists.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "constGenIndex.h"
#include "genIndex.h"
#include "genIndexTensor.h"
#include "support/canvas_fixture.h"
#include "support/random_stream.h"
#include "tensorWrapper.h"

using Tarvex_Impl::CanvasWrapper;
using Tarvex_Impl::TensorType;
using Tarvex_Impl::TensorWrapper;
using Tarvex_Impl::TermWrapper;
using HandleGrid = std::vector<std::vector<TermWrapper*>>;

namespace {

// Compared as a whole, final newline included; the tensor and the canvas overloads of
// createGenIndex both throw this text.
const char* const DIMENSIONALITY = "Indexing Error: Number of indices does not match tensor dimensionality!\n";

}  // namespace

// Adds two inputs to the canvas fixture: a grid whose values encode their own position, so that a
// wrong selection shows which cell was read, and a handle whose value carries the undefined flag.
class IndexTest : public CanvasTest {
protected:
    // A 2 x 3 grid of handles holding 10 * row + column.
    HandleGrid grid23(int copies = 1) {
        // k runs row by row: k = 5 gives row 1, column 2 and the value 12. Each cell gets the same
        // number of copies.
        HandleGrid g(2);
        for (int k = 0; k < 6; ++k) g[static_cast<size_t>(k / 3)].push_back(handle(10 * (k / 3) + k % 3, copies));
        return g;
    }
    TermWrapper* undefinedHandle(double v) {
        TermWrapper* w = handle(v);
        // The value keeps the number v and only gains the flag, so tests can tell the effect of
        // the flag from that of the number. The cast relies on repeatTerm being a MutableData
        // leaf. The update runs here so that the change is not left pending for the test's own
        // updates.
        DataStructures::Value u(v);
        u.setUndefined();
        static_cast<Tarvex_Impl::MutableData*>(w->repeatTerm)->set(u);
        env->update();
        return w;
    }
};

TEST_F(IndexTest, TensorsOfTermsKeepTheirBounds) {
    HandleGrid g = grid23();
    TensorWrapper* t = env->createTensor(g);
    EXPECT_EQ(t->repeats->getDimensions(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(t->scens.empty());
    EXPECT_EQ(t->repeatLevel, 1);
    EXPECT_EQ(t->scensLevel, 1);
    EXPECT_EQ(t->scensLayer, 0);
    EXPECT_EQ(t->getType(), TensorType::None);
    TensorWrapper* d = env->createTensor(std::vector<std::vector<long>>{{1, 2}, {3, 4}});
    // A tensor of plain numbers stores them row by row in one flat vector and has no tensor of
    // terms behind it, hence the null repeats below. A tensor of handles is the reverse case, with
    // type None.
    EXPECT_EQ(d->getType(), TensorType::Long);
    EXPECT_EQ(d->get<long>()->data, (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(d->repeats, nullptr);
    EXPECT_EQ(static_cast<int>(TensorType::Bool), 4);
}

TEST_F(IndexTest, TensorsInAStochasticEnvironment) {
    useTwin();
    // One element with 35 copies is enough to give the whole tensor 35 scenario versions, although
    // the other element has a single copy.
    TensorWrapper* mixed = env->createTensor(std::vector<TermWrapper*>{handle(1, 35), handle(2)});
    ASSERT_EQ(mixed->scens.size(), 35u);
    EXPECT_FALSE(mixed->deterministic);
    TermWrapper* constant = env->createConstant(DataStructures::Value(2.0));
    TensorWrapper* fixed = env->createTensor(std::vector<TermWrapper*>{constant, constant});
    ASSERT_EQ(fixed->scens.size(), 1u);
    // A deterministic tensor has one scenario version, and getScen returns it for scenario 17 as
    // well.
    EXPECT_EQ(fixed->getScen(17), fixed->scens[0]);
    // Random elements must agree on their number of scenarios; 35 beside 10 is refused.
    EXPECT_NE(thrownText([&] { env->createTensor(std::vector<TermWrapper*>{handle(1, 35), handle(1, 10)}); })
                  .find("Please report 501"),
              std::string::npos);
    // Only repeatTerm is set on this handle, so it has no scenario term to offer. It is made
    // before the objects are counted, so the comparison below covers just what the refused call
    // itself allocates.
    TermWrapper* bare = new TermWrapper(env);
    bare->repeatTerm = constant->repeatTerm;
    const size_t before = objectCount();
    EXPECT_NE(thrownText([&] { env->createTensor(std::vector<TermWrapper*>{bare}); }).find("error code 108"),
              std::string::npos);
    EXPECT_EQ(objectCount(), before);
    EXPECT_TRUE(env->createTensor(std::vector<double>{1})->scens.empty());
}

TEST_F(IndexTest, ScalarProductsCopyPerScenarioOnlyWhenRandom) {
    useTwin();
    EXPECT_EQ(env->createScalarProduct({handle(1), handle(2), handle(3), handle(4)})->scenTerms.size(), 1u);
    TermWrapper* p = env->createScalarProduct({handle(1, 35), handle(2), handle(3), handle(4)});
    EXPECT_EQ(p->scenTerms.size(), 35u);
    // The flat list is read as two halves, the second multiplied into the first: 1 * 3 + 2 * 4 =
    // 11.
    EXPECT_EQ(valueOf(p->repeatTerm), 11);
    EXPECT_EQ(thrownText([&] { env->createScalarProduct({}); }),
              "A scalar product needs two non-empty lists of terms of the same length!\n");
}

TEST_F(IndexTest, IndicesRoundHalfAwayFromZeroAndFallBackToZero) {
    TermWrapper* i = handle(0);
    TermWrapper* j = handle(0);
    TermWrapper* x = env->createGenIndex({i, j}, env->createTensor(grid23()));
    struct Case {
        double i, j, expected;
    };
    // Rounding comes before the range check. 1.4 becomes 1 and 1.5 becomes 2, while -0.5 becomes
    // -1, which is out of range and falls back to 0. Each index falls back by itself: {2, 2} reads
    // row 0, column 2, and {0.5, 2.5} rounds to row 1 and column 3, so it reads row 1, column 0.
    const std::vector<Case> cases{{1, 1.4, 11}, {1, 1.5, 12}, {1, -0.5, 10}, {1, -1, 10},
                                  {1, 3, 10},   {2, 2, 2},    {0.5, 2.5, 10}};
    for (const Case& c : cases) {
        set(i, c.i);
        set(j, c.j);
        env->update();
        EXPECT_EQ(valueOf(x->repeatTerm), c.expected) << c.i << ", " << c.j;
        // Falling back to 0 does not flag the value; only an undefined index does, as the next
        // test shows.
        EXPECT_FALSE(x->repeatTerm->getValue().isUndefined());
    }
}

// An undefined index flags the cell whatever the other indices are, an out-of-range one among them.
TEST_F(IndexTest, AnUndefinedIndexMakesTheValueUndefinedWhateverTheOtherIndices) {
    // Tensor and canvas, each once over handles and once over plain numbers. Every call builds a
    // new container, so the combinations below share no terms.
    const std::vector<std::function<TermWrapper*(std::vector<TermWrapper*>)>> containers{
        [&](std::vector<TermWrapper*> ind) { return env->createGenIndex(ind, env->createTensor(grid23())); },
        [&](std::vector<TermWrapper*> ind) {
            return env->createGenIndex(ind, env->createTensor(std::vector<std::vector<long>>{{0, 1, 2}, {10, 11, 12}}));
        },
        [&](std::vector<TermWrapper*> ind) { return env->createGenIndex(ind, env->createCanvas(grid23())); },
        [&](std::vector<TermWrapper*> ind) {
            return env->createGenIndex(ind, env->createCanvas(std::vector<std::vector<double>>{{0, 1, 2}, {10, 11, 12}}));
        },
    };
    for (size_t k = 0; k < containers.size(); ++k) {
        // 7 and -1 are out of range in either position, while 2 is a valid column but not a valid
        // row. Both orders are tried so that a bad index met before or after the undefined one
        // cannot hide the flag.
        for (double other : {7.0, -1.0, 2.0}) {
            TermWrapper* first = containers[k]({undefinedHandle(1), handle(other)});
            TermWrapper* second = containers[k]({handle(other), undefinedHandle(1)});
            EXPECT_TRUE(first->repeatTerm->getValue().isUndefined()) << k << " first, other " << other;
            EXPECT_TRUE(second->repeatTerm->getValue().isUndefined()) << k << " second, other " << other;
        }
    }
    EXPECT_TRUE(env->createGenIndex({undefinedHandle(1)}, env->createCanvas(std::vector<double>{4, 5}))
                    ->repeatTerm->getValue()
                    .isUndefined());
}

// An index that becomes undefined selects coordinate 0 again: the number stays, only the flag
// changes, and the parents must hear of it in both directions.
TEST_F(IndexTest, AChangeOfTheUndefinedFlagAloneReachesTheParents) {
    struct Case {
        const char* container;
        std::function<TermWrapper*(TermWrapper*)> indexed;
    };
    // The same one-dimensional data 4, 5 in four kinds of container, so the expectations below
    // hold for each of them unchanged.
    const std::vector<Case> cases{
        {"tensor of terms", [&](TermWrapper* i) { return env->createGenIndex({i}, env->createTensor(handles({4, 5}))); }},
        {"canvas", [&](TermWrapper* i) { return env->createGenIndex({i}, env->createCanvas(handles({4, 5}))); }},
        {"tensor of doubles",
         [&](TermWrapper* i) { return env->createGenIndex({i}, env->createTensor(std::vector<double>{4, 5})); }},
        {"tensor of longs",
         [&](TermWrapper* i) { return env->createGenIndex({i}, env->createTensor(std::vector<long>{4, 5})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        TermWrapper* i = handle(0);
        TermWrapper* x = c.indexed(i);
        TestTerms::RecordingTerm* parent = sum({x->repeatTerm});
        // The index already stands at 0, so this value changes nothing but the flag. A comparison
        // of numbers alone would see no change and leave the parents uninformed.
        DataStructures::Value undefinedZero(0.0);
        undefinedZero.setUndefined();
        static_cast<Tarvex_Impl::MutableData*>(i->repeatTerm)->set(undefinedZero);
        env->update();
        EXPECT_EQ(valueOf(x->repeatTerm), 4);
        EXPECT_TRUE(x->repeatTerm->getValue().isUndefined());
        // The counter runs on through both directions: 1 after the flag is set and 2 after it is
        // cleared.
        EXPECT_EQ(parent->updates, 1);
        set(i, 0);
        env->update();
        EXPECT_FALSE(x->repeatTerm->getValue().isUndefined());
        EXPECT_EQ(parent->updates, 2);
    }
}

TEST_F(IndexTest, OnlyTheSelectedElementWakesTheIndexTerm) {
    HandleGrid g = grid23();
    TermWrapper* i = handle(1);
    TermWrapper* x = env->createGenIndex({i, handle(2)}, env->createTensor(g));
    EXPECT_EQ(valueOf(x->repeatTerm), 12);
    // Drops the output of the construction, so the search below sees only what the change of the
    // unselected cell g[0][0] causes.
    capture.clear();
    set(g[0][0], 99);
    env->update();
    EXPECT_EQ(capture.text().find("GenIndexTensor: update is called!"), std::string::npos);
    set(g[1][2], 42);
    env->update();
    // The selected cell itself changed while both indices stayed, so the term must be listening to
    // that cell as well.
    EXPECT_EQ(valueOf(x->repeatTerm), 42);
    set(i, 0);
    env->update();
    // Now the row index moves instead, and the term switches to g[0][2], which still holds its
    // initial 2.
    EXPECT_EQ(valueOf(x->repeatTerm), 2);
}

TEST_F(IndexTest, AWrongNumberOfIndicesLeavesNothingBehind) {
    TensorWrapper* t = env->createTensor(grid23());
    CanvasWrapper* c = env->createCanvas(grid23());
    // Containers and indices are made before the census, so that any difference afterwards comes
    // from the two refused calls.
    Handles three = handles({0, 0, 0});
    const size_t before = census();
    EXPECT_EQ(thrownText([&] { env->createGenIndex(three, t); }), DIMENSIONALITY);
    EXPECT_EQ(thrownText([&] { env->createGenIndex(three, c); }), DIMENSIONALITY);
    EXPECT_EQ(census(), before);
    // The same three handles went into both calls; a half-built index term must not stay
    // registered as a parent of its indices.
    for (TermWrapper* w : three) EXPECT_EQ(w->repeatTerm->parent->start(), 0);
    // One index fits a one-dimensional tensor, so this is refused for its lack of elements, with a
    // text of its own.
    EXPECT_EQ(thrownText([&] { env->createGenIndex({handle(0)}, env->createTensor(std::vector<double>{})); }),
              "Indexing Error: Tensor or Canvas has no elements!\n");
}

TEST_F(IndexTest, CanvasIndexTermsFollowAssignments) {
    Handles t = handles({0, 1, 2, 3, 4});
    TermWrapper* row = handle(2);
    TermWrapper* v = handle(50);
    // The assignment yields a canvas that reads like t except at the position given by row, where
    // it shows v.
    CanvasWrapper* a = env->createAssignment(env->createCanvas(t), {{row}}, {v});
    TermWrapper* sel = handle(2);
    TermWrapper* x = env->createGenIndex({sel}, a);
    // These handles are taken once, before the changes, and must follow later moves of the
    // assignment like the index term does.
    std::vector<TermWrapper*> back = a->to1d();
    EXPECT_EQ(valueOf(x->repeatTerm), 50);
    EXPECT_EQ(valueOf(back[2]->repeatTerm), 50);
    set(row, 3);
    env->update();
    // With row at 3, position 2 shows its original 2 again and position 3 takes over the 50. The
    // selector did not move, so the index term has to notice that the assignment left its cell.
    EXPECT_EQ(valueOf(x->repeatTerm), 2);
    EXPECT_EQ(valueOf(back[3]->repeatTerm), 50);
    EXPECT_EQ(valueOf(back[2]->repeatTerm), 2);
    set(v, 51);
    env->update();
    EXPECT_EQ(valueOf(back[3]->repeatTerm), 51);
    set(sel, 3);
    env->update();
    EXPECT_EQ(valueOf(x->repeatTerm), 51);
}

// The undefined flag of the indices stays with the value while only the target changes.
TEST_F(IndexTest, IncrementalCanvasUpdatesKeepTheUndefinedIndexFlag) {
    Handles t = handles({0, 1});
    // The undefined index selects coordinate 0 whatever its number, here 1, so the term reads t[0]
    // and the change of t[0] below reaches it.
    TermWrapper* x = env->createGenIndex({undefinedHandle(1)}, env->createCanvas(t));
    EXPECT_TRUE(x->repeatTerm->getValue().isUndefined());
    set(t[0], 5);
    env->update();
    EXPECT_EQ(valueOf(x->repeatTerm), 5);
    EXPECT_TRUE(x->repeatTerm->getValue().isUndefined());
}

TEST_F(IndexTest, ScenarioCopiesAreCountedAsSpecified) {
    useTwin();
    TensorWrapper* fixedTensor = env->createTensor(grid23());
    // A tensor index term needs a single copy while tensor and indices are all fixed, and 35 as
    // soon as one index is random.
    EXPECT_EQ(env->createGenIndex({handle(0), handle(1)}, fixedTensor)->scenTerms.size(), 1u);
    EXPECT_EQ(env->createGenIndex({handle(0, 35), handle(1)}, fixedTensor)->scenTerms.size(), 35u);
    CanvasWrapper* c = env->createCanvas(grid23());
    // Over a canvas the term gets 35 copies even though none of its inputs is random.
    EXPECT_EQ(env->createGenIndex({handle(0), handle(1)}, c)->scenTerms.size(), 35u);
    TermWrapper* d = env->createGenIndex({handle(1)}, env->createCanvas(std::vector<long>{3, 4}));
    ASSERT_EQ(d->scenTerms.size(), 35u);
    auto* a = dynamic_cast<Tarvex_Impl::ConstGenIndex<long>*>(d->repeatTerm);
    auto* b = dynamic_cast<Tarvex_Impl::ConstGenIndex<long>*>(d->scenTerms[7]);
    ASSERT_TRUE(a && b);
    // The copies of a term over constant data point to one common tensor instead of each holding
    // its own.
    EXPECT_EQ(a->tensor, b->tensor);
    EXPECT_EQ(valueOf(b), 4);
}

// Random index moves in every scenario copy, against the element each copy must select.
TEST_F(IndexTest, IndexTermsFollowDecisionChangesInEveryScenarioCopy) {
    useTwin();
    SeededStream seeded(7);
    HandleGrid g = grid23(35);
    // Both index terms share these two indices and the grid, so every step tests the tensor and
    // the canvas path on the same moves.
    TermWrapper* i = handle(0, 35, 0);
    TermWrapper* j = handle(0, 35, 0);
    TermWrapper* onTensor = env->createGenIndex({i, j}, env->createTensor(g));
    TermWrapper* onCanvas = env->createGenIndex({i, j}, env->createCanvas(g));
    ASSERT_EQ(onTensor->scenTerms.size(), 35u);
    ASSERT_EQ(onCanvas->scenTerms.size(), 35u);
    auto setLeaf = [](Tarvex_Impl::Term* t, double v) {
        static_cast<Tarvex_Impl::MutableData*>(t)->set(DataStructures::Value(v));
    };
    for (int step = 0; step < 60; ++step) {
        std::vector<int> ri(35), rj(35);
        for (int s = 0; s < 35; ++s) {
            // The ranges reach beyond the 2 x 3 grid, so the fallback to 0 is met during the walk
            // along with ordinary moves.
            ri[static_cast<size_t>(s)] = Utilities::myRand(-1, 2);
            rj[static_cast<size_t>(s)] = Utilities::myRand(0, 3);
            setLeaf(i->scenTerms[static_cast<size_t>(s)], ri[static_cast<size_t>(s)]);
            setLeaf(j->scenTerms[static_cast<size_t>(s)], rj[static_cast<size_t>(s)]);
        }
        // Every fifth step also changes one cell in scenario 3 alone, which mixes changes of the
        // target with changes of the index in the same update.
        if (step % 5 == 0) setLeaf(g[1][1]->scenTerms[3], 100 + step);
        env->stochEnv->update();
        for (int s = 0; s < 35; ++s) {
            // Works out the selection without the terms: an out-of-range row or column counts as
            // 0, each by itself.
            const int r = ri[static_cast<size_t>(s)] < 0 || ri[static_cast<size_t>(s)] > 1 ? 0 : ri[static_cast<size_t>(s)];
            const int c = rj[static_cast<size_t>(s)] > 2 ? 0 : rj[static_cast<size_t>(s)];
            // Scenario s is compared with the copy of the cell for the same s, so a term wired to
            // another scenario's copy shows up wherever the copies differ.
            const double expected = valueOf(g[static_cast<size_t>(r)][static_cast<size_t>(c)]->scenTerms[static_cast<size_t>(s)]);
            ASSERT_EQ(valueOf(onTensor->scenTerms[static_cast<size_t>(s)]), expected) << step << "/" << s;
            ASSERT_EQ(valueOf(onCanvas->scenTerms[static_cast<size_t>(s)]), expected) << step << "/" << s;
        }
    }
}

TEST_F(IndexTest, DirectIndexTermsOverListsAndMatrices) {
    Handles abc = handles({1, 2, 3});
    TermWrapper* i = handle(1);
    TermWrapper* x = env->createIndex(i, abc);
    EXPECT_EQ(valueOf(x->repeatTerm), 2);
    // 3 is one past the end and -0.5 rounds to -1, so each of these values falls back to the first
    // element, 1.
    for (double v : {3.0, -1.0, -0.5}) {
        set(i, v);
        env->update();
        EXPECT_EQ(valueOf(x->repeatTerm), 1) << v;
    }
    HandleGrid ragged{handles({1, 2, 3}), handles({4})};
    TermWrapper* r = handle(1);
    TermWrapper* c = handle(2);
    TermWrapper* y = env->createIndex2({r, c}, ragged);
    // The column is checked against the length of the selected row: row 1 has one element, so
    // column 2 falls back to 0 and gives 4. Afterwards row 5 falls back to row 0, where column 1
    // holds 2.
    EXPECT_EQ(valueOf(y->repeatTerm), 4);
    set(r, 5);
    set(c, 1);
    env->update();
    EXPECT_EQ(valueOf(y->repeatTerm), 2);
    std::vector<std::vector<double>> m{{1.0, 2.0}, {3.0}};
    TermWrapper* z = env->createIndex2({handle(7), handle(7)}, m);
    m[1][0] = 99;
    EXPECT_EQ(valueOf(z->repeatTerm), 3);
    EXPECT_EQ(valueOf(env->createIndex2({handle(-3), handle(1)}, m)->repeatTerm), 2);
    TermWrapper* b = env->createIndex(handle(1), std::vector<bool>{true, false});
    // Elements given as bool stay bool in the value of the term, and false reads as 0.
    EXPECT_TRUE(DataStructures::isBool(b->repeatTerm->getValue()));
    EXPECT_EQ(valueOf(b->repeatTerm), 0);
    EXPECT_EQ(thrownText([&] { env->createIndex(handle(0), std::vector<int>{}); }),
              "Indexing Error: Cannot index an empty list!\n");
}

// A direct index term is deterministic exactly when its index terms and all its elements are.
TEST_F(IndexTest, DirectIndexTermsOverRandomElementsAreRandom) {
    useTwin();
    HandleGrid fixed{handles({1, 2}), handles({3})};
    // Differs from the fixed matrix only in its last cell, which has 35 copies.
    HandleGrid random{handles({1, 2}), {handle(3, 35)}};
    struct Case {
        TermWrapper* term;
        bool deterministic;
        size_t copies;
    };
    // In the second case the indices select the fixed cell holding 2, yet the term counts as
    // random, because a later index move could reach the random cell. In the third case the
    // randomness comes from the index alone.
    const std::vector<Case> cases = {
        {env->createIndex2({handle(0), handle(1)}, fixed), true, 1},
        {env->createIndex2({handle(0), handle(1)}, random), false, 35},
        {env->createIndex2({handle(0, 35), handle(1)}, fixed), false, 35},
        {env->createIndex(handle(0), random[1]), false, 35},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        // The flag of the term, the answer of the environment and the number of scenario copies
        // must agree.
        EXPECT_EQ(cases[k].term->repeatTerm->isDeterministic(), cases[k].deterministic) << k;
        EXPECT_EQ(env->isDeterministic(std::vector<TermWrapper*>{cases[k].term}), cases[k].deterministic) << k;
        EXPECT_EQ(cases[k].term->scenTerms.size(), cases[k].copies) << k;
    }
}
