// Where the trace goes nowhere (standard output on the null device, std::cout's own buffer) a
// call neither formats nor writes it, and everything else stays as it was: results, the stream's
// format state, the text wherever it does arrive (a file, a replaced buffer, another thread).
// The solves run in child processes whose file descriptor 1 points where each case says.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "general_includes.h"
#include "support/facade_fixture.h"
#include "support/golden_solves.h"
#include "support/temp_dir.h"
#include "support/trace_recorder.h"

namespace {

// Runs `run` in a child whose file descriptor 1 is opened on `out` for writing; returns the
// text `run` returned, or a note of how the child ended.
std::string inChildWritingTo(const std::string& out, const std::function<std::string()>& run) {
    std::cout.flush();
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(3);
        close(fd);
        const std::string result = run();
        std::cout.flush();
        const ssize_t written = write(channel[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 4);
    }
    close(channel[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
    return result;
}

const char* const NULL_DEVICE = "/dev/null";

// The stream state a later line depends on, after the run.
std::string formatState() {
    return " precision " + std::to_string(std::cout.precision()) + " flags " +
           std::to_string(static_cast<long>(std::cout.flags()));
}

// A sum of squares, built in env through decisions, operators, an aggregate and a posted
// constraint, with a decision then set through its handle (its parents are told at once).
Tarvex::Term smallModel(EndingEnv& env) {
    env.seed(7);
    std::vector<Tarvex::Term> xs, squares;
    for (int i = 0; i < 30; ++i) xs.push_back(env.continuous(-5, 5, i % 4));
    for (int i = 0; i < 30; ++i) squares.push_back(env.sqr(xs[static_cast<size_t>(i)] - (i % 3)));
    env.enforce_leq(xs[0], 4.0, "cap");
    Tarvex::Term sum = env.sum(squares);
    xs[1].set_value(2.5);
    return sum;
}

}  // namespace

TEST(TraceGate, GoldenSolvesFindTheSameOnTheNullDeviceAndWriteTheirTraceToAFileAsRecorded) {
    for (const GoldenSolve& s : GOLDEN_SOLVES) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        const auto solve = [&] {
            std::cout.precision(6);
            const std::string found = s.solve(dir);
            return found + formatState();
        };
        const std::string file = dir.file("trace.txt");
        const std::string onFile = inChildWritingTo(file, solve);
        const std::string onNull = inChildWritingTo(NULL_DEVICE, solve);
        EXPECT_EQ(onNull, onFile);
        const std::string trace = maskedTrace(fileText(file), dir.path().string());
        EXPECT_TRUE(trace == goldenReference(s)) << "the trace on a file differs from the reference";
    }
}

TEST(TraceGate, ConstructionAndSolveFormatNoTraceExactlyWhereItGoesNowhere) {
    struct Case {
        const char* name;
        bool toNullDevice;
        bool closedAfterStart;  // file descriptor 1 closed once the process runs
        bool bufferReplaced;
        bool formats;
    };
    const Case cases[] = {
        {"null device, std::cout's own buffer", true, false, false, false},
        {"regular file, std::cout's own buffer", false, false, false, true},
        {"null device, std::cout's buffer replaced", true, false, true, true},
        {"closed after start, std::cout's own buffer", false, true, false, false},
        {"closed after start, std::cout's buffer replaced", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string result = inChildWritingTo(c.toNullDevice ? NULL_DEVICE : dir.file("out"), [&] {
            if (c.closedAfterStart) close(1);
            std::unique_ptr<TraceRecorder> recorder;
            if (c.bufferReplaced) recorder = std::make_unique<TraceRecorder>();
            EndingEnv env;
            const size_t start = Utilities::TraceGate::formattedBytes();
            const Tarvex::Term target = smallModel(env);
            const size_t before = Utilities::TraceGate::formattedBytes();
            const std::string recordedBefore = recorder ? recorder->text() : "";
            const double best = env.minimize_det(target, 300, -1e9);
            const size_t during = Utilities::TraceGate::formattedBytes() - before;
            const bool arrived = recorder ? recorder->text().size() >= recordedBefore.size() + during : true;
            std::ostringstream r;
            r << (before > start) << (during > 0) << " " << arrived << " " << best;
            return r.str();
        });
        const std::string formats = c.formats ? "11" : "00";
        EXPECT_EQ(result.substr(0, 5), formats + " 1 ") << "construction, solve formatted; the text arrived";
    }
}

TEST(TraceGate, ACallsDecisionStaysWithItsThreadAndWithStdCout) {
    const std::string result = inChildWritingTo(NULL_DEVICE, [] {
        Utilities::TraceGate::Scope call;
        bool otherSilent = true;
        std::ostringstream otherText;
        std::thread other([&] {
            otherSilent = Utilities::TraceGate::silent();
            Utilities::TraceLine(otherText) << "arrives " << 2.5;
        });
        other.join();
        // Only std::cout's trace is left out: a line into another stream is written.
        std::ostringstream ownText;
        Utilities::TraceLine(ownText) << "kept " << 1.5;
        return std::to_string(Utilities::TraceGate::silent()) + " " + std::to_string(otherSilent) + " " +
               otherText.str() + " " + ownText.str();
    });
    EXPECT_EQ(result, "1 0 arrives 2.5 kept 1.5");
}

// The nested calls build random data (its leaves), a product and its initial update, and take a
// child away from its parent: each of them has a trace line of its own.
TEST(TraceGate, ACallNestedInASilentOneStaysSilentWhenStdCoutsBufferWasReplacedMeanwhile) {
    const std::string received = inChildWritingTo(NULL_DEVICE, [] {
        Utilities::TraceGate::Scope outer;
        TraceRecorder recorder;
        EndingEnv env(true);
        env.seed(3);
        const Tarvex::Term d = env.categorical_distribution<long, long>({1, 1}, {2, 4});
        Tarvex::Term p = env.prod({env.continuous(1, 3, 2), d});
        env.evaluate();
        p.disconnect();
        return recorder.text();
    });
    EXPECT_EQ(received, "");
}

namespace {

// Hands everything on to another buffer, as the Python module's buffer in front of std::cout
// does for text of no call's own.
class Forwarder : public std::streambuf {
public:
    explicit Forwarder(std::streambuf* to) : to_(to) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override { return to_->sputn(s, n); }
    int_type overflow(int_type c) override { return to_->sputc(traits_type::to_char_type(c)); }
    int sync() override { return to_->pubsync(); }

private:
    std::streambuf* to_;
};

}  // namespace

// A call decides, from file descriptor 1 as it begins, whether its trace goes nowhere.
TEST(TraceGate, ABufferForwardingToTheProcessBufferDecidesAsThatBuffer) {
    struct Case {
        const char* name;
        bool toNullDevice;
        bool pipe;
        bool announced;
        const char* expected;  // silent in the call, and after it
    };
    const Case cases[] = {
        {"null device, forwarded", true, false, true, "1 0"},
        {"null device, a forwarder not announced", true, false, false, "0 0"},
        {"regular file, forwarded", false, false, true, "0 0"},
        {"pipe, forwarded", false, true, true, "0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string result = inChildWritingTo(c.toNullDevice ? NULL_DEVICE : dir.file("out"), [&] {
            int ends[2];
            if (c.pipe && (pipe(ends) != 0 || dup2(ends[1], 1) < 0)) return std::string("no pipe");
            std::streambuf* process = std::cout.rdbuf();
            Forwarder forwarder(process);
            std::cout.rdbuf(&forwarder);
            if (c.announced) Utilities::TraceGate::forwards(&forwarder, process);
            std::string found;
            {
                Utilities::TraceGate::Scope call;
                found = std::to_string(Utilities::TraceGate::silent());
            }
            found += " " + std::to_string(Utilities::TraceGate::silent());
            std::cout.rdbuf(process);
            return found;
        });
        EXPECT_EQ(result, c.expected);
    }
}

// A call looks at file descriptor 1 once: a nested call that waited for that look as its caller
// did hands what it found on to the caller, which keeps it after file descriptor 1 has moved on;
// a nested part that decided otherwise (silenced, or writing elsewhere) leaves the caller to look
// for itself, and so does a nested call that never looked.
TEST(TraceGate, ANestedCallHandsItsLookAtFileDescriptorOneOnOnlyWhereItsCallerWaitedForIt) {
    using Gate = Utilities::TraceGate;
    struct Case {
        const char* name;
        std::function<std::string()> inner;  // runs inside the caller; what it finds
        const char* expected;                // the inner part's finding, then the caller's
    };
    const auto silent = [] { return std::to_string(Gate::silent()); };
    const Case cases[] = {
        {"a nested call", [&] { Gate::Scope call; return silent(); }, "1 1"},
        {"three levels", [&] { Gate::Scope mid; Gate::Scope call; return silent(); }, "1 1"},
        {"a nested call within a silenced part",
         [&] { Gate::Silenced part; Gate::Scope call; return silent(); }, "1 0"},
        {"a silenced part", [&] { Gate::Silenced part; return silent(); }, "1 0"},
        {"a call writing elsewhere",
         [&] {
             const Gate::Entered entered = Gate::enterWriting(nullptr);
             const std::string found = silent();
             Gate::leave(entered);
             return found;
         },
         "0 0"},
        {"a nested call that never looked", [&] { Gate::Scope call; return std::string("-"); }, "- 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string later = dir.file("later");
        const std::string result = inChildWritingTo(NULL_DEVICE, [&] {
            Gate::Scope caller;
            const std::string inner = c.inner();
            const int fd = open(later.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) return std::string("no file");
            close(fd);
            return inner + " " + silent();
        });
        EXPECT_EQ(result, c.expected);
    }
}
