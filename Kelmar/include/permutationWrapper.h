#ifndef KELMAR_PERMUTATIONWRAPPER_H
#define KELMAR_PERMUTATIONWRAPPER_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class Permutation;
class TermWrapper;
class Term;

// Holds a rank-decoded permutation of the main environment and its one copy in the twin,
// and turns their outputs and decisions into handles.
class PermutationWrapper : public EnvObject {
public:
    PermutationWrapper(Env* env, Permutation* repeat, Permutation* scen);
    PermutationWrapper(Env* env, Permutation* repeat);
    ~PermutationWrapper() override;

    void setEnvironment(Env* e) override;

    std::vector<TermWrapper*> getPermutation();
    std::vector<TermWrapper*> getPermutationInverse();
    std::vector<TermWrapper*> getVariables();
    TermWrapper* getPermutation(int i);
    TermWrapper* getPermutationInverse(int v);
    TermWrapper* getVariable(int i);

    Permutation* repeatPerm;
    Permutation* scenPerm;

private:
    template <class List>
    std::vector<TermWrapper*> handles(List list);
    template <class List>
    TermWrapper* handle(List list, int index);
};

}  // namespace Tarvex_Impl

#endif
