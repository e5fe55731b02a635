/*
 * Lets a test drive the search engine on a problem whose costs can be worked out by hand.
 * Decisions are added first; the engine then gets them through descriptors() and moves them
 * through the eval overloads. The values, the cost of each decision and their running total are
 * shared state, which full evaluations rebuild and incremental ones adjust only where something
 * moved. FixedParameters supplies constant learned parameters, and HookedEvaluator lets a subclass
 * act before evaluations.
 */
#ifndef TESTS_SUPPORT_FAKE_EVALUATOR_H
#define TESTS_SUPPORT_FAKE_EVALUATOR_H

// A model without a term graph, for testing and timing the search engine alone: a separable
// objective sum_i w_i (x_i - t_i)^2 over continuous, ordinal, categorical, permutation and
// convex-combination decisions, an optional capacity constraint, and counters of every call.

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "eval.h"
#include "general_includes.h"
#include "learnParam.h"
#include "variable.h"

namespace TestSupport {

// A reduced full evaluation counts in both fullEvals and reducedFullEvals. safeEval and altEval
// have no counter of their own: they forward to eval and show up as full or incremental
// evaluations.
struct FakeCalls {
    long fullEvals = 0, reducedFullEvals = 0, incrementalEvals = 0, setValues = 0, reduces = 0;
    long categoricalCallbacks = 0, selections = 0, diffPenalties = 0, permutationStates = 0;
    long permutationChecks = 0, reports = 0, kpiReports = 0, other = 0;
};

class FakeEvaluator : public Dialectic::Eval {
public:
    // Builders: each returns the index of its first decision.
    int addContinuous(double lo, double hi, double target, double weight = 1.0) {
        return add(new Dialectic::Variable(Dialectic::continuous, lo, hi), target, weight, lo);
    }
    int addOrdinal(double lo, double hi, double target, double weight = 1.0) {
        return add(new Dialectic::Variable(Dialectic::ordinal, lo, hi), target, weight, lo);
    }
    int addCategorical(std::vector<long> allowed, double target, double weight = 1.0) {
        // The list must not be empty. The bounds are its extremes, but the start is its first
        // entry: {4, 2, 7} gives bounds 2 and 7 and starts at 4.
        long lo = allowed.front(), hi = allowed.front();
        for (long a : allowed) {
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        return add(new Dialectic::Variable(static_cast<double>(lo), static_cast<double>(hi), allowed),
                   target, weight, static_cast<double>(allowed.front()));
    }
    // Position k of the permutation prefers item targets[k]; starts as the identity.
    int addPermutation(const std::vector<int>& targets, double weight = 1.0) {
        const int size = static_cast<int>(targets.size());
        const int p = static_cast<int>(permSizes.size());
        const int first = static_cast<int>(vars.size());
        permSizes.push_back(size);
        permFirst.push_back(first);
        inverse.push_back(std::vector<int>(size));
        for (int k = 0; k < size; ++k) {
            add(new Dialectic::Variable(size, p, k, true), targets[k], weight, k);
            // The inverse maps an item to an index over all decisions, not to a position within
            // the permutation: with first = 4, item 2 starts at 6.
            inverse[p][k] = first + k;
        }
        return first;
    }
    // Members of one convex combination; they start at equal shares.
    int addConvexCombination(const std::vector<double>& targets, double weight = 1.0) {
        const int size = static_cast<int>(targets.size());
        const int first = static_cast<int>(vars.size());
        for (int k = 0; k < size; ++k)
            add(new Dialectic::Variable(size, k), targets[k], weight, 1.0 / size);
        return first;
    }
    // sum of the chosen decisions <= cap, violation penalised with the given weight.
    void addCapacity(std::vector<int> members, double cap, double penaltyWeight) {
        // A second call replaces the constraint instead of adding one. `constraints` is left
        // alone, so numberConstraints() reports what the test put there.
        capMembers = members;
        capacity = cap;
        capWeight = penaltyWeight;
        hasCapacity = true;
    }

    // The array belongs to this object and may move when a decision is added, so fetch it after
    // the last builder call.
    Dialectic::Variable** descriptors() { return pointers.data(); }
    int size() const { return static_cast<int>(vars.size()); }
    double objective() const { return total; }

    double eval(double* ass, bool reduced, bool, bool) override {
        Timer t(this);
        ++calls.fullEvals;
        if (reduced) ++calls.reducedFullEvals;
        for (int i = 0; i < size(); ++i) values[i] = ass[i];
        // Starting again from the values also drops the rounding error gathered by incremental
        // updates of the total.
        rebuild();
        watch();
        return target(reduced);
    }
    void setValue(int i, double v) override {
        ++calls.setValues;
        // Writes a permutation position without a swap, so setting positions one by one may pass
        // through repeated items. The inverse map stays as it was until the next full evaluation.
        place(i, v);
    }
    void reduce() override { ++calls.reduces; }
    double safeEval(double* ass) override { return eval(ass, true, false, false); }
    bool checkSafeEval() override { return (++calls.other, true); }
    int setAlternativeTarget() override { return (++calls.other, 0); }
    double eval(int a, double va, int b, double vb, bool reduced, bool, bool) override {
        Timer t(this);
        ++calls.incrementalEvals;
        // A negative b means that only a moves. When a and b exchange items within one
        // permutation, moving b already swaps both, and moving a then changes nothing.
        if (b >= 0) move(b, vb);
        move(a, va);
        watch();
        return target(reduced);
    }
    int numberConstraints() override { return constraints; }
    std::vector<int> getPermutationDimensions() override { return permSizes; }
    void getPermutationState(int** perms, int** invs) override {
        ++calls.permutationStates;
        for (size_t p = 0; p < permSizes.size(); ++p)
            for (int k = 0; k < permSizes[p]; ++k) {
                const int item = static_cast<int>(std::lround(values[permFirst[p] + k]));
                perms[p][k] = item;
                // Here k counts within the permutation. The item serves as an index unchecked, so
                // the current values must form valid permutations.
                invs[p][item] = k;
            }
    }
    bool checkPermutations(double* v) override {
        ++calls.permutationChecks;
        for (size_t p = 0; p < permSizes.size(); ++p) {
            std::vector<bool> seen(permSizes[p], false);
            for (int k = 0; k < permSizes[p]; ++k) {
                const long item = std::lround(v[permFirst[p] + k]);
                // As many items as positions, all in range and none repeated, means that none is
                // missing either.
                if (item < 0 || item >= permSizes[p] || seen[item]) return false;
                seen[item] = true;
            }
        }
        return true;
    }
    std::vector<double> getReport() override {
        ++calls.reports;
        std::vector<double> r;
        for (size_t i = 0; i < reportNames.size(); ++i) r.push_back(values[i]);
        return r;
    }
    void reportKPIs(std::vector<double> kpi) override {
        ++calls.kpiReports;
        if (reportNames.empty()) return;
        std::cout << "\t";
        for (size_t i = 0; i < kpi.size(); ++i) {
            if (i > 0 && i % 4 == 0) std::cout << "\n\t";
            std::cout << reportNames[i] << " = " << Utilities::fixedText(kpi[i]) << "; ";
        }
        std::cout << std::endl;
    }
    double eval(int a, double va) override {
        // Counted like the two-decision form, but neither timed nor seen by the monitor.
        ++calls.incrementalEvals;
        move(a, va);
        return target(true);
    }
    double actual(bool reduced) override {
        // The total is a cost to be minimised either way; only this value changes sign for a
        // maximising model. The capacity penalty is left out.
        const double r = maximize ? -total : total;
        return reduced ? r : r + fullRealShift;
    }
    double getValue(int i) override { return values[i]; }
    bool maximization() override { return maximize; }
    bool infeasibleSearch() override { return feasibilityPhase; }
    double infeasible(bool) override {
        const double v = violation();
        // Same tolerance as in target(), so that an assignment reported feasible carries no
        // penalty: an excess of 0.0005 counts as zero, one of 2 is returned whole.
        return v + 1e-7 < 0.001 ? 0.0 : v;
    }
    void categoricalCallback() override { ++calls.categoricalCallbacks; }
    double altEval(double* ass, bool) override { return eval(ass, true, false, false); }
    double altEval(int a, double va, int b, double vb, bool) override {
        return eval(a, va, b, vb, true, false, false);
    }
    void adjustAlternativeObjective() override { ++calls.other; }
    void updateAltConstraintsWeights() override { ++calls.other; }
    void moveAltObjectiveToOptimization() override { ++calls.other; }
    bool createAlternativeObjective() override { return (++calls.other, false); }
    void reduceAltConstraintsWeights() override { ++calls.other; }
    bool existsAltTarget() override { return false; }
    void resetAltWeights() override { ++calls.other; }
    bool stochastic() override { return stochasticModel; }
    double selectValue(int i, bool) override { return values[i]; }
    // o decisions at random (partial shuffle from the global stream), p in priority order.
    std::vector<int> selectVariables(int p, int o, bool) override {
        ++calls.selections;
        lastSelection = {p, o};
        selectionSizes.push_back(p + o);
        std::vector<int> chosen;
        if (selectNothing) return chosen;
        const int n = size();
        // A priorityOrder that is not empty needs at least min(p, n) entries.
        for (int k = 0; k < n && static_cast<int>(chosen.size()) < p; ++k)
            chosen.push_back(priorityOrder.empty() ? k : priorityOrder[k]);
        pool.resize(n);
        for (int k = 0; k < n; ++k) pool[k] = k;
        int drawn = 0;
        for (int k = 0; k < n && drawn < o; ++k) {
            const int j = Utilities::myRand(k, n - 1);
            std::swap(pool[k], pool[j]);
            bool taken = false;
            for (int c : chosen) taken = taken || c == pool[k];
            // A decision already chosen by priority uses up a draw without counting towards o.
            // With n = 5, p = 2 and o = 4, all five are drawn, two are skipped, and five are
            // returned in total.
            if (taken) continue;
            chosen.push_back(pool[k]);
            ++drawn;
        }
        return chosen;
    }
    std::vector<double> getVariablePriorities(bool) override {
        return std::vector<double>(size(), 1.0);
    }
    void setDiffPenalty(double*) override { ++calls.diffPenalties; }
    void setDiffCurrent() override { ++calls.other; }
    void activateAntiDiff(int, int) override { ++calls.other; }
    void freezeAntiDiff() override { ++calls.other; }

    FakeCalls calls;
    std::vector<double> values;
    std::vector<std::string> reportNames;
    std::vector<int> priorityOrder;
    std::pair<int, int> lastSelection{0, 0};
    std::vector<int> selectionSizes;
    bool maximize = false, stochasticModel = false, feasibilityPhase = false, timing = false;
    int constraints = 0;
    // With monitor set, every evaluated assignment is checked: permutations must stay
    // permutations and convex-combination members within [0, 1].
    bool monitor = false;
    bool selectNothing = false;
    long invalidStates = 0;
    double evalSeconds = 0;
    // What the whole scenario set adds to the reduced sample's target and real objective.
    double fullShift = 0, fullRealShift = 0;

private:
    // Adds its own lifetime to evalSeconds. As the first local of an evaluation it is destroyed
    // after the return value is worked out, so that work is timed too.
    struct Timer {
        explicit Timer(FakeEvaluator* f) : owner(f) {
            if (owner->timing) start = std::chrono::steady_clock::now();
        }
        ~Timer() {
            if (owner->timing)
                owner->evalSeconds += std::chrono::duration<double>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
        }
        FakeEvaluator* owner;
        std::chrono::steady_clock::time_point start;
    };

    int add(Dialectic::Variable* v, double t, double w, double start) {
        vars.emplace_back(v);
        pointers.push_back(v);
        targets.push_back(t);
        weights.push_back(w);
        values.push_back(start);
        costs.push_back(0);
        // The cost entry is still 0, so this adds the whole starting cost to the total. Target and
        // weight must be stored before it, because cost() reads them.
        place(size() - 1, start);
        return size() - 1;
    }
    double cost(int i) const {
        const double d = values[i] - targets[i];
        return weights[i] * d * d;
    }
    void place(int i, double v) {
        values[i] = v;
        // costs[i] still belongs to the old value here. With weight 2 and target 3, going from 1
        // to 4 takes the cost from 8 to 2 and the total down by 6.
        total -= costs[i];
        costs[i] = cost(i);
        total += costs[i];
    }
    // A permutation position takes its item from the position that holds it.
    void move(int i, double v) {
        const Dialectic::Variable& d = *vars[i];
        if (d.type != Dialectic::permutation) return place(i, v);
        const int p = d.collIndex;
        const int item = static_cast<int>(std::lround(v));
        const int old = static_cast<int>(std::lround(values[i]));
        // If decisions 4, 5, 6 hold items 0, 1, 2 and decision 4 is to take item 2, the holder is
        // 6: it receives item 0, and both inverse entries follow. If i already holds the item,
        // nothing changes.
        const int holder = inverse[p][item];
        place(holder, old);
        place(i, item);
        inverse[p][old] = holder;
        inverse[p][item] = i;
    }
    void rebuild() {
        total = 0;
        for (int i = 0; i < size(); ++i) {
            costs[i] = cost(i);
            total += costs[i];
        }
        for (size_t p = 0; p < permSizes.size(); ++p)
            for (int k = 0; k < permSizes[p]; ++k) {
                const long item = std::lround(values[permFirst[p] + k]);
                // An item out of range is skipped, as it would index outside the row. Of repeated
                // items the last position wins, and a missing item keeps its former entry.
                if (item >= 0 && item < permSizes[p]) inverse[p][item] = permFirst[p] + k;
            }
    }
    void watch() {
        if (!monitor) return;
        // This also raises permutationChecks, so with the monitor on that counter includes these
        // checks.
        bool valid = checkPermutations(values.data());
        for (int i = 0; i < size(); ++i)
            if (vars[i]->type == Dialectic::ccomb && (values[i] < -1e-12 || values[i] > 1 + 1e-9))
                valid = false;
        if (!valid) ++invalidStates;
    }
    double violation() const {
        if (!hasCapacity) return 0;
        double s = 0;
        for (int i : capMembers) s += values[i];
        return std::max(0.0, s - capacity);
    }
    double target(bool reduced) const {
        // With capacity 10, a member sum of 12 and weight 5, the penalty is 10. Past the tolerance
        // the whole excess is charged, not just the part above it.
        const double v = violation();
        return total + (v + 1e-7 < 0.001 ? 0.0 : capWeight * v) + (reduced ? 0.0 : fullShift);
    }

    std::vector<std::unique_ptr<Dialectic::Variable>> vars;
    std::vector<Dialectic::Variable*> pointers;
    std::vector<double> targets, weights, costs;
    std::vector<int> permSizes, permFirst, pool;
    std::vector<std::vector<int>> inverse;
    std::vector<int> capMembers;
    double capacity = 0, capWeight = 0, total = 0;
    bool hasCapacity = false;
};

// The fifteen learned parameters at fixed percentages (all weights zero).
class FixedParameters {
public:
    // Default probabilities of the search, row by row.
    FixedParameters()
        : FixedParameters({0.15, 1, 1, 0.1, 0.1, 0, 0.15, 0.5, 0.15, 0.25, 1, 0.1, 0.001, 0.01, 0.2}) {}
    explicit FixedParameters(const std::vector<double>& probabilities) {
        for (double s : probabilities) {
            double coefficients[12] = {0};
            // Only the last coefficient c is set, so that 1 / (1 + e^c) = s: 0.5 gives 0, and 0.2
            // gives ln 4, about 1.39. At 0 and 1 the logarithm would be infinite, hence the fixed
            // 100 and -100.
            coefficients[11] = s < 1e-8 ? 100 : (1 - s < 1e-8 ? -100 : std::log(1 / s - 1));
            lps.emplace_back(new Dialectic::LP(11, coefficients));
        }
    }
    // Ownership stays here, and k is not checked: makeEngine reads 0 to 14, so a list given to the
    // constructor needs at least fifteen entries.
    Dialectic::LearnParam* operator[](int k) { return lps[k].get(); }

private:
    std::vector<std::unique_ptr<Dialectic::LP>> lps;
};

// A fake evaluator that runs beforeEvaluation() as each evaluation begins, before anything is
// set (where the environment asks its time watch).
class HookedEvaluator : public FakeEvaluator {
public:
    double eval(double* ass, bool reduced, bool s, bool f) override {
        // safeEval and altEval call eval virtually and so run the hook too, once. It comes before
        // the base class starts its timer, counts the call or writes a value.
        beforeEvaluation();
        return FakeEvaluator::eval(ass, reduced, s, f);
    }
    double eval(int a, double va, int b, double vb, bool reduced, bool s, bool f) override {
        beforeEvaluation();
        return FakeEvaluator::eval(a, va, b, vb, reduced, s, f);
    }

protected:
    // Not run by the eval overload that moves a single decision, which is not overridden here.
    virtual void beforeEvaluation() = 0;
};

}  // namespace TestSupport

#endif
