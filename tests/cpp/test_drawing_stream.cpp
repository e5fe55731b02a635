// Each environment owns its random stream: a call's draws come from the stream of the
// environment it holds, whatever other environments draw meanwhile, within the call (a callback
// that uses a model of its own) or on another thread, and a later call continues the stream
// where the earlier one left it, on any thread. Outside every call a thread draws from its own.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "envLifetime.h"
#include "envUse.h"
#include "general_includes.h"

namespace {

using Tarvex_Impl::EnvUse;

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

// n draws, integers and reals in turn, from the calling thread's stream.
std::vector<double> draw(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(i % 2 == 0 ? Utilities::myRand(0, 1000000) : Utilities::myDRand(0, 1));
    return out;
}

// An environment's stream and its use, as an environment holds them.
struct Model {
    explicit Model(int seed) : stream(static_cast<uint32_t>(seed)), use(lifetime, stream) {}
    // n draws of one call on the model.
    std::vector<double> call(int n) {
        const EnvUse::Hold hold(use, "draw");
        return draw(n);
    }
    boost::random::mt19937 stream;
    Tarvex_Impl::EnvLifetime lifetime;
    EnvUse use;
};

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a model of the seed draws in calls of 3 and 4 draws, alone.
std::vector<double> alone(int seed) {
    Model m(seed);
    const std::vector<double> first = m.call(3);
    return joined(first, m.call(4));
}

enum class Other { NESTED_IN_THE_CALL, BETWEEN_CALLS, ANOTHER_THREAD_IN_THE_CALL, NEXT_CALL_ON_ANOTHER_THREAD };

std::string name(const testing::TestParamInfo<Other>& info) {
    const char* names[] = {"NestedInTheCall", "BetweenCalls", "AnotherThreadInTheCall",
                           "NextCallOnAnotherThread"};
    return names[static_cast<int>(info.param)];
}

class DrawingStreamTest : public testing::TestWithParam<Other> {};

TEST_P(DrawingStreamTest, EachModelDrawsWhatItDrawsAlone) {
    const Other other = GetParam();
    const std::vector<double> expected = alone(5);
    Utilities::mySRand(1);
    const boost::random::mt19937 threadsOwn = Utilities::DrawingStream::current();
    Model mine(5);
    Model theirs(11);
    std::vector<double> drawn;
    std::vector<double> theirsDrawn;
    enum { MINE = 1, THEIRS = 2 };
    Baton baton;
    switch (other) {
        case Other::NESTED_IN_THE_CALL: {
            const EnvUse::Hold hold(mine.use, "draw");
            drawn = draw(3);
            theirsDrawn = theirs.call(3);
            Model(5).call(2);  // a model built inside the call too
            drawn = joined(drawn, draw(4));
            break;
        }
        case Other::BETWEEN_CALLS:
            drawn = mine.call(3);
            theirsDrawn = theirs.call(3);
            Model(5).call(5);
            drawn = joined(drawn, mine.call(4));
            break;
        case Other::ANOTHER_THREAD_IN_THE_CALL: {
            std::thread t([&] {
                baton.waitFor(THEIRS);
                theirsDrawn = theirs.call(3);
                Utilities::mySRand(5);
                draw(2);
                baton.pass(MINE);
            });
            {
                const EnvUse::Hold hold(mine.use, "draw");
                drawn = draw(3);
                baton.pass(THEIRS);
                baton.waitFor(MINE);
                drawn = joined(drawn, draw(4));
            }
            t.join();
            break;
        }
        case Other::NEXT_CALL_ON_ANOTHER_THREAD: {
            drawn = mine.call(3);
            std::thread t([&] { drawn = joined(drawn, mine.call(4)); });
            t.join();
            theirsDrawn = theirs.call(3);
            break;
        }
    }
    EXPECT_EQ(drawn, expected);
    const std::vector<double> theirsAlone = alone(11);
    EXPECT_EQ(theirsDrawn, std::vector<double>(theirsAlone.begin(), theirsAlone.begin() + 3));
    // the thread's own stream is where it was
    EXPECT_TRUE(Utilities::DrawingStream::current() == threadsOwn);
}

INSTANTIATE_TEST_SUITE_P(Others, DrawingStreamTest,
                         testing::Values(Other::NESTED_IN_THE_CALL, Other::BETWEEN_CALLS,
                                         Other::ANOTHER_THREAD_IN_THE_CALL,
                                         Other::NEXT_CALL_ON_ANOTHER_THREAD),
                         name);

}  // namespace
