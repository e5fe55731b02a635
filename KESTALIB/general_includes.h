#ifndef KESTALIB_GENERAL_INCLUDES_H
#define KESTALIB_GENERAL_INCLUDES_H

#include <cstddef>
#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

typedef long long_64;
typedef int int_32;
typedef unsigned long ulong_64;

// Assertions of the system stay active in optimised builds: NDEBUG does not remove them.
#define TARVEX_ASSERT(cond)                                                          \
    ((cond) ? static_cast<void>(0)                                                   \
            : ::Utilities::assertionFailed(#cond, __FILE__, __LINE__))

namespace Utilities {

[[noreturn]] void assertionFailed(const char* expr, const char* file, int line);

// Initialised on first use so that statics of other translation units may depend on it.
double epsilonValue();
extern const double EPSILON;
constexpr double INFTY = 1e20;
constexpr long_64 ENR = 999;

// The single random stream of the process.
extern boost::random::mt19937 BOOSTGEN;

int myRand(int mini, int maxi);
int myRand(long_64 mini, long_64 maxi);
uint32_t myRand(uint32_t mini, uint32_t maxi);
double myDRand(double mini, double maxi);
void mySRand(int newSeed);
bool acceptProb(double p);
double now();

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

// The address that every internal error text names.
extern const char* const SUPPORT_ADDRESS;

[[noreturn]] void error(const char* file, int line, const char* message, long_64 exitNumber);

bool saveArray(const double* pdata, size_t length, const std::string& file_path,
               std::ios_base::openmode omode);
bool saveArray(std::vector<std::vector<double>>& pdata, const std::string& file_path,
               std::ios_base::openmode omode);
bool loadArray(std::vector<std::vector<double>>& data, size_t length, const std::string& file_path);
bool loadArray(double* pdata, size_t length, const std::string& file_path);

}  // namespace Utilities

#endif
