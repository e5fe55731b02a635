#ifndef KELMAR_IFTERM_H
#define KELMAR_IFTERM_H

#include <vector>

#include "compositeTerm.h"
#include "value.h"

namespace Tarvex_Impl {

// Takes the then-term's value while the condition holds and the else-term's otherwise.
// Children: 0 condition, 1 then, 2 else. It listens to the condition and to the active
// branch only, so changes of the other branch never reach it.
class IfTerm : public CompositeTerm {
public:
    IfTerm(Env* e, std::vector<Term*> c);
    ~IfTerm() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    bool currentThenCase;

private:
    // Moves the registration from the branch at index from to the branch at index to.
    void switchBranch(int from, int to);
};

}  // namespace Tarvex_Impl

#endif
