/*
 * Builds a tensor of output references in which some cells of an input tensor are replaced by
 * assigned values. The children are the input cells first, then D index terms for each assignment
 * row. For each cell, `assigned` counts the rows standing on it, `holder` names one of them and
 * `vals` has the target for the output. A free cell is followed as a child, and a held one is not.
 * Changes go through update, which either moves single rows or places everything anew with assign,
 * and repoint then passes the targets to the outputs.
 */
#include "assignmentObject.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "referenceTerm.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const SAME_INDEX = "Assignment operator receives the same index twice!\n";
const char* const PARALLEL = "Assignment Error! Multiple parallel assignments to same tensor element!\n";

[[noreturn]] void assignmentInternalError(int number) {
    throw std::runtime_error(std::string("Internal Error! Please report error code ") +
                             std::to_string(number) + " to " + Utilities::SUPPORT_ADDRESS);
}

}  // namespace

AssignmentObject::AssignmentObject(Env* e, std::vector<Term*> terms,
                                   DataStructures::Tensor<ReferenceTerm*>* _canvas, int _linTenS,
                                   std::vector<TermWrapper*> _assValues)
    : EnvObject(e), Function(e, terms, true), canvas(_canvas), linearizedTensorSize(_linTenS),
      assignmentSize((int)_assValues.size()), assignment(nullptr), affected(_linTenS, false),
      affectedIndices((int)_assValues.size(), false), coveredIndices(_linTenS, false),
      vals(static_cast<size_t>(_linTenS), nullptr), assignmentValues(_assValues), value(false),
      D(_canvas->getDimensionality()), holder(static_cast<size_t>(_linTenS), -1),
      crowded(_linTenS, false), retargeted(_linTenS, false), fullPending(false), rowValues(static_cast<size_t>(D)) {
    std::cout << "Tarvex_Impl::Assignment(Env,std::vector<Term*>,DataStructures::Tensor<ReferenceTerm*>*,"
                 "int,std::vector<TermWrapper*>)  "
              << this << "\n"
              << std::flush;
    Utilities::TraceLine(std::cout) << "level = " << level << "  layer = " << layer << "\n";
    // Must precede the creation of the outputs, which are placed one level above this node.
    levelUp(_assValues);
    TARVEX_ASSERT((int)terms.size()>1);
    assigned.assign(static_cast<size_t>(linearizedTensorSize), 0);
    currentIndices.assign(static_cast<size_t>(assignmentSize), -1);
    outputs.reserve(static_cast<size_t>(linearizedTensorSize));
    // An output that may point at a random term (a value, or the cell's own term, wherever the
    // rows stand now) is random itself: it cannot be carried to a later layer, where that term
    // has no single copy.
    bool randomValue = false;
    for (TermWrapper* w : assignmentValues) randomValue = randomValue || !w->isDeterministic();
    for (int c = 0; c < linearizedTensorSize; ++c) {
        ReferenceTerm* out = new ReferenceTerm(e, level + 1, layer, cell(c)->get());
        if (!deterministic || randomValue || cell(c)->mayReadRandom()) out->setNonDeterministic();
        outputs.push_back(out);
    }
    assignment = new DataStructures::Tensor<ReferenceTerm*>(*canvas, outputs);
    // The tables above have to be sized by now, since this run places every row. Two rows on one
    // cell make the constructor throw.
    update(true);
}

AssignmentObject::~AssignmentObject() {}

// Layers count only for handles of this environment: the copies in the twin stay on its
// single layer.
void AssignmentObject::levelUp(std::vector<TermWrapper*> v) {
    // Every handle raises the level, whatever its environment. With an own level of 2 and handles
    // at 3 and 5, the node ends at 6 and its outputs at 7.
    int lay = layer;
    int lev = level;
    for (TermWrapper* w : v) {
        if (w->getEnv() == env) lay = Utilities::maximum(lay, w->getLayer());
        lev = Utilities::maximum(lev, w->getLevel());
    }
    setLayer(lay);
    setLevel(lev + 1);
}

