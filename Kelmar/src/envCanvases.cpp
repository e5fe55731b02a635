// The environment's factories of canvases, their lifting to later layers and their record.

#include <type_traits>
#include <vector>

#include "canvasWrapper.h"
#include "composite.h"
#include "envImpl.h"
#include "nestedGrid.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// A ragged grid is refused before any cell is made: a canvas that failed after signing in
// would be deleted twice.
template <class V>
CanvasWrapper* termCanvas(Env* e, const std::vector<V>& grid) {
    DataStructures::Tensor<TermWrapper*> shape(grid);
    const bool det = grid::allOf(grid, [](TermWrapper* w) { return w->isDeterministic(); });
    std::vector<Term*> terms;
    for (TermWrapper* w : shape.data) terms.push_back(w->repeatTerm);
    CanvasWrapper::refuseLayerMove(terms, Composite::determineMaxLayer(terms));
    std::vector<std::vector<V>> scens;
    if (e->getStochasticEnvironment() != nullptr) scens.push_back(grid);
    return new CanvasWrapper(e, grid, scens, det);
}

}  // namespace

template <class V>
CanvasWrapper* Env::createCanvas(const std::vector<V>& grid) {
    if constexpr (std::is_same_v<typename grid::Inner<V>::type, TermWrapper*>)
        return termCanvas(this, grid);
    else
        return new CanvasWrapper(this, grid);
}

// Both records or neither: a canvas is recorded last in its construction, which fails if this
// does. A lifted copy is found under its source and layer.
void Env::recordTarvexCanvas(CanvasWrapper* made, CanvasWrapper* source, int lay) {
    tarvexCanvass.push_back(made);
    try {
        canvasMap[std::make_pair(source, lay)] = (int)tarvexCanvass.size() - 1;
    } catch (...) {
        tarvexCanvass.pop_back();
        throw;
    }
}

// Constant data read the same on every layer, so a data canvas is never lifted.
CanvasWrapper* Env::liftCanvas(CanvasWrapper* orig, int lay) {
    if (orig->repeatLayer >= lay || orig->repeats == nullptr) return orig;
    auto known = canvasMap.find(std::make_pair(orig, lay));
    if (known != canvasMap.end()) return tarvexCanvass[static_cast<size_t>(known->second)];
    TARVEX_ASSERT(orig->repeatLayer<lay);
    CanvasWrapper::refuseLayerMove(orig->repeats->data, lay);
    return new CanvasWrapper(this, orig, lay);
}

#define TARVEX_CANVAS_FACTORIES(T)                                                     \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 1>&);            \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 2>&);            \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 3>&);            \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 4>&);            \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 5>&);            \
    template CanvasWrapper* Env::createCanvas(const grid::Nested<T, 6>&);
TARVEX_CANVAS_FACTORIES(TermWrapper*)
TARVEX_CANVAS_FACTORIES(bool)
TARVEX_CANVAS_FACTORIES(long)
TARVEX_CANVAS_FACTORIES(double)
#undef TARVEX_CANVAS_FACTORIES

}  // namespace Tarvex_Impl
