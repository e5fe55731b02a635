#ifndef KELMAR_FACADETEXTS_H
#define KELMAR_FACADETEXTS_H

namespace Tarvex {
namespace Facade {

// Refusals shared by the handles of the public interface.
inline constexpr const char* EMPTY_TERM =
    "Empty term handle: this operation needs a term of an environment!\n";
inline constexpr const char* ENDED_ENVIRONMENT =
    "Environment has been ended: it can no longer be used!\n";

}  // namespace Facade
}  // namespace Tarvex

#endif
