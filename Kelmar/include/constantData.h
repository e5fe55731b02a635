#ifndef KELMAR_CONSTANTDATA_H
#define KELMAR_CONSTANTDATA_H

#include "baseTerm.h"

namespace Tarvex_Impl {

// Constant leaf: only the user changes it (set_value), and its readers hear of that as of a
// decision's change.
class ConstantData : public BaseTerm {
public:
    ConstantData(Env* e, const DataStructures::Value& v);
    ~ConstantData() override;

    void setEnvironment(Env* e) override;
};

}  // namespace Tarvex_Impl

#endif
