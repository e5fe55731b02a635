#include "constSwitchConditional.h"

#include <iostream>

#include "termImpl.h"

namespace Tarvex_Impl {

ConstSwitchConditional::ConstSwitchConditional(Env* e, std::vector<Term*> c, int numCases)
    : EnvObject(e), SwitchConditional(e, c, numCases) {
    Utilities::TraceLine(std::cout)
        << "ConstSwitchConditional(Tarvex_Impl::Env*,vector<Tarvex_Impl::Term*>,int) -- " << this
        << "\nNumber of values that matches can take: " << numCases << "\nDONE CONSTRUCTOR\n";
}

ConstSwitchConditional::~ConstSwitchConditional() {}

// Without buckets there is no first pass: the registrations start in the state signUp
// reported, and each update compares the indicator's old and new case.
DataStructures::Value ConstSwitchConditional::update(bool init) {
    Utilities::TraceLine(std::cout) << "ConstSwitchConditional update called -- " << this << "\n";
    TARVEX_ASSERT((int)child.size()==1);
    const long_64 oldVal = DataStructures::round(child[0]->heldBefore()).getLongValue();
    const long_64 val = DataStructures::round(child[0]->getValue()).getLongValue();
    if (init) {
        for (int i = 0; i < numberOfCases; ++i)
            switchCase(helperGroup[static_cast<size_t>(i)], val == i);
    } else if (oldVal != val) {
        if (isCase(oldVal)) switchCase(helperGroup[static_cast<size_t>(oldVal)], false);
        if (isCase(val)) switchCase(helperGroup[static_cast<size_t>(val)], true);
    }
    Utilities::TraceLine(std::cout) << "conditional update done\n";
    return finishPass();
}

const char* ConstSwitchConditional::signUpTrace() const {
    return "ConstSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
}

// The cases are the integers themselves.
bool ConstSwitchConditional::caseHoldsAtSignUp(int cas) const {
    return child[0]->getValue() == DataStructures::Value(long_64(cas));
}

}  // namespace Tarvex_Impl