// Returns -1 as soon as one coordinate is out of range. Testing each one matters: with dims 3 and
// 4 and strides 4 and 1, index (0,5) would otherwise land on 5, the cell of (1,1). Index (2,1)
// gives 2*4+1 = 9.
int AssignmentObject::position(const std::vector<int>& dims, const std::vector<long_64>& stride,
                               const std::vector<Value>& index) {
    int_32 pos = 0;
    for (size_t d = 0; d < dims.size(); ++d) {
        const double x = DataStructures::round(index[d]).getDoubleValue();
        // Written as a negation so that a NaN, which fails every comparison, is rejected too.
        if (!(x >= 0) || x >= dims[d]) return -1;
        pos += static_cast<int_32>(x) * static_cast<int_32>(stride[d]);
    }
    return pos;
}

// With 12 cells and D = 2, row 1 reads children 14 and 15. rowValues is a shared buffer that each
// call overwrites.
int AssignmentObject::rowPosition(int r) {
    for (int d = 0; d < D; ++d)
        rowValues[static_cast<size_t>(d)] = child[static_cast<size_t>(linearizedTensorSize + r * D + d)]->getValue();
    return position(canvas->dimensions, canvas->stride, rowValues);
}

ReferenceTerm* AssignmentObject::cell(int c) const {
    return static_cast<ReferenceTerm*>(child[static_cast<size_t>(c)]);
}

// A cell no row holds is followed again: the node is its parent and reads its target.
void AssignmentObject::follow(int c) {
    childIndex[static_cast<size_t>(c)] = cell(c)->adopted(this, c);
    vals[static_cast<size_t>(c)] = cell(c)->get();
}

// A held cell is not followed: its changes cannot reach the output.
void AssignmentObject::hold(int c) {
    // Needs the link that follow stored, so a cell may be held only once until it is followed
    // again. Callers do this when its count goes from 0 to 1.
    cell(c)->disowned(childIndex[static_cast<size_t>(c)]);
    childIndex[static_cast<size_t>(c)] = -1;
}

// Meant for a cell with one row left. If the recorded holder is not the one leaving, it is the
// answer; otherwise the rows are searched.
int AssignmentObject::remainingHolder(int c, int leaving) const {
    if (holder[static_cast<size_t>(c)] != leaving) return holder[static_cast<size_t>(c)];
    for (int r = 0; r < assignmentSize; ++r)
        if (r != leaving && currentIndices[static_cast<size_t>(r)] == c) return r;
    assignmentInternalError(900);
}

// Has to run before any count changes, because it asks which changed cells were free until now.
void AssignmentObject::noteRetargeted() {
    retargeted.remAll();
    for (int c : todo)
        if (c < linearizedTensorSize && assigned[static_cast<size_t>(c)] == 0) retargeted.add(c);
}

// An output that keeps its pointer still tells its readers when its free input cell changed:
// the handle may have been re-targeted in place.
void AssignmentObject::repoint(int c) {
    ReferenceTerm* out = outputs[static_cast<size_t>(c)];
    TermWrapper* before = out->get();
    out->set(vals[static_cast<size_t>(c)], true);
    if (before == out->get() && assigned[static_cast<size_t>(c)] == 0 && retargeted.isIn(c)) out->signalMove();
}

void AssignmentObject::refuseParallel() {
    // The counts may be half updated at this point, so the next update must start over instead of
    // building on them.
    fullPending = true;
    throw std::runtime_error(PARALLEL);
}

