#ifndef KELMAR_BINARY_H
#define KELMAR_BINARY_H

#include "compositeTerm.h"
#include "operatorTypes.h"
#include "value.h"

namespace Tarvex_Impl {

// One operation on the values of a left (child 0) and a right (child 1) term; four of the
// operations are the penalties of constraints and of objective bounds.
class Binary : public CompositeTerm {
public:
    static constexpr double violationBreak1 = 148.75;
    static constexpr double violationBreak2 = 158;
    static constexpr double violationBreak3 = 1158;
    static constexpr double mult = 0.001;
    static constexpr double constrViolationPenalty = 3;
    static constexpr double minViolationPenalty = 1;
    // The double just below 1e-5: a violation of exactly 1e-5 still counts.
    static constexpr double violationTolerance = 9.999999999999999e-06;

    Binary(Env* e, Tarvex::BinaryOperator op, Term* a, Term* b);
    ~Binary() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // The bound penalty's reward when the bound is beaten by delta; 0 below EPSILON and for a
    // margin that is not a number.
    static double penalty(double delta);

    // The operation applied to (a, b).
    static DataStructures::Value apply(Tarvex::BinaryOperator op, const DataStructures::Value& a,
                                       const DataStructures::Value& b);

    // Violation curve f of a violation v, continuous at 151, 158 and 1158.
    static double violationCurve(double v);
    // Reward curve c of a bound beaten by d: f(d) - 1, capped at 1800 on the last piece.
    static double rewardCurve(double d);
    // A violation that is not a number, or infinite, counts as the largest finite one: the
    // penalty stays defined and finite, and the search is pushed away from it.
    static double finiteViolation(double v);
    // By how much a exceeds b, as a penalty reads it: NaN where an operand is undefined, so
    // that a point where a constraint cannot be evaluated is never taken for a feasible one.
    static double violation(const DataStructures::Value& a, const DataStructures::Value& b);
    // Penalty of a constraint violated by v: 0 (a long) while it holds.
    static DataStructures::Value constraintPenalty(double v);
    // Penalty of an objective v above its bound (v >= 0) or reward below it (v < 0).
    static double boundPenalty(double v);

    Tarvex::BinaryOperator optype;
};

}  // namespace Tarvex_Impl

#endif
