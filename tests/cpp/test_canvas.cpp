// Canvases: construction over terms and data, reference and dereferencing terms, slicing,
// conversion into references and read-back.

#include <gtest/gtest.h>

#include <vector>

#include "deref.h"
#include "support/canvas_fixture.h"

using Tarvex_Impl::CanvasType;
using Tarvex_Impl::CanvasWrapper;
using Tarvex_Impl::Deref;
using Tarvex_Impl::ReferenceTerm;
using Tarvex_Impl::TermWrapper;
using HandleGrid = std::vector<std::vector<TermWrapper*>>;

namespace {

// Cell i goes to row i / 3, so row 0 holds 0, 1, 2 and row 1 holds 3, 4, 5. The read-back test
// relies on cell (1, 2) being 5.
HandleGrid grid23(Tarvex_Impl::Env* e) {
    HandleGrid g(2);
    for (int i = 0; i < 6; ++i) g[static_cast<size_t>(i / 3)].push_back(e->createConstant(DataStructures::Value(double(i))));
    return g;
}

}  // namespace

TEST_F(CanvasTest, TermGridInADeterministicEnvironment) {
    CanvasWrapper* c = env->createCanvas(grid23(env));
    EXPECT_EQ(c->repeats->getDimensions(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(c->scens.empty());
    EXPECT_EQ(c->dimension, 2);
    EXPECT_TRUE(c->deterministic);
    EXPECT_TRUE(c->referenceDeterministic);
    EXPECT_EQ(c->getType(), CanvasType::None);
    EXPECT_EQ(c->repeatLevel, 1);
    EXPECT_EQ(c->repeatLayer, 0);
    for (ReferenceTerm* r : c->repeats->data) EXPECT_EQ(r->getLevel(), 3);
    EXPECT_EQ(env->tarvexCanvass.back(), c);
    EXPECT_EQ(env->canvasMap.count({c, 0}), 1u);
}

TEST_F(CanvasTest, TermGridInAStochasticEnvironmentSharesOneScenarioTensor) {
    useTwin();
    CanvasWrapper* c = env->createCanvas(grid23(env));
    // Six constants need no tensor per scenario: one tensor serves them all, which is why
    // getScen(7) below returns scens[0] although the list has a single entry.
    ASSERT_EQ(c->scens.size(), 1u);
    EXPECT_TRUE(c->deterministic);
    EXPECT_EQ(c->scensLevel, 4);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(c->scens[0]->data[i]->getEnv(), env->stochEnv);
        // The scenario tensor has reference cells of its own that belong to stochEnv, yet each
        // resolves to the same target as its counterpart in repeats.
        EXPECT_EQ(c->scens[0]->data[i]->get(), c->repeats->data[i]->get());
        EXPECT_EQ(c->scens[0]->data[i]->getLevel(), 3);
    }
    EXPECT_EQ(c->getScen(7), c->scens[0]);
}

TEST_F(CanvasTest, ARandomTermMakesTheCanvasReferenceNonDeterministic) {
    useTwin();
    CanvasWrapper* c = env->createCanvas(Handles{handle(1), handle(2, 35)});
    // A single cell with scenario terms is enough to clear referenceDeterministic, while
    // deterministic stays true; the two flags must not be merged.
    EXPECT_FALSE(c->referenceDeterministic);
    EXPECT_TRUE(c->deterministic);
}

TEST_F(CanvasTest, RaggedGridsAreRefusedBeforeAnythingSignsIn) {
    const size_t before = objectCount();
    HandleGrid g{{handle(1), handle(2)}, {handle(3)}};
    // The three handles are objects themselves, so the baseline for the refused calls is taken
    // after building them. The later check against before shows that objectCount does notice new
    // objects, so the equalities are not empty.
    const size_t built = objectCount();
    EXPECT_EQ(thrownText([&] { env->createCanvas(g); }),
              "Tensor creation requires the tensor to be an orthotope!\n");
    EXPECT_EQ(objectCount(), built);
    EXPECT_GT(built, before);
    EXPECT_EQ(thrownText([&] { env->createCanvas(std::vector<std::vector<double>>{{1, 2}, {3}}); }),
              "Tensor creation requires the tensor to be an orthotope!\n");
    EXPECT_EQ(objectCount(), built);
}

TEST_F(CanvasTest, DataCanvasesHaveTheirType) {
    CanvasWrapper* d = env->createCanvas(std::vector<std::vector<double>>{{1.5, 2}, {3, 4}});
    EXPECT_EQ(d->getType(), CanvasType::Double);
    EXPECT_EQ(d->dimension, 2);
    // A data canvas has no reference cells until toReference() makes some; its values are read
    // through get with the element type.
    EXPECT_EQ(d->repeats, nullptr);
    EXPECT_EQ(env->createCanvas(std::vector<bool>{true})->getType(), CanvasType::Bool);
    EXPECT_EQ(env->createCanvas(std::vector<long>{1})->getType(), CanvasType::Long);
    EXPECT_EQ(static_cast<int>(CanvasType::None), 3);
}

TEST_F(CanvasTest, ReferencesNotifyOnEveryEffectiveMove) {
    TermWrapper* a = handle(1);
    TermWrapper* b = handle(2);
    ReferenceTerm* r = new ReferenceTerm(env, 0, 0, a);
    Deref* d = new Deref(env, r, true, 1, 0, -1);
    EXPECT_EQ(valueOf(d), 1);
    // Pointing the reference at its current target is not a move: its value reads 0 here, but 1
    // after the real move back to a further down.
    r->set(a, true);
    EXPECT_EQ(r->getValue().getLongValue(), 0);
    EXPECT_EQ(r->oldPtr, a);
    r->set(b, true);
    // The reader picks up the new target during update(), so the update has to come between the
    // move and the read.
    env->update();
    EXPECT_EQ(valueOf(d), 2);
    r->set(a, true);
    EXPECT_EQ(r->getValue().getLongValue(), 1);
    env->update();
    EXPECT_EQ(valueOf(d), 1);
    // With false the target changes but the readers are not told, so d still gives 1 after an
    // update although r now points to b.
    r->set(b, false);
    env->update();
    EXPECT_EQ(valueOf(d), 1);
}

TEST_F(CanvasTest, ReferencesGiveTheTermOfTheirScenario) {
    useTwin();
    TermWrapper* single = handle(4);
    ReferenceTerm* r = new ReferenceTerm(env, 0, 0, single);
    // A negative index selects the repeat term. Index 7 exceeds the single scenario term of this
    // handle and falls back to that shared one.
    EXPECT_EQ(r->get(-3), single->repeatTerm);
    EXPECT_EQ(r->get(7), single->scenTerms[0]);
    TermWrapper* none = new TermWrapper(env);
    none->repeatTerm = single->repeatTerm;
    // This wrapper has a repeat term but no scenario terms, so asking for scenario 0 has nothing
    // to return and must throw instead of indexing an empty list.
    r->set(none, false);
    EXPECT_NE(thrownText([&] { r->get(0); }).find("Please report 501"), std::string::npos);
}

TEST_F(CanvasTest, AReTargetedReferenceReachesItsReaders) {
    TermWrapper* a = handle(1);
    ReferenceTerm* r = new ReferenceTerm(env, 0, 0, a);
    Deref* d = new Deref(env, r, true, 1, 0, -1);
    Tarvex_Impl::MutableData* other = new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(9.0));
    r->set(other, {});
    env->update();
    EXPECT_EQ(valueOf(d), 9);
    // No further set on r happens here: 9 becomes 10 only because d has been connected to the new
    // target itself, not just to the reference.
    other->set(DataStructures::Value(10.0));
    env->update();
    EXPECT_EQ(valueOf(d), 10);
}

