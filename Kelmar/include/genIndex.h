#ifndef KELMAR_GENINDEX_H
#define KELMAR_GENINDEX_H

#include <vector>

#include "compositeTerm.h"
#include "tensor.h"

namespace Tarvex_Impl {

class ReferenceTerm;
class TermWrapper;

// The value of the term that the canvas cell selected by the index terms points at.
// Children: the D index terms, the selected target, the selected cell.
class GenIndex : public CompositeTerm {
public:
    GenIndex(Env* e, std::vector<Term*> ind, DataStructures::Tensor<ReferenceTerm*>* terms, bool det,
             int lev, int lay, int scen);
    ~GenIndex() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    DataStructures::Value fromScratch(bool init);
    bool getIndex();
    void determineGenDeterminism(bool genDeterministic);
    void determineGenLevel(int lev, int lay);

    DataStructures::Tensor<ReferenceTerm*>* tensor;
    int D;
    std::vector<int> index;
    std::vector<int> dimensions;
    int scenario;
    ReferenceTerm* curRef;
    TermWrapper* cur;

private:
    // Swaps child i for t when they differ.
    void replaceChild(int i, Term* t);
    DataStructures::Value finish(bool notify);

    // The undefined-index flag of the last reading of the indices, kept for updates that do
    // not read them.
    bool undefinedIndex;
};

}  // namespace Tarvex_Impl

#endif
