/*
 * Holds a term that applies one operator to a single child term. The constructor evaluates it
 * once. After that, a queued change of the child is handled by update, which recomputes through
 * apply and tells the parents, while fromScratch recomputes without needing a queued change.
 */
#include "unary.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

Unary::Unary(Env* e, Tarvex::UnaryOperator op, Term* c)
    : EnvObject(e), CompositeTerm(e, {c}, Value(long_64(0)), true), optype(op) {
    // The base starts with integer 0, so the real value has to be computed here. Passing true
    // skips the check for a queued change.
    update(true);
    // update has just put the placeholder 0 into oldValue. With a child of 5 under Uminus it
    // leaves oldValue 0 and value -5, and this line makes both -5.
    oldValue = value;
}

Unary::~Unary() {}

Value Unary::apply(Tarvex::UnaryOperator op, const Value& v) {
    switch (op) {
        case Tarvex::Uminus: return -v;
        case Tarvex::Uabs: return DataStructures::abs(v);
        case Tarvex::Ulog: return DataStructures::log(v);
        case Tarvex::Uexp: return DataStructures::exp(v);
        case Tarvex::Umin0: return DataStructures::minimum(v, 0);
        case Tarvex::Umax0: return DataStructures::maximum(v, 0);
        case Tarvex::Uceil: return DataStructures::ceil(v);
        case Tarvex::Ufloor: return DataStructures::floor(v);
        case Tarvex::Uround: return DataStructures::round(v);
        case Tarvex::Utrunc: return DataStructures::trunc(v);
        case Tarvex::Usin: return DataStructures::sin(v);
        case Tarvex::Ucos: return DataStructures::cos(v);
        case Tarvex::Usqr: return DataStructures::sqr(v);
        case Tarvex::Usqrt: return DataStructures::sqrt(v);
        // A plain bool: never flagged, whatever the child's flag.
        case Tarvex::Unot: return Value(v == 0);
        case Tarvex::Ubool: return Value(v.toBool());
        case Tarvex::UnormCDF: return DataStructures::normCDF(v);
        case Tarvex::Uprobit: return DataStructures::probit(v);
    }
    TARVEX_ASSERT(op>=Tarvex::Uminus && op<=Tarvex::Uprobit);
    return v;
}

Value Unary::update(bool init) {
    if (init && !Utilities::TraceGate::silent()) std::cout << "initial unary update is called!\n";
    // Queued only by a change of the child.
    TARVEX_ASSERT(init || !todo.empty());
    oldValue = value;
    TARVEX_ASSERT(child.size()==1);
    value = apply(optype, child[0]->getValue());
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
    return value;
}

Value Unary::fromScratch() {
    Value v = update(true);
    notifyParents();
    return v;
}

}  // namespace Tarvex_Impl
