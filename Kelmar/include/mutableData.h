#ifndef KELMAR_MUTABLEDATA_H
#define KELMAR_MUTABLEDATA_H

#include "baseTerm.h"

namespace Tarvex_Impl {

// Settable leaf: outputs of multi-output nodes, layer copies, scenario inputs.
class MutableData : public BaseTerm {
public:
    MutableData(Env* e, int lev, int lay, const DataStructures::Value& val);
    ~MutableData() override;

    void setEnvironment(Env* e) override;
    // The computed value; an output that is held keeps its own.
    void set(const DataStructures::Value& v) {
        if (!held) take(v);
    }
    // An output of node p: a value written to it lasts until p computes it again.
    void producedBy(Composite* p) { producer = p; }
    Composite* computedBy() override { return producer; }
    // A frozen output: its node computes the others and leaves it as it is (a random one
    // takes its scenarios' values from what holds them).
    void hold();
    bool isHeld() const { return held; }
    // Computed again at the next update pass.
    void release();

private:
    void take(const DataStructures::Value& v);

    Composite* producer = nullptr;
    bool held = false;
};

}  // namespace Tarvex_Impl

#endif
