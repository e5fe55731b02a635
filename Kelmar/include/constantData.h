#ifndef KELMAR_CONSTANTDATA_H
#define KELMAR_CONSTANTDATA_H

#include "baseTerm.h"

namespace Tarvex_Impl {

// Constant leaf: keeps no parent list, so it never notifies anyone.
class ConstantData : public BaseTerm {
public:
    ConstantData(Env* e, const DataStructures::Value& v);
    ~ConstantData() override;

    void setEnvironment(Env* e) override;
};

}  // namespace Tarvex_Impl

#endif
