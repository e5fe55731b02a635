/*
 * Solves square linear systems that share one matrix and have m right-hand sides, and updates the
 * solutions as child terms change. The children come in a fixed order: matrix entries, then the
 * right-hand sides one after another, then the condition if there is one. childWasUpdated only
 * collects indices; update later folds them into the stored matrix and vectors, and factorizes
 * again only if the matrix changed. k == 0 selects the dense route, k > 0 the sparse one. Results
 * go to the solution terms and to solutionStatus: 1 solved, 0 no usable factorization, -1 switched
 * off or data not finite.
 */
#include "lufactObject.h"

#include <cmath>
#include <iostream>

#include "envImpl.h"
#include "indexCheck.h"
#include "mutableData.h"
#include "termImpl.h"

namespace Tarvex_Impl {

LUFact::LUFact(Env* e, std::vector<Term*> terms, int _n, int _m, bool _condd, int _k,
               std::vector<int> _rows, std::vector<int> _cols)
    : EnvObject(e), Function(e, terms, true), n(_n), n2(_n * _n), k(_k), m(_m), conditioned(_condd),
      solutionStatus(nullptr), rows(_rows), cols(_cols), rhs(static_cast<size_t>(_m)), value(false),
      patternChange(false), matrixChange(false), solsAffected(_m, false), factorized(false),
      nonFinite(0) {
    std::cout << "Tarvex_Impl::LUFact(Env,std::vector<Term*>,int,std::vector<int>,std::vector<int>,bool)\n";
    if (k > 0) Asparse.reset(new SparseMatrix(n, n));
    solutionStatus = new MutableData(env, level + 1, layer, DataStructures::Value(long_64(-1)));
    solutionStatus->producedBy(this);
    for (int r = 0; r < m; ++r) {
        solutions.emplace_back();
        for (int i = 0; i < n; ++i) {
            solutions.back().push_back(new MutableData(env, level + 1, layer, DataStructures::Value(long_64(0))));
            solutions.back().back()->producedBy(this);
        }
    }
    for (Eigen::VectorXd& b : rhs) b = Eigen::VectorXd::Zero(n);
    // Has to follow the set-up above, since the first solve fills rhs and writes into the status
    // and solution terms.
    update(true);
    value = false;
}

LUFact::~LUFact() {}

void LUFact::childWasUpdated(int ind) {
    if (ind >= 0) todo.push_back(ind);
    env->getInLine(envHandle);
}

std::vector<MutableData*> LUFact::getSolution(int r) const {
    checkIndex(r, solutions.size(), "EQSystem");
    return solutions[static_cast<size_t>(r)];
}

double LUFact::childValue(int p) const { return child[static_cast<size_t>(p)]->getValue().getDoubleValue(); }

// The condition is the last child in both the dense and the sparse layout.
bool LUFact::switchedOff() const { return conditioned && !child.back()->getValue().toBool(); }

void LUFact::setStatus(long_64 s) { solutionStatus->set(DataStructures::Value(s)); }

// Without a solution (a singular matrix, data that are not finite, a switched-off system)
// every solution reads 0, whatever it held before: what a system built fresh in that state
// reads. The next solution then covers every right-hand side.
void LUFact::withoutSolution(long_64 s) {
    setStatus(s);
    for (int r = 0; r < m; ++r) {
        for (MutableData* x : solutions[static_cast<size_t>(r)])
            x->set(DataStructures::Value(long_64(0)));
        solsAffected.add(r);
    }
}

double LUFact::counted(double v) {
    if (!std::isfinite(v)) ++nonFinite;
    return v;
}

// Adds one when a finite entry turns non-finite, takes one off for the reverse and otherwise
// leaves the count alone. NaN replaced by 2 gives 0 - 1 = -1. The old slot must be read before it
// is overwritten.
void LUFact::replace(double& slot, double v) {
    nonFinite += (std::isfinite(v) ? 0 : 1) - (std::isfinite(slot) ? 0 : 1);
    slot = v;
}

DataStructures::Value LUFact::update(bool init) {
    if (init) return fromScratch();
    if (Asparse) {
        sparseSolve();
    } else {
        denseSolve();
    }
    return value;
}

DataStructures::Value LUFact::fromScratch() {
    todo.clear();
    // The count starts over because counted() only adds for the entries it reads and takes nothing
    // off for the ones they replace.
    nonFinite = 0;
    if (k == 0) {
        Adense.reset(new Eigen::MatrixXd(n, n));
        denseInit();
        denseSolve();
    } else {
        Asparse.reset(new SparseMatrix(n, n));
        sparseInit();
        sparseSolve();
    }
    return value;
}

void LUFact::fillRightHandSides(int first) {
    for (int r = 0; r < m; ++r) {
        for (int i = 0; i < n; ++i) rhs[static_cast<size_t>(r)](i) = counted(childValue(first + r * n + i));
        solsAffected.add(r);
    }
}

void LUFact::denseInit() {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) (*Adense)(i, j) = counted(childValue(i * n + j));
    fillRightHandSides(n2);
    matrixChange = true;
}

