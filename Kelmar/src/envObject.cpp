/*
 * Ties an object to its environment: signing in sets the environment pointer that the destructor
 * later uses to leave the object list, and level or layer changes are passed on once a handle
 * exists.
 */
#include "envObject.h"

#include <iostream>
#include <stdexcept>

#include "envImpl.h"

namespace Tarvex_Impl {

EnvObject::EnvObject()
    : env(nullptr), envHandle(-1), level(-1), layer(-1), signedInList(NOWHERE), signedInSlot(0) {
    std::cout << "EnvObject(void)\n";
}

EnvObject::EnvObject(Env* e)
    : env(e), envHandle(-1), level(-1), layer(-1), signedInList(NOWHERE), signedInSlot(0) {
    if (!Utilities::TraceGate::silent()) std::cout << "EnvObject(Tarvex_Impl::Env*)\n";
}

EnvObject::~EnvObject() {
    if (env != nullptr) leaveIfListed(OBJECTS, env->objects, this);
}

void EnvObject::signedInAt(SignedIn list, std::size_t slot) {
    // The bound keeps the cast to unsigned below lossless.
    if (slot >= (std::size_t(1) << 30)) throw std::length_error("Too many objects in one environment!\n");
    signedInList = list;
    signedInSlot = static_cast<unsigned>(slot);
}

void EnvObject::setLevel(int l) {
    // A lower value is ignored: at level 3, setLevel(1) keeps 3, and 3 is what reprioritize
    // receives.
    if (l > level) level = l;
    if (envHandle >= 0) env->reprioritize(envHandle, level);
}

void EnvObject::setLayer(int l) {
    if (l > layer) layer = l;
    if (envHandle >= 0) env->relayer(envHandle, layer);
}

void EnvObject::signInAsObject(Env* e) {
    TARVEX_ASSERT(e);
    env = e;
    e->signInObject(this);
}

}  // namespace Tarvex_Impl
