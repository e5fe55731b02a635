// The environment's factory of canvas assignments.

#include <stdexcept>
#include <string>
#include <vector>

#include "assignmentObject.h"
#include "canvasWrapper.h"
#include "composite.h"
#include "envImpl.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const char* const NO_ROWS = "Assignment Error! An assignment needs at least one row!\n";
const char* const ROW_COUNT =
    "Assignment Error! The number of index rows must equal the number of values!\n";
const char* const ROW_LENGTH =
    "Assignment Error! Every index row needs one index per canvas dimension!\n";
const char* const SAME_INDEX_ASSIGNED = "Assignment operator receives the same index twice!\n";

// The shape of the canvas's cells or data.
void canvasShape(const CanvasWrapper* c, std::vector<int>& dims, std::vector<long_64>& stride) {
    if (c->repeats != nullptr) {
        dims = c->repeats->dimensions;
        stride = c->repeats->stride;
        return;
    }
    visitData(c->data, [&dims, &stride](const auto& t) {
        dims = t.dimensions;
        stride = t.stride;
    });
}

// Two rows on one cell are refused before anything is built, in the main environment and
// in every scenario copy.
void refuseSharedCells(const std::vector<int>& dims, const std::vector<long_64>& stride,
                       const std::vector<std::vector<TermWrapper*>>& indices, long_64 scenario) {
    long_64 cells = 1;
    for (int d : dims) cells *= d;
    std::vector<char> taken(static_cast<size_t>(cells), 0);
    std::vector<DataStructures::Value> row;
    for (const std::vector<TermWrapper*>& r : indices) {
        row.clear();
        for (TermWrapper* w : r) row.push_back(w->getTerm(scenario)->getValue());
        const int p = AssignmentObject::position(dims, stride, row);
        if (p < 0) continue;
        if (taken[static_cast<size_t>(p)]) throw std::runtime_error(SAME_INDEX_ASSIGNED);
        taken[static_cast<size_t>(p)] = 1;
    }
}

// The node's outputs point at the values: a value of an earlier layer is pointed at through
// a handle of its copy on the node's layer, so that every cell of the result, and every
// reader of it, stays on that layer.
std::vector<TermWrapper*> valuesOnLayer(Env& e, std::vector<TermWrapper*> values, int lay) {
    for (TermWrapper*& v : values) {
        if (v->repeatTerm->getLayer() == lay) continue;
        TermWrapper* copy = new TermWrapper(*v);
        copy->repeatTerm = Composite::copyOnLayer(&e, v->repeatTerm, lay);
        v = copy;
    }
    return values;
}

}  // namespace

CanvasWrapper* Env::createAssignment(CanvasWrapper* canvas,
                                     std::vector<std::vector<TermWrapper*>> indices,
                                     std::vector<TermWrapper*> values) {
    if (indices.empty()) throw std::runtime_error(NO_ROWS);
    if (indices.size() != values.size()) throw std::runtime_error(ROW_COUNT);
    std::vector<int> dims;
    std::vector<long_64> stride;
    canvasShape(canvas, dims, stride);
    const size_t D = dims.size();
    size_t maxRedScen = canvas->scens.size();
    std::vector<Term*> ind;
    for (const std::vector<TermWrapper*>& r : indices) {
        if (r.size() != D) throw std::runtime_error(ROW_LENGTH);
        for (TermWrapper* w : r) {
            ind.push_back(w->repeatTerm);
            if (w->scenTerms.size() > maxRedScen) maxRedScen = w->scenTerms.size();
        }
    }
    refuseSharedCells(dims, stride, indices, -1);
    if (stochEnv != nullptr)
        for (size_t s = 0; s < maxRedScen; ++s)
            refuseSharedCells(dims, stride, indices, static_cast<long_64>(s));

    if (canvas->getType() != CanvasType::None) canvas = canvas->toReference();
    TARVEX_ASSERT(canvas->repeats!=nullptr);
    TARVEX_ASSERT(canvas->getType()==CanvasType::None);
    // Index or value terms on a later layer than the cells read the canvas lifted there; cells
    // an earlier index lifted in place keep the node on their layer.
    int lay = Utilities::maximum(Composite::determineMaxLayer(ind), CanvasWrapper::cellLayer(canvas->repeats->data));
    for (TermWrapper* v : values) lay = Utilities::maximum(lay, v->getLayer());
    canvas = liftCanvas(canvas, lay);
    values = valuesOnLayer(*this, values, lay);

    std::vector<Term*> children(canvas->repeats->data.begin(), canvas->repeats->data.end());
    const int n = (int)children.size();
    children.insert(children.end(), ind.begin(), ind.end());
    AssignmentObject* main = new AssignmentObject(this, children, canvas->repeats, n, values);
    if (stochEnv == nullptr) return new CanvasWrapper(this, main->get(), {});
    std::vector<DataStructures::Tensor<ReferenceTerm*>*> scens;
    for (size_t s = 0; s < maxRedScen; ++s) {
        DataStructures::Tensor<ReferenceTerm*>* cells = canvas->getScen(static_cast<int>(s));
        std::vector<Term*> copy(cells->data.begin(), cells->data.end());
        for (const std::vector<TermWrapper*>& r : indices)
            for (TermWrapper* w : r) copy.push_back(w->getScenTerm(s));
        scens.push_back((new AssignmentObject(stochEnv, copy, cells, (int)cells->data.size(), values))->get());
    }
    return new CanvasWrapper(this, main->get(), scens);
}

}  // namespace Tarvex_Impl
