/*
 * Builds one IfTerm over three operands in the main environment and, where a twin environment
 * exists, matching scenario copies there, all held by a single wrapper.
 */
#include <vector>

#include "envImpl.h"
#include "ifTerm.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

TermWrapper* Env::createIfTerm(std::vector<TermWrapper*> terms) {
    TARVEX_ASSERT(terms.size() == 3);
    TermWrapper* w = new TermWrapper(this);
    std::vector<Term*> mains;
    for (TermWrapper* t : terms) mains.push_back(t->repeatTerm);
    w->repeatTerm = new IfTerm(this, mains);
    if (stochEnv != nullptr) {
        // Deterministic operands share one copy in the twin.
        const int numScen = isDeterministic(terms) ? 1 : redScenarios;
        // One random operand is enough to need redScenarios copies, 35 at the constructor's
        // setting.
        for (int s = 0; s < numScen; ++s) {
            std::vector<Term*> scen;
            for (TermWrapper* t : terms) scen.push_back(t->getScenTerm(static_cast<size_t>(s)));
            w->scenTerms.push_back(new IfTerm(stochEnv, scen));
        }
    }
    return w;
}

}  // namespace Tarvex_Impl
