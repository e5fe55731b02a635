#ifndef KELMAR_TARVEXCONSTRAINT_H
#define KELMAR_TARVEXCONSTRAINT_H

#include "handlePointer.h"

namespace Tarvex_Impl {
class TermWrapper;
}

namespace Tarvex {

// The public handle of a constraint: its penalty term, 0 while the constraint holds.
// Copies denote the same constraint; posting and withdrawal go by this identity.
class Constraint {
public:
    Constraint();
    Constraint(const Constraint& c);
    Constraint& operator=(const Constraint& c);
    ~Constraint();

    HandlePointer<Tarvex_Impl::TermWrapper> impl;
};

// Both hold (the sum of the penalties) and either holds (their minimum); an empty operand
// gives an empty constraint.
Constraint operator&&(const Constraint& a, const Constraint& b);
Constraint operator||(const Constraint& a, const Constraint& b);

}  // namespace Tarvex

#endif
