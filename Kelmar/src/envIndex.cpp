// The environment's factories of index terms into tensors and canvases.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "canvasWrapper.h"
#include "composite.h"
#include "constGenIndex.h"
#include "envImpl.h"
#include "genIndex.h"
#include "genIndexTensor.h"
#include "tensorWrapper.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const char* const NO_ELEMENTS = "Indexing Error: Tensor or Canvas has no elements!\n";

[[noreturn]] void indexInternalError(int number) {
    throw std::runtime_error(std::string("Internal Tarvex Error: Please report Error ") +
                             std::to_string(number) + " to " + Utilities::SUPPORT_ADDRESS + "!");
}

std::vector<Term*> scenarioTerms(const std::vector<TermWrapper*>& ind, int s) {
    std::vector<Term*> out;
    out.reserve(ind.size());
    for (TermWrapper* w : ind) out.push_back(w->getScenTerm(static_cast<size_t>(s)));
    return out;
}

std::vector<Term*> mainIndexTerms(const std::vector<TermWrapper*>& ind) {
    std::vector<Term*> out;
    out.reserve(ind.size());
    for (TermWrapper* w : ind) out.push_back(w->repeatTerm);
    return out;
}

// A tensor's random cell holds one scenario's value on a later layer, where an index of that
// layer reads it scenario by scenario: such a read is refused, as a canvas refuses it.
void refuseRandomCellsBelow(const TensorWrapper* w, int indexLayer) {
    if (w->repeats == nullptr || indexLayer <= w->repeatLayer) return;
    for (const Term* t : w->repeats->data)
        if (!t->isDeterministic())
            throw std::runtime_error(
                "Tensor Error! A tensor cell that is a random term cannot be read by an index on a later "
                "layer: aggregate the random term over the scenarios first!\n");
}

// The index terms as the node reads them: an index of an earlier layer than the cells it picks
// from through its copy on the cells' layer, where the node is evaluated scenario by scenario
// (the term itself holds one scenario's value there).
std::vector<Term*> onCellLayer(Env* e, std::vector<Term*> ind, int cellLayer) {
    Composite::updateTermVector(e, ind, std::max(cellLayer, Composite::determineMaxLayer(ind)));
    return ind;
}

// The constant index term over the data of a tensor or canvas wrapper, or null when it
// holds no data. The count of elements was checked before.
template <class W>
Term* constantIndex(Env* e, std::vector<Term*> ind, W* w) {
    if (std::holds_alternative<DataStructures::Tensor<bool>*>(w->data))
        return new ConstGenIndex<bool>(e, ind, w->template get<bool>());
    if (std::holds_alternative<DataStructures::Tensor<double>*>(w->data))
        return new ConstGenIndex<double>(e, ind, w->template get<double>());
    if (std::holds_alternative<DataStructures::Tensor<long>*>(w->data))
        return new ConstGenIndex<long>(e, ind, w->template get<long>());
    return nullptr;
}

template <class W>
void refuseEmpty(const W* w) {
    size_t n = 1;
    if (w->repeats != nullptr)
        n = w->repeats->data.size();
    else
        visitData(w->data, [&n](const auto& t) { n = t.data.size(); });
    if (n == 0) throw std::runtime_error(NO_ELEMENTS);
}

// The dimensionality is checked before the result handle is made.
template <class W>
void refuseBadIndexCount(const W* w, size_t indices) {
    int d = w->dimension;
    if (w->repeats != nullptr) d = w->repeats->getDimensionality();
    checkedIndices(std::vector<Term*>(indices, nullptr), d);
}

}  // namespace

TermWrapper* Env::createGenIndex(std::vector<TermWrapper*> ind, TensorWrapper* tensr) {
    refuseBadIndexCount(tensr, ind.size());
    refuseEmpty(tensr);
    refuseRandomCellsBelow(tensr, Composite::determineMaxLayer(mainIndexTerms(ind)));
    TermWrapper* ret = new TermWrapper(this);
    if (tensr->repeats != nullptr)
        ret->repeatTerm = new GenIndexTensor(this, onCellLayer(this, mainIndexTerms(ind), tensr->repeatLayer),
                                             tensr->repeats, tensr->deterministic, tensr->repeatLevel,
                                             tensr->repeatLayer);
    else if ((ret->repeatTerm = constantIndex(this, mainIndexTerms(ind), tensr)) == nullptr)
        indexInternalError(170);
    if (stochEnv == nullptr) return ret;
    const int copies = tensr->deterministic && isDeterministic(ind) ? 1 : redScenarios;
    for (int s = 0; s < copies; ++s) {
        Term* copy = nullptr;
        if (tensr->repeats != nullptr)
            copy = new GenIndexTensor(stochEnv, onCellLayer(stochEnv, scenarioTerms(ind, s), tensr->scensLayer),
                                      tensr->getScen(s), tensr->deterministic, tensr->scensLevel,
                                      tensr->scensLayer);
        else if ((copy = constantIndex(stochEnv, scenarioTerms(ind, s), tensr)) == nullptr)
            indexInternalError(171);
        ret->scenTerms.push_back(copy);
    }
    return ret;
}

TermWrapper* Env::createGenIndex(std::vector<TermWrapper*> ind, CanvasWrapper* tensr) {
    refuseBadIndexCount(tensr, ind.size());
    refuseEmpty(tensr);
    TermWrapper* ret = new TermWrapper(this);
    const std::vector<Term*> main = mainIndexTerms(ind);
    CanvasWrapper* canvas = liftCanvas(tensr, Composite::determineMaxLayer(main));
    const bool det = canvas->deterministic && canvas->referenceDeterministic;
    if (canvas->repeats != nullptr)
        ret->repeatTerm = new GenIndex(this, onCellLayer(this, main, canvas->repeatLayer), canvas->repeats, det,
                                       canvas->repeatLevel, canvas->repeatLayer, -1);
    else if ((ret->repeatTerm = constantIndex(this, main, canvas)) == nullptr)
        indexInternalError(170);
    if (stochEnv == nullptr) return ret;
    int copies = redScenarios;
    if (canvas->referenceDeterministic && isDeterministic(ind))
        copies = Utilities::maximum((int)canvas->scens.size(), redScenarios);
    for (int s = 0; s < copies; ++s) {
        Term* copy = nullptr;
        if (canvas->repeats != nullptr)
            copy = new GenIndex(stochEnv, onCellLayer(stochEnv, scenarioTerms(ind, s), canvas->scensLayer),
                                canvas->getScen(s), det, canvas->scensLevel, canvas->scensLayer, s);
        else if ((copy = constantIndex(stochEnv, scenarioTerms(ind, s), canvas)) == nullptr)
            indexInternalError(171);
        ret->scenTerms.push_back(copy);
    }
    return ret;
}

}  // namespace Tarvex_Impl
