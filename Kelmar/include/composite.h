#ifndef KELMAR_COMPOSITE_H
#define KELMAR_COMPOSITE_H

#include <vector>

#include "envObject.h"
#include "value.h"

namespace Tarvex_Impl {

class Term;
class ReferenceTerm;
class MutableData;
class RunningValue;

// Inner node of the term graph: children plus the evaluation interface.
class Composite : public virtual EnvObject {
public:
    // Bytes read ahead of a notification or a recomputation: the composite's records and, at
    // the object's end, its environment link.
    static constexpr size_t TYPICAL_SIZE = 256;

    Composite(Env* e, std::vector<Term*> c, bool adoptAll);
    ~Composite() override;

    virtual void childWasUpdated(int ind);
    void setEnvironment(Env* e) override;
    virtual DataStructures::Value update(bool init) = 0;
    virtual DataStructures::Value fromScratch() = 0;
    // The node as a term, and as a running value, where it is one: asked of every node as a
    // solve or an evaluation begins, where a cast across the classes' hierarchy cost hundreds
    // of instructions a node.
    virtual Term* asTerm() { return nullptr; }
    virtual RunningValue* asRunningValue() { return nullptr; }

    // The recomputation in update pass `pass`: from scratch when that pass or any pass asked
    // for it, incrementally otherwise; none while the node is cut off (frozen), which a value
    // written to it before the freeze may have queued it for.
    void recompute(long_64 pass) {
        if (scratchPass < -1) {
            if (scratchPass == CUT_OFF) {
                todo.clear();
                return;
            }
            scratchPass = -1;
            fromScratch();
        } else if (scratchPass == pass) {
            fromScratch();
        } else {
            update(false);
        }
    }
    // Asks the running update pass to recompute this node from scratch: its state stems from
    // a child's value newer than the old value the child reports (the node was built, or a
    // helper signed up with it, between two changes of that child).
    void recomputeFromScratch();
    // Queues the node for a recomputation from scratch in the next update pass: its value or
    // outputs were written from outside, or its last recomputation failed.
    void queueFromScratch();
    bool childChangePending() const;
    // While its environment is put back to what a fresh build holds, a node that runs user code
    // does not run it on values that are no state of the model: it keeps its value until a
    // child changes again, or the next evaluation of a state (a solve's start, evaluate())
    // changes none, and is then recomputed from scratch. True when it waits.
    bool deferredWhileRestoring();
    // While its environment is put back to a fresh build's state, a node that runs user code
    // over inputs that read as they did at its build (`built`) takes back what it computed there,
    // as a fresh build holds it, without a call (AS_BUILT); over other inputs it waits
    // (DEFERRED, as deferredWhileRestoring()). NOT_RESTORING outside a restoration.
    enum class Restoration { NOT_RESTORING, AS_BUILT, DEFERRED };
    Restoration restorationOver(const std::vector<double>& built);

    void determineLevel();
    // True when no child is random: the node then has one value in every scenario.
    bool childrenDeterministic() const;
    void init();
    // Cut off from its children (a frozen term, a node let go): nothing computes it again and
    // it keeps its value.
    void disconnect();
    // Back among the parents of the children it follows, computed from scratch at the next
    // update pass; a node that was not cut off stays as it is.
    void reconnect();
    // Cut off from all its children by disconnect() and not reconnected since: nothing
    // computes it again, nor recounts it (a node that follows some children only, as an
    // if-term, is not).
    bool isCutOff() const { return scratchPass == CUT_OFF; }
    // Freezing a node that publishes outputs besides its own value: it keeps (held) or computes
    // again (released) its value and goes on computing the others. False where it publishes
    // none: freezing then cuts it off.
    virtual bool holdOwnValue(bool /*held*/) { return false; }
    // An output of this node was frozen or unfrozen. A node that publishes through its outputs
    // only, and calls user code to compute them, rests while every one is frozen.
    virtual void outputHeld() {}

    static void updateTermVector(Env* e, std::vector<Term*>& vec, int lay);
    static void updateReferenceTermVector(Env* e, std::vector<ReferenceTerm*>& vec, int lay);
    static int determineMaxLayer(std::vector<Term*> vec);
    // The one copy of t on layer lay, created on first use.
    static Term* copyOnLayer(Env* e, Term* t, int lay);

    std::vector<Term*> child;
    std::vector<int> childIndex;
    std::vector<int> todo;
    // The update pass that recomputes this node from scratch; -1 when none, NEXT_PASS for
    // whichever pass recomputes it next, CUT_OFF for none while the node is cut off.
    long_64 scratchPass;
    static constexpr long_64 NEXT_PASS = -2;
    static constexpr long_64 CUT_OFF = -3;

protected:
    // Cut off while every one of `outputs` is held, as a frozen term is: its user code is called
    // no more for values nobody reads; back among its children's parents once one is not.
    void restWhileHeld(const std::vector<MutableData*>& outputs);
    // Records a changed child and queues the node without looking for the child among those
    // recorded: for nodes over many children, which the term graph tells of a change at most
    // once per pass.
    void recordChange(int ind);
    // Whether the node reads child i now: one that conditions switch off it does not follow.
    virtual bool follows(size_t /*i*/) const { return true; }

private:
    void withdraw();
};

}  // namespace Tarvex_Impl

#endif
