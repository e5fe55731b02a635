#ifndef KELMAR_SORTINGOUTPUTS_H
#define KELMAR_SORTINGOUTPUTS_H

#include <vector>

#include "function.h"
#include "taintTally.h"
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
    // Publishes position j: its value, the input it holds, and that input's position; all
    // undefined while an input is undefined or NaN (the order depends on every input).
    void publish(int j, DataStructures::Value v, int input);
    // Input i as the sorting reads it now, for the flag of its outputs; whether that flag changed.
    bool noteInput(int i);
    TaintTally inputs;
    // Calls publishAt(j) for every position j in order, perm[j] being the input there. Over
    // many inputs the outputs lie far apart in memory: the outputs of the positions ahead,
    // then their parent lists, then what those lists read first are asked for in advance.
    // Fewer outputs stay in the caches between passes, where asking ahead costs more than it
    // saves.
    template <class PublishAt>
    void publishAll(const int* perm, PublishAt publishAt) {
        const int AHEAD = 24;
        const int CACHED = 8192;
        if (numberOfTerms <= CACHED) {
            for (int j = 0; j < numberOfTerms; ++j) publishAt(j);
            return;
        }
        for (int j = -AHEAD; j < numberOfTerms; ++j) {
            for (int stage = 0; stage < 3; ++stage) {
                const int k = j + AHEAD - stage * (AHEAD / 3);
                if (k >= 0 && k < numberOfTerms) prefetchOutputs(k, perm[k], stage);
            }
            if (j >= 0) publishAt(j);
        }
    }

private:
    // Stage 0: the outputs themselves; 1: their parent lists; 2: the lists' first links.
    void prefetchOutputs(int j, int input, int stage) const;
};

}  // namespace Tarvex_Impl

#endif
