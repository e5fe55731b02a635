#ifndef KELMAR_EXTREMESORTINGOBJECT_H
#define KELMAR_EXTREMESORTINGOBJECT_H

#include <vector>

#include "sortingOutputs.h"

namespace Tarvex_Impl {

// Keeps the k smallest (or largest) values of its children in order in the first k
// positions; the others follow in no defined order.
class ExtremeSorting : public SortingOutputs {
public:
    ExtremeSorting(Env* env, std::vector<Term*> terms, int numberOfExtremes, bool focusOnMax);
    ~ExtremeSorting() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    int numberOfExtremes;
    bool focusOnMax;
    std::vector<double> vals;
    std::vector<int> perm;
    std::vector<int> permInv;

private:
    void partialSort(bool init);
    void writeAll();
};

}  // namespace Tarvex_Impl

#endif
