#include "lpObject.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "interfaces/highs_c_api.h"
#include "mutableData.h"
#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

const char* const LP_COUNT_ERROR =
    "Problem when setting up LP optimization term - number of components is incorrect\n"
    "(Note that you must specify all bounds and all matrix values, including zeroes)\n";
// The solver's names of its model states.
const char* modelStatusText(HighsInt s) {
    static const char* const texts[] = {"Not Set",
                                        "Load error",
                                        "Model error",
                                        "Presolve error",
                                        "Solve error",
                                        "Postsolve error",
                                        "Empty",
                                        "Optimal",
                                        "Infeasible",
                                        "Primal infeasible or unbounded",
                                        "Unbounded",
                                        "Bound on objective reached",
                                        "Target for objective reached",
                                        "Time limit reached",
                                        "Iteration limit reached",
                                        "Unknown",
                                        "Solution limit reached",
                                        "Interrupted by user"};
    if (s < 0 || s >= (HighsInt)(sizeof(texts) / sizeof(texts[0]))) return "Unrecognised HiGHS model status";
    return texts[s];
}

long_64 statusCode(HighsInt s) {
    if (s == kHighsModelStatusOptimal) return 1;
    if (s == kHighsModelStatusInfeasible) return 0;
    if (s == kHighsModelStatusUnbounded) return 2;
    return -1;
}

MutableData* output(Function* f, int level, int layer) {
    MutableData* d = new MutableData(f->env, level, layer, DataStructures::Value(long_64(0)));
    d->producedBy(f);
    return d;
}

// The solver's presolve declares some ordinary programmes infeasible (an upper bound a hair below
// a column's, a lower bound of -1e17): fresh solves go without it, as warm ones do.
void setOptions(void* highs) {
    Highs_setBoolOptionValue(highs, "output_flag", 0);
    Highs_setStringOptionValue(highs, "presolve", "off");
}

}  // namespace

LP::LP(Env* e, std::vector<Term*> terms, int _nVars, int _mRows, bool maximize, bool _condd)
    : EnvObject(e), Function(e, terms, true), conditioned(_condd), unsolved(true),
      numberOfVariables(_nVars), numberOfConstraints(_mRows), objectiveValue(nullptr),
      solutionStatus(nullptr), dualStatus(nullptr), solutionValues(static_cast<size_t>(_nVars)),
      rowSums(static_cast<size_t>(_mRows)), rowDualValues(static_cast<size_t>(_mRows)),
      colDualValues(static_cast<size_t>(_nVars)), value(false), highs(Highs_create()),
      modelBuilt(false), pending(terms.size(), false),
      colValue(static_cast<size_t>(_nVars)), colDual(static_cast<size_t>(_nVars)),
      rowValue(static_cast<size_t>(_mRows)), rowDual(static_cast<size_t>(_mRows)) {
    std::cout << "Tarvex_Impl::LP(Env,std::vector<Term>,std::std::vector<double> obj,std::std::vector<"
                 "std::std::vector<double> >,int,bool,bool)"
              << std::endl;
    setOptions(highs);
    model.numCol = numberOfVariables;
    model.numRow = numberOfConstraints;
    model.maximize = maximize;
    initMappings(static_cast<int>(terms.size()));
    createOutputs();
    try {
        update(true);
    } catch (const std::runtime_error& err) {
        withdraw(err.what());
    }
    value = false;
}

LP::~LP() {
    if (highs != nullptr) Highs_destroy(highs);
}

void LP::initMappings(int size) {
    const int n = numberOfVariables;
    const int m = numberOfConstraints;
    if (size != 3 * n + 2 * m + n * m + (conditioned ? 1 : 0)) withdraw(LP_COUNT_ERROR);
    breakp = {n, 3 * n, 3 * n + 2 * m};
}

// A refused term leaves no live node: it lets go of its children and of its place among
// the environment's composites before the error leaves the constructor.
void LP::withdraw(const char* text) {
    const std::string message(text);
    disconnect();
    env->composites[static_cast<size_t>(envHandle)] = nullptr;
    Highs_destroy(highs);
    highs = nullptr;
    throw std::runtime_error(message);
}

