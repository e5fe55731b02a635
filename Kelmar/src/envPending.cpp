// Operations whose behaviour arrives with later parts of the environment. Each one refuses
// loudly, naming itself, instead of answering with an invented value; a part that defines
// one of them removes it from this file.

#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "transductor.h"

namespace Tarvex_Impl {

namespace {

[[noreturn]] void missing(const char* operation) {
    throw std::runtime_error(std::string(operation) + " is not available yet\n");
}

}  // namespace

// Reduction of a term over the scenarios.
TermWrapper* Env::aggregator(TermWrapper*, Tarvex::AggregatorType) {
    missing("Tarvex_Impl::Env::aggregator");
}

}  // namespace Tarvex_Impl