// Zeros are stored too, so that the pattern always holds all k entries.
void LUFact::sparseInit() {
    for (int e = 0; e < k; ++e)
        Asparse->insert(rows[static_cast<size_t>(e)], cols[static_cast<size_t>(e)]) = counted(childValue(e));
    Asparse->makeCompressed();
    sparseSolver.reset(new SparseSolver());
    factorized = false;
    fillRightHandSides(k);
    patternChange = true;
    matrixChange = true;
}

// d counts from the first right-hand side child. With n = 3 and m = 2, d = 4 is entry 1 of
// right-hand side 1, as 4 / 3 = 1 and 4 % 3 = 1, while d = 6 is the condition.
void LUFact::changeRightHandSide(int d) {
    if (d >= m * n) return;  // the condition
    const int r = d / n;
    replace(rhs[static_cast<size_t>(r)](d % n), childValue((k == 0 ? n2 : k) + d));
    solsAffected.add(r);
}

template <class Solver>
void LUFact::solveAll(const Solver& solver, bool every) {
    for (int r = 0; r < m; ++r) {
        // With an unchanged matrix only the marked right-hand sides need solving; after a new
        // factorization every solution may differ.
        if (!every && !solsAffected.isIn(r)) continue;
        const Eigen::VectorXd x = solver.solve(rhs[static_cast<size_t>(r)]);
        for (int i = 0; i < n; ++i)
            solutions[static_cast<size_t>(r)][static_cast<size_t>(i)]->set(DataStructures::Value(x(i)));
    }
    solsAffected.remAll();
    setStatus(1);
}

void LUFact::denseSolve() {
    for (int c : todo) {
        if (c < n2) {
            replace((*Adense)(c / n, c % n), childValue(c));
            matrixChange = true;
        } else {
            changeRightHandSide(c - n2);
        }
    }
    todo.clear();
    // matrixChange stays set on this return, so a matrix altered while the system is off is still
    // factorized once it is on again.
    if (switchedOff() || nonFinite > 0) return withoutSolution(-1);
    if (matrixChange) {
        matrixChange = false;
        lu.reset(new Eigen::FullPivLU<Eigen::MatrixXd>(*Adense));
        if (!lu->isInvertible()) return withoutSolution(0);
        return solveAll(*lu, true);
    }
    // The matrix is the one last factorized, so if it was singular then, it still has no solution.
    if (!lu || !lu->isInvertible()) return withoutSolution(0);
    solveAll(*lu, false);
}

void LUFact::sparseSolve() {
    for (int c : todo) {
        if (c >= k) {
            changeRightHandSide(c - k);
            continue;
        }
        const double now = childValue(c);
        const double before = child[static_cast<size_t>(c)]->heldBefore().getDoubleValue();
        if ((now == 0) != (before == 0)) patternChange = true;
        matrixChange = true;
        replace(Asparse->coeffRef(rows[static_cast<size_t>(c)], cols[static_cast<size_t>(c)]), now);
    }
    todo.clear();
    if (switchedOff() || nonFinite > 0) return withoutSolution(-1);
    // The analysis must come before factorize, which builds on it. sparseInit sets patternChange
    // along with the new solver for this to hold.
    if (patternChange) {
        Asparse->makeCompressed();  // the analysis reads the compressed form
        sparseSolver->analyzePattern(*Asparse);
        patternChange = false;
    }
    if (matrixChange) {
        matrixChange = false;
        sparseSolver->factorize(*Asparse);
        factorized = sparseSolver->info() == Eigen::Success;
        if (!factorized) return withoutSolution(0);
        return solveAll(*sparseSolver, true);
    }
    if (!factorized) return withoutSolution(0);
    solveAll(*sparseSolver, false);
}

}  // namespace Tarvex_Impl
