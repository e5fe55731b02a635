#ifndef KELMAR_FACADETEXTS_H
#define KELMAR_FACADETEXTS_H

namespace Tarvex {
namespace Facade {

// Refusals shared by the handles of the public interface.
inline constexpr const char* EMPTY_TERM =
    "Empty term handle: this operation needs a term of an environment!\n";
inline constexpr const char* ENDED_ENVIRONMENT =
    "Environment has been ended: it can no longer be used!\n";
// followed by the failed check's text
inline constexpr const char* ENDED_BY_CHECK =
    "Environment has been ended by a failed internal check: it can no longer be used! The check: ";
inline constexpr const char* EMPTY_CONSTRAINT =
    "Empty constraint handle: this operation needs a constraint of an environment!\n";
inline constexpr const char* EMPTY_CONDITION =
    "Empty condition handle: this operation needs a partition or condition of an "
    "environment!\n";
inline constexpr const char* EMPTY_STRUCTURE =
    "Empty handle: this operation needs a structured object or sub-model of an environment!\n";

// What a call would do to a model that is being solved, for the refusal's text.
inline constexpr const char* DECLARE = "declare a decision";
inline constexpr const char* BUILD = "build a term";
inline constexpr const char* BUILD_CONSTRAINT = "build a constraint";
inline constexpr const char* POST = "post or remove a constraint";
inline constexpr const char* FREEZE = "freeze or unfreeze a term";
inline constexpr const char* SET_VALUE = "set a value";
inline constexpr const char* CONNECT = "disconnect or reconnect a term";
inline constexpr const char* EVALUATE = "evaluate the model";
inline constexpr const char* SETTING = "change a search setting";
inline constexpr const char* HINT = "give a search hint";
inline constexpr const char* WRITE_SOLUTION = "write a solution file";
inline constexpr const char* READ_SOLUTION = "read a solution file";
inline constexpr const char* END = "end the environment";

}  // namespace Facade
}  // namespace Tarvex

#endif
