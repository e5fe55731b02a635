#ifndef KESTALIB_INTERNALERROR_H
#define KESTALIB_INTERNALERROR_H

#include <string>

namespace Dialectic {

// "Internal Error! Please report error code <code> to <support address>\n": the text of the
// engine's internal errors.
std::string internalErrorText(int code);

}  // namespace Dialectic

#endif
