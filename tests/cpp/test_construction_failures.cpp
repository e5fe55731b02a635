// Decisions whose construction fails at any one of its allocations: the failure passes on, the
// registries of the model and of its scenario twin are as before, the next declaration and
// solve run and the model ends cleanly (under the sanitizers: nothing is freed twice, read after
// its release or left behind).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "../../bench/bench_support.h"
#include "canvasHandle.h"
#include "env.h"
#include "envImpl.h"
#include "support/failing_allocation.h"
#include "tensorHandle.h"

namespace {

struct ConstructionCase {
    const char* name;
    bool stochastic;
    std::function<void(Tarvex::Env&)> build;
    int decisions;  // the decisions it adds when it is built whole
    // Whether a failed construction leaves the registries exactly as they were; else the parts it
    // completed before the failure stay as terms nothing refers to (released by end()), and only
    // the half-made object is gone.
    bool undoneWhole = true;
};

std::ostream& operator<<(std::ostream& os, const ConstructionCase& c) {
    return os << c.name << (c.stochastic ? " (stochastic)" : "");
}

class ConstructionFailure : public ::testing::TestWithParam<ConstructionCase> {};

// The sizes of what a construction adds to in e, as a rollback leaves them (a composite's slot
// stays, empty); nothing for an environment that is not there.
std::vector<long> registries(Tarvex_Impl::Env* e) {
    if (e == nullptr) return {};
    const long composites = std::count_if(e->composites.begin(), e->composites.end(),
                                          [](const Tarvex_Impl::Composite* c) { return c != nullptr; });
    const auto size = [](const auto& list) { return static_cast<long>(list.size()); };
    return {composites, size(e->data), size(e->objects), size(e->variables), size(e->kestaVariables),
            size(e->variableMap), size(e->permutations), size(e->permutationInverses),
            size(e->convexCombinations), e->maxPermutation};
}

}  // namespace

TEST_P(ConstructionFailure, IsUndoneAtEveryStep) {
    const ConstructionCase& c = GetParam();
    // The trace is dropped without allocating, so that the failing allocation is the library's.
    Bench::SwallowedOutput swallowed;
    long failures = 0;
    for (long skipped = 0;; ++skipped) {
        Tarvex::Env e(c.stochastic);
        Tarvex::Term x = e.continuous(0, 10, 4);
        Tarvex_Impl::Env* const twin = e.impl->getStochasticEnvironment();
        const std::vector<long> before = registries(e.impl);
        const std::vector<long> twinBefore = registries(twin);
        bool refused = false;
        bool fired;
        {
            FailingAllocation failing(skipped);
            try {
                c.build(e);
            } catch (const std::exception&) {  // some lists report "Insufficient memory!"
                refused = true;
            }
            fired = failing.fired();
        }
        const int decisions = refused ? 1 : 1 + c.decisions;
        if (refused && c.undoneWhole) {
            ++failures;
            // Checked before anything else is declared: a twin left out of step ends the process.
            ASSERT_EQ(registries(e.impl), before) << "failing after " << skipped;
            ASSERT_EQ(registries(twin), twinBefore) << "failing after " << skipped;
        } else if (refused) {
            ++failures;
        }
        EXPECT_EQ(e.get_number_variables(), decisions) << "failing after " << skipped;
        e.partition(2, 2);
        EXPECT_EQ(e.get_number_variables(), decisions + 2) << "failing after " << skipped;
        EXPECT_LE(e.minimize_det(x, 20, -1), 4.0) << "failing after " << skipped;
        e.end();
        std::cout.clear();
        if (!fired) break;
    }
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Structured, ConstructionFailure,
    ::testing::Values(
        ConstructionCase{"continuous decision", true, [](Tarvex::Env& e) { e.continuous(0, 1, 0.5); }, 1},
        ConstructionCase{"categorical decision", true,
                         [](Tarvex::Env& e) { e.categorical(0, 5, std::vector<long_64>{1, 3}, 3); }, 1},
        ConstructionCase{"permutation", false, [](Tarvex::Env& e) { e.permutation(3); }, 3},
        ConstructionCase{"permutation", true, [](Tarvex::Env& e) { e.permutation(3); }, 3},
        ConstructionCase{"partition", false, [](Tarvex::Env& e) { e.partition(3, 2); }, 2},
        ConstructionCase{"partition", true, [](Tarvex::Env& e) { e.partition(3, 2); }, 2},
        ConstructionCase{"packing", false, [](Tarvex::Env& e) { e.packing(2, 2, {0, 2}); }, 2},
        ConstructionCase{"convex combination", false, [](Tarvex::Env& e) { e.convex_combination(4); }, 4},
        ConstructionCase{"convex combination", true, [](Tarvex::Env& e) { e.convex_combination(4); }, 4},
        ConstructionCase{"convex pair", false, [](Tarvex::Env& e) { e.convex_combination(2); }, 1}));

// Objects that sign in to the model before their construction is done: one that fails after
// signing in leaves its slot, so that end() does not delete it a second time.
Tarvex::Term cell(Tarvex::Env& e, double v) { return e.convert(v); }

INSTANTIATE_TEST_SUITE_P(
    SignedInEarly, ConstructionFailure,
    ::testing::Values(
        ConstructionCase{"term canvas", false,
                         [](Tarvex::Env& e) { e.canvas(std::vector<Tarvex::Term>(40, cell(e, 1.5))); }, 0, false},
        ConstructionCase{"term canvas", true,
                         [](Tarvex::Env& e) { e.canvas(std::vector<Tarvex::Term>(40, cell(e, 1.5))); }, 0, false},
        ConstructionCase{"term tensor", true,
                         [](Tarvex::Env& e) { e.tensor(std::vector<Tarvex::Term>(40, cell(e, 1.5))); }, 0, false}));
