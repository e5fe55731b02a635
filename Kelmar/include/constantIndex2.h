/*
 * Looks up one matrix entry by a row and a column term and publishes it as this term's value. The
 * row is chosen first, because the column is then limited by that row's own length. Each
 * recomputation reads both children afresh, so a full and an incremental one are the same work.
 */
#ifndef KELMAR_CONSTANTINDEX2_H
#define KELMAR_CONSTANTINDEX2_H

#include <iostream>
#include <vector>

#include "constantIndex.h"

namespace Tarvex_Impl {

// Entry (row, column) of a constant, possibly ragged matrix, which the term keeps its own
// copy of; both indices clamp to the nearest edge. Children: the row and column index terms.
template <class T>
class ConstantIndex2 : public CompositeTerm {
public:
    ConstantIndex2(Env* e, std::vector<Term*> ind, const std::vector<std::vector<T>>& _matrix)
        : EnvObject(e), CompositeTerm(e, ind, DataStructures::Value(long_64(0)), true),
          matrix(_matrix) {
        Utilities::TraceLine(std::cout)
            << "ConstantIndex2(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<vector<T>>) -- "
            << this << "\n";
        printM();
        update(true);
        oldValue = value;
    }
    ~ConstantIndex2() override {}

    DataStructures::Value update(bool init) override {
        std::cout << "ConstantIndex2: update is called!\n";
        printM();
        // With rows of lengths 3 and 1, indices (1, 2) select row 1 and then column 0, its last
        // entry.
        const std::vector<T>& row = matrix[clamp(child[0]->getValue(), matrix.size())];
        const size_t c = clamp(child[1]->getValue(), row.size());
        if (!init) oldValue = value;
        value = constantEntry<T>(row[c]);
        todo.clear();
        // Parents are notified on every recomputation, even when the entry is unchanged.
        if (!init) notifyParents();
        Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
        return value;
    }
    DataStructures::Value fromScratch() override { return update(false); }

    void printM() const {
        Utilities::TraceLine line(std::cout);
        line << "CALLING TO PRINT\n";
        for (size_t r = 0; r < matrix.size() && r < 10; ++r) {
            for (size_t c = 0; c < matrix[r].size() && c < 10; ++c) line << matrix[r][c] << " ";
            line << "\n";
        }
        line.flush();
    }

    const std::vector<std::vector<T>> matrix;

private:
    // Rounds first, then limits to 0 .. n - 1: for n = 4, -2 gives 0 and 7 gives 3.
    static size_t clamp(const DataStructures::Value& v, size_t n) {
        const double x = DataStructures::round(v).getDoubleValue();
        // Written as a negated comparison so that a NaN also ends at 0 instead of reaching the
        // cast.
        if (!(x > 0)) return 0;
        if (x >= (double)n) return n - 1;
        return static_cast<size_t>(x);
    }
};

}  // namespace Tarvex_Impl

#endif
