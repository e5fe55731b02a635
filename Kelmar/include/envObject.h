#ifndef KELMAR_ENVOBJECT_H
#define KELMAR_ENVOBJECT_H

#include <cstddef>
#include <vector>

#include "general_includes.h"

namespace Tarvex_Impl {

class Env;

// The copy of an object for reduced scenario s: its own copy, or the single copy that every
// scenario shares.
template <class T>
T* scenarioCopy(const std::vector<T*>& copies, int s);

// Anything that lives in an environment. Terms and composites inherit it virtually, so
// that a composite term holds a single one.
class EnvObject {
public:
    EnvObject();
    explicit EnvObject(Env* e);
    virtual ~EnvObject();
    virtual void setEnvironment(Env* e) = 0;

    int getHandle() const { return envHandle; }
    int getLevel() const { return level; }
    int getLayer() const { return layer; }
    Env* getEnv() const { return env; }
    bool hasEnvironment() const { return env != nullptr; }

    // Levels and layers only grow; a signed-in composite keeps the environment's tables
    // in step.
    void setLevel(int l);
    void setLayer(int l);

    // Takes e as its environment and signs in to its list of objects (wrappers, records and
    // other objects that are not terms).
    void signInAsObject(Env* e);

    // The environment's lists of objects, data and decisions record where each entry signed in.
    enum SignedIn : unsigned { NOWHERE, OBJECTS, DATA, VARIABLES };
    void signedInAt(SignedIn list, std::size_t slot);

    Env* env;
    int envHandle;
    int level;
    int layer;

protected:
    // Only a constructor that fails after signing in leaves its object in the slot it took
    // (every list empties a slot before it deletes what it held): the destructor of a base
    // that every such object has (EnvObject for objects, BaseTerm for data and decisions, which
    // runs also where the decision's own constructor fails) takes it out there, so that the
    // environment never deletes it again.
    template <class T, class Self>
    void leaveIfListed(SignedIn kind, std::vector<T*>& list, const Self* self);

private:
    // Fits the padding after the fields above; a slot beyond it is refused at sign-in.
    unsigned signedInList : 2;
    unsigned signedInSlot : 30;
};

template <class T, class Self>
void EnvObject::leaveIfListed(SignedIn kind, std::vector<T*>& list, const Self* self) {
    if (signedInList != kind) return;
    signedInList = NOWHERE;
    const std::size_t slot = signedInSlot;
    if (slot >= list.size() || static_cast<const Self*>(list[slot]) != self) return;
    // The decisions' list has no empty slots; in the others a slot stays empty, as after a
    // release, unless it is the last.
    if (kind == VARIABLES) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(slot));
        return;
    }
    list[slot] = nullptr;
    while (!list.empty() && list.back() == nullptr) list.pop_back();
}

template <class T>
T* scenarioCopy(const std::vector<T*>& copies, int s) {
    TARVEX_ASSERT(s>=0);
    if (s < (int)copies.size()) return copies[static_cast<size_t>(s)];
    TARVEX_ASSERT((int)copies.size()==1);
    return copies[0];
}

}  // namespace Tarvex_Impl

#endif
