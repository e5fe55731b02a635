/*
 * Checks the Utilities helpers one area at a time: random draws, clock, minimum and maximum,
 * powers, small numeric and string helpers, directories, fatal errors and trace output. The random
 * tests share one seeded engine behind the library's free functions, so a test that compares draws
 * seeds it first and then compares values or the engine's position. Failures are expected as
 * exceptions whose text is compared, and one test swaps the library's failure hook and puts it
 * back. The trace tests send the same insertions to a plain stream and through the trace code,
 * then require identical text.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

#include "general_includes.h"
#include "kestaTrace.h"
#include "support/random_stream.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"
#include "support/wrapped_power.h"

// The comparisons are exact, doubles included, so a constant that moves in its last digit fails
// here.
TEST(Constants, Values) {
    EXPECT_EQ(Utilities::EPSILON, 1e-8);
    EXPECT_EQ(Utilities::epsilonValue(), 1e-8);
    EXPECT_EQ(Utilities::INFTY, 1e20);
    EXPECT_EQ(Utilities::ENR, 999);
    EXPECT_STREQ(Utilities::SUPPORT_ADDRESS, "support@mervale.example");
}

// When the upper bound is not above the lower one, the draw returns the lower bound and leaves the
// engine untouched: myRand(5, 2) is 5 and the position stays 0. A draw spent here would shift the
// numbers that follow it.
TEST(RandomStream, EmptyRangesDoNotDraw) {
    SeededStream s;
    EXPECT_EQ(Utilities::myRand(3, 3), 3);
    EXPECT_EQ(Utilities::myRand(5, 2), 5);
    EXPECT_EQ(Utilities::myRand(7L, 7L), 7);
    // In unsigned arithmetic 4 - 9 wraps to a huge width, so the bounds have to be compared before
    // they are subtracted.
    EXPECT_EQ(Utilities::myRand(9u, 4u), 9u);
    EXPECT_EQ(Utilities::myDRand(1.0, 1.0), 1.0);
    EXPECT_EQ(s.enginePosition(), 0);
    // A range one wide does draw. Either end is accepted, since the point is that the engine has
    // moved.
    const int d = Utilities::myRand(0, 1);
    EXPECT_TRUE(d == 0 || d == 1);
    EXPECT_GT(s.enginePosition(), 0);
}

TEST(RandomStream, ReseedingReproducesTheSequence) {
    // Mixes int, real, unsigned and acceptance draws in one sequence, so a state kept by one kind
    // of draw across a reseed would show up. The ints and bools convert to double exactly, which
    // allows the plain comparison of the vectors.
    auto draw = [] {
        std::vector<double> v;
        for (int i = 0; i < 20; ++i) {
            v.push_back(Utilities::myRand(0, 1000));
            v.push_back(Utilities::myDRand(-1.0, 1.0));
            v.push_back(Utilities::myRand(0u, 7u));
            v.push_back(Utilities::acceptProb(0.5));
        }
        return v;
    };
    Utilities::mySRand(12177);
    const std::vector<double> a = draw();
    Utilities::mySRand(12177);
    EXPECT_EQ(draw(), a);
}

// Both loops start from seed 3 and differ just in the type of the bounds. The upper bound is the
// largest int, so the long results still fit the int vectors.
TEST(RandomStream, LongBoundsDrawLikeIntBounds) {
    Utilities::mySRand(3);
    std::vector<int> a, b;
    for (int i = 0; i < 10; ++i) a.push_back(Utilities::myRand(0L, 2147483647L));
    Utilities::mySRand(3);
    for (int i = 0; i < 10; ++i) b.push_back(Utilities::myRand(0, 2147483647));
    EXPECT_EQ(a, b);
}

// The interval is half open: 0 may come up, 1 may not. ASSERT stops at the first bad draw instead
// of reporting up to 10000 of them.
TEST(RandomStream, UnitIntervalNeverReachesItsUpperBound) {
    SeededStream s;
    for (int i = 0; i < 10000; ++i) {
        const double d = Utilities::myDRand(0, 1);
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
}

// Probabilities 0 and 1 have a certain answer but still take a draw. A shortcut for them would
// change the random sequence of whatever runs afterwards.
TEST(RandomStream, AcceptProbEdgesConsumeOneDrawEach) {
    SeededStream s;
    boost::random::mt19937 reference(4711);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Utilities::acceptProb(0));
        EXPECT_TRUE(Utilities::acceptProb(1));
    }
    // Each real draw of the unit interval takes the same number of engine outputs.
    const long afterTen = s.enginePosition();
    // After the restart, ten plain unit draws must bring the engine to the position that the ten
    // acceptance draws reached.
    Utilities::mySRand(4711);
    for (int i = 0; i < 10; ++i) Utilities::myDRand(0, 1);
    EXPECT_EQ(s.enginePosition(), afterTen);
    // Without this check two positions of 0 would satisfy the equality above.
    EXPECT_GT(afterTen, 0);
}

// Compares two engine states of the library itself: a default constructed mt19937 is the one
// seeded with 5489.
TEST(RandomStream, UnseededStreamIsTheDefaultMersenneTwister) {
    EXPECT_EQ(boost::random::mt19937(), boost::random::mt19937(5489u));
}

TEST(Clock, CountsProcessTimeNotSleep) {
    const double t0 = Utilities::now();
    // The volatile sink keeps the loop from being optimised away, so that processor time really
    // passes between t0 and t1.
    volatile double sink = 0;
    for (int i = 0; i < 3000000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    const double t1 = Utilities::now();
    EXPECT_GT(t1, t0);
    // The nap lasts 100000000 ns, which is 0.1 s. A wall clock would advance by at least that much
    // and miss the 0.05 limit below, while processor time hardly moves.
    timespec nap = {0, 100000000};
    nanosleep(&nap, nullptr);
    EXPECT_LT(Utilities::now() - t1, 0.05);
}

TEST(MinMax, MixedTypesCompareInTheCommonType) {
    // The result type is fixed at compile time: int with long gives the long type, float with int
    // gives double, and two ints stay int.
    static_assert(std::is_same<decltype(Utilities::maximum(3, 7L)), long_64>::value, "");
    static_assert(std::is_same<decltype(Utilities::minimum(2.5f, 1)), double>::value, "");
    static_assert(std::is_same<decltype(Utilities::maximum(1, 2)), int>::value, "");
    EXPECT_EQ(Utilities::maximum(3, 7L), 7L);
    EXPECT_EQ(Utilities::minimum(2.5f, 1), 1.0);
    // 2^24 + 1 becomes 2^24 in float.
    EXPECT_EQ(Utilities::maximum(16777217L, 1.0f), 16777216.0);
    EXPECT_EQ(Utilities::minimum(16777217L, 1.0), 1.0);
    // 0.1f widened to double is not the double 0.1, so the expected value takes the same route
    // through float.
    EXPECT_EQ(Utilities::maximum(0.1f, 0.1f), static_cast<double>(0.1f));
    EXPECT_EQ(Utilities::minimum(-4, 2.0), -4.0);
}

TEST(Powers, RealAndIntegerForms) {
    EXPECT_EQ(Utilities::pow(0, 0), 1.0);
    // A zero base with a negative exponent gives 0 here, where std::pow would give infinity.
    EXPECT_EQ(Utilities::pow(0, -2), 0.0);
    EXPECT_NEAR(Utilities::pow(4, 0.5), 2.0, 1e-12);
    EXPECT_EQ(Utilities::recursiveIntPower(2L, 10), 1024);
    EXPECT_EQ(Utilities::recursiveIntPower(3L, 0), 1);
    EXPECT_EQ(Utilities::recursiveIntPower(0L, 0), 1);
    EXPECT_EQ(Utilities::recursiveIntPower(2L, 40), 1099511627776L);
    EXPECT_EQ(Utilities::recursiveIntPower(-3, 3), -27);
    EXPECT_EQ(Utilities::recursiveIntPower(1.5, 3), 3.375);
    // The product is formed in float and widened afterwards. Multiplying in double would give
    // different last digits.
    EXPECT_EQ(Utilities::recursiveIntPower(0.1f, 2), static_cast<double>(0.1f * 0.1f));
}

// Integer powers that leave the range wrap as repeated multiplication does, in 64 bits for the
// long form and in 32 bits for the int form.
TEST(Powers, IntegerPowersWrapLikeRepeatedMultiplication) {
    struct Case {
        long base;
        long exponent;
    };
    // The rows sit around the range limits: in 64 bits 2^63 wraps to the smallest long, 2^64 to 0,
    // and (-2)^63 still fits exactly. In 32 bits these three are all 0.
    const std::vector<Case> cases = {
        {1001, 1003}, {1001, 1002}, {3, 41}, {-7, 25}, {2, 63}, {2, 64}, {-2, 63}, {12345, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utilities::recursiveIntPower(c.base, c.exponent), wrappedPower(c.base, c.exponent))
            << "long " << c.base << "^" << c.exponent;
        // The bases fit an int, so the cast keeps their value and just selects the 32-bit form.
        // The exponent stays a long.
        const int b = static_cast<int>(c.base);
        EXPECT_EQ(Utilities::recursiveIntPower(b, c.exponent), wrappedPower(b, c.exponent))
            << "int " << b << "^" << c.exponent;
    }
}

TEST(NumericHelpers, Table) {
    // The index runs row by row through the upper triangle of a symmetric matrix. For n = 4 row 0
    // takes 0 to 3, so (1, 1) is 4 and the last entry (3, 3) is 9. Swapping the two indices gives
    // the same place.
    EXPECT_EQ(Utilities::triangularIndex(0, 0, 4), 0);
    EXPECT_EQ(Utilities::triangularIndex(0, 3, 4), 3);
    EXPECT_EQ(Utilities::triangularIndex(3, 0, 4), 3);
    EXPECT_EQ(Utilities::triangularIndex(1, 1, 4), 4);
    EXPECT_EQ(Utilities::triangularIndex(3, 3, 4), 9);
    // A number 1e-9 away from 2 still counts as an integer.
    EXPECT_TRUE(Utilities::integer(2.000000001));
    EXPECT_FALSE(Utilities::integer(2.1));
    EXPECT_TRUE(Utilities::integer(-3.0));
    EXPECT_TRUE(Utilities::moreInt(2.9, 2.5));
    EXPECT_FALSE(Utilities::moreInt(2.5, 2.9));
    EXPECT_EQ(Utilities::convert(250), 2.5);
}

TEST(Strings, SplitKeepsInnerEmptyFields) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;
    };
    // A separator at the end adds no empty field, one at the start does, and an empty text gives
    // no field at all.
    const Case cases[] = {{"a,,b,", {"a", "", "b"}},
                          {"", {}},
                          {"abc", {"abc"}},
                          {",x", {"", "x"}}};
    for (const Case& c : cases) {
        // The vector starts with an entry of its own to show that splitting appends and does not
        // clear.
        std::vector<std::string> out = {"kept"};
        Utilities::splitString(c.text, ',', out);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST(Strings, Itoa) {
    // Twelve bytes hold the longest int text, the eleven characters of -2147483648, and the
    // terminating zero.
    char buf[12];
    const std::pair<int, const char*> cases[] = {
        {-305, "-305"}, {0, "0"}, {7, "7"}, {2147483647, "2147483647"}};
    for (const auto& c : cases) {
        Utilities::itoa(c.first, buf);
        EXPECT_STREQ(buf, c.second);
    }
}

TEST(Environment, Variables) {
    setenv("TARVEX_TEST_VARIABLE", "here", 1);
    EXPECT_EQ(Utilities::getEnvVar("TARVEX_TEST_VARIABLE"), "here");
    unsetenv("TARVEX_TEST_VARIABLE");
    // An unset variable reads as an empty string, so a caller needs no null check.
    EXPECT_EQ(Utilities::getEnvVar("TARVEX_TEST_VARIABLE"), "");
}

TEST(Directories, CreateAndClear) {
    TempDir dir;
    const std::string sub = dir.file("exchange");
    Utilities::createDirectory(sub);
    Utilities::createDirectory(sub);  // existing: nothing happens
    ASSERT_TRUE(std::filesystem::is_directory(sub));
    std::filesystem::create_directories(sub + "/a/b");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // deletion below. Together with a/b it makes the clearing handle both files and nested
    // directories.
    std::ofstream(sub + "/f.bin") << "x";
    Utilities::deleteDirectoryContents(sub);
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    EXPECT_TRUE(std::filesystem::is_empty(sub));
    // A directory is created one level deep: the parent does not exist, so the call throws instead
    // of creating both.
    EXPECT_THROW(Utilities::createDirectory(dir.file("missing/parent")),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(Utilities::deleteDirectoryContents(dir.file("missing")),
                 std::filesystem::filesystem_error);
}

// The library's fatal exit raises, as a failed check does: the host goes on.
TEST(FatalError, RaisesItsMessageAloneOrWithItsPlace) {
    // With a null file name the text holds the message alone, and the line number is left out too.
    // With a name, file and line come first on a line of their own.
    EXPECT_EQ(thrownText([] { Utilities::error(nullptr, 0, "something broke", Utilities::ENR); }),
              "something broke\n");
    EXPECT_EQ(thrownText([] { Utilities::error("model.cpp", 14, "bad input", 3); }),
              "model.cpp 14\nbad input\n");
    EXPECT_THROW(Utilities::error(nullptr, 0, "gave up", 1), Dialectic::InternalError);
}

namespace {
// Stands at namespace scope so that the hook below can fill it without a capture.
std::vector<std::string> toldHost;
}  // namespace

// The host hears of a failed check before its unwinding begins, with the check's text.
TEST(AssertionChecks, StayActiveAndTellTheHostFirst) {
    // With n = 4 the valid indices are 0 to 3, so 4 is the first one refused.
    EXPECT_CHECK_FAILS(Utilities::triangularIndex(4, 0, 4), "Assertion `0 <= a && a < n");
    EXPECT_CHECK_FAILS(Utilities::acceptProb(1.5), "Assertion");
    const auto kept = Dialectic::InternalError::raised;
    Dialectic::InternalError::raised = [](const std::string& text) { toldHost.push_back(text); };
    const std::string text = thrownText([] { Utilities::acceptProb(-1); });
    // The hook is shared by the whole process, so the former one is put back before the
    // expectations run.
    Dialectic::InternalError::raised = kept;
    // Equality with a one-element vector demands a single call, carrying the same text as the
    // exception.
    EXPECT_EQ(toldHost, std::vector<std::string>{text});
    EXPECT_NE(text.find("general_includes.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(": Assertion `p >= 0 && p <= 1' failed.\n"), std::string::npos) << text;
}

TEST(TraceFormatting, MatchesTheStandardStreams) {
    // Covers both zeros, infinity, NaN, the smallest and the largest double, and the switch of
    // notation: at precision 6, 999999 prints in full and 1000000 as 1e+06.
    const double values[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1.0 / 3, 123456789.0, 1234567890123.0,
                             1e-5, 1e20, -1e-300, 5e-324, 1.7976931348623157e308, -7.0,
                             999999.0, 1000000.0, 123456.0, 1e15, 999999999999999.0,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double d : values) {
        EXPECT_EQ(Utilities::fixedText(d), std::to_string(d)) << d;
        // Precision 0 is treated as 1 by the default notation, and 30 asks for more digits than
        // the 17 that identify a double.
        for (int precision : {0, 1, 6, 9, 17, 30}) {
            std::ostringstream expected, actual;
            expected.precision(precision);
            actual.precision(precision);
            expected << d;
            Utilities::writeDouble(actual, d);
            EXPECT_EQ(actual.str(), expected.str()) << d << " at precision " << precision;
        }
        std::ostringstream fixedExpected, fixedActual;  // other flags take the stream's own way
        fixedExpected << std::fixed << d;
        fixedActual << std::fixed;
        Utilities::writeDouble(fixedActual, d);
        EXPECT_EQ(fixedActual.str(), fixedExpected.str());
    }
}

// A trace line prints what the same insertions into the stream print, flushes where asked and
// nowhere else, and follows a stream with other flags insertion by insertion.
TEST(TraceFormatting, TraceLineMatchesTheStreamInsertions) {
    int object = 0;
    const void* pointers[] = {nullptr, &object};
    const double values[] = {0.0, -0.0, 1.0, -2.5, 1.0 / 3, 1234567.0, 1e20, 42.0};
    for (bool hex : {false, true}) {
        for (int precision : {1, 6, 9}) {
            std::ostringstream expected, actual;
            for (std::ostringstream* s : {&expected, &actual}) {
                s->precision(precision);
                // In hex a negative long prints as its unsigned bit pattern, so -17L tests more
                // than the digits' base.
                if (hex) *s << std::hex;
            }
            expected << "a " << 'c' << std::string("s") << -17L << 3 << 12UL << 7u;
            for (double d : values) expected << d << ' ' << std::to_string(d);
            for (const void* p : pointers) expected << p;
            expected << std::endl;
            Utilities::TraceLine line(actual);
            line << "a " << 'c' << std::string("s") << -17L << 3 << 12UL << 7u;
            for (double d : values) line << d << ' ' << Utilities::fixedText(d);
            for (const void* p : pointers) line << p;
            line.endl();
            // The line object is still alive here, so endl() itself must have delivered the text,
            // not the destructor.
            EXPECT_EQ(actual.str(), expected.str()) << precision << (hex ? " hex" : "");
        }
    }
}

// The engine's numbers print through a trace line as through the stream, also first on a
// temporary line and on a stream with other flags.
TEST(TraceFormatting, EngineNumbersOnATraceLineMatchTheStream) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, 1.0 / 3, 1234567.0, 1e20, 5e-324,
                             std::numeric_limits<double>::infinity()};
    for (bool fixed : {false, true}) {
        for (int precision : {0, 6, 9, 30}) {
            std::ostringstream expected, actual;
            for (std::ostringstream* s : {&expected, &actual}) {
                s->precision(precision);
                if (fixed) *s << std::fixed;
            }
            for (double d : values) expected << Dialectic::Num{d} << ' ';
            // Each number gets its own temporary line, which is destroyed at the end of the
            // statement and so writes its text before the next one starts.
            for (double d : values) Utilities::TraceLine(actual) << Dialectic::Num{d} << ' ';
            EXPECT_EQ(actual.str(), expected.str()) << precision << (fixed ? " fixed" : "");
        }
    }
}

// A stream whose write ends the writing thread, as the interpreter ends a daemon thread that
// takes its lock back after waiting for the output's reader.
class EndingTheThread : public std::streambuf {
protected:
    // With glibc, pthread_exit unwinds the stack like an exception that must not be swallowed. It
    // passes through the destructor that is writing the line, and a noexcept destructor would end
    // the process at that point.
    std::streamsize xsputn(const char*, std::streamsize) override { pthread_exit(nullptr); }
    int_type overflow(int_type c) override { return c; }
};

TEST(TraceLineDeathTest, AThreadEndedInsideItsWriteUnwindsThroughTheLine) {
    // The block runs in a child process. Exit code 0 is reached when the writer thread ends alone
    // and join returns; a call to std::terminate would kill the child first.
    EXPECT_EXIT(
        {
            EndingTheThread ending;
            std::ostream os(&ending);
            std::thread writer([&] {
                Utilities::TraceLine line(os);
                line << "Total Steps: " << 12;
            });  // the line is written as it goes out of scope
            writer.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TraceFormatting, TraceLineWritesLongLinesWhole) {
    std::ostringstream expected, actual;
    Utilities::TraceLine line(actual);
    for (int i = 0; i < 3000; ++i) {
        expected << i << ':' << i * 0.5 << ' ';
        line << i << ':' << i * 0.5 << ' ';
    }
    // One insertion of 5000 characters follows thousands of short ones, so the line has to grow in
    // small steps and in one large step without losing or reordering text.
    const std::string longText(5000, 'x');
    expected << longText;
    line << longText;
    line.write();
    EXPECT_EQ(actual.str(), expected.str());
}
