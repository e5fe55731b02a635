#include "envLifetime.h"

#include <utility>

namespace Tarvex_Impl {

EnvLifetime::EnvLifetime() : alive(std::make_shared<bool>(true)) {}

EnvLifetime::~EnvLifetime() {
    end();
    kept.clear();
}

void EnvLifetime::keep(std::shared_ptr<void> owner) { kept.push_back(std::move(owner)); }

}  // namespace Tarvex_Impl
