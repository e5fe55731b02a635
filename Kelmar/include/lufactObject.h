#ifndef KELMAR_LUFACTOBJECT_H
#define KELMAR_LUFACTOBJECT_H

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include "function.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

class MutableData;

// A square linear system A x = b for m right-hand sides whose entries are terms. A change of
// a right-hand side re-solves it with the present factorisation; a change of A refactorises.
// Dense A: FullPivLU. Sparse A (k > 0 entries at given places): SparseLU, whose symbolic
// analysis is repeated only when an entry switches between zero and non-zero.
//
// Children: the n*n entries row by row (dense) or the k entries (sparse); the m right-hand
// sides one after the other; optionally the condition last.
class LUFact : public Function {
public:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> SparseMatrix;
    typedef Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>> SparseSolver;

    LUFact(Env* e, std::vector<Term*> terms, int _n, int _m, bool _condd, int _k,
           std::vector<int> _rows, std::vector<int> _cols);
    ~LUFact() override;

    // Records a changed child in O(1): the term graph tells a parent at most once per pass,
    // and every update empties the record.
    void childWasUpdated(int ind) override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    std::vector<MutableData*> getSolution(int r) const;
    std::vector<std::vector<MutableData*>> getSolutions() const { return solutions; }
    MutableData* getSolutionStatus() const { return solutionStatus; }

    int n;
    int n2;
    int k;
    int m;
    bool conditioned;
    MutableData* solutionStatus;
    std::vector<std::vector<MutableData*>> solutions;
    std::vector<int> rows;
    std::vector<int> cols;
    std::unique_ptr<SparseMatrix> Asparse;
    std::unique_ptr<Eigen::MatrixXd> Adense;
    std::unique_ptr<SparseSolver> sparseSolver;
    std::unique_ptr<Eigen::FullPivLU<Eigen::MatrixXd>> lu;
    std::vector<Eigen::VectorXd> rhs;
    DataStructures::Value value;
    bool patternChange;
    bool matrixChange;
    DataStructures::Set solsAffected;

private:
    double childValue(int p) const;
    bool switchedOff() const;
    void fillRightHandSides(int first);
    // A changed right-hand-side child at offset d after the matrix children.
    void changeRightHandSide(int d);
    void denseInit();
    void sparseInit();
    void denseSolve();
    void sparseSolve();
    // Solves the listed right-hand sides (all when every is set); status 1.
    template <class Solver>
    void solveAll(const Solver& solver, bool every);
    void setStatus(long_64 s);
    void withoutSolution(long_64 s);
    // Stored entries and right-hand-side components that are not finite numbers: while there
    // are any, nothing is solved and the status says -1, as for a switched-off system; the
    // changes wait in A and the right-hand sides as they do then.
    double counted(double v);
    void replace(double& slot, double v);

    // The sparse solver holds a numeric factorisation of the present pattern.
    bool factorized;
    int nonFinite;
};

}  // namespace Tarvex_Impl

#endif
