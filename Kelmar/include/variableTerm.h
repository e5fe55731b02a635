#ifndef KELMAR_VARIABLETERM_H
#define KELMAR_VARIABLETERM_H

#include <string>

#include "baseTerm.h"
#include "value.h"
#include "variable.h"

namespace Tarvex_Impl {

// Leaf holding the current value of one decision. Continuous and convex-combination
// decisions hold doubles; the discrete kinds hold whole numbers as longs.
class VariableTerm : public BaseTerm {
public:
    // Starts at low; the discrete kinds round their bounds inward first. Throws when no
    // range is left.
    VariableTerm(Env* e, Dialectic::VarType t, double low, double high);
    // Starts at v, rounded for the discrete kinds and moved by at most one step into
    // [low, high]; bounds are kept as given. Instances: int, long, float, double, bool.
    template <typename T>
    VariableTerm(Env* e, Dialectic::VarType t, double low, double high, T v);
    ~VariableTerm() override;

    // Start value: no notification.
    void init(double v);
    // Change by the search: notifies the parents when the value changed.
    void set(double v);
    double get();
    void setEnvironment(Env* e) override;

    static bool isDiscrete(Dialectic::VarType t);
    // What the constructor without initial value does to its start value and bounds; the
    // text of its refusal, or null when the decision is sound.
    static const char* settle(Dialectic::VarType t, DataStructures::Value& value, double& low,
                              double& high);
    // The start value the constructor with initial value v takes.
    template <typename T>
    static DataStructures::Value startValue(Dialectic::VarType t, double low, double high, T v);
    // The refusal of a start value outside [low, high], or an empty text.
    static std::string outOfRange(const DataStructures::Value& value, double low, double high);

    Dialectic::VarType type;
    double low;
    double high;
};

}  // namespace Tarvex_Impl

#endif
