// Calls of two threads take turns on the process's random stream, one at a time as under the
// Python interpreter's lock: a thread's draws are those it makes alone, whether it let the other
// thread in within a call (its host's code, or a system call inside a host function) or between
// two of its calls, and whatever the other thread does meanwhile: reseed, begin a call and draw,
// draw without beginning one, or begin a call that is cut in on itself.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "general_includes.h"
#include "streamTurns.h"

namespace {

using Utilities::StreamTurns;

// The interpreter's lock: one thread runs at a time, and hands the turn on explicitly.
class Baton {
public:
    void pass(int to) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            holder_ = to;
        }
        changed_.notify_all();
    }
    void waitFor(int me) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return holder_ == me; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holder_ = 0;
};

// The draws of a call: integers and reals in turn, from the call's `from`-th draw on.
std::vector<double> draw(int n, int from = 0) {
    std::vector<double> out;
    for (int i = from; i < from + n; ++i)
        out.push_back(i % 2 == 0 ? Utilities::myRand(0, 1000000) : Utilities::myDRand(0, 1));
    return out;
}

// A call that seeds the stream and draws, on the calling thread alone.
std::vector<double> alone(int seed, int n) {
    StreamTurns::claim();
    Utilities::mySRand(seed);
    return draw(n);
}

enum class Out { WITHIN_A_CALL, BETWEEN_CALLS };
enum class Other { RESEEDS, BEGINS_AND_DRAWS, DRAWS_ONLY, IS_CUT_IN_ON };

struct Turns {
    Out out;
    Other other;
};

std::string name(const testing::TestParamInfo<Turns>& info) {
    const char* outs[] = {"WithinACall", "BetweenCalls"};
    const char* others[] = {"Reseeds", "BeginsAndDraws", "DrawsOnly", "IsCutInOn"};
    return std::string(outs[static_cast<int>(info.param.out)]) + "_Other" +
           others[static_cast<int>(info.param.other)];
}

class StreamTurnsTest : public testing::TestWithParam<Turns> {};

TEST_P(StreamTurnsTest, EachCallDrawsWhatItDrawsAlone) {
    const Turns row = GetParam();
    const std::vector<double> mineAlone = alone(5, 7);
    const std::vector<double> theirsAlone = alone(11, 4);

    enum { MINE = 1, THEIRS = 2 };
    Baton baton;
    baton.pass(MINE);
    std::vector<double> theirs;
    std::thread other([&] {
        baton.waitFor(THEIRS);
        switch (row.other) {
            case Other::RESEEDS:
                Utilities::mySRand(11);
                break;
            case Other::BEGINS_AND_DRAWS:
                theirs = alone(11, 2);
                break;
            case Other::DRAWS_ONLY:
                draw(3);
                break;
            case Other::IS_CUT_IN_ON:
                // its own host gives the lock up in the middle of its call
                theirs = alone(11, 2);
                baton.pass(MINE);
                baton.waitFor(THEIRS);
                for (double d : draw(2, 2)) theirs.push_back(d);
                break;
        }
        baton.pass(MINE);
    });

    StreamTurns::claim();
    Utilities::mySRand(5);
    std::vector<double> mine = draw(3);
    baton.pass(THEIRS);
    baton.waitFor(MINE);
    // the seed's call has ended: the draws below are a later call's
    if (row.out == Out::BETWEEN_CALLS) StreamTurns::claim();
    for (double d : draw(4, 3)) mine.push_back(d);
    if (row.other == Other::IS_CUT_IN_ON) {
        baton.pass(THEIRS);
        baton.waitFor(MINE);
    }
    other.join();

    EXPECT_EQ(mine, mineAlone);
    if (row.other == Other::IS_CUT_IN_ON) {
        EXPECT_EQ(theirs, theirsAlone);
    }
}

std::vector<Turns> table() {
    std::vector<Turns> rows;
    for (Out out : {Out::WITHIN_A_CALL, Out::BETWEEN_CALLS})
        for (Other other : {Other::RESEEDS, Other::BEGINS_AND_DRAWS, Other::DRAWS_ONLY, Other::IS_CUT_IN_ON})
            rows.push_back({out, other});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Threads, StreamTurnsTest, testing::ValuesIn(table()), name);

}  // namespace
