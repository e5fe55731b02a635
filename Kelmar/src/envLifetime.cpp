/*
 * Keeps the shared flag that tells whether an environment is still alive, and the text for why it
 * ended.
 */
#include "envLifetime.h"

#include <utility>

#include "facadeTexts.h"

namespace Tarvex_Impl {

std::string EnvLifetime::Flag::endedText() const {
    if (failedCheck.empty()) return Tarvex::Facade::ENDED_ENVIRONMENT;
    return std::string(Tarvex::Facade::ENDED_BY_CHECK) + failedCheck;
}

EnvLifetime::EnvLifetime() : alive(std::make_shared<Flag>()) {}

EnvLifetime::~EnvLifetime() {
    end();
    kept.clear();
}

void EnvLifetime::endByFailedCheck(const std::string& text) {
    // An environment that has already ended keeps its earlier reason; otherwise the text is stored
    // before end() runs.
    if (!alive->alive.load(std::memory_order_acquire)) return;
    alive->failedCheck = text;
    end();
}

void EnvLifetime::keep(std::shared_ptr<void> owner) { kept.push_back(std::move(owner)); }

}  // namespace Tarvex_Impl
