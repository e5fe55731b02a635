#ifndef KESTALIB_INTERNALERROR_H
#define KESTALIB_INTERNALERROR_H

#include <stdexcept>
#include <string>

namespace Dialectic {

// "Internal Error! Please report error code <code> to <support address>\n": the text of the
// engine's internal errors.
std::string internalErrorText(int code);

// A failed internal check or the library's fatal exit: the process and the host go on, the model
// the failing call worked on does not (its state is not known any more). A host that keeps
// models learns of it before the unwinding begins, through `raised`, and ends the model there:
// whatever the unwinding meets on its way (a handler that drops failures) cannot keep it alive.
class InternalError : public std::runtime_error {
public:
    explicit InternalError(const std::string& text) : std::runtime_error(text) {}

    // Tells the host, then throws.
    [[noreturn]] static void raise(const std::string& text);
    // The host's hook; null: nothing is told.
    static void (*raised)(const std::string& text);
};

}  // namespace Dialectic

#endif
