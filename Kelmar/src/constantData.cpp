#include "constantData.h"

#include <iostream>

namespace Tarvex_Impl {

ConstantData::ConstantData(Env* e, const DataStructures::Value& v) : EnvObject(e), BaseTerm(e, v) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::ConstantData(Tarvex_Impl::Env,Value&)\n";
    setLevel(0);
    setLayer(0);
    if (e != nullptr) setEnvironment(e);
    untracedParents = true;
}

ConstantData::~ConstantData() {}

void ConstantData::setEnvironment(Env* e) { signInAsData(e); }

}  // namespace Tarvex_Impl
