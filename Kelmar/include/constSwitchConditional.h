#ifndef KELMAR_CONSTSWITCHCONDITIONAL_H
#define KELMAR_CONSTSWITCHCONDITIONAL_H

#include <vector>

#include "switchConditional.h"

namespace Tarvex_Impl {

// Switch condition whose cases are the integers 0 .. numberOfCases - 1: case j holds while
// the indicator, rounded, equals j. Only the indicator is a child.
class ConstSwitchConditional : public SwitchConditional {
public:
    ConstSwitchConditional(Env* e, std::vector<Term*> c, int numCases);
    ~ConstSwitchConditional() override;

    DataStructures::Value update(bool init) override;

protected:
    const char* signUpTrace() const override;
    bool caseHoldsAtSignUp(int cas) const override;

private:
    bool isCase(long_64 v) const { return v >= 0 && v < numberOfCases; }
};

}  // namespace Tarvex_Impl

#endif
