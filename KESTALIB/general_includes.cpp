/*
 * Implements shared helpers for random draws, mixed-type arithmetic, strings, directories and fast
 * trace output. Draws take their generator from DrawingStream::current(), so the environment
 * active on the thread decides which stream advances. Numbers are formatted into a caller's buffer
 * by formatGeneral and formatFixed, on which writeDouble, fixedText and TraceLine build. TraceLine
 * gathers text in its own buffer until write() or flush() passes it on, but inserts straight into
 * a stream whose flags or width are not the plain ones. Failed checks and fatal errors both end in
 * InternalError::raise.
 */
#include "general_includes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <utility>

#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "drawingStream.h"
#include "internalError.h"

namespace Utilities {

// Raised, not ended: a check that fails while a host runs the library ends the model it checked,
// not the host.
void assertionFailed(const char* expr, const char* file, int line) {
    Dialectic::InternalError::raise(std::string(file) + ":" + std::to_string(line) + ": Assertion `" +
                                    expr + "' failed.\n");
}

double epsilonValue() {
    // Double epsilon, about 2.2e-16, to the power 0.7 is about 1.1e-11, so the floor of 1e-8
    // decides the result.
    static const double eps =
        std::max(std::exp(0.7 * std::log(std::numeric_limits<double>::epsilon())), 1e-8);
    return eps;
}

// A static of another source file that is initialised earlier may still read 0 here; such code
// must call epsilonValue().
const double EPSILON = epsilonValue();
const char* const SUPPORT_ADDRESS = "support@mervale.example";

int myRand(int mini, int maxi) {
    // An empty or one-value range returns mini without a draw, leaving the stream where it was.
    // Otherwise both ends can be drawn.
    if (!(mini < maxi)) return mini;
    boost::random::uniform_int_distribution<int> dist(mini, maxi);
    return dist(DrawingStream::current());
}

long_64 myRand(long_64 mini, long_64 maxi) {
    if (!(mini < maxi)) return mini;
    boost::random::uniform_int_distribution<long_64> dist(mini, maxi);
    return dist(DrawingStream::current());
}

uint32_t myRand(uint32_t mini, uint32_t maxi) {
    if (!(mini < maxi)) return mini;
    boost::random::uniform_int_distribution<uint32_t> dist(mini, maxi);
    return dist(DrawingStream::current());
}

double myDRand(double mini, double maxi) {
    // Written as a negation so that a NaN bound also returns here and does not reach the
    // distribution.
    if (!(mini < maxi)) return mini;
    boost::random::uniform_real_distribution<double> dist(mini, maxi);
    return dist(DrawingStream::current());
}

// Reseeds only the stream current at the call. A negative seed wraps modulo 2^32: -1 seeds with
// 4294967295.
void mySRand(int newSeed) { DrawingStream::current().seed(static_cast<uint32_t>(newSeed)); }

bool acceptProb(double p) {
    TARVEX_ASSERT(p >= 0 && p <= 1);
    // The draw lies in [0, 1), so p = 0 is never accepted and p = 1 always is, yet both still
    // advance the stream.
    return myDRand(0, 1) < p;
}

bool (*stopRequest)() = nullptr;
void (*waitOutside)(void (*)(void*), void*) = nullptr;
bool (*afterSignal)() = nullptr;

double now() {
    timespec ts;
    // CPU time of the whole process: it stands still while the process sleeps and adds up the work
    // of all its threads.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The comparison happens in the usual arithmetic conversion of the pair (C), the result is
// widened to the declared type (R): a long compared with a float loses precision on purpose.
#define TARVEX_MIXED_MINMAX(A, B, R)                                            \
    R maximum(A a, B b) {                                                       \
        typedef decltype(a + b) C;                                              \
        return static_cast<R>(static_cast<C>(a) > static_cast<C>(b) ? static_cast<C>(a) \
                                                                    : static_cast<C>(b)); \
    }                                                                           \
    R minimum(A a, B b) {                                                       \
        typedef decltype(a + b) C;                                              \
        return static_cast<R>(static_cast<C>(a) < static_cast<C>(b) ? static_cast<C>(a) \
                                                                    : static_cast<C>(b)); \
    }
// For example, maximum(16777217, 1.0f) compares as float and returns 16777216. With a NaN the
// comparison is false and b comes back, so argument order matters there.
TARVEX_MIXED_MINMAX(int, int, int)
TARVEX_MIXED_MINMAX(int, long_64, long_64)
TARVEX_MIXED_MINMAX(long_64, int, long_64)
TARVEX_MIXED_MINMAX(long_64, long_64, long_64)
TARVEX_MIXED_MINMAX(int, float, double)
TARVEX_MIXED_MINMAX(float, int, double)
TARVEX_MIXED_MINMAX(long_64, float, double)
TARVEX_MIXED_MINMAX(float, long_64, double)
TARVEX_MIXED_MINMAX(float, float, double)
TARVEX_MIXED_MINMAX(int, double, double)
TARVEX_MIXED_MINMAX(double, int, double)
TARVEX_MIXED_MINMAX(long_64, double, double)
TARVEX_MIXED_MINMAX(double, long_64, double)
TARVEX_MIXED_MINMAX(float, double, double)
TARVEX_MIXED_MINMAX(double, float, double)
TARVEX_MIXED_MINMAX(double, double, double)
#undef TARVEX_MIXED_MINMAX

double pow(double a, double b) {
    TARVEX_ASSERT(a >= 0);
    // Zero is handled apart because its logarithm is minus infinity, which times b = 0 would give
    // NaN. A negative exponent on zero gives 0 here, where std::pow gives infinity.
    if (a == 0) return b == 0 ? 1.0 : 0.0;
    return std::exp(b * std::log(a));
}

long_64 recursiveIntPower(long_64 x, long_64 n) { return longRecursiveIntPower<long>(x, n); }
// Wraps at int width despite the wider return type: 2 to the power 31 gives -2147483648 here, and
// 2147483648 in the long_64 form.
long_64 recursiveIntPower(int x, long_64 n) { return longRecursiveIntPower<int>(x, n); }
double recursiveIntPower(double x, long_64 n) { return doubleRecursiveIntPower<double>(x, n); }
double recursiveIntPower(float x, long_64 n) { return doubleRecursiveIntPower<float>(x, n); }

// Accepts 2.999999995, which is 5e-9 from 3. NaN and infinities give false, since the difference
// is NaN.
bool integer(double a) { return std::fabs(a - std::round(a)) < EPSILON; }

// True when a is strictly nearer to a whole number than b: 2.9 against 3.4 compares 0.1 with 0.4.
bool moreInt(double a, double b) {
    return std::fabs(a - std::round(a)) < std::fabs(b - std::round(b));
}

double convert(long_64 t) { return static_cast<double>(t) / 100; }

// Numbers the unordered pairs, diagonal included, row by row. With n = 4, row 0 takes 0 to 3 and
// row 1 takes 4 to 6, so (1, 3) and (3, 1) both give 3 + 3 - 0 = 6.
long_64 triangularIndex(long_64 a, long_64 b, long_64 n) {
    TARVEX_ASSERT(0 <= a && a < n && 0 <= b && b < n);
    const long_64 lo = a < b ? a : b;
    const long_64 hi = a < b ? b : a;
    return hi + (n - 1) * lo - (lo - 1) * lo / 2;
}

void splitString(const std::string& s, char delim, std::vector<std::string>& elems) {
    std::string::size_type start = 0;
    // Appends to elems without clearing it. "a,,b" yields an empty middle piece, but "a," yields
    // only "a" and an empty string yields nothing.
    while (start < s.size()) {
        std::string::size_type end = s.find(delim, start);
        if (end == std::string::npos) {
            elems.push_back(s.substr(start));
            return;
        }
        elems.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

void reverse(char* s) {
    size_t i = 0, j = 0;
    while (s[j + 1] != '\0') ++j;
    while (i < j) {
        char c = s[i];
        s[i++] = s[j];
        s[j--] = c;
    }
}

void itoa(int n, char* s) {
    const bool negative = n < 0;
    if (negative) n = -n;
    int i = 0;
    // Digits come out lowest first and the sign last, so -42 is built as "24-" before reverse
    // turns it. The body runs once even for 0, which gives "0".
    do {
        s[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    if (negative) s[i++] = '-';
    s[i] = '\0';
    reverse(s);
}

std::string getEnvVar(const std::string& key) {
    const char* v = std::getenv(key.c_str());
    // An unset variable and one set to nothing look the same to the caller.
    return v == nullptr ? std::string() : std::string(v);
}

void createDirectory(const std::string& dir_path) {
    if (std::filesystem::is_directory(dir_path)) return;
    // Creates the last level only: a missing parent raises std::filesystem::filesystem_error.
    std::filesystem::create_directory(dir_path);
}

void deleteDirectoryContents(const std::string& dir_path) {
    // The directory itself stays; a path that does not exist throws when the iterator is built.
    for (const auto& entry : std::filesystem::directory_iterator(dir_path))
        std::filesystem::remove_all(entry.path());
}

namespace {

const std::ios_base::fmtflags PLAIN = std::ios_base::dec | std::ios_base::skipws;

bool plainStream(const std::ostream& os) { return os.flags() == PLAIN && os.width() == 0; }

// Whole numbers of up to 15 digits, the common case in traces, without the general formatter;
// the sign of a negative zero stays.
char* wholeNumber(char* out, double d, int maxDigits) {
    // The negated test also turns away NaN, and the bound keeps the conversion to long_64 exact.
    if (!(std::fabs(d) < 1e15) || d != std::trunc(d)) return nullptr;
    const long_64 n = static_cast<long_64>(d);
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n < 0 ? -n : n);
    // The general format turns to an exponent here: 1234567 at precision 6 must read 1.23457e+06.
    // Nothing has been written to out yet, so the caller can start afresh.
    if (r.ptr - digits > maxDigits) return nullptr;
    if (std::signbit(d)) *out++ = '-';
    for (const char* c = digits; c != r.ptr; ++c) *out++ = *c;
    return out;
}

}  // namespace

char* formatGeneral(char* out, double d, int precision) {
    // The general format treats precision 0 as 1.
    char* end = wholeNumber(out, d, precision < 1 ? 1 : precision);
    if (end != nullptr) return end;
    return std::to_chars(out, out + 400, d, std::chars_format::general, precision).ptr;
}

char* formatFixed(char* out, double d) {
    char* end = wholeNumber(out, d, 15);
    if (end == nullptr) return std::to_chars(out, out + 400, d, std::chars_format::fixed, 6).ptr;
    // Adds the six decimals of "%f", so 3 becomes 3.000000.
    const char zeros[] = ".000000";
    for (const char* c = zeros; *c != '\0'; ++c) *end++ = *c;
    return end;
}

std::string shortestText(double d) {
    // The longest shortest form of a double takes 24 characters, such as -2.2250738585072014e-308.
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

std::string fixedText(double d) {
    char buf[400];  // the longest fixed text of a double is 309 digits, sign, point and 6 digits
    return std::string(buf, formatFixed(buf, d));
}

void writeDouble(std::ostream& os, double d) {
    if (!plainStream(os)) {
        os << d;
        return;
    }
    char buf[400];
    os.write(buf, formatGeneral(buf, d, static_cast<int>(os.precision())) - buf);
}

// Only the trace on std::cout goes where the gate looks; a line into any other stream is built.
TraceLine::TraceLine(std::ostream& os)
    : os_(os),
      formatted_(TraceGate::formattedCount()),
      silent_(TraceGate::silent() && &os == &std::cout),
      direct_(!plainStream(os)),
      used_(0) {}

void TraceLine::write() {
    if (used_ == 0) return;
    const std::streamsize n = static_cast<std::streamsize>(used_);
    formatted_ += used_;
    // Reset before the output, so that if the write below unwinds, the destructor does not send
    // the same text again.
    used_ = 0;
    if (!os_.good()) return;
    if (os_.rdbuf()->sputn(buf_, n) != n) os_.setstate(std::ios_base::badbit);
}

void TraceLine::appendLong(const char* s, size_t n) {
    // Text already buffered must leave first to keep its place ahead of s.
    write();
    formatted_ += n;
    os_.write(s, static_cast<std::streamsize>(n));
}

TraceLine& TraceLine::insertDirect(const char* s) {
    os_ << s;
    return *this;
}

TraceLine& TraceLine::insertDirect(char c) {
    os_ << c;
    return *this;
}

TraceLine& TraceLine::operator<<(const std::string& s) {
    if (silent_) return *this;
    if (direct_) os_ << s;
    else append(s.data(), s.size());
    return *this;
}

TraceLine& TraceLine::operator<<(double d) {
    if (silent_) return *this;
    if (direct_) {
        os_ << d;
        return *this;
    }
    char* at = room(NUMBER);
    // room() may have emptied the buffer, so the new length is measured from the end pointer
    // instead of added to an older used_.
    used_ = static_cast<size_t>(formatGeneral(at, d, static_cast<int>(os_.precision())) - buf_);
    return *this;
}

TraceLine& TraceLine::fixed(double d) {
    if (silent_) return *this;
    if (direct_) {
        os_ << fixedText(d);
        return *this;
    }
    char* at = room(NUMBER);
    used_ = static_cast<size_t>(formatFixed(at, d) - buf_);
    return *this;
}

// As the stream prints a pointer: hexadecimal with its base, a null pointer as "0".
TraceLine& TraceLine::operator<<(const void* p) {
    if (silent_) return *this;
    if (direct_) {
        os_ << p;
        return *this;
    }
    char* at = room(24);
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    if (v != 0) {
        *at++ = '0';
        *at++ = 'x';
    }
    used_ = static_cast<size_t>(std::to_chars(at, at + 20, v, 16).ptr - buf_);
    return *this;
}

template <class T>
TraceLine& TraceLine::integer(T v) {
    if (silent_) return *this;
    if (direct_) {
        os_ << v;
        return *this;
    }
    char* at = room(24);
    // 24 characters hold any 64-bit value, which needs at most 20 with its sign.
    used_ = static_cast<size_t>(std::to_chars(at, at + 24, v).ptr - buf_);
    return *this;
}

TraceLine& TraceLine::operator<<(long_64 v) { return integer(v); }
TraceLine& TraceLine::operator<<(unsigned long v) { return integer(v); }

void TraceLine::endl() {
    if (silent_) return;
    *this << '\n';
    flush();
}

void TraceLine::flush() {
    if (silent_) return;
    // Where the stream's buffer takes text and flush in one step (and no tied stream is flushed
    // first), the line goes in with its flush.
    const TraceGate::FlushedPut put = TraceGate::flushedPutInto(os_.rdbuf());
    // A tied stream must be flushed before this one, which only the ordinary path below does.
    if (put != nullptr && os_.tie() == nullptr) {
        formatted_ += used_;
        // Emptied before put runs, for the same reason as in write(); on a failed stream the text
        // is counted but dropped.
        const size_t n = std::exchange(used_, 0);
        if (os_.good()) put(buf_, n);
        return;
    }
    write();
    os_.flush();
}

void warn(const std::string& text) {
    const std::ios::iostate before = std::cerr.rdstate();
    // A stream in a failed state ignores insertions, so an earlier failure would silence this
    // warning too.
    std::cerr.clear();
    std::cerr << text;
    std::cerr.flush();
    std::cerr.clear(before);
}

// The library's fatal exit, raised as a failed check is: no process ends, so no exit number
// reaches anyone.
void error(const char* file, int line, const char* message, long_64) {
    std::string text;
    // The location appears only when both parts are given: "a.cpp", 12 and "bad" give "a.cpp 12",
    // then "bad" on its own line.
    if (file != nullptr && line != 0) text = std::string(file) + " " + std::to_string(line) + "\n";
    text += message;
    if (text.empty() || text.back() != '\n') text += '\n';
    Dialectic::InternalError::raise(text);
}

}  // namespace Utilities
