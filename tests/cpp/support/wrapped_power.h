#ifndef TESTS_SUPPORT_WRAPPED_POWER_H
#define TESTS_SUPPORT_WRAPPED_POWER_H

#include <type_traits>

// base^n by n plain multiplications in the unsigned type of T's width, read back as T: the
// two's complement result an integer power must wrap to when it leaves T's range.
template <typename T>
T wrappedPower(T base, long n) {
    using U = std::make_unsigned_t<T>;
    U product = 1;
    for (long i = 0; i < n; ++i) product = static_cast<U>(product * static_cast<U>(base));
    return static_cast<T>(product);
}

#endif
