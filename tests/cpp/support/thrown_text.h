#ifndef TESTS_SUPPORT_THROWN_TEXT_H
#define TESTS_SUPPORT_THROWN_TEXT_H

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "internalError.h"

// The message of the std::runtime_error that f throws; "<nothing thrown>" when it throws
// none.
inline std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Whether f fails an internal check (or takes the library's fatal exit), which raises
// Dialectic::InternalError, with a text that holds a match of pattern.
inline bool failsCheck(const std::function<void()>& f, const std::string& pattern) {
    try {
        f();
    } catch (const Dialectic::InternalError& e) {
        return std::regex_search(e.what(), std::regex(pattern));
    }
    return false;
}

// As EXPECT_DEATH(statement, pattern) expected of a failed check before checks were raised.
#define EXPECT_CHECK_FAILS(statement, pattern) EXPECT_TRUE(failsCheck([&] { statement; }, pattern))

#endif
