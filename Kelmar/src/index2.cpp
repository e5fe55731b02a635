/*
 * Chooses an element from a table of terms by a row index and a column index; the rows may differ
 * in length. The elements follow the two index terms in one flat child list, and matrix2vec maps
 * row and column to a position there. update finds the position and leaves the registration, the
 * value and the notification to Index::select.
 */
#include "index2.h"

#include "index.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// The rounded index, or 0 outside [0, n).
int clampToFirst(const Value& v, size_t n) {
    const double x = DataStructures::round(v).getDoubleValue();
    return x >= 0 && x < (double)n ? static_cast<int>(x) : 0;
}

}  // namespace

Index2::Index2(Env* e, std::vector<Term*> ind, std::vector<std::vector<Term*>> terms)
    : EnvObject(e), CompositeTerm(e, ind, Value(long_64(0)), true), currentIndex(-1),
      matrix2vec(terms.size()) {
    TARVEX_ASSERT(ind.size()==2);
    std::cout << "Index2(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<vector<Tarvex_Impl::"
                 "Term*>>) -- "
              << this << "\n";
    for (size_t r = 0; r < terms.size(); ++r) {
        for (Term* t : terms[r]) {
            // Positions start at 2, after the index terms: rows of 2 and 3 elements get positions
            // 2, 3 and 4, 5, 6.
            matrix2vec[r].push_back((int)child.size());
            child.push_back(t);
        }
    }
    childIndex.resize(child.size(), 0);
    determineLevel();
    // Deterministic exactly when the index terms and every element are.
    determineDeterminism();
    // Needs the filled table and the enlarged childIndex, since it registers the first choice in
    // slot 2.
    update(true);
    oldValue = value;
}

Index2::~Index2() {}

Value Index2::update(bool init) {
    std::cout << "Index2: update is called!\n";
    const int r = clampToFirst(child[0]->getValue(), matrix2vec.size());
    const std::vector<int>& row = matrix2vec[static_cast<size_t>(r)];
    // The column is checked against the length of the chosen row, and each row needs at least one
    // element because the fallback is column 0.
    const int p = row[static_cast<size_t>(clampToFirst(child[1]->getValue(), row.size()))];
    return Index::select(*this, 2, currentIndex, p, init);
}

Value Index2::fromScratch() { return update(false); }

}  // namespace Tarvex_Impl
