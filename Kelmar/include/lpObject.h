#ifndef KELMAR_LPOBJECT_H
#define KELMAR_LPOBJECT_H

#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex_Impl {

class MutableData;

// The programme as passed to the solver: column data and the matrix row by row.
struct LpModel {
    int numCol = 0;
    int numRow = 0;
    bool maximize = false;
    std::vector<double> colCost;
    std::vector<double> colLower;
    std::vector<double> colUpper;
    std::vector<double> rowLower;
    std::vector<double> rowUpper;
    std::vector<int> start;
    std::vector<int> index;
    std::vector<double> value;
};

// A linear programme whose costs, bounds and coefficients are terms, solved by the LP solver
// whenever one of them changes. One solver instance for the term's whole life. Data the term
// refuses never reach the solver. Every solve is of a model passed whole, without a starting
// basis, so that the outputs depend on the data only, not on the way there.
//
// Children: n costs; lower and upper bound of each column; lower and upper bound of each
// row; the n*m coefficients row by row; optionally the condition last.
class LP : public Function {
public:
    LP(Env* e, std::vector<Term*> terms, int _nVars, int _mRows, bool maximize, bool _condd);
    ~LP() override;
    LP(const LP&) = delete;
    LP& operator=(const LP&) = delete;

    // A position already waiting is not listed again, however often its child changes.
    void childWasUpdated(int ind) override;
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    MutableData* getObjective() const { return objectiveValue; }
    MutableData* getSolutionStatus() const { return solutionStatus; }
    MutableData* getDualStatus() const { return dualStatus; }
    std::vector<MutableData*> getSolution() const { return solutionValues; }
    std::vector<MutableData*> getRowSums() const { return rowSums; }
    std::vector<MutableData*> getRowDuals() const { return rowDualValues; }
    std::vector<MutableData*> getColumnDuals() const { return colDualValues; }

    // Pending positions at which a switched-off term gives up and re-applies everything.
    static const int MAX_PENDING = 100000;
    // Bounds of this magnitude or more are no bounds; a lower bound as large, or an upper bound
    // as small, is refused, as is a cost or coefficient of magnitude REFUSED_VALUE or more.
    static constexpr double INFINITE_BOUND = 1e20;
    static constexpr double REFUSED_VALUE = 1e15;
    // A coefficient smaller than this is handed over as 0.
    static constexpr double SMALL_COEFFICIENT = 1e-7;

    bool conditioned;
    bool unsolved;
    int numberOfVariables;
    int numberOfConstraints;
    MutableData* objectiveValue;
    MutableData* solutionStatus;
    MutableData* dualStatus;
    std::vector<MutableData*> solutionValues;
    std::vector<MutableData*> rowSums;
    std::vector<MutableData*> rowDualValues;
    std::vector<MutableData*> colDualValues;
    std::vector<int> breakp;
    DataStructures::Value value;
    void* highs;
    LpModel model;
    // The solver holds a model (a switched-off term builds none until switched on).
    bool modelBuilt;

private:
    void initMappings(int size);
    void createOutputs();
    bool solveFresh();
    bool run(int& modelStatus);
    void report(bool ran, int modelStatus);
    void extractModel();
    DataStructures::Value leaveUnsolved();
    bool validAt(int p) const;
    bool allValid() const;
    double handed(int p) const;
    void clearPending();
    void publishSolution();
    void withoutSolution(long_64 status);
    void publish(double objective, bool duals);
    [[noreturn]] void withdraw(const char* text);

    double childValue(int p) const;

    std::vector<bool> pending;
    // Solver results of one run, sized once.
    std::vector<double> colValue;
    std::vector<double> colDual;
    std::vector<double> rowValue;
    std::vector<double> rowDual;
};

}  // namespace Tarvex_Impl

#endif