void LP::createOutputs() {
    const int lev = level + 1;
    objectiveValue = output(this, lev, layer);
    solutionStatus = output(this, lev, layer);
    dualStatus = output(this, lev, layer);
    for (int j = 0; j < numberOfVariables; ++j) {
        solutionValues[static_cast<size_t>(j)] = output(this, lev, layer);
        colDualValues[static_cast<size_t>(j)] = output(this, lev, layer);
    }
    for (int i = 0; i < numberOfConstraints; ++i) {
        rowDualValues[static_cast<size_t>(i)] = output(this, lev, layer);
        rowSums[static_cast<size_t>(i)] = output(this, lev, layer);
    }
}

double LP::childValue(int p) const { return child[static_cast<size_t>(p)]->getValue().getDoubleValue(); }

void LP::childWasUpdated(int ind) {
    if (ind >= 0 && !pending[static_cast<size_t>(ind)]) {
        pending[static_cast<size_t>(ind)] = true;
        todo.push_back(ind);
    }
    env->getInLine(envHandle);
}

void LP::clearPending() {
    for (int p : todo) pending[static_cast<size_t>(p)] = false;
    todo.clear();
}

// Every change of the data is solved afresh: a solve from an earlier basis may end at another
// optimum (other values or duals) of a programme with several, and the outputs would then depend
// on the way to the data, not on the data alone.
DataStructures::Value LP::update(bool) { return fromScratch(); }

// Whatever asks for the solve (a change of the data, a value written to an output), a term its
// condition switched off is not solved.
DataStructures::Value LP::fromScratch() {
    if (conditioned && !child.back()->getValue().toBool()) {
        withoutSolution(3);
        if ((int)todo.size() > MAX_PENDING) {
            clearPending();
            unsolved = true;
        }
        return value;
    }
    if (!allValid()) return leaveUnsolved();
    unsolved = !solveFresh();
    clearPending();
    return value;
}

// The data are refused: nothing reaches the solver, everything is handed over again (as a new
// model) once they are accepted; the status tells.
DataStructures::Value LP::leaveUnsolved() {
    withoutSolution(-1);
    unsolved = true;
    clearPending();
    return value;
}

// A cost or coefficient must be a number of magnitude below REFUSED_VALUE; a bound a number,
// not a lower bound of INFINITE_BOUND or more nor an upper bound of -INFINITE_BOUND or less.
bool LP::validAt(int p) const {
    if (p >= breakp[2] + numberOfVariables * numberOfConstraints) return true;  // the condition
    const double v = childValue(p);
    if (p < breakp[0] || p >= breakp[2]) return std::fabs(v) < REFUSED_VALUE;  // false for NaN
    const bool upper = (p - breakp[0]) % 2 == 1;  // both bound ranges start at an even position
    return upper ? v > -INFINITE_BOUND : v < INFINITE_BOUND;
}

bool LP::allValid() const {
    const int size = breakp[2] + numberOfVariables * numberOfConstraints;
    for (int p = 0; p < size; ++p) {
        if (!validAt(p)) return false;
    }
    return true;
}

// The value of a valid position as the solver receives it on every path: a bound of infinite
// magnitude for one of INFINITE_BOUND or more, 0 for a coefficient below SMALL_COEFFICIENT.
double LP::handed(int p) const {
    const double v = childValue(p);
    if (p >= breakp[0] && p < breakp[2] && std::fabs(v) >= INFINITE_BOUND) return v > 0 ? HUGE_VAL : -HUGE_VAL;
    if (p >= breakp[2] && std::fabs(v) < SMALL_COEFFICIENT) return 0.0;
    return v;
}

void LP::extractModel() {
    const int n = numberOfVariables;
    const int m = numberOfConstraints;
    model.colCost.assign(static_cast<size_t>(n), 0);
    model.colLower.assign(static_cast<size_t>(n), 0);
    model.colUpper.assign(static_cast<size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
        model.colCost[static_cast<size_t>(j)] = handed(j);
        model.colLower[static_cast<size_t>(j)] = handed(breakp[0] + 2 * j);
        model.colUpper[static_cast<size_t>(j)] = handed(breakp[0] + 2 * j + 1);
    }
    model.rowLower.assign(static_cast<size_t>(m), 0);
    model.rowUpper.assign(static_cast<size_t>(m), 0);
    model.start.assign(1, 0);
    model.index.clear();
    model.value.clear();
    for (int i = 0; i < m; ++i) {
        model.rowLower[static_cast<size_t>(i)] = handed(breakp[1] + 2 * i);
        model.rowUpper[static_cast<size_t>(i)] = handed(breakp[1] + 2 * i + 1);
        for (int j = 0; j < n; ++j) {
            const double a = handed(breakp[2] + i * n + j);
            if (a == 0.0) continue;
            model.index.push_back(j);
            model.value.push_back(a);
        }
        model.start.push_back(static_cast<int>(model.index.size()));
    }
}