TEST_F(CanvasTest, DerefDeterminismFollowsItsFlag) {
    useTwin();
    TermWrapper* random = handle(1, 35);
    ReferenceTerm* r = new ReferenceTerm(env, 0, 0, random);
    // Both readers share one reference to a random handle; only the third argument differs, and it
    // alone decides the answer.
    EXPECT_FALSE((new Deref(env, r, false, 1, 0, -1))->isDeterministic());
    EXPECT_TRUE((new Deref(env, r, true, 1, 0, -1))->isDeterministic());
    ReferenceTerm* s = new ReferenceTerm(env->stochEnv, 0, 0, random);
    // The last argument picks the scenario, so the child is scenTerms[3]. After the move to a
    // constant, which has one shared scenario term, the child has to become scenTerms[0].
    Deref* third = new Deref(env->stochEnv, s, false, 1, 0, 3);
    EXPECT_EQ(third->child[0], random->scenTerms[3]);
    TermWrapper* constant = env->createConstant(DataStructures::Value(5.0));
    s->set(constant, true);
    // The reference s and its reader live in the stochastic environment, so that is the one to
    // update.
    env->stochEnv->update();
    EXPECT_EQ(third->child[0], constant->scenTerms[0]);
    EXPECT_EQ(valueOf(third), 5);
}

