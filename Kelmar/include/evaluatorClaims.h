#ifndef KELMAR_EVALUATORCLAIMS_H
#define KELMAR_EVALUATORCLAIMS_H

namespace Tarvex_Impl {

// The evaluators that live user-defined nodes call, counted by node. An incremental evaluator
// keeps state of its own (its last result, the inputs it was given): one that a node calls
// already cannot serve another, whose inputs change at other times, in this environment or
// any other. The count is shared by every thread.
class EvaluatorClaims {
public:
    // A node built over the evaluator; taken back when the node is deleted.
    static void claim(const void* evaluator);
    static void release(const void* evaluator);
    // Whether a live node calls it.
    static bool claimed(const void* evaluator);
};

}  // namespace Tarvex_Impl

#endif
