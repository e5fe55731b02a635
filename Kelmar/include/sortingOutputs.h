#ifndef KELMAR_SORTINGOUTPUTS_H
#define KELMAR_SORTINGOUTPUTS_H

#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex_Impl {

class MutableData;

// What every sorting publishes: the value in each sorted position, the input index in each
// position and the position of each input, as leaves one level above the node.
class SortingOutputs : public Function {
public:
    // trace: the concrete class's constructor line, written before the outputs exist.
    SortingOutputs(Env* e, std::vector<Term*> terms, const char* trace);
    ~SortingOutputs() override;

    // Records a changed child in O(1): the term graph tells a parent at most once per pass.
    void childWasUpdated(int ind) override;

    std::vector<MutableData*> get() const { return sorting; }
    MutableData* get(int j) const;
    std::vector<MutableData*> getPermutation() const { return permutation; }
    MutableData* getOriginalPosition(int j) const;
    std::vector<MutableData*> getPermutationInverse() const { return permutationInv; }
    MutableData* getPosition(int i) const;

    int numberOfTerms;
    std::vector<MutableData*> sorting;
    std::vector<MutableData*> permutation;
    std::vector<MutableData*> permutationInv;
    DataStructures::Value value;

protected:
    // Publishes position j: its value, the input it holds, and that input's position.
    void publish(int j, const DataStructures::Value& v, int input);
};

}  // namespace Tarvex_Impl

#endif
