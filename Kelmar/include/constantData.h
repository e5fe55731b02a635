#ifndef KELMAR_CONSTANTDATA_H
#define KELMAR_CONSTANTDATA_H

#include "baseTerm.h"

namespace Tarvex_Impl {

// Constant leaf: only the user changes it (set_value), and its readers hear of that as of a
// decision's change. One without readers keeps no list of them: the library's own constants,
// which no user can reach.
class ConstantData : public BaseTerm {
public:
    ConstantData(Env* e, const DataStructures::Value& v, bool readers = true);
    ~ConstantData() override;

    void setEnvironment(Env* e) override;

    // The result of a computation over nothing (an aggregate over an empty list, the penalty
    // of no constraints), which its value stands for: a value written to it lasts until the
    // next update pass computes it again, as a computed term's does.
    void computedOverNothing();
    void overwrite(const DataStructures::Value& v) override;
    // Called by the update pass that computes it again: back to the computed value.
    void computeAgain();
    // Frozen as a computed term is: a value written to it lasts for good. Released, it is
    // computed again at the next update pass.
    void hold() { held = true; }
    void release();

private:
    // Computed again at the next update pass, where it stands for a computation.
    void waitForNextPass();

    bool held = false;
    bool computed = false;
    bool waiting = false;
    DataStructures::Value computedValue;
};

}  // namespace Tarvex_Impl

#endif
