/*
 * Holds a leaf value that can be overwritten and later falls back to its computed value. Neither
 * overwrite nor release restores anything itself: they queue the constant with the environment,
 * and computeAgain then puts the computed value back unless the constant is held.
 */
#include "constantData.h"

#include <iostream>

#include "envImpl.h"

namespace Tarvex_Impl {

ConstantData::ConstantData(Env* e, const DataStructures::Value& v, bool readers)
    : EnvObject(e), BaseTerm(e, v, readers) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::ConstantData(Tarvex_Impl::Env,Value&)\n";
    setLevel(0);
    setLayer(0);
    if (e != nullptr) setEnvironment(e);
    untracedParents = true;
}

ConstantData::~ConstantData() {}

void ConstantData::setEnvironment(Env* e) { signInAsData(e); }

void ConstantData::computedOverNothing() {
    computed = true;
    computedValue = value;
}

void ConstantData::overwrite(const DataStructures::Value& v) {
    // only the library's own constants have no readers, and nobody else reaches them
    TARVEX_ASSERT(parent != nullptr);
    Term::overwrite(v);
    if (!held) waitForNextPass();
}

void ConstantData::waitForNextPass() {
    // One request is enough until computeAgain clears the flag.
    if (!computed || waiting || env == nullptr) return;
    env->computeAgainAtNextPass(this);
    waiting = true;
}

void ConstantData::release() {
    if (!held) return;
    held = false;
    if (!identical(value, computedValue)) waitForNextPass();
}

void ConstantData::computeAgain() {
    waiting = false;
    // A hold placed after the request keeps the overwritten value; release then asks again.
    if (!held && !identical(value, computedValue)) changeValue(computedValue);
}

}  // namespace Tarvex_Impl
