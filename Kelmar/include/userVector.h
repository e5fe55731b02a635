#ifndef KELMAR_USERVECTOR_H
#define KELMAR_USERVECTOR_H

#include <string>
#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex {
class UserEvalVector;
}

namespace Tarvex_Impl {

class MutableData;

// A node whose outputs a user evaluator computes from the values of its inputs; the outputs
// are settable leaves one level above it. The evaluator is not owned.
class UserDefinedVector : public Function {
public:
    UserDefinedVector(Env* e, std::vector<Term*> c, Tarvex::UserEvalVector& userEval,
                      int numberOfTargets);
    ~UserDefinedVector() override;

    // The first full evaluation, run by the factory once the node is signed in.
    void start();
    // An input listed n times arrives n times per change: each arrival is recorded in
    // constant time.
    void childWasUpdated(int ind) override { recordChange(ind); }
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void outputHeld() override { restWhileHeld(targets); }
    std::vector<MutableData*> get() const { return targets; }
    MutableData* get(int i) const;

    // The name a refusal gives the evaluator's class; a host whose evaluators are objects of its
    // own language names their classes.
    static std::string (*className)(const Tarvex::UserEvalVector& evaluator);

    Tarvex::UserEvalVector& userEval;
    int numberOfTargets;
    std::vector<MutableData*> targets;
    DataStructures::Value value;

private:
    // As UserDefinedTerm's: the outputs of the first evaluation where the inputs read as they did
    // then, while the model is put back to a fresh build's state, else its wait. True when either.
    bool restoredAsBuilt();
    std::vector<double> builtInputs;
    std::vector<DataStructures::Value> builtOutputs;
    // Refuses results that are not one per output, before any output is set.
    void refuseCount(std::size_t results) const;
};

}  // namespace Tarvex_Impl

#endif
