#ifndef KELMAR_DYNAMICOBJECT_H
#define KELMAR_DYNAMICOBJECT_H

namespace Tarvex_Impl {

// What conditions use to switch the children of a term on and off.
class DynamicObject {
public:
    virtual void activateChild(int) {}
    virtual void deactivateChild(int) {}

protected:
    // Never deleted through this interface.
    ~DynamicObject() {}
};

}  // namespace Tarvex_Impl

#endif
