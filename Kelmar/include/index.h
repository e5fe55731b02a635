#ifndef KELMAR_INDEX_H
#define KELMAR_INDEX_H

#include <vector>

#include "compositeTerm.h"

namespace Tarvex_Impl {

// Element i of a list of terms. Children: the index term, then the elements; only the index
// term and the selected element are adopted.
class Index : public CompositeTerm {
public:
    Index(Env* e, std::vector<Term*> c);
    ~Index() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // Adopts child p as the selected element (handle kept in childIndex[slot]), giving up the
    // one selected before, and takes its value; shared by the direct index terms.
    static DataStructures::Value select(CompositeTerm& t, int slot, int& current, int p, bool init);

    int currentIndex;
};

}  // namespace Tarvex_Impl

#endif
