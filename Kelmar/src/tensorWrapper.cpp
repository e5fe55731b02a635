/*
 * Owns a data tensor and the tensors of terms that stand for it, one for the repeat side and a
 * list for the scenarios, and derives levels and layers for both sides from their cells.
 */
#include "tensorWrapper.h"

#include "composite.h"
#include "termImpl.h"

namespace Tarvex_Impl {


// These are the values determineLevels reaches when there are no cells: a maximum of 0, plus 1 for
// the level.
void TensorWrapper::clearLevels() {
    repeatLevel = 1;
    scensLevel = 1;
    repeatLayer = 0;
    scensLayer = 0;
}

// The data tensor goes with the wrapper: the index terms that read it are never evaluated
// while their environment is being torn down.
TensorWrapper::~TensorWrapper() {
    deleteData(data);
    if (repeats == nullptr) return;
    delete repeats;
    for (DataStructures::Tensor<Term*>* t : scens) delete t;
}

void TensorWrapper::setEnvironment(Env* e) { signInAsObject(e); }

TensorType TensorWrapper::getType() const {
    if (std::holds_alternative<DataStructures::Tensor<double>*>(data)) return TensorType::Double;
    if (std::holds_alternative<DataStructures::Tensor<long>*>(data)) return TensorType::Long;
    if (std::holds_alternative<DataStructures::Tensor<bool>*>(data)) return TensorType::Bool;
    return TensorType::None;
}

// An index outside the list falls back to the first tensor, so a single one can serve all
// scenarios. With 3 tensors, 2 gives the third, while -1 and 7 give the first.
DataStructures::Tensor<Term*>* TensorWrapper::getScen(int s) const {
    TARVEX_ASSERT(!scens.empty());
    if (s >= 0 && s < (int)scens.size()) return scens[static_cast<size_t>(s)];
    return scens[0];
}

// The level lies one above the highest cell, so cells at 0, 2 and 1 give 3; the layer is the plain
// maximum. The repeat tensor must be set, as it is read without a test.
void TensorWrapper::determineLevels() {
    repeatLevel = 0;
    repeatLayer = 0;
    for (Term* t : repeats->getLinearizedData()) {
        repeatLevel = Utilities::maximum(repeatLevel, t->getLevel());
        repeatLayer = Utilities::maximum(repeatLayer, t->getLayer());
    }
    repeatLevel += 1;
    Composite::updateTermVector(env, repeats->getLinearizedData(), repeatLayer);
    scensLevel = 0;
    scensLayer = 0;
    for (DataStructures::Tensor<Term*>* st : scens) {
        std::vector<Term*>& cells = st->getLinearizedData();
        for (Term* t : cells) {
            scensLevel = Utilities::maximum(scensLevel, t->getLevel());
            scensLayer = Utilities::maximum(scensLayer, t->getLayer());
        }
        // The environment comes from the tensor's own first cell, not from env; an empty tensor
        // has no cell to ask.
        if (!cells.empty()) Composite::updateTermVector(cells[0]->getEnv(), cells, scensLayer);
    }
    scensLevel += 1;
}

}  // namespace Tarvex_Impl
