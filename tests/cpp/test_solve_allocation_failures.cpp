// Solves that run out of memory at any one of their allocations (set-up, search and clean-up):
// the failure passes on and the environment is left as a finished solve leaves it: the
// anti-diversity terms, the engine and the learned parameters are gone, no term the solve built
// for itself still follows the model, the next solve finds what it finds after a whole solve,
// and the model ends cleanly (under the sanitizers: nothing is freed twice, read after its
// release or left behind), with no memory left to be had after the solve or a building step.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../bench/bench_support.h"
#include "env.h"
#include "envImpl.h"
#include "support/failing_allocation.h"
#include "support/solve_case.h"
#include "support/term_census.h"
#include "term.h"

namespace {

using Tarvex::Term;

// Continuous and categorical decisions in a bowl: the model and the bowl's parts.
Model mixed(Tarvex::Env& e, std::vector<Term>& parts) {
    Model m;
    for (int i = 0; i < 3; ++i) m.decisions.push_back(e.continuous(0, 4, 0.5));
    for (int i = 0; i < 2; ++i) m.decisions.push_back(e.categorical(0, 5, 4));
    for (size_t i = 0; i < m.decisions.size(); ++i)
        parts.push_back(e.sqr(m.decisions[i] - static_cast<double>(i % 3)));
    for (Term& d : m.decisions) m.starts.push_back(d.get_value());
    return m;
}

// A step-limited solve of the sum of the parts, cleaned up by `sweeps` sweeps when positive.
Model solving(Tarvex::Env& e, Model m, const std::vector<Term>& parts, long steps, int sweeps = 0) {
    Term objective = e.sum(parts);
    m.solve = [&e, objective, steps, sweeps] {
        if (sweeps > 0) e.clean_solution(sweeps);
        return e.minimize_det(objective, steps, -1);
    };
    return m;
}

// Ends e while no memory can be had at all; what it came to, told once memory is back.
std::string endWithoutMemory(Tarvex::Env& e) {
    bool threw = false;
    long asked;
    {
        FailingAllocation none(0, FailingAllocation::FromThenOn);
        try {
            e.end();
        } catch (...) {
            threw = true;
        }
        asked = none.refused();
    }
    if (threw) return "threw";
    if (asked == 0) return "ended, asking for no memory";
    return "ended, asking for memory " + std::to_string(asked) + " times";
}

class SolveFailure : public ::testing::TestWithParam<SolveCase> {};

}  // namespace

TEST_P(SolveFailure, LeavesTheEnvironmentAsAFinishedSolveDoes) {
    const SolveCase& c = GetParam();
    // The trace is dropped without allocating, so that the failing allocation is the library's.
    Bench::SwallowedOutput swallowed;
    // A whole solve, and the solve after it from the same starts (a solve of scenarios leaves
    // another sample of them behind).
    double first, second;
    size_t followingAfterSolve;
    {
        Tarvex::Env e(c.stochastic);
        Model m = c.build(e);
        const size_t followingBeforeSolve = following(e.impl);
        first = m.solve();
        followingAfterSolve = following(e.impl);
        EXPECT_EQ(followingAfterSolve, followingBeforeSolve);
        m.restart();
        second = m.solve();
        e.end();
    }
    long failures = 0;
    for (long skipped = 0;; ++skipped) {
        Tarvex::Env e(c.stochastic);
        Model m = c.build(e);
        bool fired;
        {
            FailingAllocation failing(skipped);
            try {
                m.solve();
            } catch (const std::exception&) {  // some lists report "Insufficient memory!"
                ++failures;
            }
            fired = failing.fired();
        }
        const Tarvex_Impl::Env& impl = *e.impl;
        EXPECT_FALSE(impl.use.solving()) << "failing after " << skipped;
        EXPECT_TRUE(impl.antis.empty() && impl.aDist.empty() && impl.bDist.empty() && impl.cDist.empty() &&
                    impl.dDist.empty() && impl.diffPenalties.empty() && impl.antiLeaves.empty())
            << "failing after " << skipped;
        EXPECT_EQ(impl.gV, nullptr) << "failing after " << skipped;
        EXPECT_EQ(following(e.impl), followingAfterSolve) << "failing after " << skipped;
        m.restart();
        e.evaluate();
        const double next = m.solve();
        EXPECT_TRUE(next == first || next == second) << "failing after " << skipped << ": " << next;
        e.end();
        std::cout.clear();
        if (!fired) break;
    }
    // Hundreds of the solve's allocations failed in turn: the sweep went through a real solve.
    EXPECT_GT(failures, 300);
}