// Passes the whole model (valid data) and solves it without a starting basis. Returns whether
// the run succeeded; a failed pass or run publishes status -1 and no solution.
bool LP::solveFresh() {
    extractModel();
    Highs_clear(highs);
    setOptions(highs);
    const HighsInt passed = Highs_passLp(
        highs, model.numCol, model.numRow, static_cast<HighsInt>(model.index.size()), kHighsMatrixFormatRowwise,
        model.maximize ? kHighsObjSenseMaximize : kHighsObjSenseMinimize, 0.0, model.colCost.data(),
        model.colLower.data(), model.colUpper.data(), model.rowLower.data(), model.rowUpper.data(),
        model.start.data(), model.index.data(), model.value.data());
    setOptions(highs);
    modelBuilt = passed != kHighsStatusError;
    if (!modelBuilt) {
        withoutSolution(-1);
        return false;
    }
    int status = kHighsModelStatusNotset;
    const bool ran = run(status);
    report(ran, status);
    return ran;
}

bool LP::run(int& modelStatus) {
    const bool ran = Highs_run(highs) == kHighsStatusOk;
    modelStatus = static_cast<int>(Highs_getModelStatus(highs));
    return ran;
}

// The trace lines and outputs of the run whose result is published.
void LP::report(bool ran, int modelStatus) {
    if (!ran)
        std::cout << "Warning: LP Solver Status compromised - not updating solution and other values!\n";
    std::cout << "Model status: " << modelStatusText(modelStatus) << "\n";
    if (!ran) {
        withoutSolution(-1);
        return;
    }
    const long_64 code = statusCode(modelStatus);
    if (code == 1) {
        solutionStatus->set(DataStructures::Value(code));
        publishSolution();
    } else {
        withoutSolution(code);
    }
}

// Values or duals the solver does not report read 0, as on a term that never had them.
void LP::publishSolution() {
    double objective = 0;
    Highs_getDoubleInfoValue(highs, "objective_function_value", &objective);
    HighsInt primal = 0;
    HighsInt dual = 0;
    Highs_getIntInfoValue(highs, "primal_solution_status", &primal);
    Highs_getIntInfoValue(highs, "dual_solution_status", &dual);
    Highs_getSolution(highs, colValue.data(), colDual.data(), rowValue.data(), rowDual.data());
    if (primal == 0) {
        std::fill(colValue.begin(), colValue.end(), 0.0);
        std::fill(rowValue.begin(), rowValue.end(), 0.0);
    }
    if (dual == 0) {
        std::fill(colDual.begin(), colDual.end(), 0.0);
        std::fill(rowDual.begin(), rowDual.end(), 0.0);
    }
    publish(objective, dual != 0);
}

// Without an optimal solution (none exists, the data are not valid, the solver failed or the
// condition switched the term off) every output but the status reads 0, whatever the term
// held before: what a term built fresh in that state reads.
void LP::withoutSolution(long_64 status) {
    solutionStatus->set(DataStructures::Value(status));
    for (std::vector<double>* v : {&colValue, &colDual, &rowValue, &rowDual})
        std::fill(v->begin(), v->end(), 0.0);
    publish(0.0, false);
}

void LP::publish(double objective, bool duals) {
    objectiveValue->set(DataStructures::Value(objective));
    for (size_t j = 0; j < solutionValues.size(); ++j) {
        solutionValues[j]->set(DataStructures::Value(colValue[j]));
        colDualValues[j]->set(DataStructures::Value(colDual[j]));
    }
    for (size_t i = 0; i < rowSums.size(); ++i) {
        rowSums[i]->set(DataStructures::Value(rowValue[i]));
        rowDualValues[i]->set(DataStructures::Value(rowDual[i]));
    }
    dualStatus->set(DataStructures::Value(duals));
}

}  // namespace Tarvex_Impl
