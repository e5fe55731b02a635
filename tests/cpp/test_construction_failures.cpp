// Decisions whose construction fails at any one of its allocations: the failure passes on, the
// model keeps the decisions it had, the next solve runs and the model ends cleanly (under the
// sanitizers: nothing is freed twice, read after its release or left behind).

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "../../bench/bench_support.h"
#include "env.h"
#include "support/failing_allocation.h"

namespace {

struct ConstructionCase {
    const char* name;
    bool stochastic;
    std::function<void(Tarvex::Env&)> build;
    int decisions;  // the decisions it adds when it is built whole
};

std::ostream& operator<<(std::ostream& os, const ConstructionCase& c) {
    return os << c.name << (c.stochastic ? " (stochastic)" : "");
}

class ConstructionFailure : public ::testing::TestWithParam<ConstructionCase> {};

}  // namespace

TEST_P(ConstructionFailure, IsUndoneAtEveryStep) {
    const ConstructionCase& c = GetParam();
    // The trace is dropped without allocating, so that the failing allocation is the library's.
    Bench::SwallowedOutput swallowed;
    long failures = 0;
    for (long skipped = 0;; ++skipped) {
        Tarvex::Env e(c.stochastic);
        Tarvex::Term x = e.continuous(0, 10, 4);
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
        if (refused) {
            ++failures;
            EXPECT_EQ(e.get_number_variables(), 1) << "failing after " << skipped;
        } else {
            EXPECT_EQ(e.get_number_variables(), 1 + c.decisions) << "failing after " << skipped;
        }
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
