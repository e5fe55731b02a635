/*
 * Supplies neutral defaults for the optional part of the model interface: one constraint, no
 * permutations and no report.
 */
#include "eval.h"

namespace Dialectic {

Eval::~Eval() {}

// When a equals b, vb is dropped; otherwise b changes first, so the result reflects both changes.
double Eval::eval(int a, double va, int b, double vb, bool, bool, bool) {
    if (a == b) return eval(a, va);
    eval(b, vb);
    return eval(a, va);
}

int Eval::numberConstraints() { return 1; }

std::vector<int> Eval::getPermutationDimensions() { return std::vector<int>(); }

void Eval::getPermutationState(int**, int**) {}

void Eval::assign(double*) {}

bool Eval::checkPermutations(double*) { return true; }

int Eval::assign(double* v, int ind, double val, bool) {
    v[ind] = val;
    return -1;
}

int Eval::assign(double* v, double* w, int ind, double val, bool) {
    v[ind] = val;
    w[ind] = v[ind];
    return -1;
}

void Eval::reportKPIs(std::vector<double>) {}

std::vector<double> Eval::getReport() { return std::vector<double>(); }

}  // namespace Dialectic
