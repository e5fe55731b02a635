#ifndef KELMAR_ASSIGNMENTOBJECT_H
#define KELMAR_ASSIGNMENTOBJECT_H

#include <vector>

#include "function.h"
#include "set.h"
#include "tensor.h"
#include "value.h"

namespace Tarvex_Impl {

class ReferenceTerm;
class Term;
class TermWrapper;

// The functional update of a canvas: output cell p points at the value of the row whose
// index terms select p, every other output cell where its input cell points. Children: the
// n input cells, then the D index terms of each of the m rows.
class AssignmentObject : public Function {
public:
    AssignmentObject(Env* e, std::vector<Term*> terms, DataStructures::Tensor<ReferenceTerm*>* _canvas,
                     int _linTenS, std::vector<TermWrapper*> _assValues);
    ~AssignmentObject() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void assign();
    void levelUp(std::vector<TermWrapper*> v);
    DataStructures::Tensor<ReferenceTerm*>* get() { return assignment; }

    // The cell a row of rounded index values selects, -1 when any index lies outside its
    // extent.
    static int position(const std::vector<int>& dims, const std::vector<long_64>& stride,
                        const std::vector<DataStructures::Value>& index);

    DataStructures::Tensor<ReferenceTerm*>* canvas;
    int linearizedTensorSize;
    int assignmentSize;
    DataStructures::Tensor<ReferenceTerm*>* assignment;
    DataStructures::Set affected;
    DataStructures::Set affectedIndices;
    DataStructures::Set coveredIndices;
    std::vector<TermWrapper*> vals;
    std::vector<TermWrapper*> assignmentValues;
    std::vector<int> assigned;
    std::vector<int> currentIndices;
    DataStructures::Value value;

private:
    int rowPosition(int r);
    ReferenceTerm* cell(int c) const;
    void follow(int c);
    void hold(int c);
    // The row other than `leaving` standing on cell c.
    int remainingHolder(int c, int leaving) const;
    void repoint(int c);
    void noteRetargeted();
    [[noreturn]] void refuseParallel();

    int D;
    // The output references in cell order. Lifting the result canvas replaces the cells of
    // `assignment` in place by their copies on a later layer, which follow these outputs
    // through their transductors; the node keeps re-pointing its own.
    std::vector<ReferenceTerm*> outputs;
    // The row that last arrived on each cell.
    std::vector<int> holder;
    // Cells a row of the running pass arrived on while another row held them.
    DataStructures::Set crowded;
    // Free input cells that reported a change in the running pass: their handle may name
    // another term while the pointer stays.
    DataStructures::Set retargeted;
    // Set when a pass was refused halfway: the next pass recomputes in full.
    bool fullPending;
    std::vector<DataStructures::Value> rowValues;
};

}  // namespace Tarvex_Impl

#endif
