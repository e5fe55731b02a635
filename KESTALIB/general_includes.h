#ifndef KESTALIB_GENERAL_INCLUDES_H
#define KESTALIB_GENERAL_INCLUDES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

#include "drawingStream.h"
#include "traceGate.h"

typedef long long_64;
typedef int int_32;
typedef unsigned long ulong_64;

// Assertions of the system stay active in optimised builds: NDEBUG does not remove them. A failed
// one raises Dialectic::InternalError with the check's text.
#define TARVEX_ASSERT(cond)                                                          \
    ((cond) ? static_cast<void>(0)                                                   \
            : ::Utilities::assertionFailed(#cond, __FILE__, __LINE__))

namespace Utilities {

[[noreturn]] void assertionFailed(const char* expr, const char* file, int line);

// Asks for the cache line holding p ahead of its use: graph walks read many terms that lie far
// apart, and issuing the reads together lets their memory latencies overlap.
inline void prefetch(const void* p) { __builtin_prefetch(p); }
// The same for every line of [p, p + bytes): a term's records and its environment link lie at
// both ends of the object.
inline void prefetchSpan(const void* p, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t a = first; a <= last; a += 64) __builtin_prefetch(reinterpret_cast<const void*>(a));
}

// Initialised on first use so that statics of other translation units may depend on it.
double epsilonValue();
extern const double EPSILON;
constexpr double INFTY = 1e20;
constexpr long_64 ENR = 999;

// Draws and reseeds of the calling thread's current stream (DrawingStream).
int myRand(int mini, int maxi);
// A whole number of [mini, maxi] at any magnitude; over a range that fits an int it is the
// draw of the int form, from the same state of the stream.
long_64 myRand(long_64 mini, long_64 maxi);
uint32_t myRand(uint32_t mini, uint32_t maxi);
double myDRand(double mini, double maxi);
void mySRand(int newSeed);
bool acceptProb(double p);
double now();
// A host's say in a running search, asked wherever the engine tests its work limit: true ends
// the search as if the limit were reached (the Python module answers Ctrl-C so). None if null.
extern bool (*stopRequest)();
inline bool stopRequested() { return stopRequest != nullptr && stopRequest(); }
// A host's way of running work that may wait on the world outside for long (a file's open, read
// or write, which another thread of the host may have to answer): the Python module lets its
// other threads run meanwhile, as Python's own file calls do. The work touches nothing shared.
// Null: the work just runs.
extern void (*waitOutside)(void (*work)(void*), void* context);
template <class F>
void waitingOutside(F&& f) {
    if (waitOutside == nullptr) return f();
    waitOutside([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}
// A host's answer when a signal interrupted such work in a wait (EINTR): it runs what the signal
// asks for (the Python module: the program's signal handlers) and says whether the work tries
// again, as Python's own file calls do; false: the work gives up, and the host ends the call
// with what the handler raised. Null: the work tries again.
extern bool (*afterSignal)();
inline bool retryAfterSignal() { return afterSignal == nullptr || afterSignal(); }

#define TARVEX_MIXED_MINMAX(A, B, R) \
    R maximum(A a, B b);             \
    R minimum(A a, B b);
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

double pow(double a, double b);

// Wraps in two's complement of T's width, as Value's +, - and * do: the products are taken
// unsigned, where leaving the range is defined.
template <typename T>
long_64 longRecursiveIntPower(T x, long_64 n) {
    using U = std::make_unsigned_t<T>;
    TARVEX_ASSERT(n >= 0);
    if (n == 0) return 1;
    const U m = static_cast<U>(longRecursiveIntPower<T>(x, n / 2));
    const U square = static_cast<U>(m * m);
    if (n % 2 == 0) return static_cast<long_64>(static_cast<T>(square));
    return static_cast<long_64>(static_cast<T>(static_cast<U>(static_cast<U>(x) * square)));
}

template <typename T>
double doubleRecursiveIntPower(T x, long_64 n) {
    TARVEX_ASSERT(n >= 0);
    if (n == 0) return 1.0;
    T m = static_cast<T>(doubleRecursiveIntPower<T>(x, n / 2));
    if (n % 2 == 0) return static_cast<double>(static_cast<T>(m * m));
    return static_cast<double>(static_cast<T>(static_cast<T>(x * m) * m));
}

long_64 recursiveIntPower(long_64 x, long_64 n);
long_64 recursiveIntPower(int x, long_64 n);
double recursiveIntPower(double x, long_64 n);
double recursiveIntPower(float x, long_64 n);

bool integer(double a);
bool moreInt(double a, double b);
double convert(long_64 t);
long_64 triangularIndex(long_64 a, long_64 b, long_64 n);

void splitString(const std::string& s, char delim, std::vector<std::string>& elems);
void itoa(int n, char* s);
void reverse(char* s);

std::string getEnvVar(const std::string& key);
void createDirectory(const std::string& dir_path);
void deleteDirectoryContents(const std::string& dir_path);

// Trace formatting on hot paths, identical to what the standard streams and std::to_string
// print, without their cost: `fixedText(d)` is std::to_string(d) ("%f"); `writeDouble` prints
// d as `os << d` would under the stream's current precision and flags.
std::string fixedText(double d);
void writeDouble(std::ostream& os, double d);
// The text of `os << d` (general format, `precision` significant digits) or of "%f" into out,
// which holds at least 400 characters; returns the end of the text.
char* formatGeneral(char* out, double d, int precision);
char* formatFixed(char* out, double d);
// The shortest text that reads back as d ("2.5", "1e+19", "10.000000001"), for messages.
std::string shortestText(double d);

// One trace line (or a few) built in a local buffer and handed to the stream's buffer in one
// piece, byte for byte what the same insertions into the stream would print. Flushes happen
// only where asked for (endl(), flush()), exactly as std::endl and std::flush would.
// Use it on hot trace sites in place of a chain of insertions:
//     Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
//     Utilities::TraceLine line(std::cout); line << "newVal -> " << value; line.endl();
// Values print through their own operator (value.h), which keeps the stream's precision
// changes; a stream with other flags or a width receives the insertions one by one instead.
// Where the trace goes nowhere (TraceGate), a line takes its insertions and builds nothing.
class TraceLine {
public:
    explicit TraceLine(std::ostream& os);
    // The write may wait for the output's reader, and the interpreter may end a daemon thread
    // there: that unwinding passes here.
    ~TraceLine() noexcept(false) { write(); }
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    // Inline, so that the length of a literal is known where it is written (always: a source
    // compiled with many others may otherwise call one shared copy, which measures the text).
    [[gnu::always_inline]] TraceLine& operator<<(const char* s) {
        if (silent_) return *this;
        if (direct_) return insertDirect(s);
        append(s, std::strlen(s));
        return *this;
    }
    TraceLine& operator<<(const std::string& s);
    TraceLine& operator<<(char c) {
        if (silent_) return *this;
        if (direct_) return insertDirect(c);
        if (used_ == CAPACITY) write();
        buf_[used_++] = c;
        return *this;
    }
    TraceLine& operator<<(double d);
    TraceLine& operator<<(const void* p);
    TraceLine& operator<<(long_64 v);
    TraceLine& operator<<(int v) { return *this << static_cast<long_64>(v); }
    TraceLine& operator<<(unsigned long v);
    TraceLine& operator<<(unsigned v) { return *this << static_cast<unsigned long>(v); }
    // "%f" of d, as std::to_string(d) gives it.
    TraceLine& fixed(double d);
    // '\n', then a flush, as std::endl.
    void endl();
    void flush();
    std::ostream& stream() { return os_; }
    // True when the insertions go to the stream one by one.
    bool direct() const { return direct_; }
    // True when the line builds and writes nothing: loops that only feed it can be left out.
    bool silent() const { return silent_; }
    // Hands the text built so far to the stream's buffer.
    void write();

private:
    static constexpr size_t CAPACITY = 4096;
    static constexpr size_t NUMBER = 400;
    [[gnu::always_inline]] char* room(size_t n) {
        if (used_ + n > CAPACITY) write();
        return buf_ + used_;
    }
    template <class T>
    TraceLine& integer(T v);
    [[gnu::always_inline]] void append(const char* s, size_t n) {
        if (n > CAPACITY) return appendLong(s, n);
        std::memcpy(room(n), s, n);
        used_ += n;
    }
    void appendLong(const char* s, size_t n);
    TraceLine& insertDirect(const char* s);
    TraceLine& insertDirect(char c);

    std::ostream& os_;
    size_t& formatted_;
    bool silent_;
    bool direct_;
    size_t used_;
    char buf_[CAPACITY];
};

// The address that every internal error text names.
extern const char* const SUPPORT_ADDRESS;

// The library's fatal exit: raises Dialectic::InternalError with the message.
[[noreturn]] void error(const char* file, int line, const char* message, long_64 exitNumber);

// Writes a warning to standard error. Each is tried on its own: one that cannot be written (fd 2
// closed or full) leaves std::cerr as it found it, so that the next one is written where fd 2
// points then.
void warn(const std::string& text);

bool saveArray(const double* pdata, size_t length, const std::string& file_path,
               std::ios_base::openmode omode);
bool saveArray(std::vector<std::vector<double>>& pdata, const std::string& file_path,
               std::ios_base::openmode omode);
bool loadArray(std::vector<std::vector<double>>& data, size_t length, const std::string& file_path);
bool loadArray(double* pdata, size_t length, const std::string& file_path);
// As loadArray, and false also where the file holds more than the length values (a value more or
// stray bytes): a file of another shape is no array of that length.
bool loadWholeArray(double* pdata, size_t length, const std::string& file_path);

}  // namespace Utilities

#endif
