#ifndef KELMAR_ENVLIFETIME_H
#define KELMAR_ENVLIFETIME_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Tarvex_Impl {

// What lasts exactly as long as one environment: the liveness flag that the public handles
// share, and the outside objects (user callbacks) the model calls until it ends.
class EnvLifetime {
public:
    // What the handles read: whether the environment lives, and, once a failed internal check
    // ended it, that check's text for the refusals of every later call.
    // Another thread may read it while the environment ends: the text is written before the flag.
    struct Flag {
        std::atomic<bool> alive{true};
        std::string failedCheck;
        // The refusal of a call on an ended environment.
        std::string endedText() const;
    };

    EnvLifetime();
    EnvLifetime(const EnvLifetime&) = delete;
    EnvLifetime& operator=(const EnvLifetime&) = delete;
    // Releases the kept objects: after the environment has deleted its model.
    ~EnvLifetime();

    std::shared_ptr<const Flag> flag() const { return alive; }
    // Every handle reads the environment as ended from now on.
    void end() { alive->alive.store(false, std::memory_order_release); }
    // The same after a failed internal check: the model is left as the check found it (nothing
    // walks a model whose state is not known) and every later call names the check.
    void endByFailedCheck(const std::string& text);
    void keep(std::shared_ptr<void> owner);

private:
    std::shared_ptr<Flag> alive;
    std::vector<std::shared_ptr<void>> kept;
};

}  // namespace Tarvex_Impl

#endif
