#ifndef KELMAR_CONVEXCOMBINATIONOBJECT_H
#define KELMAR_CONVEXCOMBINATIONOBJECT_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class TermWrapper;

// n weights that are never negative and always sum to 1, built from ordinary terms over
// decisions, so that the search explores mixtures without a sum constraint.
class ConvexCombination : public EnvObject {
public:
    // Builds the combination; one that fails part way is undone.
    static ConvexCombination* create(Env* e, int n);
    static ConvexCombination* create(Env* e, std::vector<double> init);
    ~ConvexCombination() override;

    void setEnvironment(Env* e) override;

    std::vector<TermWrapper*> get() const { return indicator; }
    TermWrapper* get(int i) const;
    std::vector<TermWrapper*> getVariables() const { return variables; }
    TermWrapper* getVariable(int i) const;
    // Puts the decisions of a combination of more than two weights where a fresh build with the
    // weights they give starts them: a search leaves them at any scale, and the steps it takes
    // depend on it. The weights stay as they read. True when a decision moved.
    static bool restoreFreshStarts(const std::vector<TermWrapper*>& decisions);

    int n;
    std::vector<TermWrapper*> indicator;
    std::vector<TermWrapper*> rawDecisions;
    std::vector<TermWrapper*> variables;

private:
    // Signs in with the start weights; build() then creates the terms.
    ConvexCombination(Env* e, int n);
    ConvexCombination(Env* e, std::vector<double> init);
    static std::vector<double> randomStarts(int n);
    static std::vector<double> checkedStarts(std::vector<double> init);
    void signIn(Env* e);
    ConvexCombination* build();
    // The start values of the decisions until they are built.
    std::vector<double> start;
    void buildPair(double start);
    void buildNary(const std::vector<double>& start);
};

}  // namespace Tarvex_Impl

#endif
