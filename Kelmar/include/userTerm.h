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
};

}  // namespace Tarvex_Impl

#endif