// Frees every held cell, then places all rows. The outputs are repointed only after the last row
// is placed, so a refused assignment leaves them as they were and fullPending set.
void AssignmentObject::assign() {
    fullPending = true;
    for (int c = 0; c < linearizedTensorSize; ++c) {
        if (assigned[static_cast<size_t>(c)] > 0) follow(c);
        vals[static_cast<size_t>(c)] = cell(c)->get();
        assigned[static_cast<size_t>(c)] = 0;
    }
    for (int r = 0; r < assignmentSize; ++r) {
        const int p = rowPosition(r);
        currentIndices[static_cast<size_t>(r)] = p;
        // A row whose index lies outside the tensor writes nothing.
        if (p < 0 || p >= linearizedTensorSize) continue;
        vals[static_cast<size_t>(p)] = assignmentValues[static_cast<size_t>(r)];
        holder[static_cast<size_t>(p)] = r;
        // Thrown before hold, because the first row has already released this cell.
        if (++assigned[static_cast<size_t>(p)] > 1) throw std::runtime_error(SAME_INDEX);
        hold(p);
    }
    fullPending = false;
    for (int c = 0; c < linearizedTensorSize; ++c) repoint(c);
}

Value AssignmentObject::fromScratch() {
    noteRetargeted();
    assign();
    // Reached only on success, so after a refusal the recorded changes are still there.
    todo.clear();
    return value;
}

Value AssignmentObject::update(bool init) {
    // With 30 cells, 10 changes trigger the full route. Below 3 cells the division gives 0 and the
    // full route is always taken.
    if (init || fullPending || (int)todo.size() >= linearizedTensorSize / 3) return fromScratch();
    noteRetargeted();
    affected.remAll();
    affectedIndices.remAll();
    coveredIndices.remAll();
    crowded.remAll();
    for (int c : todo) {
        if (c < linearizedTensorSize) {
            if (assigned[static_cast<size_t>(c)] != 0) continue;
            vals[static_cast<size_t>(c)] = cell(c)->get();
            affected.add(c);
        } else {
            // Maps an index child back to its row: with 12 cells and D = 2, children 14 and 15
            // both give row 1.
            affectedIndices.add((c - linearizedTensorSize) / D);
        }
    }
    for (int i = 0; i < affectedIndices.card; ++i) {
        const int r = affectedIndices.list[i];
        const int p = rowPosition(r);
        const bool inside = p >= 0 && p < linearizedTensorSize;
        // Each changed row moves once per update, so two of them on the same target cannot
        // separate later and are refused at once.
        if (inside && coveredIndices.isIn(p)) refuseParallel();
        if (inside) coveredIndices.add(p);
        const int q = currentIndices[static_cast<size_t>(r)];
        currentIndices[static_cast<size_t>(r)] = p;
        if (q >= 0 && q < linearizedTensorSize) {
            if (assigned[static_cast<size_t>(q)] < 1) assignmentInternalError(900);
            const int left = --assigned[static_cast<size_t>(q)];
            // The cell is free again, so the output returns to the input cell's own target.
            if (left == 0) {
                follow(q);
                affected.add(q);
            } else if (left == 1) {
                const int rest = remainingHolder(q, r);
                holder[static_cast<size_t>(q)] = rest;
                vals[static_cast<size_t>(q)] = assignmentValues[static_cast<size_t>(rest)];
                affected.add(q);
            }
        }
        if (!inside) continue;
        if (assigned[static_cast<size_t>(p)] < 0) assignmentInternalError(901);
        holder[static_cast<size_t>(p)] = r;
        if (++assigned[static_cast<size_t>(p)] == 1) {
            hold(p);
            vals[static_cast<size_t>(p)] = assignmentValues[static_cast<size_t>(r)];
            affected.add(p);
        } else {
            // Two rows here may be temporary. If rows 0 and 1 swap cells 3 and 7, row 0 reaches 7
            // while row 1 still stands there; row 1 then leaves and the count drops to 1. The
            // verdict therefore waits until all rows have moved.
            crowded.add(p);
        }
    }
    for (int i = 0; i < crowded.card; ++i)
        if (assigned[static_cast<size_t>(crowded.list[i])] > 1) refuseParallel();
    for (int i = 0; i < affected.card; ++i) repoint(affected.list[i]);
    todo.clear();
    return value;
}

}  // namespace Tarvex_Impl
