/*
 * Exercises a graph that recomputes values incrementally: leaves report a changed value to the
 * composites registered on them, and these wait in the environment's queue until env->update()
 * recomputes them, children before parents. A test builds nodes with the fixture's leaf and sum,
 * changes leaves, runs a pass, then checks values, reports and the order of recomputation in log.
 * Terms defined here fail, run out of memory or queue themselves again on demand, to show what a
 * broken pass leaves to the next one. Later tests cover layers, scenario wrappers and the copies
 * both of them make.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "collectionTerm.h"
#include "referenceTerm.h"
#include "sumTerm.h"
#include "unary.h"
#include "support/failing_allocation.h"
#include "support/term_graph_fixture.h"
#include "support/thrown_text.h"
#include "term.h"

using DataStructures::Value;
using Tarvex_Impl::ConstantData;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using TestTerms::RecordingTerm;

namespace {

// Pointers print in an implementation-defined form, so the expected text is made by streaming one
// as well.
std::string addressOf(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

size_t waiting(Tarvex_Impl::Env* env) { return static_cast<size_t>(env->updateQueue.getSize()); }

// Not a std::runtime_error, so a test can tell this failure from the internal errors that a pass
// raises itself.
struct CallbackFailure : std::exception {};

// A sum whose recomputation fails, as a user's callback may, while *failing is set.
class FailingTerm : public RecordingTerm {
public:
    // The flag is borrowed and read at each recomputation, so it must outlive the term. EnvObject
    // is a virtual base, which the most derived class has to initialise itself.
    FailingTerm(Tarvex_Impl::Env* e, std::vector<Term*> c, const bool* failing)
        : EnvObject(e), RecordingTerm(e, c), failing_(failing) {}
    // A call with init set is let through even while the flag is on; only later incremental
    // recomputations fail.
    Value update(bool init) override {
        if (!init && *failing_) throw CallbackFailure();
        return RecordingTerm::update(init);
    }
    // Fails too, so the failure strikes whether the pass recomputes the term incrementally or from
    // scratch.
    Value fromScratch() override {
        if (*failing_) throw CallbackFailure();
        return RecordingTerm::fromScratch();
    }

private:
    const bool* failing_;
};

// A sum whose recomputation runs out of memory while *failing is set, and the next allocation
// after it too (as near a memory limit).
class OutOfMemoryTerm : public RecordingTerm {
public:
    OutOfMemoryTerm(Tarvex_Impl::Env* e, std::vector<Term*> c, const bool* failing,
                    std::optional<FailingAllocation>* next)
        : EnvObject(e), RecordingTerm(e, c), failing_(failing), next_(next) {}
    Value update(bool init) override {
        if (!init && *failing_) {
            // Set up before the throw so that it is already in force while the pass deals with the
            // exception. It lives in the test's optional and stays until the test resets it.
            next_->emplace(0);
            throw std::bad_alloc();
        }
        return RecordingTerm::update(init);
    }

private:
    const bool* failing_;
    std::optional<FailingAllocation>* next_;
};

// A sum that asks for a second turn in its pass while *requeueing is set.
class SwitchedRequeueingTerm : public RecordingTerm {
public:
    SwitchedRequeueingTerm(Tarvex_Impl::Env* e, std::vector<Term*> c, const bool* requeueing)
        : EnvObject(e), RecordingTerm(e, c), requeueing_(requeueing) {}
    Value update(bool init) override {
        Value v = RecordingTerm::update(init);
        // Asks for the second turn from inside the term's own recomputation; the value computed in
        // this turn is still returned.
        if (!init && *requeueing_) env->getInLine(envHandle);
        return v;
    }

private:
    const bool* requeueing_;
};

}  // namespace

TEST_F(TermGraphTest, HandlesAndLevelsFollowTheChildren) {
    MutableData* x = leaf(1.0);
    RecordingTerm* a = sum({x});
    RecordingTerm* b = sum({a});
    RecordingTerm* c = sum({x, b});
    RecordingTerm* empty = sum({});

    // Leaves have no composite handle. Composites are numbered in the order they are built, and
    // the handle is their index in compositeLevel and compositeLayer.
    EXPECT_EQ(x->getHandle(), -1);
    EXPECT_EQ(x->getLevel(), 0);
    EXPECT_EQ(a->getHandle(), 0);
    EXPECT_EQ(b->getHandle(), 1);
    EXPECT_EQ(c->getHandle(), 2);
    EXPECT_EQ(c->getLevel(), 3);  // children at levels 0 and 2
    EXPECT_EQ(c->getLayer(), 0);
    // Without children there is no highest level or layer to start from, and both stay at -1.
    EXPECT_EQ(empty->getLevel(), -1);
    EXPECT_EQ(empty->getLayer(), -1);
    EXPECT_EQ(env->compositeLevel, (std::vector<int>{1, 2, 3, -1}));
    EXPECT_EQ(env->compositeLayer, (std::vector<int>{0, 0, 0, -1}));
    EXPECT_EQ(env->data, (std::vector<Tarvex_Impl::BaseTerm*>{x}));

    c->setLevel(1);  // never decreases
    EXPECT_EQ(c->getLevel(), 3);
    // Raising a composite's level must also reach the environment's table, at the index given by
    // its handle.
    c->setLevel(7);
    EXPECT_EQ(env->compositeLevel[2], 7);
    x->setLevel(5);  // a leaf has no entry of its own
    EXPECT_EQ(env->compositeLevel, (std::vector<int>{1, 2, 7, -1}));
}

TEST_F(TermGraphTest, ParentsHearNewestRegistrationFirst) {
    MutableData* x = leaf(1.0);
    RecordingTerm* first = sum({x});
    RecordingTerm* second = sum({x});
    capture.clear();

    x->set(Value(2.0));

    const std::string out = capture.text();
    // The casts pick the base subobject whose address the trace prints. With virtual bases it can
    // differ from the address of the whole object, and a plain conversion to void* would then look
    // for the wrong number.
    const size_t toSecond = out.find("Notifying parent #" + addressOf(static_cast<Tarvex_Impl::Composite*>(second)));
    const size_t toFirst = out.find("Notifying parent #" + addressOf(static_cast<Tarvex_Impl::Composite*>(first)));
    ASSERT_NE(toSecond, std::string::npos);
    ASSERT_NE(toFirst, std::string::npos);
    EXPECT_LT(toSecond, toFirst);
    EXPECT_NE(out.find("Child Ptr " + addressOf(static_cast<Term*>(x)) + " notifying parent\n"),
              std::string::npos);
    // Found at position 0: the leaf traces its change before it notifies a parent. This relies on
    // the capture having been cleared just before the set.
    EXPECT_EQ(out.find("setting new variable value = 2.000000 (double)  old value was 1.000000 (double)\n"), 0u);
}

TEST_F(TermGraphTest, ChangesBelowTheToleranceStopAtTheLeaf) {
    struct Case {
        double delta;
        bool safe;
        bool notifies;
    };
    // The tolerance lies between 5e-9 and 2e-8. In safe computation it does not apply, and even a
    // set to the same value is reported.
    const Case cases[] = {{5e-9, false, false}, {0.0, false, false}, {2e-8, false, true},
                          {0.0, true, true},    {5e-9, true, true}};
    for (const Case& c : cases) {
        MutableData* x = leaf(1.0);
        RecordingTerm* p = sum({x});
        // On only around the set, so the update that ends the case runs in regular mode.
        env->safeComputing = c.safe;
        x->set(Value(1.0 + c.delta));
        env->safeComputing = false;
        EXPECT_EQ(p->reports.size(), c.notifies ? 1u : 0u) << c.delta << " safe " << c.safe;
        // Empties the queue, so a parent left waiting by one case does not reach the next.
        env->update();
    }
}

// Steps below the tolerance add up against what the parents hold, not against the value
// before each step: the parents never lag by the tolerance, and a running sum above takes
// each reported change from the value it held.
TEST_F(TermGraphTest, StepsBelowTheToleranceReachTheParentsOnceTheyAddUp) {
    MutableData* x = leaf(0.5);
    Tarvex_Impl::Unary* y = new Tarvex_Impl::Unary(env, Tarvex::Usqr, x);
    Tarvex_Impl::Sum* s = new Tarvex_Impl::Sum(env, {y, leaf(1.0)});
    int told = 0;
    for (int k = 0; k < 1000; ++k) {
        const double held = x->heldValue().getDoubleValue();
        x->set(Value(x->getValue().getDoubleValue() + 0.9e-8));
        // The held value is what the parents were last told, so a change in it means that this
        // step was reported.
        if (x->heldValue().getDoubleValue() != held) ++told;
        env->update();
        const double v = x->getValue().getDoubleValue();
        ASSERT_LT(std::fabs(x->heldValue().getDoubleValue() - v), 1e-8) << k;
        ASSERT_LT(std::fabs(y->getValue().getDoubleValue() - v * v), 1e-8) << k;
        // The sum may lag behind y by up to one tolerance, on top of y's own lag behind the
        // square, hence twice the bound.
        ASSERT_LT(std::fabs(s->getValue().getDoubleValue() - 1 - v * v), 2e-8) << k;
    }
    // One step of 0.9e-8 stays below 1e-8. The second makes 1.8e-8 against the held value and is
    // reported, after which counting starts again: 1000 / 2 = 500.
    EXPECT_EQ(told, 500);  // every second step
}

// A parent built while the term's value lies below the tolerance from what its other parents
// hold reads that value; the next move must reach it from there, not from what the others hold.
TEST_F(TermGraphTest, AParentBuiltOnAValueTheOthersWereNotToldOfTakesTheNextMoveFromIt) {
    // Four summands: one change stays below the third that makes a sum count in full.
    MutableData* x = leaf(0.5);
    Tarvex_Impl::Sum* early = new Tarvex_Impl::Sum(env, {x, leaf(1.0), leaf(0.0), leaf(0.0)});
    // Too small to report: early keeps 1.5, while late, built next, starts from 1.5 + 9e-9.
    x->set(Value(0.5 + 9e-9));
    env->update();
    Tarvex_Impl::Sum* late = new Tarvex_Impl::Sum(env, {x, leaf(1.0), leaf(0.0), leaf(0.0)});
    EXPECT_DOUBLE_EQ(late->getValue().getDoubleValue(), 1.5 + 9e-9);
    // Early has to grow by 1.5 but late by 1.5 - 9e-9. Giving both the same change would leave one
    // of them 9e-9 off, far more than EXPECT_DOUBLE_EQ allows.
    x->set(Value(2.0));
    env->update();
    EXPECT_DOUBLE_EQ(early->getValue().getDoubleValue(), 3.0);
    EXPECT_DOUBLE_EQ(late->getValue().getDoubleValue(), 3.0);
}

// A parent recomputed for another child's change reads a value that moved below the tolerance;
// when that value moves back, nothing tells the parent, but the exact evaluation reaches it.
TEST_F(TermGraphTest, AnEvaluationReachesAParentThatReadAValueWhichMovedBack) {
    MutableData* x = leaf(0.3);
    MutableData* c = leaf(1.0);
    RecordingTerm* p = sum({x, c});
    env->prepareEvaluation();
    x->set(Value(0.3 + 5e-9));
    // This change is what gets p recomputed; on the way it reads x at 0.3 + 5e-9, a move that x
    // itself did not report.
    c->set(Value(2.0));
    env->update();
    EXPECT_EQ(p->getValue().getDoubleValue(), 0.3 + 5e-9 + 2.0);
    // Back at the value the parents were last told, so there is no difference to report and the
    // update leaves p as it is.
    x->set(Value(0.3));
    env->update();
    env->evaluate();
    // Compared exactly, as the 5e-9 left over would pass unnoticed under a tolerance.
    EXPECT_EQ(p->getValue().getDoubleValue(), 0.3 + 2.0);
}

// A constant's readers register as a leaf's do: the user may change it.
TEST_F(TermGraphTest, ConstantsTellTheirParents) {
    ConstantData* k = new ConstantData(env, Value(long_64(4)));
    MutableData* x = leaf(1.0);
    RecordingTerm* p = sum({k, x});
    // A positive childIndex means the parent is registered with that child. Other tests here show
    // 0 for a parent that never registered and -1 after a disconnect.
    EXPECT_GT(p->childIndex[0], 0);
    EXPECT_GT(p->childIndex[1], 0);
    EXPECT_EQ(p->getValue(), Value(5.0));

    k->changeValue(Value(long_64(9)));
    EXPECT_EQ(p->reports.size(), 1u);
    EXPECT_EQ(waiting(env), 1u);
}

TEST_F(TermGraphTest, ReportsAreRecordedInArrivalOrder) {
    std::vector<MutableData*> x;
    for (int i = 0; i < 4; ++i) x.push_back(leaf(long_64(i)));
    RecordingTerm* p = sum({x[0], x[1], x[2], x[3]});
    // The records are the children's positions in the parent, in the order of their reports and
    // not sorted.
    x[3]->set(Value(long_64(30)));
    x[1]->set(Value(long_64(10)));
    EXPECT_EQ(p->todo, (std::vector<int>{3, 1}));

    p->childWasUpdated(-1);  // inform: queued, nothing recorded
    EXPECT_EQ(p->todo, (std::vector<int>{3, 1}));
    EXPECT_EQ(waiting(env), 1u);

    // Position 3 is already recorded, and a child may be recorded just once per pass. The expected
    // text is a pattern, hence the escaped brackets.
    EXPECT_CHECK_FAILS(p->childWasUpdated(3), "todo\\[i\\]!=ind");

    env->update();
    EXPECT_EQ(p->lastTodo, (std::vector<int>{3, 1}));
    EXPECT_TRUE(p->todo.empty());
    // The children now hold 0, 10, 2 and 30.
    EXPECT_EQ(p->getValue(), Value(long_64(42)));
}

TEST_F(TermGraphTest, DiamondIsRecomputedOnceAfterBothBranches) {
    MutableData* x = leaf(1.0);
    RecordingTerm* a = sum({x});
    // Takes x as both factors, so one leaf is registered twice with the same parent.
    RecordingTerm* c = new TestTerms::ProductTerm(env, {x, x}, &log);
    RecordingTerm* d = sum({a, c});
    ASSERT_EQ(d->getLevel(), 2);

    x->set(Value(3.0));
    // Just a and c wait, c once although x reaches it through two positions. d is queued only when
    // they report their new values during the pass.
    EXPECT_EQ(waiting(env), 2u);
    env->update();

    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back(), d);
    EXPECT_EQ(d->updates, 1);
    // a and c share a level, so the order of their reports is not fixed; sorting keeps the test
    // from depending on it.
    std::vector<int> seen = d->lastTodo;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(d->getValue(), Value(3.0 + 9.0));
    EXPECT_TRUE(env->repeatedlyEvaluated);
}

TEST_F(TermGraphTest, NodeOverALeafAndItsParentWaitsOnce) {
    MutableData* x = leaf(1.0);
    RecordingTerm* a = sum({x});
    RecordingTerm* b = sum({x, a});
    MutableData* y = leaf(2.0);
    RecordingTerm* top = sum({b, y});

    // Queues a and b together, since b reads x directly. At level 2, b still has to wait for a at
    // level 1, or it would be computed with a's old value and need a second turn.
    x->set(Value(2.0));
    y->set(Value(5.0));  // a second wave meets the first one at the top
    env->update();

    EXPECT_EQ(log, (TestTerms::UpdateLog{a, b, top}));
    EXPECT_EQ(b->updates, 1);
    EXPECT_EQ(top->updates, 1);
    // 2 from x and 2 from a; top adds y's 5 and gets 9.
    EXPECT_EQ(b->getValue(), Value(4.0));
    EXPECT_EQ(top->getValue(), Value(9.0));

    capture.clear();
    env->update();  // nothing waits: only the two trace lines
    EXPECT_EQ(capture.text(), "\n\n *** NEW REGULAR UPDATE ***\n*** UPDATE DONE ***\n\n");
}

TEST_F(TermGraphTest, LeafSetTwiceBeforeAnUpdateReportsOnce) {
    MutableData* x = leaf(1.0);
    RecordingTerm* p = sum({x});
    RecordingTerm* q = sum({x});

    x->set(Value(4.0));
    // A report is already pending, so this changes the value the pass will read without telling
    // the parents again.
    x->set(Value(6.0));
    EXPECT_EQ(p->reports.size(), 1u);
    EXPECT_EQ(q->reports.size(), 1u);
    EXPECT_EQ(x->getOldValue(), Value(1.0));  // from before the first pending change
    EXPECT_EQ(x->getValue(), Value(6.0));

    env->update();
    EXPECT_EQ(p->updates, 1);
    EXPECT_EQ(p->getValue(), Value(6.0));

    // Set and set back: the parents still recompute once and find the original value.
    x->set(Value(2.0));
    x->set(Value(6.0));
    // Old and new value are equal here, yet the report sent for 2 still stands and is worked off
    // by the pass.
    EXPECT_EQ(x->getOldValue(), Value(6.0));
    env->update();
    EXPECT_EQ(p->updates, 2);
    EXPECT_EQ(p->getValue(), Value(6.0));

    // After the pass the leaf reports again, and safe computation does not report twice.
    env->safeComputing = true;
    // In safe computation even the unchanged 6 is reported. The set to 7 then finds that report
    // pending, so the count rises from 2 to 3 and not to 4.
    x->set(Value(6.0));
    x->set(Value(7.0));
    env->safeComputing = false;
    EXPECT_EQ(p->reports.size(), 3u);
    EXPECT_EQ(x->getOldValue(), Value(6.0));
    env->update();
    EXPECT_EQ(p->getValue(), Value(7.0));
}

TEST_F(TermGraphTest, ParentBuiltWhileAChangeWaitsHearsLaterChanges) {
    MutableData* x = leaf(1.0);
    RecordingTerm* early = sum({x});
    x->set(Value(2.0));
    RecordingTerm* late = sum({x});  // built on the value 2
    // The pending change was reported before late existed, so late gets its own report now while
    // early gets no second one. The set to 6 adds none to either.
    x->set(Value(5.0));
    x->set(Value(6.0));
    EXPECT_EQ(early->reports.size(), 1u);
    EXPECT_EQ(late->reports.size(), 1u);
    env->update();
    EXPECT_EQ(early->getValue(), Value(6.0));
    EXPECT_EQ(late->getValue(), Value(6.0));
    // Once each: the early parent incrementally, the late one, which was built on a newer
    // value than the old value, from scratch.
    EXPECT_EQ(early->updates, 1);
    EXPECT_EQ(early->scratches, 0);
    EXPECT_EQ(late->updates, 0);
    // An incremental step would work from the old value 1: adding the change 6 - 1 to the 2 that
    // late started with would give 7 instead of 6.
    EXPECT_EQ(late->scratches, 1);
}

TEST_F(TermGraphTest, SecondTurnInOneUpdateIsError103) {
    MutableData* x = leaf(1.0);
    RecordingTerm* r = new TestTerms::RequeueingTerm(env, {x});
    x->set(Value(2.0));
    // Caught by hand because the text matters, not just the type.
    try {
        env->update();
        FAIL() << "expected error 103";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Internal Error - Please report error code 103 to ") +
                                             Utilities::SUPPORT_ADDRESS + "!\n");
    }
    // The second turn is refused before the term is computed again.
    EXPECT_EQ(r->updates, 1);
    EXPECT_EQ(waiting(env), 1u);  // left as it was when the error was found
    EXPECT_TRUE(env->toBeUpdated->isInSet(r->getHandle()));
}

// A callback failed early in a pass that then ended on another error: that error is the call's,
// and the callback's failure does not come back in the next pass, which recomputes the failed
// term.
TEST_F(TermGraphTest, APassEndedPartWayLeavesNoFailureToTheNextPass) {
    bool failing = false;
    bool requeueing = false;
    MutableData* x = leaf(1.0);
    FailingTerm* f = new FailingTerm(env, {x}, &failing);
    // Reading f puts r a level above it, so in the broken pass f fails first and r then ends the
    // pass by queueing itself again.
    RecordingTerm* r = new SwitchedRequeueingTerm(env, {x, f}, &requeueing);
    // Switched on only after both terms are built, so building them meets neither failure.
    failing = requeueing = true;
    x->set(Value(2.0));
    // CallbackFailure is no runtime_error, so this holds only if the later error is the one that
    // leaves the call.
    EXPECT_THROW(env->update(), std::runtime_error);
    failing = requeueing = false;
    x->set(Value(3.0));
    EXPECT_NO_THROW(env->update());
    EXPECT_EQ(f->getValue(), Value(3.0));
    // 3 from x and 3 from f, so r used the value of the recomputed f.
    EXPECT_EQ(r->getValue(), Value(6.0));
    EXPECT_EQ(waiting(env), 0u);
}

// Memory runs out in a recomputation and again right after it: the pass raises it, and the next
// pass neither raises it again nor leaves the failed term behind.
TEST_F(TermGraphTest, MemoryRunningOutInAPassStaysWithThatPass) {
    bool failing = false;
    std::optional<FailingAllocation> next;
    MutableData* x = leaf(1.0);
    // Borrows both the flag and the optional, which are declared first and so outlive the pass.
    RecordingTerm* f = new OutOfMemoryTerm(env, {x}, &failing, &next);
    RecordingTerm* g = sum({x});
    failing = true;
    x->set(Value(2.0));
    EXPECT_THROW(env->update(), std::bad_alloc);
    // Lets allocations succeed again; otherwise the next pass could fail for a reason of the
    // test's own making.
    next.reset();
    failing = false;
    x->set(Value(3.0));
    EXPECT_NO_THROW(env->update());
    EXPECT_EQ(f->getValue(), Value(3.0));
    // g waited on the same change as f. Whether or not the broken pass came to it, it must end up
    // current.
    EXPECT_EQ(g->getValue(), Value(3.0));
}

TEST_F(TermGraphTest, SafeUpdateRecomputesTheClosureFromScratch) {
    MutableData* x = leaf(1.0);
    RecordingTerm* a = sum({x});
    RecordingTerm* b = sum({a});
    RecordingTerm* c = sum({b});
    const double before = env->safeTime;

    a->childWasUpdated(-1);  // no value changes, yet everything above is recomputed
    env->safeUpdate();

    // Only a was queued; b and c are reached through it, still in order of level.
    EXPECT_EQ(log, (TestTerms::UpdateLog{a, b, c}));
    EXPECT_EQ(c->scratches, 1);
    // Safe mode must end with the pass, or later sets would ignore the tolerance.
    EXPECT_FALSE(env->safeComputation());
    // Not strictly greater, since so short a pass may not advance the clock.
    EXPECT_GE(env->safeTime, before);
    EXPECT_EQ(waiting(env), 0u);
    EXPECT_NE(capture.text().find("\n\n *** NEW SAFE UPDATE ***\n"), std::string::npos);
    EXPECT_NE(capture.text().find("*** SAFE UPDATE DONE ***\n\n"), std::string::npos);
}

TEST_F(TermGraphTest, QueueWorksBeforeAndAcrossEvaluationPreparation) {
    MutableData* x = leaf(1.0);
    RecordingTerm* p = sum({x});
    // the waiting set is made with the first composite: queueing allocates nothing
    ASSERT_NE(env->toBeUpdated, nullptr);
    x->set(Value(2.0));
    EXPECT_EQ(waiting(env), 1u);

    env->prepareEvaluation();  // the waiting composite keeps its place and its records
    EXPECT_EQ(waiting(env), 1u);
    EXPECT_EQ(p->todo, (std::vector<int>{0}));
    x->set(Value(3.0));  // still one pending report
    EXPECT_EQ(p->todo, (std::vector<int>{0}));

    std::vector<RecordingTerm*> later;  // built after the preparation: the set grows
    // Each of these starts from the value 3 while the change of x is still waiting.
    for (int i = 0; i < 40; ++i) later.push_back(sum({x}));
    // Gives the new parents their first report; the set to 5 after it adds none, and p keeps the
    // one it had.
    x->set(Value(4.0));
    x->set(Value(5.0));
    env->update();
    EXPECT_EQ(p->getValue(), Value(5.0));
    // Built while x's change waited, they are recomputed once, from scratch.
    for (RecordingTerm* t : later) {
        EXPECT_EQ(t->updates, 0);
        EXPECT_EQ(t->scratches, 1);
    }
}

TEST_F(TermGraphTest, DisconnectedNodeStopsFollowing) {
    MutableData* x = leaf(1.0);
    MutableData* y = leaf(2.0);
    RecordingTerm* p = sum({x, y});
    p->disconnect();
    // Both registrations are gone, so neither child can report to p until it reconnects.
    EXPECT_EQ(p->childIndex, (std::vector<int>{-1, -1}));
    x->set(Value(5.0));
    EXPECT_TRUE(p->reports.empty());

    p->reconnect();
    p->reconnect();  // already registered: no second registration
    y->set(Value(3.0));
    EXPECT_EQ(p->reports, (std::vector<int>{1}));
    env->update();
    // The change of x to 5 was never reported, but recomputing for y reads both children as they
    // are now: 5 + 3.
    EXPECT_EQ(p->getValue(), Value(8.0));
}

TEST_F(TermGraphTest, NodesWithoutAdoptionAreNotRegistered) {
    MutableData* x = leaf(1.0);
    // The last argument turns registration off. The parent still reads x when it is computed but
    // hears nothing of later changes.
    RecordingTerm* p = new RecordingTerm(env, {x}, nullptr, false);
    EXPECT_EQ(p->childIndex, (std::vector<int>{0}));
    x->set(Value(2.0));
    EXPECT_TRUE(p->reports.empty());
}

TEST_F(TermGraphTest, CollectionRisesAboveItsConditions) {
    MutableData* x = leaf(1.0);
    RecordingTerm* cond = sum({x});
    RecordingTerm* cond2 = sum({cond});
    // The smallest concrete Collection: both computations return the stored value, so the test
    // sees what the constructor and determineLevel do.
    struct Agg : Tarvex_Impl::Collection {
        Agg(Tarvex_Impl::Env* e, std::vector<Term*> c) : EnvObject(e), Collection(e, c, true) {}
        Value update(bool) override { return value; }
        Value fromScratch() override { return value; }
    };
    Agg* agg = new Agg(env, {x});
    // The starting value is an integer zero, not 0.0.
    EXPECT_EQ(agg->getValue(), Value(long_64(0)));
    EXPECT_TRUE(DataStructures::isLong(agg->getValue()));
    EXPECT_EQ(agg->getLevel(), 1);
    // The conditions sit at levels 1 and 2, so the collection has to rise to 3 to be computed
    // after both. The environment's table must follow.
    agg->determineLevel(std::vector<Tarvex_Impl::EnvObject*>{cond, cond2});
    EXPECT_EQ(agg->getLevel(), 3);
    EXPECT_EQ(env->compositeLevel[static_cast<size_t>(agg->getHandle())], 3);
}

TEST_F(TermGraphTest, ChildrenOfALowerLayerAreReplacedByOneSharedCopy) {
    // The number of layers is set by hand, so the per-layer tables must be resized before anything
    // is put in layer 1.
    env->layers = 2;
    env->resizeLayers();
    MutableData* x = leaf(3.0);
    // The arguments after the environment are the level, 0, and the layer, 1.
    MutableData* high = new MutableData(env, 0, 1, Value(1.0));
    RecordingTerm* a = sum({x, high});
    RecordingTerm* b = sum({high, x});
    // The same children in reverse order: the parent takes the highest layer among them wherever
    // it stands, and only the lower x is replaced.
    EXPECT_EQ(a->getLayer(), 1);
    ASSERT_NE(a->child[0], x);
    EXPECT_EQ(b->child[1], a->child[0]);  // one copy per term and layer
    EXPECT_EQ(a->child[0]->getLayer(), 1);
    EXPECT_EQ(a->child[0]->getLevel(), 0);
    EXPECT_EQ(a->getValue(), Value(4.0));
    EXPECT_EQ(env->layerTransductors[1].size(), 1u);
    EXPECT_EQ(env->compositeLayer[static_cast<size_t>(a->getHandle())], 1);

    std::vector<Term*> cells{x, nullptr, high};
    // Replaces the cells in place and passes over null ones. x gets the copy that already exists
    // for layer 1 instead of a new one.
    Tarvex_Impl::Composite::updateTermVector(env, cells, 1);
    EXPECT_EQ(cells[0], a->child[0]);
    EXPECT_EQ(cells[1], nullptr);
    EXPECT_EQ(Tarvex_Impl::Composite::determineMaxLayer(cells), 1);
    EXPECT_EQ(Tarvex_Impl::Composite::determineMaxLayer({nullptr}), 0);
}

TEST_F(TermGraphTest, ReferencesCrossLayersThroughOneCopy) {
    env->layers = 2;
    env->resizeLayers();
    MutableData* x = leaf(3.0);
    // References are copied as terms are, but the copy must also lead to the copy of the term it
    // wraps; get(-1) checks that below.
    Tarvex_Impl::ReferenceTerm* r = new Tarvex_Impl::ReferenceTerm(env, 0, 0, new TermWrapper(env, x, {}));
    std::vector<Tarvex_Impl::ReferenceTerm*> first{r};
    std::vector<Tarvex_Impl::ReferenceTerm*> second{r};
    Tarvex_Impl::Composite::updateReferenceTermVector(env, first, 1);
    Tarvex_Impl::Composite::updateReferenceTermVector(env, second, 1);
    ASSERT_NE(first[0], r);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[0]->getLayer(), 1);
    EXPECT_EQ(first[0]->get(-1), env->inMapFind(x, 1));
    EXPECT_EQ(env->layerTransductors[1].size(), 2u);  // the term's and the reference's

    MutableData* random = leaf(1.0);
    // A reference to a term that is not deterministic may not cross layers; error 900 is raised in
    // place of a copy.
    random->setNonDeterministic();
    std::vector<Tarvex_Impl::ReferenceTerm*> bad{
        new Tarvex_Impl::ReferenceTerm(env, 0, 0, new TermWrapper(env, random, {}))};
    try {
        Tarvex_Impl::Composite::updateReferenceTermVector(env, bad, 1);
        ADD_FAILURE() << "expected error 900";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Tarvex internal error! Non-deterministic reference. Please report Error number 900 to ") +
                      Utilities::SUPPORT_ADDRESS + "\n");
    }
}

TEST_F(TermGraphTest, DeterminismFollowsTheChildren) {
    MutableData* x = leaf(1.0);
    MutableData* r = leaf(2.0);
    r->setNonDeterministic();
    EXPECT_TRUE(sum({x})->isDeterministic());
    // One such child is enough to make the parent non-deterministic.
    EXPECT_FALSE(sum({x, r})->isDeterministic());
}

TEST_F(TermGraphTest, ScenarioLookupOfWrappers) {
    MutableData* shared = leaf(1.0);
    std::vector<Term*> copies;
    for (int i = 0; i < 35; ++i) copies.push_back(leaf(long_64(i)));
    TermWrapper* one = new TermWrapper(env, shared, {shared});
    TermWrapper* many = new TermWrapper(env, shared, copies);
    TermWrapper* none = new TermWrapper(env, shared, {});

    // A single copy stands for all scenarios, so an index past the list is fine here. With 35
    // copies the index selects one.
    for (size_t s : {0, 7, 34}) EXPECT_EQ(one->getScenTerm(s), shared);
    EXPECT_EQ(many->getScenTerm(7), copies[7]);
    // Index -1 asks for the base term rather than for a scenario, and works without copies.
    EXPECT_EQ(none->getTerm(-1), shared);
    EXPECT_EQ(many->getTerm(3), copies[3]);

    struct Miss {
        TermWrapper* w;
        size_t i;
        std::string printed;
    };
    // Index and number of copies are printed before the throw. 35 is the first index past 35
    // copies, and an empty list has no valid index at all.
    for (const Miss& m : {Miss{many, 35, "35 <> 35\n"}, Miss{none, 0, "0 <> 0\n"}}) {
        capture.clear();
        try {
            m.w->getScenTerm(m.i);
            ADD_FAILURE() << "expected error 501";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Tarvex Internal Error! Please report 501 to ") +
                                                 Utilities::SUPPORT_ADDRESS + "\n");
        }
        EXPECT_EQ(capture.text(), m.printed);
    }
}

TEST_F(TermGraphTest, WrapperLevelCoversTheScenarioCopies) {
    MutableData* x = leaf(1.0);
    MutableData* deep = new MutableData(env, 5, 0, Value(1.0));
    // The nested sums reach level 3 and the scenario copy lies at 5. The wrapper takes the higher
    // of the two and adds no level of its own.
    TermWrapper* w = new TermWrapper(env, sum({sum({sum({x})})}), {deep});
    EXPECT_EQ(w->getLevel(), 5);
    EXPECT_EQ(w->getLayer(), 0);
    EXPECT_TRUE(w->isDeterministic());
    EXPECT_DOUBLE_EQ(w->getValue(), 1.0);
}

TEST_F(TermGraphTest, CopyRegistersAssignmentDoesNot) {
    MutableData* x = leaf(1.0);
    TermWrapper* w = new TermWrapper(env, x, {x});
    const size_t before = env->objects.size();
    TermWrapper* copy = new TermWrapper(*w);
    EXPECT_EQ(env->objects.size(), before + 1);
    EXPECT_EQ(copy->repeatTerm, x);
    // This wrapper enters the environment's list when it is built, which is the second of the two
    // new entries. The assignment after it adds none.
    TermWrapper* other = new TermWrapper(env);
    *other = *w;
    EXPECT_EQ(env->objects.size(), before + 2);
    EXPECT_EQ(other->getScenTerm(3), x);
}

TEST_F(TermGraphTest, BareHandleForwardsToItsWrapper) {
    MutableData* x = leaf(1.0);
    RecordingTerm* p = sum({x});
    Tarvex::Term empty;
    EXPECT_EQ(empty.impl, nullptr);
    Tarvex::Term t;
    // The handle only holds a pointer to the wrapper, so its copies all act on the same one.
    t.impl = new TermWrapper(env, p, {});
    Tarvex::Term copy(t);
    Tarvex::Term assigned;
    assigned = copy;
    EXPECT_EQ(assigned.impl, t.impl);

    // Goes through one handle, yet cuts p itself off from x, since the handles share the wrapper.
    assigned.disconnect();
    x->set(Value(3.0));
    EXPECT_TRUE(p->reports.empty());
    assigned.reconnect();
    x->set(Value(4.0));
    // The set to 3 was missed for good; only the set after the reconnect counts.
    EXPECT_EQ(p->reports.size(), 1u);
}

TEST(TermGraphStochastic, ConstantHandlesHaveOneSharedCopy) {
    OutputCapture capture;
    // The second argument gives the environment a stochastic twin, in which the scenario copies of
    // its constants live.
    Tarvex_Impl::Env* env = new Tarvex_Impl::Env(nullptr, true);
    Tarvex_Impl::Env* twin = env->getStochasticEnvironment();
    TermWrapper* two = new TermWrapper(env, 2);
    TermWrapper* half = new TermWrapper(env, 2.5f);
    // Does not fit in 32 bits, so a detour through int would lose the value.
    TermWrapper* big = new TermWrapper(env, long_64(1) << 40);
    TermWrapper* real = new TermWrapper(env, 0.25);

    EXPECT_TRUE(DataStructures::isLong(two->repeatTerm->getValue()));
    EXPECT_EQ(two->repeatTerm->getValue().getLongValue(), 2);
    // One copy, held in the twin, serves all scenarios, which is why index 20 is valid below.
    // Integers stay integers, and the float becomes a double.
    ASSERT_EQ(two->scenTerms.size(), 1u);
    EXPECT_EQ(two->scenTerms[0]->getEnv(), twin);
    EXPECT_EQ(two->getScenTerm(20)->getValue().getLongValue(), 2);
    EXPECT_TRUE(DataStructures::isDouble(half->repeatTerm->getValue()));
    EXPECT_DOUBLE_EQ(half->getValue(), 2.5);
    EXPECT_EQ(big->repeatTerm->getValue().getLongValue(), long_64(1) << 40);
    EXPECT_DOUBLE_EQ(real->getScenTerm(0)->getValue().getDoubleValue(), 0.25);
    // Four handles give one leaf each in the environment and one each in the twin.
    EXPECT_EQ(twin->data.size(), 4u);
    EXPECT_EQ(env->data.size(), 4u);

    const std::string out = capture.text();
    for (const char* line : {"Tarvex::TermWrapper(Env*,int) called\n", "Tarvex::TermWrapper(Env*,float) called\n",
                             "Tarvex::TermWrapper(Env*,long_64) called\n",
                             "Tarvex::TermWrapper(Env*,double) called\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    delete env;
}

TEST_F(TermGraphTest, ChangeOfTheUndefinedFlagAloneReachesParents) {
    MutableData* x = leaf(1.0);
    RecordingTerm* p = sum({x});
    // The number stays 1.0, so the tolerance alone would stop this change at the leaf; a differing
    // flag has to count as a change too.
    x->set(Value(1.0, DataStructures::undefined));
    env->update();
    EXPECT_EQ(p->updates, 1);
    EXPECT_TRUE(p->getValue().isUndefined());
    x->set(Value(1.0));  // defined again: the parent must not stay flagged
    env->update();
    EXPECT_EQ(p->updates, 2);
    EXPECT_FALSE(p->getValue().isUndefined());
}
