#ifndef KELMAR_ENVOBJECT_H
#define KELMAR_ENVOBJECT_H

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

    Env* env;
    int envHandle;
    int level;
    int layer;
};

template <class T>
T* scenarioCopy(const std::vector<T*>& copies, int s) {
    TARVEX_ASSERT(s>=0);
    if (s < (int)copies.size()) return copies[static_cast<size_t>(s)];
    TARVEX_ASSERT((int)copies.size()==1);
    return copies[0];
}

}  // namespace Tarvex_Impl

#endif
