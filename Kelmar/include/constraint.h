#ifndef KELMAR_CONSTRAINT_H
#define KELMAR_CONSTRAINT_H

#include "value.h"

namespace Tarvex_Impl {

class Env;
class Term;
class MutableData;

// Builds the penalty term of one constraint or objective bound in an environment and is
// dropped afterwards; the terms it builds belong to the environment.
class Constraint {
public:
    enum ConstraintType { leq = 0, eq = 1, geq = 2, neq = 3, lt = 4, gt = 5, mini = 6, maxi = 7 };

    // The shift that turns a strict comparison into a non-strict one.
    static constexpr double STRICT_SHIFT = 3e-07;

    Constraint();
    // A comparison of l with r; a bound type is an internal error.
    Constraint(Env* e, Term* l, Term* r, ConstraintType ct);
    // The bound pB on the objective l, held in a new settable leaf; a comparison type is an
    // internal error.
    Constraint(Env* e, Term* l, const DataStructures::Value& pB, ConstraintType ct);

    void setNewPrimalBound(const DataStructures::Value& pB);
    MutableData* getBoundTerm();
    Term* getPenalty() { return penalty; }

    Env* env;
    Term* left;
    Term* right;
    ConstraintType type;
    DataStructures::Value primalBound;
    Term* penalty;
};

}  // namespace Tarvex_Impl

#endif
