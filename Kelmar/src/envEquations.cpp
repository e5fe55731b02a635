// The environment's factories of linear equation systems, sparse and dense.

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "envImpl.h"
#include "lufactObject.h"
#include "lufactWrapper.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

[[noreturn]] void refuseEquations(const char* complaint) {
    throw std::runtime_error(std::string("Error when creating EQSystem Term\n") + complaint + "\n");
}

// Compares every vector with n but accepts an empty rhs, so the sparse factory tests for that
// itself before it reads rhs[0].
void checkRightHandSides(const std::vector<std::vector<TermWrapper*>>& rhs, size_t n,
                         const char* complaint) {
    for (const std::vector<TermWrapper*>& b : rhs)
        if (b.size() != n) refuseEquations(complaint);
}

// Entries outside the matrix or given twice would stop the process when they are stored.
void checkEntries(const std::vector<int>& rows, const std::vector<int>& cols, int n) {
    // With at least one entry guaranteed here, n = 0 is refused too: no index can satisfy 0 <=
    // index < 0 in the loop below.
    if (rows.empty()) refuseEquations("Must specify at least one matrix entry!");
    std::set<std::pair<int, int>> seen;
    // Indexing cols by the length of rows relies on the caller having compared both lengths with
    // the number of matrix terms.
    for (size_t e = 0; e < rows.size(); ++e) {
        if (rows[e] < 0 || rows[e] >= n || cols[e] < 0 || cols[e] >= n)
            refuseEquations("Row and column indices of matrix entries must lie between 0 and n-1!");
        // insert reports false for a pair already in the set: rows {0, 0} with cols {1, 1} is
        // refused at e = 1.
        if (!seen.insert({rows[e], cols[e]}).second)
            refuseEquations("Each matrix entry must be specified only once!");
    }
}

// The main system and, with a twin, one copy per reduced scenario, or one shared copy when
// no input (the condition included) is random.
LUFactWrapper* buildSystem(Env* e, std::vector<TermWrapper*> inputs, int n, int m,
                           TermWrapper* condition, int k, const std::vector<int>& rows,
                           const std::vector<int>& cols) {
    const bool conditioned = condition != nullptr;
    // The condition goes last, behind the matrix and right-hand-side terms, and must join before
    // the isDeterministic test below, so that a random condition alone already leads to one copy
    // per reduced scenario.
    if (conditioned) inputs.push_back(condition);
    std::vector<Term*> children;
    for (TermWrapper* w : inputs) children.push_back(w->repeatTerm);
    LUFact* main = new LUFact(e, children, n, m, conditioned, k, rows, cols);
    Env* twin = e->getStochasticEnvironment();
    if (twin == nullptr) return new LUFactWrapper(e, main);
    const int numScens = e->isDeterministic(inputs) ? 1 : e->redScenarios;
    std::vector<LUFact*> copies;
    for (int s = 0; s < numScens; ++s) {
        // Each slot is overwritten in place, so a scenario copy has its children in the same order
        // as the main system. A shared copy reads scenario 0 only.
        for (size_t i = 0; i < inputs.size(); ++i) children[i] = inputs[i]->getScenTerm(static_cast<size_t>(s));
        copies.push_back(new LUFact(twin, children, n, m, conditioned, k, rows, cols));
    }
    return new LUFactWrapper(e, main, copies);
}

}  // namespace

// Sparse form: matrix[e] stands at row rows[e] and column cols[e]. The triplets do not state the
// dimension, so n is taken from the first right-hand side and the others must match it.
LUFactWrapper* Env::createLUFact(std::vector<TermWrapper*> matrix, std::vector<int> rows,
                                 std::vector<int> cols, std::vector<std::vector<TermWrapper*>> rhs,
                                 TermWrapper* condition) {
    const size_t k = matrix.size();
    if (rows.size() != k || cols.size() != k)
        refuseEquations("Must specify row and column indices for each non-zero marix entry!");
    if (rhs.empty()) refuseEquations("Must provide at least one right-hand-side vector!");
    const size_t n = rhs[0].size();
    checkRightHandSides(rhs, n, "Right hand side vectors do not all have the same dimensionality!");
    checkEntries(rows, cols, static_cast<int>(n));
    std::vector<TermWrapper*> inputs(matrix);
    for (const std::vector<TermWrapper*>& b : rhs) inputs.insert(inputs.end(), b.begin(), b.end());
    return buildSystem(this, inputs, static_cast<int>(n), static_cast<int>(rhs.size()), condition,
                       static_cast<int>(k), rows, cols);
}

// Dense form: the terms are flattened row by row, then the right-hand sides follow one after
// another. For n = 3, entry (1,2) becomes input 1*3+2 = 5 and the first right-hand side starts at
// input 9.
LUFactWrapper* Env::createLUFact(std::vector<std::vector<TermWrapper*>> matrix,
                                 std::vector<std::vector<TermWrapper*>> rhs, TermWrapper* condition) {
    const size_t n = matrix.size();
    // An empty matrix has no factorisation.
    if (n == 0) refuseEquations("Matrix must have at least one row!");
    std::vector<TermWrapper*> inputs;
    for (const std::vector<TermWrapper*>& row : matrix) {
        if (row.size() != n) refuseEquations("Matrix is not square!");
        inputs.insert(inputs.end(), row.begin(), row.end());
    }
    checkRightHandSides(rhs, n, "Right hand side vectors must match matrix size!");
    for (const std::vector<TermWrapper*>& b : rhs) inputs.insert(inputs.end(), b.begin(), b.end());
    // A k of 0 with empty index lists marks the dense form; the sparse factory always passes k >=
    // 1, since checkEntries refuses an empty list.
    return buildSystem(this, inputs, static_cast<int>(n), static_cast<int>(rhs.size()), condition, 0,
                       {}, {});
}

}  // namespace Tarvex_Impl