// After a solve that ran out of memory at any one of a spread of its allocations, end() frees
// the model (a frozen decision included) while no memory can be had at all: it asks for none,
// lets nothing escape, and the sanitizers' leak check finds nothing left behind.
TEST_P(SolveFailure, EndNeedsNoMemoryAfterTheSolveRanOut) {
    const SolveCase& c = GetParam();
    Bench::SwallowedOutput swallowed;
    bool fired = true;
    for (long skipped = 0; fired; skipped = skipped * 3 + 1) {
        Tarvex::Env e(c.stochastic);
        Model m = c.build(e);
        Term frozen = e.continuous(0, 1, 0.5);
        e.freeze_term(frozen);
        {
            FailingAllocation failing(skipped);
            try {
                m.solve();
            } catch (const std::exception&) {
            }
            fired = failing.fired();
        }
        EXPECT_EQ(endWithoutMemory(e), "ended, asking for no memory") << "failing after " << skipped;
        std::cout.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Solves, SolveFailure,
    ::testing::Values(
        SolveCase{"unconstrained", false,
                  [](Tarvex::Env& e) {
                      std::vector<Term> parts;
                      Model m = mixed(e, parts);
                      return solving(e, m, parts, 12);
                  }},
        // a feasibility phase, then rounds against the bound, then the clean-up
        SolveCase{"constrained, infeasible at the start and cleaned up", false,
                  [](Tarvex::Env& e) {
                      std::vector<Term> parts;
                      Model m = mixed(e, parts);
                      e.enforce_geq(m.decisions[0] + m.decisions[3], 6.0, "floor");
                      return solving(e, m, parts, 20, 1);
                  }},
        // the solve builds its own negated target
        SolveCase{"maximized", false,
                  [](Tarvex::Env& e) {
                      std::vector<Term> parts;
                      Model m = mixed(e, parts);
                      Term objective = -e.sum(parts);
                      m.solve = [&e, objective] { return e.impl->maximize<false>(objective.impl, 12, 1e9); };
                      return m;
                  }},
        SolveCase{"permutation", false,
                  [](Tarvex::Env& e) {
                      std::vector<Term> p = e.permutation(3).get_permutation();
                      std::vector<Term> parts;
                      for (size_t i = 0; i < p.size(); ++i) parts.push_back(p[i] * static_cast<double>(i));
                      // found from any start: the minimum, 1
                      return solving(e, Model(), parts, 30);
                  }},
        SolveCase{"scenarios", true, [](Tarvex::Env& e) {
                      Model m;
                      m.decisions = {e.continuous(0, 4, 0.5), e.categorical(0, 5, 4)};
                      m.starts = {0.5, 4};
                      std::vector<Term> parts = {e.aggregate_mean(e.sqr(m.decisions[0] - e.normal(1.0, 0.5))),
                                                 e.sqr(m.decisions[1] - 2.0)};
                      // each solve evaluates 500 scenarios: a short one
                      return solving(e, m, parts, 4);
                  }}));

// A building step that runs out of memory is undone; end() as the next call frees the model with
// no memory to be had.
TEST(BuildFailure, EndNeedsNoMemoryAfterABuildingStepRanOut) {
    Bench::SwallowedOutput swallowed;
    const std::vector<std::function<void(Tarvex::Env&)>> steps = {
        [](Tarvex::Env& e) { e.packing(3, 200); },
        [](Tarvex::Env& e) { e.permutation(40); },
        [](Tarvex::Env& e) {
            std::vector<Term> xs;
            for (int i = 0; i < 50; ++i) xs.push_back(e.categorical(0, 5, 1));
            e.sum(xs);
        }};
    for (bool stochastic : {false, true}) {
        for (size_t k = 0; k < steps.size(); ++k) {
            bool fired = true;
            for (long skipped = 0; fired; skipped = skipped * 2 + 1) {
                Tarvex::Env e(stochastic);
                Term x = e.continuous(0, 4, 1);
                {
                    FailingAllocation failing(skipped);
                    try {
                        steps[k](e);
                    } catch (const std::exception&) {
                    }
                    fired = failing.fired();
                }
                EXPECT_EQ(endWithoutMemory(e), "ended, asking for no memory")
                    << "step " << k << " failing after " << skipped;
                std::cout.clear();
            }
        }
    }
}
