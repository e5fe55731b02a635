#ifndef KELMAR_INTSWITCHCONDITIONAL_H
#define KELMAR_INTSWITCHCONDITIONAL_H

#include <map>
#include <vector>

#include "set.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

// Switch condition over integral values of any range: case j holds while the rounded
// indicator equals the rounded value of case j. Cases with the same value share a bucket,
// found through an ordered map.
class IntSwitchConditional : public SwitchConditional {
public:
    IntSwitchConditional(Env* e, std::vector<Term*> c);
    ~IntSwitchConditional() override;
    IntSwitchConditional(const IntSwitchConditional&) = delete;
    IntSwitchConditional& operator=(const IntSwitchConditional&) = delete;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void informHelpers() override;
    void deactivateChild(int r) override;
    void activateChild(int r) override;
    bool signUp(DynamicCompositeTerm* h, int ind, int cas) override;
    int getNumberOfCases() const override { return numberOfCases; }

    bool firstRun;
    std::vector<DynamicCompositeTerm*> helper;
    std::vector<int> collectionIndex;
    std::vector<std::vector<int>> helperGroup;
    int numberOfCases;
    // Keyed by the full rounded value, so that values beyond the int range stay apart.
    std::map<long_64, int> matchMap;
    std::vector<DataStructures::Set*> sets;
    DataStructures::Set freeSet;
    DataStructures::Set freeSetCompl;

private:
    void completePass(long_64 val);
    void switchBucket(long_64 v, bool on);
    void moveCase(int i, long_64 val);
};

}  // namespace Tarvex_Impl

#endif
