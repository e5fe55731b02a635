/*
 * Holds a decision variable: a value with a type and a range, placed on level 0 and layer 0 and
 * signed in with its environment. The constructors fit the start value to the type and refuse it
 * if it lies outside the range. Afterwards init replaces the value silently, while set goes
 * through changeValue.
 */
#include "variableTerm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "envImpl.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const NO_RANGE = "Decision variable declared with no range for making decisions\n";
const char* const OUTSIDE_RANGE = "VariableTerm initialized with value outside of range!\n";

}  // namespace

// With no start value given, the variable begins at its lower bound.
VariableTerm::VariableTerm(Env* e, Dialectic::VarType t, double l, double h)
    : EnvObject(e), BaseTerm(e, Value(l)), type(t), low(l), high(h) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::VariableTerm(Tarv1ex_Impl::Env,Dialectic::VarType,double,double)\n";
    Utilities::TraceLine(std::cout) << "Var Ptr = " << this << "\n";
    TARVEX_ASSERT(e);
    setEnvironment(e);
    // settle takes its last three arguments by reference, so for a discrete type it also tightens
    // the stored bounds.
    const char* refusal = settle(type, value, low, high);
    if (refusal != nullptr) throw std::runtime_error(refusal);
    oldValue = value;
    setLevel(0);
    setLayer(0);
}

template <typename T>
VariableTerm::VariableTerm(Env* e, Dialectic::VarType t, double l, double h, T v)
    : EnvObject(e), BaseTerm(e, Value(v)), type(t), low(l), high(h) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::VariableTerm(Tarvex_Impl::Env,Dialectic::VarType,double,double,T)\n";
    Utilities::TraceLine(std::cout) << "Var Ptr = " << this << "\n";
    TARVEX_ASSERT(e);
    setEnvironment(e);
    // Replaces the unrounded v that the base was given. Unlike settle, this leaves low and high as
    // they were passed.
    value = startValue(type, low, high, v);
    // The factories refuse such values before they build anything; reaching this is a
    // fault of the caller.
    const std::string refusal = outOfRange(value, low, high);
    // (the half-made decision leaves the model's list as its base is destroyed)
    if (!refusal.empty()) Utilities::error(nullptr, 0, refusal.c_str(), Utilities::ENR);
    oldValue = value;
    setLevel(0);
    setLayer(0);
}

// The template's body is only in this source file, so a start value of another type needs its own
// line here to link.
template VariableTerm::VariableTerm(Env*, Dialectic::VarType, double, double, int);
template VariableTerm::VariableTerm(Env*, Dialectic::VarType, double, double, long);
template VariableTerm::VariableTerm(Env*, Dialectic::VarType, double, double, float);
template VariableTerm::VariableTerm(Env*, Dialectic::VarType, double, double, double);
template VariableTerm::VariableTerm(Env*, Dialectic::VarType, double, double, bool);

VariableTerm::~VariableTerm() {}

// Any type other than these two counts as discrete, including one added later.
bool VariableTerm::isDiscrete(Dialectic::VarType t) {
    return t != Dialectic::continuous && t != Dialectic::ccomb;
}

// Returns null on success, otherwise the message. For a discrete range of 1.2 to 4.7 starting at
// 1.2, the value rounds to 1 and the bounds become 2 and 4; 1 is below 2, so the value steps up to
// 2.
const char* VariableTerm::settle(Dialectic::VarType t, Value& value, double& low, double& high) {
    if (isDiscrete(t)) {
        value = DataStructures::round(value);
        low = std::ceil(low);
        high = std::floor(high);
        if (value < low) {
            ++value;
        } else if (value > high) {
            --value;
        }
    }
    // Tested after the rounding: a discrete range of 1.2 to 1.8 turns into 2 to 1 and is refused.
    // Equal bounds are refused too.
    if (high - low <= 0) return NO_RANGE;
    if (value < low || value > high) return OUTSIDE_RANGE;
    return nullptr;
}

template <typename T>
Value VariableTerm::startValue(Dialectic::VarType t, double low, double high, T v) {
    if (!isDiscrete(t)) return Value(v);
    Value value;
    // Only floating types need rounding; integers and bool convert directly, true becoming 1.
    if constexpr (std::is_floating_point<T>::value) {
        value = DataStructures::round(Value(v));
    } else {
        value = Value(static_cast<long_64>(v));
    }
    // Moves by one step at most. With an upper bound of 4.7, a start of 4.7 rounds to 5 and steps
    // down to 4, while 6 only reaches 5 and is then reported by outOfRange.
    if (value < low) {
        ++value;
    } else if (value > high) {
        --value;
    }
    return value;
}

template Value VariableTerm::startValue(Dialectic::VarType, double, double, int);
template Value VariableTerm::startValue(Dialectic::VarType, double, double, long);
template Value VariableTerm::startValue(Dialectic::VarType, double, double, float);
template Value VariableTerm::startValue(Dialectic::VarType, double, double, double);
template Value VariableTerm::startValue(Dialectic::VarType, double, double, bool);

// An empty string means the value is accepted; both bounds belong to the range.
std::string VariableTerm::outOfRange(const Value& value, double low, double high) {
    if (!(value < low) && !(value > high)) return std::string();
    std::ostringstream text;
    text << OUTSIDE_RANGE << " value=" << value << " range is [" << low << "," << high << "]\n";
    return text.str();
}

// Rounds for discrete types, so 2.7 becomes 3, but does not test the range; neither does set.
void VariableTerm::init(double v) {
    if (isDiscrete(type)) {
        value = DataStructures::round(Value(v));
    } else {
        value = Value(v);
    }
    // Set without a word: what is built on the variable reads it as it is now.
    oldValue = value;
    notifiedValue = value;
}

void VariableTerm::set(double v) {
    Utilities::TraceLine(std::cout) << "setting new variable value = " << v << "  old value was "
                                    << value << " (" << env << ")\n";
    if (isDiscrete(type)) {
        changeValue(DataStructures::round(Value(v)));
    } else {
        changeValue(Value(v));
    }
}

double VariableTerm::get() { return value.getDoubleValue(); }

// Dereferences e, so the constructors assert it before calling.
void VariableTerm::setEnvironment(Env* e) {
    Utilities::TraceLine(std::cout) << "setEnvironment " << this << " called\n";
    env = e;
    e->signInVariable(this);
}

}  // namespace Tarvex_Impl
