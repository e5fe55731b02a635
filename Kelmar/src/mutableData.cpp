#include "mutableData.h"

#include <iostream>

#include "composite.h"

namespace Tarvex_Impl {

MutableData::MutableData(Env* e, int lev, int lay, const DataStructures::Value& val)
    : EnvObject(e), BaseTerm(e, val) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::MutableData(Tarvex_Impl::Env,int,Value)\n";
    if (e != nullptr) setEnvironment(e);
    setLevel(lev);
    setLayer(lay);
}

MutableData::~MutableData() {}

void MutableData::setEnvironment(Env* e) { signInAsData(e); }

// Outputs of sortings, sub-models and user vectors are set here in bulk: where the trace goes
// nowhere, the line is skipped at once, leaving the stream as printing it would have.
void MutableData::take(const DataStructures::Value& v) {
    if (Utilities::TraceGate::silent()) {
        DataStructures::keepPrecisionOfPrinting(std::cout, value);
    } else {
        Utilities::TraceLine line(std::cout);
        line << "setting new variable value = " << v << "  old value was " << value;
        line.endl();
    }
    changeValue(v);
}

void MutableData::hold() {
    held = true;
    if (producer != nullptr) producer->outputHeld();
}

void MutableData::release() {
    if (!held) return;
    held = false;
    if (producer == nullptr) return;
    // a node that rested while its outputs were held follows its children again
    producer->outputHeld();
    if (!producer->isCutOff()) producer->queueFromScratch();
}

}  // namespace Tarvex_Impl
