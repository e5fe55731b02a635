#include "ifTerm.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

IfTerm::IfTerm(Env* e, std::vector<Term*> c)
    : EnvObject(e), CompositeTerm(e, c, Value(long_64(0)), false), currentThenCase(false) {
    Utilities::TraceLine(std::cout)
        << "IfTerm(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- " << this << "\n";
    TARVEX_ASSERT(child.size()==3);
    update(true);
    oldValue = value;
}

IfTerm::~IfTerm() {}

// A given-up branch keeps no handle, so that a later disconnect cannot remove another
// parent's registration; a branch that still holds a live handle (after a reconnect) is
// registered already and is not adopted a second time.
void IfTerm::switchBranch(int from, int to) {
    child[from]->disowned(childIndex[from]);
    childIndex[from] = -1;
    if (childIndex[to] <= 0) childIndex[to] = child[to]->adopted(this, to);
}

Value IfTerm::update(bool init) {
    Utilities::TraceLine(std::cout) << "IfTerm: update is called! -- " << this << "\n";
    oldValue = value;
    TARVEX_ASSERT(child.size()==3);
    const Value& condition = child[0]->getValue();
    const bool cond = condition.toBool();
    if (init) {
        childIndex[0] = child[0]->adopted(this, 0);
        currentThenCase = cond;
        const int active = cond ? 1 : 2;
        childIndex[active] = child[active]->adopted(this, active);
        childIndex[cond ? 2 : 1] = -1;
        value = child[active]->getValue();
    } else if (cond) {
        value = child[1]->getValue();
        if (!currentThenCase) {
            switchBranch(2, 1);
            currentThenCase = true;
        }
    } else {
        value = child[2]->getValue();
        if (currentThenCase) {
            switchBranch(1, 2);
            currentThenCase = false;
        }
    }
    // A condition that is undefined or NaN chooses no branch: the branch read stands for none.
    if (condition.taints()) value.setUndefined();
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "  -- old was " << oldValue
                                    << "\n";
    return value;
}

// Reconnected (an unfrozen term), it is registered with both branches: it follows the active
// one only.
Value IfTerm::fromScratch() {
    const int idle = child[0]->getValue().toBool() ? 2 : 1;
    if (childIndex[idle] > 0) {
        child[idle]->disowned(childIndex[idle]);
        childIndex[idle] = -1;
    }
    return update(false);
}

}  // namespace Tarvex_Impl
