// Times the anti-diversity penalty a solve builds and releases: its construction over a model
// of continuous and categorical decisions, the storing of thrown antitheses and the
// clean-up, over several solves in one environment. Results go to standard error; the
// library's trace is formatted but swallowed.

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "env.h"
#include "envImpl.h"
#include "kestaVariable.h"

namespace {

size_t liveComposites(const Tarvex_Impl::Env* e) {
    size_t n = 0;
    for (auto* c : e->composites) n += c != nullptr;
    return n;
}

}  // namespace

int main() {
    const int decisionsPerKind = 10;
    const int solves = 3;
    const int antitheses = 200;
    Bench::SwallowedOutput swallowed;
    Tarvex::Env env;
    for (int i = 0; i < decisionsPerKind; ++i) {
        env.continuous(0, 10, i % 10);
        env.categorical(0, 5, i % 5);
    }
    Tarvex_Impl::Env* e = env.impl;
    const size_t n = e->kestaVariables.size();
    std::vector<double> thrown(n);
    unsigned state = 7;
    double buildSeconds = 0;
    double storeSeconds = 0;
    double releaseSeconds = 0;
    size_t built = 0;
    bool released = true;
    const size_t before = liveComposites(e);
    for (int s = 0; s < solves; ++s) {
        const Bench::Clock::time_point start = Bench::Clock::now();
        e->initAntiDiff();
        const Bench::Clock::time_point initialised = Bench::Clock::now();
        built = liveComposites(e) - before;
        for (int a = 0; a < antitheses; ++a) {
            for (size_t i = 0; i < n; ++i) {
                const Tarvex_Impl::KestaVariable* k = e->kestaVariables[i];
                thrown[i] = k->low + static_cast<double>(Bench::next(state) % 6);
                if (thrown[i] > k->high) thrown[i] = k->high;
            }
            e->setDiffPenalty(thrown.data());
        }
        const Bench::Clock::time_point stored = Bench::Clock::now();
        e->cleanUpAntiDiff();
        const Bench::Clock::time_point cleaned = Bench::Clock::now();
        buildSeconds += Bench::seconds(start, initialised);
        storeSeconds += Bench::seconds(initialised, stored);
        releaseSeconds += Bench::seconds(stored, cleaned);
        released = released && liveComposites(e) == before;
    }
    swallowed.restore();
    env.end();
    std::fprintf(stderr, "anti-diversity penalty over %zu decisions, %d slots, %d solves\n", n,
                 2000, solves);
    std::fprintf(stderr, "  composites built per solve: %zu (%.0f per second)\n", built,
                 static_cast<double>(built) * solves / buildSeconds);
    std::fprintf(stderr, "  build: %.3f s per solve\n", buildSeconds / solves);
    std::fprintf(stderr, "  stored antitheses: %.0f per second\n",
                 static_cast<double>(antitheses) * solves / storeSeconds);
    std::fprintf(stderr, "  clean-up: %.3f s per solve, every term released: %s\n",
                 releaseSeconds / solves, released ? "yes" : "no");
    return released ? 0 : 1;
}
