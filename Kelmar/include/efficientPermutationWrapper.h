#ifndef KELMAR_EFFICIENTPERMUTATIONWRAPPER_H
#define KELMAR_EFFICIENTPERMUTATIONWRAPPER_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class TermWrapper;

// A permutation decision as two lists of handles: the element in each position and the
// position of each element. The environment keeps both lists consistent under moves.
class EfficientPermutationWrapper : public EnvObject {
public:
    EfficientPermutationWrapper(Env* env, std::vector<TermWrapper*> permutation,
                                std::vector<TermWrapper*> inverse,
                                std::vector<TermWrapper*> variables);
    ~EfficientPermutationWrapper() override;

    void setEnvironment(Env* e) override;

    std::vector<TermWrapper*> getPermutation() const { return permutation; }
    TermWrapper* getPermutation(int i) const;
    std::vector<TermWrapper*> getPermutationInverse() const { return inverse; }
    TermWrapper* getPermutationInverse(int v) const;
    std::vector<TermWrapper*> getVariables() const { return variables; }
    TermWrapper* getVariable(int i) const;

    std::vector<TermWrapper*> permutation;
    std::vector<TermWrapper*> inverse;
    std::vector<TermWrapper*> variables;
};

}  // namespace Tarvex_Impl

#endif
