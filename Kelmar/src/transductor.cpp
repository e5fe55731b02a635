#include "transductor.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "composite.h"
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

const char* const RANDOM_TARGET =
    "Canvas Error! A canvas cell read on a later layer now points at a random term, which has "
    "no single value there: aggregate the random term over the scenarios first!\n";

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
    Term* onLayer = copyOf(source->getEnv(), pointed->repeatTerm, refTarget->getLayer());
    refTarget->set(onLayer, pointed->scenTerms);
}

// The source may have been re-pointed at a term that had no copy on the layer yet (an
// assignment moving its rows): a deterministic term gets its copy now, a leaf whose own
// transductor joins the layer's list. A random term has no single copy.
Term* Transductor::copyOf(Env* e, Term* t, int layer) {
    if (t->getLayer() == layer) return t;
    Term* known = e->inMapFind(t, layer);
    if (known != nullptr) return known;
    if (!t->isDeterministic()) throw std::runtime_error(RANDOM_TARGET);
    return Composite::copyOnLayer(e, t, layer);
}

Term* Transductor::getTarget() {
    if (reference) return refTarget;
    return target;
}

}  // namespace Tarvex_Impl
