/*
 * Joins two constraint handles with && or || into a new handle, built by the aggregate factory. A
 * handle copies only its pointer, so copies share one implementation and destroying a handle frees
 * nothing.
 */
#include "tarvexConstraint.h"

#include "facadeHandles.h"
#include "operatorFactories.h"
#include "termWrapper.h"

namespace Tarvex {

namespace {

Constraint combined(Tarvex_Impl::AggregateOperator op, const Constraint& a, const Constraint& b) {
    Constraint result;
    // One empty operand makes the result empty, for || as much as for &&.
    if (a.impl == nullptr || b.impl == nullptr) return result;
    // Both holds last until the return, so they cover the factory call below.
    const Tarvex_Impl::EnvUse::Hold useA =
        Facade::changing(a.impl->getEnvironment(), Facade::BUILD_CONSTRAINT);
    const Tarvex_Impl::EnvUse::Hold useB =
        Facade::changing(b.impl->getEnvironment(), Facade::BUILD_CONSTRAINT);
    result.impl = Tarvex_Impl::aggregateOperator(op, a.impl, b.impl);
    return result;
}

}  // namespace

Constraint::Constraint() : impl(nullptr) {}

Constraint::Constraint(const Constraint& c) : impl(c.impl) {}

Constraint& Constraint::operator=(const Constraint& c) {
    impl = c.impl;
    return *this;
}

Constraint::~Constraint() {}

Constraint operator&&(const Constraint& a, const Constraint& b) {
    return combined(Tarvex_Impl::AlocalAnd, a, b);
}

Constraint operator||(const Constraint& a, const Constraint& b) {
    return combined(Tarvex_Impl::AlocalOr, a, b);
}

}  // namespace Tarvex
