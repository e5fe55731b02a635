#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

// What the benchmarks share: a swallowed std::cout, a fixed pseudo-random sequence and the
// timing of incremental updates against full recomputations.

#include <chrono>
#include <iostream>
#include <streambuf>

#include "envImpl.h"
#include "termImpl.h"

namespace Bench {

// Drops whatever is written to it.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Swallows std::cout from construction to restore(): the library's trace is still formatted,
// but not written.
class SwallowedOutput {
public:
    SwallowedOutput() : saved_(std::cout.rdbuf(&sink_)) {}
    ~SwallowedOutput() { restore(); }
    SwallowedOutput(const SwallowedOutput&) = delete;
    SwallowedOutput& operator=(const SwallowedOutput&) = delete;

    void restore() {
        if (saved_ == nullptr) return;
        std::cout.rdbuf(saved_);
        saved_ = nullptr;
    }

private:
    NullBuffer sink_;
    std::streambuf* saved_;
};

// A fixed pseudo-random sequence, so that every run times the same work.
inline unsigned next(unsigned& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

typedef std::chrono::steady_clock Clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Timing {
    int steps;
    int passes;
    double updateSeconds;
    double fullSeconds;
    // The top term's value after the updates and after the full recomputations.
    double incremental;
    double full;

    double updateRate() const { return steps / updateSeconds; }
    double fullRate() const { return passes / fullSeconds; }
};

// Runs `steps` changes, change(s), each followed by env->update(), then `passes` full
// recomputations, fullPass(); reads top's value after each phase.
template <typename Change, typename FullPass>
Timing timeUpdates(Tarvex_Impl::Env* env, const Tarvex_Impl::Term* top, int steps, int passes,
                   Change change, FullPass fullPass) {
    const Clock::time_point t0 = Clock::now();
    for (int s = 0; s < steps; ++s) {
        change(s);
        env->update();
    }
    const Clock::time_point t1 = Clock::now();
    const double incremental = top->getValue().getDoubleValue();
    for (int p = 0; p < passes; ++p) fullPass();
    const Clock::time_point t2 = Clock::now();
    return {steps, passes, seconds(t0, t1), seconds(t1, t2), incremental,
            top->getValue().getDoubleValue()};
}

}  // namespace Bench

#endif
