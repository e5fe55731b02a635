#ifndef KELMAR_COMPOSITE_H
#define KELMAR_COMPOSITE_H

#include <vector>

#include "envObject.h"
#include "value.h"

namespace Tarvex_Impl {

class Term;
class ReferenceTerm;

// Inner node of the term graph: children plus the evaluation interface.
class Composite : public virtual EnvObject {
public:
    Composite(Env* e, std::vector<Term*> c, bool adoptAll);
    ~Composite() override;

    virtual void childWasUpdated(int ind);
    void setEnvironment(Env* e) override;
    virtual DataStructures::Value update(bool init) = 0;
    virtual DataStructures::Value fromScratch() = 0;

    void determineLevel();
    // True when no child is random: the node then has one value in every scenario.
    bool childrenDeterministic() const;
    void init();
    void disconnect();
    void reconnect();

    static void updateTermVector(Env* e, std::vector<Term*>& vec, int lay);
    static void updateReferenceTermVector(Env* e, std::vector<ReferenceTerm*>& vec, int lay);
    static int determineMaxLayer(std::vector<Term*> vec);
    // The one copy of t on layer lay, created on first use.
    static Term* copyOnLayer(Env* e, Term* t, int lay);

    std::vector<Term*> child;
    std::vector<int> childIndex;
    std::vector<int> todo;
};

}  // namespace Tarvex_Impl

#endif
