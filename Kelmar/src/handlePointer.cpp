/*
 * Supplies the liveness flag that belongs to an environment, either from the environment itself or
 * from an object that refers to one. The overloads for objects are stamped out by one macro and
 * differ only in their parameter type. They share environmentFlag, which looks up the environment
 * behind the object.
 */
#include "handlePointer.h"

#include "canvasWrapper.h"
#include "convexCombinationObject.h"
#include "efficientPermutationWrapper.h"
#include "envImpl.h"
#include "intervalConditionWrapper.h"
#include "lpWrapper.h"
#include "lufactWrapper.h"
#include "partitionWrapper.h"
#include "sortingWrapper.h"
#include "switchConditionWrapper.h"
#include "tensorWrapper.h"
#include "termWrapper.h"

namespace Tarvex {

namespace {

// An object that has no environment yields a null flag, so the lookup never dereferences a null
// environment.
Liveness environmentFlag(const Tarvex_Impl::EnvObject* object) {
    const Tarvex_Impl::Env* e = object->getEnv();
    return e == nullptr ? nullptr : e->lifetime.flag();
}

}  // namespace

// Unlike the object overloads, this one reads through e without a test, so e must not be null.
Liveness livenessOf(const Tarvex_Impl::Env* e) { return e->lifetime.flag(); }

#define TARVEX_LIVENESS_OF_OBJECT(TYPE)                                        \
    Liveness livenessOf(const Tarvex_Impl::TYPE* object) { \
        return environmentFlag(object);                                        \
    }

TARVEX_LIVENESS_OF_OBJECT(TermWrapper)
TARVEX_LIVENESS_OF_OBJECT(PartitionWrapper)
TARVEX_LIVENESS_OF_OBJECT(SwitchConditionWrapper)
TARVEX_LIVENESS_OF_OBJECT(IntervalConditionWrapper)
TARVEX_LIVENESS_OF_OBJECT(SortingWrapper)
TARVEX_LIVENESS_OF_OBJECT(LPWrapper)
TARVEX_LIVENESS_OF_OBJECT(LUFactWrapper)
TARVEX_LIVENESS_OF_OBJECT(ConvexCombination)
TARVEX_LIVENESS_OF_OBJECT(EfficientPermutationWrapper)
TARVEX_LIVENESS_OF_OBJECT(TensorWrapper)
TARVEX_LIVENESS_OF_OBJECT(CanvasWrapper)

#undef TARVEX_LIVENESS_OF_OBJECT

}  // namespace Tarvex
