#ifndef TESTS_SUPPORT_THROWN_TEXT_H
#define TESTS_SUPPORT_THROWN_TEXT_H

#include <functional>
#include <stdexcept>
#include <string>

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

#endif
