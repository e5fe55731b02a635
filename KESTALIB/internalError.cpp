/*
 * Builds the text of an internal error and throws it, first passing it to the host's hook when one
 * is set.
 */
#include "internalError.h"

#include "general_includes.h"

namespace Dialectic {

std::string internalErrorText(int code) {
    return "Internal Error! Please report error code " + std::to_string(code) + " to " +
           Utilities::SUPPORT_ADDRESS + "\n";
}

void (*InternalError::raised)(const std::string&) = nullptr;

void InternalError::raise(const std::string& text) {
    if (raised != nullptr) raised(text);
    throw InternalError(text);
}

}  // namespace Dialectic
