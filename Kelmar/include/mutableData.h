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
    void set(const DataStructures::Value& v);
    // An output of node p: a value written to it lasts until p computes it again.
    void producedBy(Composite* p) { producer = p; }
    Composite* computedBy() override { return producer; }

private:
    Composite* producer = nullptr;
};

}  // namespace Tarvex_Impl

#endif
