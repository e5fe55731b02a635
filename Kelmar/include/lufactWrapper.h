#ifndef KELMAR_LUFACTWRAPPER_H
#define KELMAR_LUFACTWRAPPER_H

#include <vector>

#include "envObject.h"
#include "term.h"

namespace Tarvex_Impl {

class LUFact;
template <class F>
class SubModelHandles;

// Holds an equation system of the main environment and its twin copies, and hands out
// their outputs as term handles.
class LUFactWrapper : public EnvObject {
public:
    LUFactWrapper(Env* e, LUFact* lu);
    LUFactWrapper(Env* e, LUFact* lu, std::vector<LUFact*> copies);
    ~LUFactWrapper() override;

    void setEnvironment(Env* e) override;

    Tarvex::Term getStatus();
    std::vector<Tarvex::Term> getSolution(int r);
    std::vector<std::vector<Tarvex::Term>> getSolutions();

    LUFact* lufr;
    std::vector<LUFact*> lufs;

private:
    SubModelHandles<LUFact> handles() const;
};

}  // namespace Tarvex_Impl

#endif
