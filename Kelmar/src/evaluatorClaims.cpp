/*
 * Counts the outstanding claims on each evaluator address, in one map shared by the whole process
 * and guarded by a mutex. An address is in the map exactly while its count is above zero, so
 * claimed only has to look for the entry.
 */
#include "evaluatorClaims.h"

#include <mutex>
#include <unordered_map>

namespace Tarvex_Impl {

namespace {

struct Claims {
    std::mutex lock;
    std::unordered_map<const void*, long> nodes;
};

// Never deleted: a model the program never ended is deleted after the statics.
Claims& claims() {
    static Claims* all = new Claims();
    return *all;
}

}  // namespace

void EvaluatorClaims::claim(const void* evaluator) {
    Claims& c = claims();
    const std::lock_guard<std::mutex> hold(c.lock);
    ++c.nodes[evaluator];
}

void EvaluatorClaims::release(const void* evaluator) {
    Claims& c = claims();
    const std::lock_guard<std::mutex> hold(c.lock);
    const auto found = c.nodes.find(evaluator);
    // Two claims need two releases before the entry goes; a release that finds no entry changes
    // nothing.
    if (found != c.nodes.end() && --found->second <= 0) c.nodes.erase(found);
}

bool EvaluatorClaims::claimed(const void* evaluator) {
    Claims& c = claims();
    const std::lock_guard<std::mutex> hold(c.lock);
    return c.nodes.count(evaluator) != 0;
}

}  // namespace Tarvex_Impl
