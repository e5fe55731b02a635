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
    DataStructures::Value fromScratch() override;
    void informHelpers() override;
    void deactivateChild(int r) override;
    void activateChild(int r) override;
    bool signUp(DynamicCompositeTerm* h, int ind, int cas) override;
    int getNumberOfCases() const override { return numberOfCases; }

    std::vector<DynamicCompositeTerm*> helper;
    std::vector<int> collectionIndex;
    std::vector<std::vector<int>> helperGroup;
    int numberOfCases;

private:
    bool isCase(long_64 v) const { return v >= 0 && v < numberOfCases; }
};

}  // namespace Tarvex_Impl

#endif
