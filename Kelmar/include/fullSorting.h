#ifndef KELMAR_FULLSORTING_H
#define KELMAR_FULLSORTING_H

#include <vector>

#include "set.h"
#include "sortingOutputs.h"

namespace Tarvex_Impl {

// A complete ascending sorting of its children's values as T (long_64 rounded, or double),
// re-sorting only the changed entries and merging them in while few changed.
template <class T>
class FullSorting : public SortingOutputs {
public:
    FullSorting(Env* e, std::vector<Term*> terms, const char* trace);
    ~FullSorting() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    std::vector<T> vals;
    std::vector<int> perm;
    DataStructures::Set affected;

private:
    T read(int i);
    void fullSort();
    void writeAll();

    // Per input: the rounding of its value was undefined (integer sortings only).
    std::vector<bool> undefinedInput;
    // The values were last sorted with a NaN among them: the next update sorts them anew.
    bool unordered;
    // Scratch of one incremental update, sized once.
    std::vector<T> h;
    std::vector<int> hp;
};

extern template class FullSorting<long_64>;
extern template class FullSorting<DataStructures::ExactNumber>;

}  // namespace Tarvex_Impl

#endif
