#include <gtest/gtest.h>

// The LP solver starts worker threads at its first run, and every test of this binary runs
// in the one process: death tests re-execute the binary instead of forking a process that
// holds those threads. Set once before the first test, so that every death test uses it.
namespace {

class ThreadsafeDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

::testing::Environment* const threadsafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

}  // namespace

TEST(DeathTestStyle, IsThreadsafe) {
    EXPECT_NE(threadsafeDeathTests, nullptr);
    EXPECT_EQ(GTEST_FLAG_GET(death_test_style), "threadsafe");
}
