#ifndef KELMAR_FACADETEXTS_H
#define KELMAR_FACADETEXTS_H

namespace Tarvex {
namespace Facade {

// Refusals shared by the handles of the public interface.
inline constexpr const char* EMPTY_TERM =
    "Empty term handle: this operation needs a term of an environment!\n";
inline constexpr const char* ENDED_ENVIRONMENT =
    "Environment has been ended: it can no longer be used!\n";
inline constexpr const char* EMPTY_CONSTRAINT =
    "Empty constraint handle: this operation needs a constraint of an environment!\n";
inline constexpr const char* EMPTY_CONDITION =
    "Empty condition handle: this operation needs a partition or condition of an "
    "environment!\n";
inline constexpr const char* EMPTY_STRUCTURE =
    "Empty handle: this operation needs a structured object or sub-model of an environment!\n";

}  // namespace Facade
}  // namespace Tarvex

#endif
