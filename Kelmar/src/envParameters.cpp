// The table of the fifteen learned parameters of the search, its setters, and the learned
// parameters built from it for one solve.

#include <array>
#include <cmath>
#include <stdexcept>

#include "envImpl.h"
#include "learnParam.h"

namespace Tarvex_Impl {

namespace {

const int PARAMETER_ROWS = 15;
const int PARAMETER_COLUMNS = 12;
const int FEATURES = 11;

// Default probabilities of the fifteen learned parameters, in row order.
double DEFAULT_PROBABILITIES[PARAMETER_ROWS] = {0.15, 1,    1,   0.1,   0.1,  0,   0.15, 0.5,
                                                0.15, 0.25, 1, 0.1, 0.001, 0.01, 0.2};

// A NaN would pass every clamp and leave a NaN intercept, which makes every later draw of
// that parameter meaningless; refuse it before anything changes.
void refuseNaNParameter(double s) {
    if (std::isnan(s))
        throw std::runtime_error("Error in search parameter: the value is not a number\n");
}

// The learned parameters of a solve, row 0 to row 14.
std::array<Dialectic::LP**, PARAMETER_ROWS> learnedRows(Env& e) {
    return {&e.gV, &e.cOG, &e.cGAR, &e.rV,  &e.mV, &e.cRG,  &e.aV,  &e.caG,
            &e.aMin, &e.aMax, &e.cRM, &e.cIM, &e.cR, &e.rMin, &e.rMax};
}

}  // namespace

void Env::setParameters(int paramDim, double* pa) {
    numParameters = PARAMETER_ROWS * PARAMETER_COLUMNS;
    const int scaled = numParameters + FEATURES;
    if (paramDim != 0 && paramDim != numParameters && paramDim != scaled) usage();
    if (parameters == nullptr) parameters = new double[static_cast<size_t>(numParameters)];
    if (paramDim == 0) {
        setDefaultParameters(DEFAULT_PROBABILITIES);
        return;
    }
    for (int i = 0; i < numParameters; ++i) parameters[i] = pa[i];
    if (paramDim != scaled) return;
    // The last eleven inputs are per-mille scale factors of the features; an input
    // intercept p stands for the probability 10^(-p/250).
    for (int k = 0; k < PARAMETER_ROWS; ++k) {
        double* row = parameters + PARAMETER_COLUMNS * k;
        for (int j = 0; j < FEATURES; ++j) row[j] *= 0.001 * pa[numParameters + j];
        const double h = std::pow(10.0, -row[FEATURES] / 250.0);
        row[FEATURES] = std::log(1.0 / h - 1.0);
    }
}

void Env::usage() { throw std::runtime_error("Error in Parameter Structure!\n"); }

void Env::setDefaultParameters(double* pa) {
    for (int i = 0; i < PARAMETER_ROWS * PARAMETER_COLUMNS; ++i) parameters[i] = 0;
    for (int i = 0; i < PARAMETER_ROWS; ++i) setTinkerParameter(pa[i], i);
}

// With zero weights the row then yields 100 * s percent; the extremes are clamped so that
// the intercept stays finite.
void Env::setTinkerParameter(double s, int i) {
    double intercept;
    if (s < Utilities::EPSILON) {
        intercept = 100;
    } else if (1 - s < Utilities::EPSILON) {
        intercept = -100;
    } else {
        intercept = std::log(1 / s - 1);
    }
    parameters[PARAMETER_COLUMNS * (i + 1) - 1] = intercept;
}

void Env::setLocalImprovementSize(double s) {
    refuseNaNParameter(s);
    setTinkerParameter(s, 0);
    setTinkerParameter(s, 6);
}

void Env::setGlobalImprovementSize(double s) {
    refuseNaNParameter(s);
    setTinkerParameter(s, 4);
}

void Env::setExplorationSize(double s, double t) { setSizeRange(s, t, 8); }

void Env::setRestartSize(double s, double t) { setSizeRange(s, t, 13); }

// The smallest and the largest size of one kind of change: rows row and row + 1.
void Env::setSizeRange(double s, double t, int row) {
    refuseNaNParameter(s);
    refuseNaNParameter(t);
    setTinkerParameter(s, row);
    setTinkerParameter(t, row + 1);
}

void Env::setRestartLikelihood(double s) {
    refuseNaNParameter(s);
    setTinkerParameter(s, 12);
}

void Env::setParallelCoordinationParameters(double eavesIT, double initWait) {
    eavesTimeInterval = eavesIT;
    initialWaitTime = initWait;
}

// Each learned parameter copies its row, so later changes of the table reach the next solve.
void Env::initLearningParameters() {
    deleteLearningParameters();
    const std::array<Dialectic::LP**, PARAMETER_ROWS> rows = learnedRows(*this);
    for (int k = 0; k < PARAMETER_ROWS; ++k)
        *rows[static_cast<size_t>(k)] = new Dialectic::LP(FEATURES, parameters + PARAMETER_COLUMNS * k);
}

void Env::deleteLearningParameters() {
    for (Dialectic::LP** row : learnedRows(*this)) {
        delete *row;
        *row = nullptr;
    }
}

}  // namespace Tarvex_Impl
