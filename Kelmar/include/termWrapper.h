#ifndef KELMAR_TERMWRAPPER_H
#define KELMAR_TERMWRAPPER_H

#include <cstddef>
#include <vector>

#include "envObject.h"
#include "general_includes.h"

namespace Tarvex_Impl {

class Term;

// Binds a term of the main environment to its copies in the scenario twin: none without
// a twin, one shared copy for a deterministic term, or one per reduced scenario.
class TermWrapper : public EnvObject {
public:
    explicit TermWrapper(Env* e);
    TermWrapper(Env* e, Term* rt, const std::vector<Term*>& sts);
    TermWrapper(const TermWrapper& a);
    TermWrapper& operator=(const TermWrapper& o);
    TermWrapper(Env* e, double v);
    TermWrapper(Env* e, float v);
    TermWrapper(Env* e, int v);
    TermWrapper(Env* e, long_64 v);
    ~TermWrapper() override;

    void setEnvironment(Env* e) override;
    Env* getEnvironment() const { return env; }
    bool isDeterministic() const;
    double getValue() const;
    Term* getTerm(long_64 i) const;
    Term* getScenTerm(size_t i) const;
    int getLevel() const;
    int getLayer() const;
    void disconnect();
    void reconnect();

    Term* repeatTerm;
    std::vector<Term*> scenTerms;
};

}  // namespace Tarvex_Impl

#endif
