#ifndef KELMAR_LPWRAPPER_H
#define KELMAR_LPWRAPPER_H

#include <vector>

#include "envObject.h"
#include "term.h"

namespace Tarvex_Impl {

class LP;
template <class F>
class SubModelHandles;

// Holds an LP term of the main environment and its twin copies, and hands out their
// outputs as term handles.
class LPWrapper : public EnvObject {
public:
    LPWrapper(Env* e, LP* lp);
    LPWrapper(Env* e, LP* lp, std::vector<LP*> copies);
    ~LPWrapper() override;

    void setEnvironment(Env* e) override;

    Tarvex::Term getObjective();
    Tarvex::Term getSolutionStatus();
    Tarvex::Term getDualStatus();
    std::vector<Tarvex::Term> getSolution();
    std::vector<Tarvex::Term> getRowSums();
    std::vector<Tarvex::Term> getRowDuals();
    std::vector<Tarvex::Term> getColumnDuals();

    LP* lpr;
    std::vector<LP*> lps;

private:
    SubModelHandles<LP> handles() const;
};

}  // namespace Tarvex_Impl

#endif
