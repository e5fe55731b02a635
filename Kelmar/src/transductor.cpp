#include "transductor.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "general_includes.h"
#include "mutableData.h"
#include "referenceTerm.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// A random term has one value per scenario; only a store can carry it to another layer.
[[noreturn]] void refuseRandomSource(int errorNumber) {
    throw std::runtime_error(
        std::string("Error in Transductor!\nTransducing from non-deterministic Term. Must use "
                    "Stochastic instead! Please report Error ") +
        std::to_string(errorNumber) + " to " + Utilities::SUPPORT_ADDRESS + "\n");
}

[[noreturn]] void missingLayerCopy(int errorNumber) {
    throw std::runtime_error(
        std::string("Tarvex Internal Error! Transductor finds not matching term. Please report "
                    "Error ") +
        std::to_string(errorNumber) + " to " + Utilities::SUPPORT_ADDRESS + "!");
}

}  // namespace

Transductor::Transductor(Env* e, int layer, Term* s)
    : target(nullptr), refTarget(nullptr), source(s), reference(false) {
    if (!s->isDeterministic()) refuseRandomSource(802);
    target = new MutableData(e, 0, layer, s->getValue());
}

// The target reference points at a private copy of the source's wrapper whose main term is
// the referenced term's copy on the layer; only that copy is ever re-targeted.
Transductor::Transductor(Env* e, int layer, ReferenceTerm* s)
    : target(nullptr), refTarget(nullptr), source(s), reference(true) {
    if (!s->isDeterministic()) refuseRandomSource(803);
    TermWrapper* copy = new TermWrapper(*s->get());
    Term* onLayer = e->inMapFind(copy->repeatTerm, layer);
    if (onLayer == nullptr) missingLayerCopy(801);
    copy->repeatTerm = onLayer;
    refTarget = new ReferenceTerm(e, s->getLevel(), layer, copy);
}

void Transductor::execute() {
    if (!reference) {
        target->set(source->getValue());
        return;
    }
    std::cout << "transducting reference!\n" << std::flush;
    const TermWrapper* pointed = static_cast<ReferenceTerm*>(source)->get();
    Term* onLayer = source->getEnv()->inMapFind(pointed->repeatTerm, refTarget->getLayer());
    if (onLayer == nullptr) missingLayerCopy(800);
    refTarget->set(onLayer, pointed->scenTerms);
}

Term* Transductor::getTarget() {
    if (reference) return refTarget;
    return target;
}

}  // namespace Tarvex_Impl
