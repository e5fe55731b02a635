#ifndef KELMAR_EXTREMESORTINGOBJECT_H
#define KELMAR_EXTREMESORTINGOBJECT_H

#include <vector>

#include "sortingOutputs.h"

namespace Tarvex_Impl {

// Keeps the k smallest (or largest) values of its children in order in the first k
// positions; the others follow in no defined order. Values are ordered by their exact numbers
// and each position holds its input's number of its own kind: integers beyond 2^53 stay apart
// from their neighbours.
class ExtremeSorting : public SortingOutputs {
public:
    ExtremeSorting(Env* env, std::vector<Term*> terms, int numberOfExtremes, bool focusOnMax);
    ~ExtremeSorting() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    int numberOfExtremes;
    bool focusOnMax;
    std::vector<DataStructures::ExactNumber> vals;
    std::vector<int> perm;
    std::vector<int> permInv;

private:
    void partialSort(bool init);
    void writeAll();
};

}  // namespace Tarvex_Impl

#endif
