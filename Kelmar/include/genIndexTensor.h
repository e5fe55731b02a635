#ifndef KELMAR_GENINDEXTENSOR_H
#define KELMAR_GENINDEXTENSOR_H

#include <vector>

#include "compositeTerm.h"
#include "tensor.h"

namespace Tarvex_Impl {

// The value of the element of a tensor of terms that the index terms select. Children: the
// D index terms and the selected element.
class GenIndexTensor : public CompositeTerm {
public:
    GenIndexTensor(Env* e, std::vector<Term*> ind, DataStructures::Tensor<Term*>* terms, bool det,
                   int lev, int lay);
    ~GenIndexTensor() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void determineGenDeterminism(bool genDeterministic);
    void determineGenLevel(int lev, int lay);

    DataStructures::Tensor<Term*>* tensor;
    int D;
    std::vector<int> index;
    std::vector<int> dimensions;
};

}  // namespace Tarvex_Impl

#endif
