#ifndef TESTS_SUPPORT_SOLVE_CASE_H
#define TESTS_SUPPORT_SOLVE_CASE_H

#include <functional>
#include <ostream>
#include <vector>

#include "env.h"
#include "term.h"

// A model built whole before the solve under test: solve() runs that solve, and restart() sets
// the decisions back to their starts before the solve that follows.
struct Model {
    std::vector<Tarvex::Term> decisions;
    std::vector<double> starts;
    Tarvex::Term objective;
    std::function<double()> solve;

    void restart() {
        for (size_t i = 0; i < decisions.size(); ++i) decisions[i].set_value(starts[i]);
    }
};

// One row of a table of solves: the model, built in an environment with scenarios or without.
struct SolveCase {
    const char* name;
    bool stochastic;
    std::function<Model(Tarvex::Env&)> build;
};

inline std::ostream& operator<<(std::ostream& os, const SolveCase& c) {
    return os << c.name << (c.stochastic ? " (stochastic)" : "");
}

#endif
