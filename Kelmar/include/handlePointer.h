#ifndef KELMAR_HANDLEPOINTER_H
#define KELMAR_HANDLEPOINTER_H

#include <cstddef>
#include <memory>
#include <stdexcept>

#include "envLifetime.h"
#include "facadeTexts.h"

namespace Tarvex_Impl {
class Env;
class TermWrapper;
class PartitionWrapper;
class SwitchConditionWrapper;
class IntervalConditionWrapper;
class SortingWrapper;
class LPWrapper;
class LUFactWrapper;
class ConvexCombination;
class EfficientPermutationWrapper;
class TensorWrapper;
class CanvasWrapper;
}  // namespace Tarvex_Impl

namespace Tarvex {

using Liveness = std::shared_ptr<const Tarvex_Impl::EnvLifetime::Flag>;

// The liveness flag of the environment an object lives in: true until that environment
// ends; none for an object outside any environment.
Liveness livenessOf(const Tarvex_Impl::Env* object);
Liveness livenessOf(const Tarvex_Impl::TermWrapper* object);
Liveness livenessOf(const Tarvex_Impl::PartitionWrapper* object);
Liveness livenessOf(const Tarvex_Impl::SwitchConditionWrapper* object);
Liveness livenessOf(const Tarvex_Impl::IntervalConditionWrapper* object);
Liveness livenessOf(const Tarvex_Impl::SortingWrapper* object);
Liveness livenessOf(const Tarvex_Impl::LPWrapper* object);
Liveness livenessOf(const Tarvex_Impl::LUFactWrapper* object);
Liveness livenessOf(const Tarvex_Impl::ConvexCombination* object);
Liveness livenessOf(const Tarvex_Impl::EfficientPermutationWrapper* object);
Liveness livenessOf(const Tarvex_Impl::TensorWrapper* object);
Liveness livenessOf(const Tarvex_Impl::CanvasWrapper* object);

// The pointer from a public handle to its object in an implementation environment. It
// carries that environment's liveness flag, and every read of the pointer refuses a handle
// whose environment has ended, so that no facade operation reaches freed memory. An empty
// pointer reads as null.
template <class T>
class HandlePointer {
public:
    HandlePointer() noexcept : object(nullptr) {}
    HandlePointer(std::nullptr_t) noexcept : object(nullptr) {}
    HandlePointer(T* p) : object(p), alive(p == nullptr ? nullptr : livenessOf(p)) {}

    T* get() const {
        if (ended()) throw std::runtime_error(alive->endedText());
        return object;
    }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }

    // Reads nothing: a handle whose environment has ended.
    bool ended() const noexcept {
        return alive != nullptr && !alive->alive.load(std::memory_order_acquire);
    }

private:
    T* object;
    Liveness alive;
};

}  // namespace Tarvex

#endif
