#ifndef KELMAR_ENVOBJECT_H
#define KELMAR_ENVOBJECT_H

namespace Tarvex_Impl {

class Env;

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

    Env* env;
    int envHandle;
    int level;
    int layer;
};

}  // namespace Tarvex_Impl

#endif