TEST_F(CanvasTest, SlicesShareTheCells) {
    HandleGrid g(3);
    for (int i = 0; i < 12; ++i) g[static_cast<size_t>(i / 4)].push_back(handle(i));
    CanvasWrapper* c = env->createCanvas(g);
    // Dimension 0 is fixed at index 1. With four cells per row, row 1 starts at flat index 4, and
    // the slice holds the very same reference pointers, not copies.
    CanvasWrapper* row = c->slice({0}, {1});
    EXPECT_EQ(row->dimension, 1);
    ASSERT_EQ(row->repeats->data.size(), 4u);
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(row->repeats->data[j], c->repeats->data[4 + j]);
    EXPECT_EQ(env->tarvexCanvass.back(), row);
    // Fixing both dimensions leaves a canvas of dimension 0, which to1d() refuses just as it would
    // a 2-D one.
    CanvasWrapper* cell = c->slice({0, 1}, {2, 3});
    EXPECT_EQ(cell->dimension, 0);
    EXPECT_EQ(thrownText([&] { cell->to1d(); }), "Called to_1d on Canvas that is not 1-D!\n");
    EXPECT_EQ(thrownText([&] { c->slice({0, 1}, {2}); }), "Tensor infeasible slice! Vector sizes do not match\n");
    CanvasWrapper* d = env->createCanvas(std::vector<std::vector<double>>{{1, 2}, {3, 4}});
    // Fixing dimension 1 at index 0 takes the first entry of each row: {1, 2}, {3, 4} gives {1,
    // 3}.
    CanvasWrapper* column = d->slice({1}, {0});
    EXPECT_EQ(column->getType(), CanvasType::Double);
    EXPECT_EQ(column->get<double>()->data, (std::vector<double>{1, 3}));
}

TEST_F(CanvasTest, SlicesInAStochasticEnvironmentKeepTheirScenarioTensor) {
    useTwin();
    HandleGrid g(3);
    for (int i = 0; i < 12; ++i) g[static_cast<size_t>(i / 4)].push_back(handle(i));
    CanvasWrapper* row = env->createCanvas(g)->slice({0}, {1});
    ASSERT_EQ(row->scens.size(), 1u);
    EXPECT_EQ(row->scens[0]->data.size(), 4u);
}

