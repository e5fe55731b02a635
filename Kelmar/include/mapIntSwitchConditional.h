#ifndef KELMAR_MAPINTSWITCHCONDITIONAL_H
#define KELMAR_MAPINTSWITCHCONDITIONAL_H

#include <vector>

#include "set.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

// Switch condition over integral case values in [0, numValues): case j holds while the
// rounded indicator equals the rounded value of case j. Cases with the same value share a
// bucket, found through an array indexed by the value, so that a change of the indicator
// switches only the cases of its old and new value.
class MapIntSwitchConditional : public SwitchConditional {
public:
    MapIntSwitchConditional(Env* e, std::vector<Term*> c, int numValues);
    ~MapIntSwitchConditional() override;
    MapIntSwitchConditional(const MapIntSwitchConditional&) = delete;
    MapIntSwitchConditional& operator=(const MapIntSwitchConditional&) = delete;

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
    std::vector<int> matchMap;
    std::vector<DataStructures::Set*> sets;
    DataStructures::Set matchSet;
    DataStructures::Set freeSet;
    DataStructures::Set freeSetCompl;

private:
    int caseValue(const DataStructures::Value& v) const;
    // Bucket of an indicator value, -1 when no case has it.
    int bucketOf(long_64 v) const;
    void completePass(long_64 val);
    void switchBucket(int b, bool on);
    void moveCase(int i, long_64 val);
};

}  // namespace Tarvex_Impl

#endif
