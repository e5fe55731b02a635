#ifndef KELMAR_FULLSWITCHCONDITIONAL_H
#define KELMAR_FULLSWITCHCONDITIONAL_H

#include <map>
#include <vector>

#include "set.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

// Switch condition over real values: case j holds while the indicator lies within
// matchTolerance of the value of case j. Cases with the same value (within the tolerance
// of the value that opened the bucket) share a bucket, found through an ordered map.
class FullSwitchConditional : public SwitchConditional {
public:
    static const double matchTolerance;

    // Keys closer than the tolerance are the same key.
    struct ApproxEqual {
        bool operator()(const double& a, const double& b) const { return a < b - 1e-07; }
    };

    FullSwitchConditional(Env* e, std::vector<Term*> c);
    ~FullSwitchConditional() override;
    FullSwitchConditional(const FullSwitchConditional&) = delete;
    FullSwitchConditional& operator=(const FullSwitchConditional&) = delete;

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
    std::map<double, int, ApproxEqual> matchMap;
    std::vector<DataStructures::Set*> sets;
    DataStructures::Set freeSet;
    DataStructures::Set freeSetCompl;

private:
    static bool same(double a, double b);
    void completePass(double val);
    void switchBucket(double v, bool on);
    void moveCase(int i, double val);
};

}  // namespace Tarvex_Impl

#endif
