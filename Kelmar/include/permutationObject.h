#ifndef KELMAR_PERMUTATIONOBJECT_H
#define KELMAR_PERMUTATIONOBJECT_H

#include <vector>

#include "function.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

class MutableData;

// A permutation of n elements decoded from n - 1 categorical decisions: decision l, in
// 0..n-1-l, picks the element for position l among those not yet placed. Every code gives
// one permutation and every permutation has one code.
class Permutation : public Function {
public:
    Permutation(Env* env, int numberOfPositions);
    ~Permutation() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    std::vector<Term*> getDecisions() const { return child; }
    std::vector<MutableData*> getPermutation() const { return permutation; }
    MutableData* getPermutation(int i) const;
    std::vector<MutableData*> getPermutationInverse() const { return permutationInv; }
    MutableData* getPermutationInverse(int v) const;

    int numberOfPositions;
    std::vector<MutableData*> permutation;
    std::vector<MutableData*> permutationInv;
    DataStructures::Set helpSet;

private:
    static std::vector<Term*> createDecisions(Env* env, int numberOfPositions);
    void inferPermutation();
    void place(int position, int element);
};

}  // namespace Tarvex_Impl

#endif
