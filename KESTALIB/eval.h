/*
 * Declares the abstract interface through which a search changes, scores and queries a model. A
 * candidate is evaluated either as a whole assignment passed by pointer or as a change to one or
 * two variables named by index. A concrete model must implement the pure virtual methods, while
 * the others have defaults that suit a model without permutations or reports.
 */
#ifndef KESTALIB_EVAL_H
#define KESTALIB_EVAL_H

#include <vector>

#include "timeWatch.h"

namespace Dialectic {

// The model as the search engine sees it. The slot order is fixed: the engine and the
// environment agree on it.
class Eval {
public:
    Eval() {}
    // Virtual, so that deleting a model through an Eval pointer runs the derived destructor too.
    virtual ~Eval();

    virtual double eval(double* ass, bool reduced, bool stopifmalf, bool forceLayerUpdate) = 0;
    virtual void setValue(int varInd, double val) = 0;
    virtual void reduce() = 0;
    virtual double safeEval(double* ass) = 0;
    virtual bool checkSafeEval() = 0;
    virtual int setAlternativeTarget() = 0;
    // The default goes through the one-variable eval and ignores the three flags; a model that
    // needs them must override it.
    virtual double eval(int a, double va, int b, double vb, bool reduced, bool stopifmalf,
                        bool forceLayerUpdate);
    virtual int numberConstraints();
    virtual std::vector<int> getPermutationDimensions();
    virtual void getPermutationState(int** perms, int** invs);
    virtual void assign(double* v);
    virtual bool checkPermutations(double* v);
    virtual int assign(double* v, int ind, double val, bool adjust);
    virtual int assign(double* v, double* w, int ind, double val, bool adjust);
    virtual void reportKPIs(std::vector<double> kpi);
    virtual std::vector<double> getReport();
    // A derived class that declares one eval hides the other overloads in its own scope, though
    // calls through Eval still find them.
    virtual double eval(int a, double va) = 0;
    virtual double actual(bool reduced) = 0;
    virtual double getValue(int i) = 0;
    virtual bool maximization() = 0;
    virtual bool infeasibleSearch() = 0;
    virtual double infeasible(bool reduced) = 0;
    virtual void categoricalCallback() = 0;
    virtual double altEval(double* ass, bool stopifmalf) = 0;
    virtual double altEval(int a, double va, int b, double vb, bool stopifmalf) = 0;
    virtual void adjustAlternativeObjective() = 0;
    virtual void updateAltConstraintsWeights() = 0;
    virtual void moveAltObjectiveToOptimization() = 0;
    virtual bool createAlternativeObjective() = 0;
    virtual void reduceAltConstraintsWeights() = 0;
    virtual bool existsAltTarget() = 0;
    virtual void resetAltWeights() = 0;
    virtual bool stochastic() = 0;
    virtual double selectValue(int i, bool rep) = 0;
    virtual std::vector<int> selectVariables(int p, int o, bool rep) = 0;
    virtual std::vector<double> getVariablePriorities(bool rep) = 0;
    virtual void setDiffPenalty(double* vals) = 0;
    virtual void setDiffCurrent() = 0;
    virtual void activateAntiDiff(int a, int b) = 0;
    virtual void freezeAntiDiff() = 0;

    // Armed by a time-limited search; every evaluation of the objective reports to it first.
    TimeWatch timeWatch;
};

}  // namespace Dialectic

#endif
