#ifndef KELMAR_USERTERM_H
#define KELMAR_USERTERM_H

#include <vector>

#include "compositeTerm.h"

namespace Tarvex {
class UserEvalTerm;
}

namespace Tarvex_Impl {

// A term whose value a user evaluator computes from the values of its inputs, in full or
// from the changed inputs. The evaluator is not owned.
class UserDefinedTerm : public CompositeTerm {
public:
    UserDefinedTerm(Env* e, std::vector<Term*> c, Tarvex::UserEvalTerm& userEval);
    ~UserDefinedTerm() override;

    // The first full evaluation. The factory runs it once the term is signed in, so that an
    // evaluator that fails leaves nothing half-built behind.
    void start();
    // An input listed n times arrives n times per change: each arrival is recorded in
    // constant time.
    void childWasUpdated(int ind) override { recordChange(ind); }
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    Tarvex::UserEvalTerm& userEval;

private:
    // While the model is put back to a fresh build's state: the value of the first evaluation
    // where the inputs read as they did then (a fresh build holds it without a call), else the
    // wait of deferredWhileRestoring(). True when either applies.
    bool restoredAsBuilt();
    std::vector<double> builtInputs;
    DataStructures::Value builtValue;
};

}  // namespace Tarvex_Impl

#endif
