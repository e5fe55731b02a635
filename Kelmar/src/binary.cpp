#include "binary.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

using DataStructures::isNaN;

// A NaN is in no order with anything: every comparison with it is false but !=, as in IEEE
// arithmetic (< > == and != get that from their doubles already; <= and >= negate > and <).
bool ordered(const Value& a, const Value& b) { return !(isNaN(a) || isNaN(b)); }

// A comparison's truth value carries what its operands carry: over an undefined or NaN operand
// the answer is no answer, and the flag says so.
Value truth(bool holds, const Value& a, const Value& b) {
    return Value(holds, DataStructures::flagOf(a, b));
}

}  // namespace

Binary::Binary(Env* e, Tarvex::BinaryOperator op, Term* a, Term* b)
    : EnvObject(e), CompositeTerm(e, {a, b}, Value(long_64(0)), true), optype(op) {
    update(true);
    oldValue = value;
}

Binary::~Binary() {}

double Binary::violationCurve(double v) {
    TARVEX_ASSERT(v>=0);
    if (v < 2.25) return 100.0 * std::sqrt(v) + 1.0;
    if (v < 9.25) return violationBreak1 + v;
    if (v < 109.25) return violationBreak2 + (v - 9.25) * std::sqrt(v - 9.25);
    return violationBreak3 + std::log(v - 108.25);
}

double Binary::rewardCurve(double d) {
    TARVEX_ASSERT(d>0);
    if (d < 109.25) {
        const double c = violationCurve(d) - 1.0;
        // A margin so small that 1 + 100 sqrt(d) rounds to 1 still earns its (tiny) reward.
        return c > 0 ? c : 100.0 * std::sqrt(d);
    }
    const double c = violationBreak3 - 1.0 + std::log(d - 108.25);
    return c < 1800.0 ? c : 1800.0;
}

double Binary::finiteViolation(double v) {
    return std::isnan(v) || v > std::numeric_limits<double>::max()
               ? std::numeric_limits<double>::max()
               : v;
}

Value Binary::constraintPenalty(double v) {
    v = finiteViolation(v);
    if (v < violationTolerance) return Value(long_64(0));
    const double p = violationCurve(v) * mult + constrViolationPenalty;
    TARVEX_ASSERT(p>=0);
    return Value(p);
}

double Binary::boundPenalty(double v) {
    v = finiteViolation(v);
    if (v >= 0) return violationCurve(v) * mult + minViolationPenalty;
    const double r = -mult * rewardCurve(-v);
    TARVEX_ASSERT(r<0);
    return r;
}

double Binary::penalty(double delta) {
    if (!(delta >= Utilities::EPSILON)) return 0.0;
    return -mult * rewardCurve(delta);
}

// The difference is taken before it becomes a double, so that two integers beyond 2^53 that
// share a double still differ by what they differ by.
double Binary::violation(const Value& a, const Value& b) {
    if (a.isUndefined() || b.isUndefined()) return std::numeric_limits<double>::quiet_NaN();
    return (a - b).getDoubleValue();
}

Value Binary::apply(Tarvex::BinaryOperator op, const Value& a, const Value& b) {
    switch (op) {
        case Tarvex::Bminus: return a - b;
        case Tarvex::Bover: return a / b;
        case Tarvex::Bdiv: return DataStructures::div(a, b);
        case Tarvex::BroundDiv: return DataStructures::div(DataStructures::round(a), DataStructures::round(b));
        case Tarvex::Bmod: return a % b;
        case Tarvex::BroundMod: return DataStructures::round(a) % DataStructures::round(b);
        case Tarvex::Bpow: return a ^ b;
        case Tarvex::BroundExpPow: return a ^ DataStructures::round(b);
        case Tarvex::Babs: return DataStructures::abs(a - b);
        case Tarvex::Beucl: return DataStructures::sqr(a - b);
        case Tarvex::Blower: return truth(a < b, a, b);
        case Tarvex::Bleq: return truth(ordered(a, b) && a <= b, a, b);
        case Tarvex::Bgreater: return truth(a > b, a, b);
        case Tarvex::Bgeq: return truth(ordered(a, b) && a >= b, a, b);
        case Tarvex::Bequal: return truth(a == b, a, b);
        case Tarvex::BnotEqual: return truth(a != b, a, b);
        // The penalties work on plain doubles, so their results are never flagged.
        case Tarvex::BleqConstraint:
            return constraintPenalty(violation(a, b));
        case Tarvex::BnotEqualConstraint: {
            const bool violated = a.taints() || b.taints() || a == b;
            return Value(long_64(violated ? constrViolationPenalty : 0));
        }
        case Tarvex::BequalConstraint:
            return constraintPenalty(std::fabs(violation(a, b)));
        case Tarvex::BminConstraint:
            return Value(boundPenalty(violation(a, b)));
    }
    TARVEX_ASSERT(op>=Tarvex::Bminus && op<=Tarvex::BminConstraint);
    return a;
}

Value Binary::update(bool init) {
    if (init && !Utilities::TraceGate::silent()) {
        std::cout << "Binary: initial update is called with values " << child[0]->getValue().getDoubleValue()
                  << " and " << child[1]->getValue().getDoubleValue() << "\n";
    }
    oldValue = value;
    if (!init && todo.empty()) return value;
    value = apply(optype, child[0]->getValue(), child[1]->getValue());
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
    return value;
}

Value Binary::fromScratch() {
    Value v = update(true);
    notifyParents();
    return v;
}

}  // namespace Tarvex_Impl
