// Which decisions a move, greedy sweep or restart changes: registrations of priorities, block
// conditions and preferred values, their aggregation into one term per decision, the
// selection with its weighted reservoir sampling, and the freezing of terms.

#include <algorithm>
#include <cmath>

#include "envImpl.h"
#include "heap.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "permutation.h"
#include "set.h"
#include "sorting.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// Every decision present now gets an entry, so the aggregation sees one list per decision.
void generateMap(const std::vector<VariableTerm*>& variables,
                 std::map<VariableTerm*, std::vector<TermWrapper*>>& map, bool& generated) {
    // Filled once, at the first registration. A decision declared later has no entry until it gets
    // a registration of its own, so registered() can return null for it.
    if (generated) return;
    for (VariableTerm* v : variables) map[v];
    generated = true;
}

// Uses find() because operator[] would insert, and the selection reads an empty map as no
// registrations at all.
const std::vector<TermWrapper*>* registered(
    const std::map<VariableTerm*, std::vector<TermWrapper*>>& map, VariableTerm* v) {
    const auto found = map.find(v);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

void Env::addVariablePriority(VariableTerm* var, TermWrapper* prio) {
    // Zero differs from the count of decisions once there are any, so the next
    // aggregatePriorities() rebuilds instead of reusing terms that lack this registration.
    prioritiesAggregated = 0;
    generateMap(variables, rawVariablePriorities, prioritiesMapGenerated);
    rawVariablePriorities[var].push_back(prio);
}

void Env::addVariableBlock(VariableTerm* var, TermWrapper* cond) {
    blocksAggregated = 0;
    generateMap(variables, rawVariableBlocks, blocksMapGenerated);
    rawVariableBlocks[var].push_back(cond);
}

// Both lists grow together: condition k belongs to preference k, and selectValue() reads them with
// the same index.
void Env::addVariableAssignmentPreference(VariableTerm* var, TermWrapper* pref,
                                          TermWrapper* cond) {
    if (!assignmentPreferenceMapGenerated) {
        for (VariableTerm* v : variables) {
            assignmentPreferences[v];
            assignmentCondition[v];
        }
        assignmentPreferenceMapGenerated = true;
    }
    assignmentPreferences[var].push_back(pref);
    assignmentCondition[var].push_back(cond);
}

// With a stochastic environment, rep chooses between the repeat term (-1) and scenario term 0;
// without one, the repeat term is read whatever rep says.
Value Env::selectionValue(TermWrapper* t, bool rep) const {
    return t->getTerm(stochEnv != nullptr && !rep ? 0 : -1)->getValue();
}

// Leaves aggregated parallel to variables, one term per decision. With 0, 1 and 2 registrations,
// three decisions get the constant none, the registered term itself and a new aggregate. Only the
// last goes into built, which is what the next call disconnects.
void Env::aggregateRegistrations(std::map<VariableTerm*, std::vector<TermWrapper*>>& raw,
                                 std::vector<TermWrapper*>& aggregated,
                                 std::vector<TermWrapper*>& built, Tarvex::AggregatorType type,
                                 const Value& none) {
    // A retired aggregate stops following its children; a user's own term, used as it is
    // where a decision has a single registration, keeps working for the rest of the model.
    for (TermWrapper* w : built) w->disconnect();
    built.clear();
    aggregated.assign(variables.size(), nullptr);
    TermWrapper* noneTerm = nullptr;
    for (size_t i = 0; i < variables.size(); ++i) {
        const std::vector<TermWrapper*>* list = registered(raw, variables[i]);
        if (list != nullptr && list->size() >= 2) {
            aggregated[i] = createAggregator(type, *list);
            built.push_back(aggregated[i]);
        } else if (list != nullptr && list->size() == 1) {
            aggregated[i] = list->front();
        } else {
            // Created on first need and shared by all decisions without a registration.
            if (noneTerm == nullptr) noneTerm = createConstant(none);
            aggregated[i] = noneTerm;
        }
    }
}

void Env::aggregatePriorities() {
    const int n = static_cast<int>(variables.size());
    // The count doubles as the validity mark: a registration resets it to 0, and an added decision
    // makes it differ from n. Either way the terms are rebuilt here.
    if (prioritiesAggregated == n) return;
    aggregateRegistrations(rawVariablePriorities, variablePriorities, builtPriorityAggregates,
                           Tarvex::Asum, Value(long_64(0)));
    prioritiesAggregated = n;
}

void Env::aggregateBlocks() {
    const int n = static_cast<int>(variables.size());
    // Same validity mark as for priorities. The terms are joined by "or", so one true condition is
    // enough to block a decision.
    if (blocksAggregated == n) return;
    aggregateRegistrations(rawVariableBlocks, variableBlocks, builtBlockAggregates, Tarvex::Aor,
                           Value(false));
    blocksAggregated = n;
}

// Returns distinct indices into variables, up to p chosen by priority and o at random, skipping
// blocked decisions. The result is shorter when too few decisions are unblocked.
std::vector<int> Env::selectVariables(int p, int o, bool rep) {
    const int n = static_cast<int>(variables.size());
    int x = std::min(p, n);
    // Without priorities the whole request is random: p = 3 and o = 2 become x = 0 and o = 5.
    if (rawVariablePriorities.empty()) {
        o += p;
        x = 0;
    }
    const int y = std::min(o, n - x);
    const int total = x + y;
    std::vector<int> candidates;
    if (n == 0) return candidates;
    // The shuffle makes any prefix of candidates a random subset; the priority contest and the
    // random picks below both rely on this.
    DataStructures::Permutation<int> order(n);
    order.permute();
    candidates.reserve(static_cast<size_t>(n));
    if (rawVariableBlocks.empty()) {
        for (int i = 0; i < n; ++i) candidates.push_back(order[i]);
    } else {
        aggregateBlocks();
        for (int i = 0; i < n; ++i) {
            const int v = order[i];
            if (!selectionValue(variableBlocks[static_cast<size_t>(v)], rep).toBool())
                candidates.push_back(v);
        }
    }
    const int c = static_cast<int>(candidates.size());
    // Past this point x <= total < c, so the x priority picks stay within candidates.
    if (total >= c) return candidates;

    // Holds positions in candidates, not decision indices. take() removes what it picks, so the
    // random picks cannot repeat a priority pick.
    DataStructures::Set left(c, true);
    std::vector<int> result;
    result.reserve(static_cast<size_t>(total));
    auto take = [&](int q) {
        result.push_back(candidates[static_cast<size_t>(q)]);
        left.rem(q);
    };
    if (x > 0) {
        aggregatePriorities();
        const double r = Utilities::myDRand(0.4, 0.7);
        // Only the first red shuffled candidates compete, so a high priority does not guarantee
        // selection. With c = 20 and r = 0.5, ten compete.
        const int red = std::min(c, static_cast<int>(std::round(c * r)));
        // No contest is possible with at least as many picks as competitors, so the first x
        // shuffled candidates are taken whatever their priorities.
        if (x >= red) {
            for (int q = 0; q < x; ++q) take(q);
        } else {
            std::vector<double> w(static_cast<size_t>(red));
            for (int j = 0; j < red; ++j) {
                const int v = candidates[static_cast<size_t>(j)];
                w[static_cast<size_t>(j)] =
                    selectionValue(variablePriorities[static_cast<size_t>(v)], rep).getDoubleValue();
            }
            const double u = Utilities::myDRand(0, 1);
            if (u < 0.8) {
                double lo = 1e10;
                double hi = -1e10;
                for (double wj : w) {
                    lo = std::min(lo, wj);
                    hi = std::max(hi, wj);
                }
                double span = hi - lo;
                // Equal priorities would divide by zero; with a span of 1 they all get a weight of
                // about 1.
                if (span < 0.0001) span = 1;
                double sum = 0;
                for (double& wj : w) {
                    // Scales to 1..101, so the lowest priority keeps a positive weight, which the
                    // sampler needs because it divides by it. Priorities 2, 4, 6 give 1, 51, 101.
                    wj = (wj - lo) / span * 100 + 1;
                    sum += wj;
                }
                for (double& wj : w) wj /= sum;
                for (int q : ReservoirSampleJumps(w.data(), red, x)) take(q);
            } else {
                // Negated so that the minimum sort yields the x highest priorities.
                for (double& wj : w) wj = -wj;
                std::vector<int> perm(static_cast<size_t>(red));
                Utilities::partialMinSort(red, w.data(), perm.data(), x, true);
                for (int q = 0; q < x; ++q) take(perm[static_cast<size_t>(q)]);
            }
        }
    }
    if (y > 0) {
        const int r = std::min(left.card, total - static_cast<int>(result.size()));
        for (int q = 0; q < r; ++q) result.push_back(candidates[static_cast<size_t>(left.list[q])]);
    }
    // Mixes the two groups, since the priority picks would otherwise all come first.
    if (x > 0 && y > 0) {
        const int m = static_cast<int>(result.size());
        DataStructures::Permutation<int> mix(m);
        mix.permute();
        std::vector<int> mixed(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) mixed[static_cast<size_t>(i)] = result[static_cast<size_t>(mix[i])];
        return mixed;
    }
    return result;
}

// Weighted sampling without replacement: returns k distinct positions below n. An item of weight w
// gets the key u^(1/w) for a random u, and the heap keeps the k largest keys. Needs positive
// weights and 1 <= k <= n.
std::vector<int> ReservoirSampleJumps(double* S, int n, int k) {
    DataStructures::Heap<int, double> heap(k);
    for (int i = 0; i < k; ++i)
        heap.ins(i, Utilities::pow(Utilities::myDRand(0, 1), 1 / S[i]), false);
    heap.heapify();
    double T = heap.minValue();
    // X is the total weight to pass over before the next item enters, which saves a draw per item.
    // With T = 0.5 and a draw of 0.25, X = 2: weights 1 and 1.5 leave 1, then -0.5, so the second
    // enters.
    double X = std::log(Utilities::myDRand(0, 1)) / std::log(T);
    for (int i = k; i < n; ++i) {
        X -= S[i];
        if (X > 0) continue;
        // Drawing above T^w makes the new key beat the threshold: T = 0.25 and w = 0.5 give t =
        // 0.5, and a draw of 0.6 gives the key 0.36. The cap keeps the draw's range from vanishing
        // when T^w is close to 1.
        const double t = std::min(Utilities::pow(T, S[i]), 0.999);
        const double key = Utilities::pow(Utilities::myDRand(t, 1), 1 / S[i]);
        heap.del();
        heap.ins(i, key, true);
        T = heap.minValue();
        X = std::log(Utilities::myDRand(0, 1)) / std::log(T);
    }
    return heap.getAll();
}

// Lists one number per decision in decision order, or nothing when no priority was registered.
std::vector<double> Env::getVariablePriorities(bool rep) {
    std::vector<double> out;
    if (rawVariablePriorities.empty()) return out;
    aggregatePriorities();
    const bool blocks = !rawVariableBlocks.empty();
    if (blocks) aggregateBlocks();
    out.reserve(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
        if (blocks && selectionValue(variableBlocks[i], rep).toBool()) {
            // Keeps the position filled while ranking a blocked decision below ordinary
            // priorities.
            out.push_back(-1e30);
        } else {
            out.push_back(selectionValue(variablePriorities[i], rep).getDoubleValue());
        }
    }
    return out;
}

// Tries one randomly picked preference. A random value is used instead in about 15% of calls, when
// there is no preference, or when the picked one's condition is false; no other preference is
// tried then.
double Env::selectValue(int i, bool rep) {
    VariableTerm* var = variables[static_cast<size_t>(i)];
    const std::vector<TermWrapper*>* prefs = registered(assignmentPreferences, var);
    const bool has = prefs != nullptr && !prefs->empty();
    const int k = has ? Utilities::myRand(0, static_cast<int>(prefs->size()) - 1) : 0;
    const double u = Utilities::myDRand(0, 1);
    if (u < 0.15 || !has) return randomValue(i);
    const std::vector<TermWrapper*>& conds = assignmentCondition[var];
    if (!selectionValue(conds[static_cast<size_t>(k)], rep).toBool()) return randomValue(i);
    return selectionValue((*prefs)[static_cast<size_t>(k)], rep).getDoubleValue();
}

double Env::randomValue(int i) {
    KestaVariable* d = kestaVariables[static_cast<size_t>(i)];
    switch (d->type) {
        case Dialectic::continuous:
        case Dialectic::ccomb:
            return Utilities::myDRand(d->low, d->high);
        case Dialectic::categorical: {
            // Nothing allowed: the decision keeps its value.
            if (d->catAllowed.empty()) return d->get();
            // Draws a position in the list, as the allowed values may have gaps: for {0, 3, 7} it
            // draws 0 to 2.
            const int last = static_cast<int>(d->catAllowed.size()) - 1;
            return static_cast<double>(d->catAllowed[static_cast<size_t>(Utilities::myRand(0, last))]);
        }
        default:
            // The bounds are stored as doubles; rounding turns 2.9999999 into 3, where a plain
            // cast would give 2.
            return Utilities::myRand(static_cast<long_64>(std::llround(d->low)),
                                     static_cast<long_64>(std::llround(d->high)));
    }
}

}  // namespace Tarvex_Impl
