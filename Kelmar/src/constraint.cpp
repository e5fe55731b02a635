/*
 * Turns a relation between two terms, or an objective with its bound, into a single penalty term
 * made of binary operators. The geq and gt forms reuse those of leq and lt with the sides swapped.
 * For mini and maxi the right side is a bound term that setNewPrimalBound changes in place.
 */
#include "constraint.h"

#include <stdexcept>
#include <string>

#include "binary.h"
#include "constantData.h"
#include "mutableData.h"

namespace Tarvex_Impl {

namespace {

[[noreturn]] void constraintInternalError(int code) {
    throw std::runtime_error("Internal Tarvex Error - Please report error code " +
                             std::to_string(code) + " to " + Utilities::SUPPORT_ADDRESS + "!\n");
}

// A strict comparison a < b holds only when a - b <= -shift. The difference is a term of its
// own, so that it is exact for integers (b - shift would be a double, which beyond 2^53 no
// longer tells b from its neighbours).
Term* strictPenalty(Env* e, Term* a, Term* b) {
    Term* difference = new Binary(e, Tarvex::Bminus, a, b);
    Term* margin = new ConstantData(e, DataStructures::Value(-Constraint::STRICT_SHIFT));
    return new Binary(e, Tarvex::BleqConstraint, difference, margin);
}

}  // namespace

Constraint::Constraint()
    : env(nullptr),
      left(nullptr),
      right(nullptr),
      type(leq),
      primalBound(long_64(0)),
      penalty(nullptr) {}

Constraint::Constraint(Env* e, Term* l, Term* r, ConstraintType ct)
    : env(e), left(l), right(r), type(ct), primalBound(long_64(0)), penalty(nullptr) {
    switch (ct) {
        case leq:
            penalty = new Binary(e, Tarvex::BleqConstraint, left, right);
            return;
        case eq:
            penalty = new Binary(e, Tarvex::BequalConstraint, left, right);
            return;
        case geq:
            penalty = new Binary(e, Tarvex::BleqConstraint, right, left);
            return;
        case neq:
            penalty = new Binary(e, Tarvex::BnotEqualConstraint, left, right);
            return;
        case lt:
            penalty = strictPenalty(e, left, right);
            return;
        case gt:
            penalty = strictPenalty(e, right, left);
            return;
        // An objective needs a bound value, which this constructor does not receive, so both kinds
        // fall through to the error.
        case mini:
        case maxi:
            break;
    }
    constraintInternalError(1100);
}

Constraint::Constraint(Env* e, Term* l, const DataStructures::Value& pB, ConstraintType ct)
    : env(e), left(l), right(nullptr), type(ct), primalBound(pB), penalty(nullptr) {
    if (ct != mini && ct != maxi) constraintInternalError(1101);
    // The bound is a term of its own, so that a later bound can be set without rebuilding the
    // penalty.
    right = new MutableData(e, 0, 0, primalBound);
    // One operator serves both directions: maxi swaps objective and bound, as geq swaps the sides
    // of leq.
    penalty = ct == mini ? new Binary(e, Tarvex::BminConstraint, left, right)
                         : new Binary(e, Tarvex::BminConstraint, right, left);
}

void Constraint::setNewPrimalBound(const DataStructures::Value& pB) {
    primalBound = pB;
    MutableData* bound = getBoundTerm();
    TARVEX_ASSERT(bound!=nullptr);
    bound->set(pB);
}

MutableData* Constraint::getBoundTerm() {
    if (type != mini && type != maxi) return nullptr;
    // The constructors accept mini and maxi only where right was made as a MutableData, which is
    // what makes this unchecked cast valid.
    return static_cast<MutableData*>(right);
}

}  // namespace Tarvex_Impl