TEST_F(CanvasTest, BooleanDataReadBackAsBooleansAndConvertIntoIntegers) {
    CanvasWrapper* d = env->createCanvas(std::vector<bool>{true, false});
    std::vector<TermWrapper*> back = d->to1d();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(DataStructures::isBool(back[0]->repeatTerm->getValue()));
    EXPECT_EQ(valueOf(back[1]->repeatTerm), 0);
    // Reading back keeps the booleans, but the conversion into references turns them into
    // integers, so true becomes the long value 1.
    CanvasWrapper* refs = d->toReference();
    EXPECT_EQ(refs->getType(), CanvasType::None);
    EXPECT_TRUE(DataStructures::isLong(refs->repeats->data[0]->get(-1)->getValue()));
    EXPECT_EQ(valueOf(refs->repeats->data[0]->get(-1)), 1);
    EXPECT_TRUE(back[0]->scenTerms.empty());
}

TEST_F(CanvasTest, ConversionAndDataReadBackInAStochasticEnvironment) {
    useTwin();
    CanvasWrapper* d = env->createCanvas(std::vector<double>{2.5, 3});
    CanvasWrapper* refs = d->toReference();
    ASSERT_EQ(refs->scens.size(), 1u);
    EXPECT_EQ(refs->scens[0]->data[1]->getEnv(), env->stochEnv);
    EXPECT_EQ(valueOf(refs->scens[0]->data[1]->get(0)), 3);
    // Plain data are the same in every future, so each handle gets one scenario term and not one
    // per scenario.
    for (TermWrapper* w : d->to1d()) EXPECT_EQ(w->scenTerms.size(), 1u);
}

TEST_F(CanvasTest, ReadBackGivesDereferencingTermsPerCell) {
    CanvasWrapper* c = env->createCanvas(grid23(env));
    // Both refusals must come before any reading term is created, hence the unchanged count.
    const size_t before = objectCount();
    EXPECT_EQ(thrownText([&] { c->to1d(); }), "Called to_1d on Canvas that is not 1-D!\n");
    EXPECT_EQ(thrownText([&] { c->to3d(); }), "Called to_3d on Canvas that is not 3-D!\n");
    EXPECT_EQ(objectCount(), before);
    HandleGrid back = c->to2d();
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[1].size(), 3u);
    Deref* d = dynamic_cast<Deref*>(back[1][2]->repeatTerm);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->scenario, -1);
    EXPECT_EQ(valueOf(d), 5);
    EXPECT_TRUE(back[1][2]->scenTerms.empty());
}

TEST_F(CanvasTest, ReadBackInAStochasticEnvironmentReadsEveryReducedScenario) {
    useTwin();
    TermWrapper* random = handle(10, 35);
    CanvasWrapper* c = env->createCanvas(Handles{handle(1), random});
    std::vector<TermWrapper*> back = c->to1d();
    ASSERT_EQ(back[1]->scenTerms.size(), 35u);
    // Scenario s of the random handle has the value 10 + s, so a reader bound to the wrong
    // scenario would show up in the value as well as in its scenario field.
    for (int s = 0; s < 35; ++s) {
        Deref* d = dynamic_cast<Deref*>(back[1]->scenTerms[static_cast<size_t>(s)]);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->scenario, s);
        EXPECT_EQ(valueOf(d), 10 + s);
    }
    EXPECT_FALSE(back[1]->repeatTerm->isDeterministic());
}

TEST_F(CanvasTest, LiftingMovesTheSharedCellsOnce) {
    env->layers = 3;
    // The layer structures have to be resized after layers is raised and before anything is lifted
    // to layer 2.
    env->resizeLayers();
    CanvasWrapper* c = env->createCanvas(grid23(env));
    EXPECT_EQ(env->liftCanvas(c, 0), c);
    CanvasWrapper* up = env->liftCanvas(c, 2);
    EXPECT_NE(up, c);
    // A second lift to the same layer returns the canvas already made. The lifted canvas shares
    // its cells with c, so the references themselves change layer, which is also visible through
    // c.
    EXPECT_EQ(env->liftCanvas(c, 2), up);
    EXPECT_EQ(up->repeats, c->repeats);
    for (ReferenceTerm* r : c->repeats->data) EXPECT_EQ(r->getLayer(), 2);
}
