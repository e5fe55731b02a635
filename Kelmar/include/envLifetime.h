#ifndef KELMAR_ENVLIFETIME_H
#define KELMAR_ENVLIFETIME_H

#include <memory>
#include <vector>

namespace Tarvex_Impl {

// What lasts exactly as long as one environment: the liveness flag that the public handles
// share, and the outside objects (user callbacks) the model calls until it ends.
class EnvLifetime {
public:
    EnvLifetime();
    EnvLifetime(const EnvLifetime&) = delete;
    EnvLifetime& operator=(const EnvLifetime&) = delete;
    // Releases the kept objects: after the environment has deleted its model.
    ~EnvLifetime();

    std::shared_ptr<const bool> flag() const { return alive; }
    // Every handle reads the environment as ended from now on.
    void end() { *alive = false; }
    void keep(std::shared_ptr<void> owner);

private:
    std::shared_ptr<bool> alive;
    std::vector<std::shared_ptr<void>> kept;
};

}  // namespace Tarvex_Impl

#endif
