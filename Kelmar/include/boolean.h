#ifndef KELMAR_BOOLEAN_H
#define KELMAR_BOOLEAN_H

#include <vector>

#include "dynamicCompositeTerm.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// True while a condition holds: an item lies in a part of a partition, a switch condition is
// in a case, or an interval condition's indicator lies within bounds. It registers with the
// condition as a whole and takes over the condition's last signal at its next update.
class Boolean : public DynamicCompositeTerm {
public:
    Boolean(Env* e, Partition* part, int item, int partitionIndex);
    Boolean(Env* e, SwitchConditional* f, int caseIndex);
    Boolean(Env* e, IntervalConditional* f, const DataStructures::Value& low,
            const DataStructures::Value& up);
    ~Boolean() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void deactivateChild(int i) override;
    void activateChild(int i) override;

    static DataStructures::Value aggregate(std::vector<DataStructures::Value> values);

    DataStructures::Value correction;

private:
    // Starts in the state the registration reported and sits right above the condition.
    void settle(bool holds, const EnvObject* f);
    // Runs the sign-up to f; a failure takes the registration back before it leaves.
    template <class Condition, class SignUp>
    void signedUp(Condition* f, SignUp signUp) {
        try {
            signUp();
        } catch (...) {
            f->withdraw(this);
            throw;
        }
    }
};

}  // namespace Tarvex_Impl

#endif
