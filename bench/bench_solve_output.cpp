// The two models of bench/bench_output.py, built and solved in C++ through the public facade,
// with the trace going to the process's standard output (send it to /dev/null). Writes to
// standard error, per model: evaluations of the solve and CPU seconds of the solve call. The
// model "calls" is the quadratic one without a solve: `steps` pairs of set_value and evaluate,
// calls that write nothing.
//
//     build/bench/bench_solve_output assignment|quadratic|calls steps >/dev/null

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "env.h"

namespace {

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// 5 x 5 assignment: binary decisions, each row and each column takes exactly one.
Tarvex::Term assignment(Tarvex::Env& e) {
    std::vector<Tarvex::Term> y, cost;
    std::vector<long_64> costs;
    for (long_64 i = 0; i < 5; ++i)
        for (long_64 j = 0; j < 5; ++j) {
            y.push_back(e.categorical(0, 1));
            costs.push_back((3 * i + 7 * j) % 10 + 1);
        }
    for (int i = 0; i < 5; ++i) {
        std::vector<Tarvex::Term> row, column;
        for (int j = 0; j < 5; ++j) {
            row.push_back(y[5 * i + j]);
            column.push_back(y[5 * j + i]);
        }
        e.enforce_eq(e.sum(row), long_64(1), "");
        e.enforce_eq(e.sum(column), long_64(1), "");
    }
    return e.scalar_product(e.convert(costs), y);
}

// 20 continuous decisions in [-10, 10] near 0..4 whose sum is at least 20.
Tarvex::Term quadratic(Tarvex::Env& e, std::vector<Tarvex::Term>& xs) {
    std::vector<Tarvex::Term> squares;
    for (int i = 0; i < 20; ++i) xs.push_back(e.continuous(-10, 10));
    e.enforce_geq(e.sum(xs), long_64(20), "");
    for (int i = 0; i < 20; ++i) squares.push_back(e.sqr(xs[i] - long_64(i % 5)));
    return e.sum(squares);
}

// `pairs` pairs of a decision's new value and an evaluation of the model, as a Python loop makes
// them one call at a time.
int callLoop(Tarvex::Env& e, Tarvex::Term x, long_64 pairs) {
    const double start = cpuSeconds();
    for (long_64 i = 0; i < pairs; ++i) {
        x.set_value(static_cast<double>(i % 7));
        e.evaluate();
    }
    const double cpu = cpuSeconds() - start;
    std::cout.flush();
    std::cerr << "calls " << pairs << " " << cpu << " 0\n";
    e.end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : "assignment";
    const long_64 steps = argc > 2 ? std::atol(argv[2]) : 200;
    Tarvex::Env e(false);
    std::vector<Tarvex::Term> xs;
    Tarvex::Term target = model == "assignment" ? assignment(e) : quadratic(e, xs);
    if (model == "calls") return callLoop(e, xs[0], steps);
    const double start = cpuSeconds();
    const double value = e.minimize_det(target, steps, -1e20);
    const double cpu = cpuSeconds() - start;
    std::cout.flush();
    std::cerr << model << " " << e.get_number_evaluations() << " " << cpu << " " << value << "\n";
    e.end();
    return 0;
}
