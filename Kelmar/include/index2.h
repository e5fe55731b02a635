#ifndef KELMAR_INDEX2_H
#define KELMAR_INDEX2_H

#include <vector>

#include "compositeTerm.h"

namespace Tarvex_Impl {

// Element (row, column) of a possibly ragged matrix of terms. Children: the two index terms,
// then the elements row by row; only the index terms and the selected element are adopted.
class Index2 : public CompositeTerm {
public:
    Index2(Env* e, std::vector<Term*> ind, std::vector<std::vector<Term*>> terms);
    ~Index2() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    int currentIndex;
    std::vector<std::vector<int>> matrix2vec;
};

}  // namespace Tarvex_Impl

#endif
