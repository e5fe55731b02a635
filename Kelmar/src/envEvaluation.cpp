// Evaluation of the model as the search engine drives it: full assignments, moves of one or
// two decisions that keep permutations and their inverse leaves consistent, the values the
// engine reads back, and the consistency check of permutations.

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "baseTerm.h"
#include "binary.h"
#include "composite.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "runningValue.h"
#include "settling.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "unary.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// Where the target's undefined value began: an undefined term whose inputs are all defined (a
// leaf where none is computed); nullptr when the target is defined. Walked without recursion,
// each term once, since a model's chains may be deeper than the stack.
Term* undefinedOrigin(Term* target) {
    std::vector<Term*> open{target};
    std::unordered_set<Term*> seen;
    Term* origin = nullptr;
    while (!open.empty()) {
        Term* t = open.back();
        open.pop_back();
        if (t == nullptr || !t->getValue().isUndefined() || !seen.insert(t).second) continue;
        origin = t;
        Composite* node = t->computedBy();
        if (node == nullptr) break;
        const size_t before = open.size();
        for (Term* in : node->child)
            if (in != nullptr && in->getValue().isUndefined()) open.push_back(in);
        if (open.size() == before) break;
    }
    return origin;
}

// Whether a rounding to a 64-bit integer (round, floor, ceil, trunc; div, round_div, round_mod)
// made t undefined because a real it rounds lies beyond +-2^63, where no such integer is.
bool roundedBeyondIntegers(Term* t) {
    Composite* node = t->computedBy();
    if (node == nullptr) return false;
    if (auto* u = dynamic_cast<Unary*>(node)) {
        const Tarvex::UnaryOperator op = u->optype;
        return (op == Tarvex::Uround || op == Tarvex::Ufloor || op == Tarvex::Uceil || op == Tarvex::Utrunc) &&
               DataStructures::outsideLongRange(u->child[0]->getValue());
    }
    auto* b = dynamic_cast<Binary*>(node);
    if (b == nullptr) return false;
    const Tarvex::BinaryOperator op = b->optype;
    if (op != Tarvex::Bdiv && op != Tarvex::BroundDiv && op != Tarvex::BroundMod) return false;
    const Value& x = b->child[0]->getValue();
    const Value& y = b->child[1]->getValue();
    if (DataStructures::outsideLongRange(x) || DataStructures::outsideLongRange(y)) return true;
    const double divisor = y.getDoubleValue();
    return op == Tarvex::Bdiv && std::fabs(divisor) >= Utilities::EPSILON &&
           DataStructures::outsideLongRange(Value(x.getDoubleValue() / divisor));
}

// Why the target is undefined, where the cause is one a user cannot see in the model's terms.
std::string undefinedCause(Term* target) {
    Term* origin = target != nullptr ? undefinedOrigin(target) : nullptr;
    if (origin == nullptr || !roundedBeyondIntegers(origin)) return "";
    return "It became undefined where a real beyond +-2^63 (at most 9223372036854775807 in size) was rounded to "
           "an integer (round, floor, ceil, trunc, div, round_div or round_mod): no 64-bit integer holds the "
           "result\n";
}

[[noreturn]] void undefinedTarget(const char* code, Term* target) {
    throw std::runtime_error(std::string(code) +
                             ": Term value is undefined!\nAn objective or constraint is "
                             "malformed and cannot be evaluated for all allowed variable "
                             "settings\n" + undefinedCause(target));
}

[[noreturn]] void internalError(const char* text) {
    throw std::runtime_error(std::string(text) + Utilities::SUPPORT_ADDRESS + "\n");
}

// The term of a handle in one environment: the main term, or the single scenario copy.
inline Term* termIn(TermWrapper* w, bool twin) { return w->getTerm(twin ? 0 : -1); }

// One pending write of a move: a position and its item, or an item and its position.
struct Write {
    int at;
    int value;
};

// The writes a first step records before the second step has seen them; a swap records two
// of each kind.
struct PendingSwap {
    int positions = 0;
    int inverses = 0;
    Write position[2];
    Write inverse[2];
};

// The permutations of one environment (main or twin) as a move sees them.
class PermutationView {
public:
    PermutationView(Env& owner, bool twin) : owner_(owner), twin_(twin) {}

    int size(size_t p) const { return static_cast<int>(owner_.permutations[p].size()); }

    VariableTerm* position(size_t p, int i) const {
        return static_cast<VariableTerm*>(
            termIn(owner_.permutations[p][static_cast<size_t>(i)], twin_));
    }

    MutableData* inverse(size_t p, int item) const {
        TARVEX_ASSERT(item >= 0 && item < size(p));
        return static_cast<MutableData*>(
            termIn(owner_.permutationInverses[p][static_cast<size_t>(item)], twin_));
    }

    int itemAt(size_t p, int i) const {
        return static_cast<int>(position(p, i)->getValue().getLongValue());
    }

    int positionOf(size_t p, int item) const {
        return static_cast<int>(inverse(p, item)->getValue().getLongValue());
    }

    // The position whose inverse leaf does not point back to it, or -1.
    int firstBroken(size_t p, int* item, int* pos) const {
        const int n = size(p);
        for (int i = 0; i < n; ++i) {
            *item = itemAt(p, i);
            *pos = (*item >= 0 && *item < n) ? positionOf(p, *item) : -1;
            if (*pos != i) return i;
        }
        return -1;
    }

    // Rewrites every inverse leaf from the items the positions hold.
    void rewriteInverses() const {
        for (size_t p = 0; p < owner_.permutations.size(); ++p) {
            const int n = size(p);
            for (int i = 0; i < n; ++i) inverse(p, itemAt(p, i))->set(Value(i));
        }
    }

private:
    Env& owner_;
    bool twin_;
};

// The work set of the items seen in one permutation: the environment's own once evaluation
// is prepared, else a local one.
DataStructures::Set& itemSet(Env& e, DataStructures::Set& local) {
    if (e.invSet != nullptr && e.invSet->maxCard >= e.maxPermutation) return *e.invSet;
    local.setDimension(std::max(e.maxPermutation, 1), false);
    return local;
}

// Adds item x of a permutation of size n; false when x is no item or is there already.
bool addItem(DataStructures::Set& seen, double x, int n) {
    return x >= 0 && x < n && seen.add(static_cast<int>(x));
}

// The first decision of an assignment that breaks a permutation, or -1: each permutation
// must hold each of its items once, an item being the value rounded as a position rounds it.
int firstInvalidPosition(Env& e, const double* ass) {
    if (e.permutations.empty()) return -1;
    DataStructures::Set local;
    DataStructures::Set& seen = itemSet(e, local);
    const int decisions = static_cast<int>(e.kestaVariables.size());
    int bad = -1;
    for (size_t p = 0; p < e.permutations.size() && bad < 0; ++p) {
        const int n = static_cast<int>(e.permutations[p].size());
        seen.remAll();
        for (int k = 0; k < decisions && bad < 0; ++k) {
            const KestaVariable* d = e.kestaVariables[static_cast<size_t>(k)];
            if (d->type != Dialectic::permutation || d->collIndex != static_cast<int>(p))
                continue;
            if (!addItem(seen, std::round(ass[k]), n)) bad = k;
        }
    }
    seen.remAll();
    return bad;
}

void setDecisionIn(Env& e, bool twin, int d, double v) {
    KestaVariable* record = e.kestaVariables[static_cast<size_t>(d)];
    if (twin) {
        record->setScenario(v);
    } else {
        record->setRepeat(v);
    }
}

// The four writes of a swap in a permutation, each term (by address) with the value it takes:
// the matching position, the matching inverse, the inverse and the position.
void traceSwap(const char* header, bool labelled, std::array<const Term*, 4> terms,
               std::array<int, 4> values) {
    static const char* const LABELS[4] = {"MatchVar: ", "MatchTarg: ", "Targ: ", "Var: "};
    Utilities::TraceLine line(std::cout);
    line << header;
    for (size_t k = 0; k < 4; ++k) {
        line << (labelled ? LABELS[k] : "") << static_cast<const void*>(terms[k]) << " <- "
             << values[k] << "\n";
    }
}

// Decision b is recorded first without writing anything when it is a permutation position;
// decision a is then written at once, reading b's pending swap where it overlaps; finally
// whatever of b's swap a did not overwrite is written.
void moveIn(Env& e, bool twin, int a, double va, int b, double vb) {
    const PermutationView view(e, twin);
    int bPerm = -1;
    PendingSwap pending;
    e.permutationAssigned->remAll();
    e.invAssigned->remAll();

    if (b >= 0) {
        if (twin) {
            Utilities::TraceLine(std::cout) << "X" << b << " := " << vb << "  ";
        } else {
            Utilities::TraceLine(std::cout) << "b: X" << b << " := " << vb << "  \n";
        }
        const KestaVariable* db = e.kestaVariables[static_cast<size_t>(b)];
        if (db->type == Dialectic::permutation) {
            const size_t p = static_cast<size_t>(db->collIndex);
            const int index = db->index;
            bPerm = db->collIndex;
            TARVEX_ASSERT(db->impl == e.permutations[p][static_cast<size_t>(index)]);
            const int oldVal = view.itemAt(p, index);
            if (static_cast<double>(oldVal) != vb) {
                TARVEX_ASSERT(view.positionOf(p, oldVal) == index);
                const int newVal = static_cast<int>(vb);
                const int matchIndex = view.positionOf(p, newVal);
                TARVEX_ASSERT(matchIndex != index);
                TARVEX_ASSERT(view.itemAt(p, matchIndex) == newVal);
                if (!twin) {
                    traceSwap("Setting R1:\n", true,
                              {view.position(p, matchIndex), view.inverse(p, newVal),
                               view.inverse(p, oldVal), view.position(p, index)},
                              {oldVal, index, matchIndex, newVal});
                }
                e.permutationAssigned->add(index);
                e.permutationAssigned->add(matchIndex);
                e.invAssigned->add(oldVal);
                e.invAssigned->add(newVal);
                pending.position[pending.positions++] = {index, newVal};
                pending.position[pending.positions++] = {matchIndex, oldVal};
                e.tempPerm[static_cast<size_t>(index)] = newVal;
                e.tempPerm[static_cast<size_t>(matchIndex)] = oldVal;
                pending.inverse[pending.inverses++] = {oldVal, matchIndex};
                pending.inverse[pending.inverses++] = {newVal, index};
                e.tempInv[static_cast<size_t>(oldVal)] = matchIndex;
                e.tempInv[static_cast<size_t>(newVal)] = index;
            }
        } else if (b != a) {
            setDecisionIn(e, twin, b, vb);
        }
    }

    TARVEX_ASSERT(a >= 0);
    Utilities::TraceLine(std::cout) << (twin ? "X" : "a X") << a << " := " << va << "\n";
    bool samePerm = false;
    const KestaVariable* da = e.kestaVariables[static_cast<size_t>(a)];
    if (da->type == Dialectic::permutation) {
        const size_t p = static_cast<size_t>(da->collIndex);
        const int index = da->index;
        e.permutationSet->remAll();
        e.invSet->remAll();
        samePerm = da->collIndex == bPerm;
        TARVEX_ASSERT(da->impl == e.permutations[p][static_cast<size_t>(index)]);
        // With b's swap in view: its recorded items and positions count as written.
        auto itemAt = [&](int i) {
            return samePerm && e.permutationAssigned->isIn(i) ? e.tempPerm[static_cast<size_t>(i)]
                                                             : view.itemAt(p, i);
        };
        auto positionOf = [&](int j) {
            return samePerm && e.invAssigned->isIn(j) ? e.tempInv[static_cast<size_t>(j)]
                                                     : view.positionOf(p, j);
        };
        const int oldVal = itemAt(index);
        if (static_cast<double>(oldVal) != va) {
            TARVEX_ASSERT(positionOf(oldVal) == index);
            const int newVal = static_cast<int>(va);
            const int matchIndex = positionOf(newVal);
            TARVEX_ASSERT(matchIndex != index);
            VariableTerm* matchVar = view.position(p, matchIndex);
            MutableData* matchTarg = view.inverse(p, newVal);
            MutableData* targ = view.inverse(p, oldVal);
            VariableTerm* var = view.position(p, index);
            traceSwap(twin ? "Setting S2:\n" : "Setting R2:\n", !twin,
                      {matchVar, matchTarg, targ, var}, {oldVal, index, matchIndex, newVal});
            e.permutationSet->add(index);
            e.permutationSet->add(matchIndex);
            e.invSet->add(oldVal);
            e.invSet->add(newVal);
            matchVar->set(oldVal);
            matchTarg->set(Value(index));
            targ->set(Value(matchIndex));
            var->set(newVal);
        }
    } else {
        setDecisionIn(e, twin, a, va);
    }

    if (bPerm < 0) return;
    const size_t p = static_cast<size_t>(bPerm);
    for (int k = 0; k < pending.positions; ++k) {
        const Write& w = pending.position[k];
        if (samePerm && e.permutationSet->isIn(w.at)) continue;
        view.position(p, w.at)->set(w.value);
    }
    for (int k = 0; k < pending.inverses; ++k) {
        const Write& w = pending.inverse[k];
        if (samePerm && e.invSet->isIn(w.at)) continue;
        view.inverse(p, w.at)->set(Value(w.value));
    }
}

}  // namespace

void Env::malformedTarget(const char* code, Term* target) {
    status = Tarvex::malformed;
    ++malformedReadings;
    undefinedTarget(code, target);
}

double Env::eval(bool reduced, bool stopifmalf, bool forceLayerUpdate, Term* tgt) {
    if (tgt != nullptr) {
        update();
        const Value v = tgt->getValue();
        if (v.isUndefined()) malformedTarget("S2", tgt);
        return v.getDoubleValue();
    }
    timeWatch.evaluating();
    return evalTarget(reduced, stopifmalf, forceLayerUpdate);
}

double Env::evalTarget(bool reduced, bool stopifmalf, bool forceLayerUpdate) {
    TARVEX_ASSERT(target != nullptr);
    // The target is deterministic, so all its scenario copies hold the same value; a canvas
    // index keeps one copy per reduced scenario even then, and the first serves.
    TARVEX_ASSERT(stochEnv == nullptr || !target->scenTerms.empty());
    ++numberEvals;
    if (stochEnv != nullptr) {
        double r;
        try {
            r = stochEnv->eval(reduced, stopifmalf, false, target->getTerm(0));
        } catch (const std::runtime_error&) {
            // an undefined scenario value is this environment's malformed objective (the twin's
            // mark is taken over, so that a later failure of another kind is not taken for one)
            if (stochEnv->status == Tarvex::malformed) {
                status = Tarvex::malformed;
                ++malformedReadings;
                stochEnv->status = Tarvex::unoptimized;
            }
            throw;
        }
        if (reduced || (maxScenarios <= redScenarios && !forceLayerUpdate)) return r;
    }
    layerUpdate(reduced);
    const Value v = target->getTerm(-1)->getValue();
    if (v.isUndefined()) malformedTarget(stopifmalf ? "S3" : "S4", target->getTerm(-1));
    return v.getDoubleValue();
}

int Env::firstValueOutsideDomain(const double* values) {
    for (size_t i = 0; i < kestaVariables.size(); ++i)
        if (kestaVariables[i]->violation(values[i]) != Dialectic::Variable::none)
            return static_cast<int>(i);
    return firstInvalidPosition(*this, values);
}

// An item of a permutation that an earlier position of it holds already lies inside the domain:
// the repeat is named, not a domain.
std::string Env::invalidValue(const double* values, int decision) const {
    const KestaVariable* d = kestaVariables[static_cast<size_t>(decision)];
    const double item = std::round(values[decision]);
    std::ostringstream text;
    if (d->type == Dialectic::permutation && d->violation(values[decision]) == Dialectic::Variable::none) {
        for (int k = 0; k < decision; ++k) {
            const KestaVariable* other = kestaVariables[static_cast<size_t>(k)];
            if (other->type != Dialectic::permutation || other->collIndex != d->collIndex ||
                std::round(values[k]) != item)
                continue;
            text << "the item " << item << " of permutation " << d->collIndex << " twice, for decisions "
                 << k << " and " << decision << ", where a permutation holds each of its items once";
            return text.str();
        }
    }
    text << "the value " << values[decision] << " for decision " << decision << ", which lies outside its domain";
    return text.str();
}

// The time watch is asked before anything is set: a search stopped there leaves the model at
// the point evaluated last, often its best, which then costs nothing to evaluate again.
double Env::eval(double* ass, bool reduced, bool stopifmalf, bool forceLayerUpdate) {
    timeWatch.evaluating();
    repeatedlyEvaluated = false;
    {
        Utilities::TraceLine line(std::cout);
        line << "\neval(ass): new assignments\n";
        line.flush();
    }
    TARVEX_ASSERT(variables.size() == kestaVariables.size());
    const size_t n = kestaVariables.size();
    const bool traced = !Utilities::TraceGate::silent();
    // A start solution read from a file reaches this point unchecked; an item out of range
    // would index past the inverse leaves. Refuse before anything is set.
    const int bad = firstInvalidPosition(*this, ass);
    if (bad >= 0) {
        const KestaVariable* d = kestaVariables[static_cast<size_t>(bad)];
        throw std::runtime_error("Invalid assignment: position " + std::to_string(d->index) +
                                 " of permutation " + std::to_string(d->collIndex) +
                                 " cannot take the value " + std::to_string(ass[bad]) +
                                 "; every permutation must hold each of its items once\n");
    }
    if (stochEnv != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            kestaVariables[i]->setScenario(ass[i]);
            if (traced) Utilities::TraceLine(std::cout) << "Scen-X" << i << " := " << ass[i] << "  ";
        }
        PermutationView(*this, true).rewriteInverses();
    }
    if (stochEnv == nullptr || !reduced) {
        for (size_t i = 0; i < n; ++i) {
            kestaVariables[i]->setRepeat(ass[i]);
            if (traced) Utilities::TraceLine(std::cout) << "X" << i << " := " << ass[i] << "  ";
        }
        PermutationView(*this, false).rewriteInverses();
        Utilities::TraceLine(std::cout) << "\n";
    }
    const bool consistent = checkPermutations(!reduced);
    TARVEX_ASSERT(consistent);
    const bool stillConsistent = checkPermutations(!reduced);
    TARVEX_ASSERT(stillConsistent);
    return evalTarget(reduced, stopifmalf, forceLayerUpdate);
}

void Env::setValue(int varInd, double val) {
    repeatedlyEvaluated = false;
    KestaVariable* d = kestaVariables[static_cast<size_t>(varInd)];
    if (stochEnv != nullptr) d->setScenario(val);
    d->setRepeat(val);
}

double Env::actual(bool reduced) {
    TARVEX_ASSERT(realTarget != nullptr);
    if (stochEnv != nullptr && (reduced || maxScenarios <= redScenarios))
        return realTarget->getTerm(0)->getValue().getDoubleValue();
    TARVEX_ASSERT(repeatedlyEvaluated);
    const Value v = realTarget->getTerm(-1)->getValue();
    if (v.isUndefined()) malformedTarget("S1", realTarget->getTerm(-1));
    return v.getDoubleValue();
}

double Env::getValue(int i) {
    const Value v = variables[static_cast<size_t>(i)]->getValue();
    if (v.isUndefined()) Utilities::warn("CAREFUL! Term has undefined value!\n");
    return v.getDoubleValue();
}

bool Env::maximization() { return !minimization; }

bool Env::infeasibleSearch() { return infeasibilityStage; }

double Env::infeasible(bool reduced) {
    if (infeasibilityTarget == nullptr) return 0;
    const bool twin = stochEnv != nullptr && (reduced || maxScenarios <= redScenarios);
    const Value v = termIn(infeasibilityTarget, twin)->getValue();
    if (v < 0.001) return 0;
    return v.getDoubleValue();
}

double Env::safeEval(double*) { internalError("Internal Error! Please report error code 105 to "); }

double Env::safeEval() { internalError("Internal Error! Please report error 199 to "); }

double Env::eval(int, double) { internalError("Internal Error! Please report error 198 to "); }

double Env::altEval(int, double, int, double, bool) {
    internalError("Internal Error! Please report error 197 to ");
}

double Env::altEval(double* ass, bool stopifmalf) {
    repeatedlyEvaluated = false;
    Utilities::TraceLine(std::cout) << "new assignments in altEval\n";
    TARVEX_ASSERT(variables.size() == kestaVariables.size());
    const size_t n = kestaVariables.size();
    const bool traced = !Utilities::TraceGate::silent();
    if (stochEnv != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            kestaVariables[i]->setScenario(ass[i]);
            if (traced) Utilities::TraceLine(std::cout) << "Scen-X" << i << " := " << ass[i] << "  ";
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            kestaVariables[i]->setRepeat(ass[i]);
            if (traced) Utilities::TraceLine(std::cout) << "X" << i << " := " << ass[i] << "  ";
        }
        Utilities::TraceLine(std::cout) << "\n";
    }
    return altEval(stopifmalf);
}

double Env::altEval(bool stopifmalf) {
    if (altTarget == nullptr)
        throw std::runtime_error("No alternative objective has been set up!\n");
    update();
    // The value is read from the twin when there is one, so its queue must run as well.
    if (stochEnv != nullptr) stochEnv->update();
    const Value v = termIn(altTarget, stochEnv != nullptr)->getValue();
    if (stopifmalf && v.isUndefined()) {
        status = Tarvex::malformed;
        return 3.0;
    }
    return v.getDoubleValue();
}

void Env::alignKestaVariables() {
    TARVEX_ASSERT(stochEnv);
    for (KestaVariable* d : kestaVariables) d->setRepeat(d->getScen());
    for (std::vector<TermWrapper*>& inverses : permutationInverses) {
        for (TermWrapper* w : inverses)
            static_cast<MutableData*>(w->getTerm(-1))->set(w->getTerm(0)->getValue());
    }
}

// The layered evaluation runs exactly as well: the values the scenarios leave in the stores
// are those of a fresh build.
void Env::evaluate() {
    Utilities::TraceGate::Scope trace;
    prepareEvaluation();
    {
        // as between two calls of a solve: the look over every term only where something can
        // have drifted since the terms were last brought up to date
        ExactScope exact(*this, !(resynchronisedAt == driftMark()));
        const DriftMark passedOn = driftMark();
        queueDeferredNodes();
        layerUpdate(false);
        recountRunningValues();
        // a layered evaluation counted here is looked over at the next evaluation
        resynchronisedAt = passedOn;
    }
    // The scenario copies of the decisions were set too: what waits in the twin is settled
    // now, not by the next solve after its seed, where its draws would shift the search's.
    if (stochEnv != nullptr) stochEnv->resynchronise();
}

void Env::scanComposites() {
    if (compositesScanned > composites.size()) {
        compositeTerms.clear();
        runningValues.clear();
        compositesScanned = 0;
    }
    for (; compositesScanned < composites.size(); ++compositesScanned) {
        Composite* c = composites[compositesScanned];
        Term* t = c != nullptr ? c->asTerm() : nullptr;
        if (t == nullptr) continue;
        compositeTerms.emplace_back(compositesScanned, t);
        RunningValue* r = c->asRunningValue();
        if (r != nullptr) runningValues.push_back({compositesScanned, r, t});
    }
}

// What the moves of an earlier solve left as the terms' previous values goes: a fresh build
// holds each term's value there. So does the order in which a term tells its parents, which
// decides the order of each update pass and so the rounding of the sums it feeds.
void Env::settlePreviousValues() {
    scanComposites();
    for (BaseTerm* t : data)
        if (t != nullptr) t->settleParentOrder();
    for (VariableTerm* t : variables)
        if (t != nullptr) t->settleParentOrder();
    for (const std::pair<size_t, Term*>& entry : compositeTerms) {
        if (composites[entry.first] == nullptr) continue;
        entry.second->settlePreviousValue();
        entry.second->settleParentOrder();
    }
}

void Env::passOnDrift() {
    for (BaseTerm* t : data)
        if (t != nullptr && t->drifted()) t->tellParentsOfAnyChange();
    for (VariableTerm* t : variables)
        if (t != nullptr && t->drifted()) t->tellParentsOfAnyChange();
    for (const std::pair<size_t, Term*>& entry : compositeTerms) {
        if (composites[entry.first] != nullptr && entry.second->drifted())
            entry.second->tellParentsOfAnyChange();
    }
}

Env::ExactScope::ExactScope(Env& e, bool passOn) : env(e), outer(e.exactPropagation) {
    env.scanComposites();
    env.exactPropagation = true;
    if (passOn) env.passOnDrift();
}

Env::ExactScope::~ExactScope() { env.exactPropagation = outer; }

void Env::bringUpToDate() {
    if (!failedUpdatesWait) return update();
    Dialectic::quietly([this] { update(); });
}

// The outermost one queues what failed, whatever ends it.
Env::FailedWaiting::FailedWaiting(Env& e, bool on) : env(e), owner(on && !e.failedUpdatesWait) {
    if (owner) env.failedUpdatesWait = true;
}

Env::FailedWaiting::~FailedWaiting() {
    if (!owner) return;
    env.failedUpdatesWait = false;
    env.requeueFailedUpdates();
}

void Env::recountRunningValues(bool pastFailedCallbacks) {
    // the callbacks that failed in the recount wait for the next pass, whatever ends it
    const FailedWaiting waiting(*this, pastFailedCallbacks);
    const bool evaluated = repeatedlyEvaluated;
    std::vector<std::pair<int, size_t>>& order = resyncOrder;
    order.clear();
    for (size_t k = 0; k < runningValues.size(); ++k) {
        const Composite* c = composites[runningValues[k].handle];
        if (c != nullptr && !c->isCutOff())
            order.emplace_back(compositeLevel[runningValues[k].handle], k);
    }
    std::sort(order.begin(), order.end());
    for (const std::pair<int, size_t>& entry : order) {
        if (!updateQueue.empty()) bringUpToDate();
        const RunningEntry& r = runningValues[entry.second];
        if (r.running->recount()) r.term->notifyParents();
    }
    if (!updateQueue.empty()) bringUpToDate();
    repeatedlyEvaluated = evaluated;
}

void Env::readPastFailedCallbacks() {
    const bool evaluated = repeatedlyEvaluated;
    {
        const ExactScope exact(*this);
        const FailedWaiting waiting(*this, true);
        if (stochEnv != nullptr) layerUpdate(false);
        recountRunningValues(true);
    }
    repeatedlyEvaluated = evaluated;
}

// A search over scenarios evaluates its moves on the twin's sample only: the point that failed
// is the twin's. The next solve starts there, on the sample a fresh build holds.
void Env::leaveWhereMalformed() {
    if (stochEnv != nullptr) alignKestaVariables();
    readPastFailedCallbacks();
    leaveFreshSample();
}

// Between two calls within one solve only the search runs: where no move was kept below the
// tolerance and no layered evaluation ran, every term is still where its parents hold it.
void Env::resynchronise() {
    {
        ExactScope exact(*this, !(resynchronisedAt == driftMark()));
        recountRunningValues();
    }
    resynchronisedAt = driftMark();
}

long_64 Env::getNumberEvaluations() {
    return numberEvals + (stochEnv != nullptr ? stochEnv->numberEvals : 0);
}

// The move of two decisions, b first, composed so that each permutation stays a permutation
// and its inverse leaves follow: first in the twin, then in the main environment.
double Env::eval(int a, double va, int b, double vb, bool reduced, bool stopifmalf,
                 bool forceLayerUpdate) {
    timeWatch.evaluating();
    Utilities::TraceLine(std::cout)
        << "\n\nnew incremental assignments\nSituation before assignment:\n";
    printPermutations();
    {
        Utilities::TraceLine line(std::cout);
        line << "Assigning variable " << std::to_string(b) << " to ";
        line.fixed(vb) << " and variable " << std::to_string(a) << " to ";
        line.fixed(va) << "\n";
        line.flush();
    }
    repeatedlyEvaluated = false;
    if (stochEnv != nullptr) {
        moveIn(*this, true, a, va, b, vb);
        const bool twinConsistent = checkPermutations(false);
        TARVEX_ASSERT(twinConsistent);
        if (reduced) return evalTarget(reduced, stopifmalf, forceLayerUpdate);
        alignKestaVariables();
    }
    moveIn(*this, false, a, va, b, vb);
    if (!checkPermutations(true)) throw std::runtime_error("error in eval(a, b,) 1");
    const bool consistent = checkPermutations(true);
    TARVEX_ASSERT(consistent);
    Utilities::TraceLine(std::cout) << "Situation after assignment:\n";
    printPermutations();
    Utilities::TraceLine(std::cout) << "\n\n";
    return evalTarget(reduced, stopifmalf, forceLayerUpdate);
}

bool Env::checkPermutations(bool align) {
    const PermutationView main(*this, false);
    {
        Utilities::TraceLine line(std::cout);
        line << "CHECKPERMUTES(ALIGN)\n";
        for (size_t p = 0; p < permutations.size() && !line.silent(); ++p) {
            for (int i = 0; i < main.size(p); ++i) line << i << "|" << main.itemAt(p, i) << " ";
            line << "\n";
        }
    }
    int ind = 0;
    int pos = 0;
    for (size_t p = 0; p < permutations.size(); ++p) {
        const int i = main.firstBroken(p, &ind, &pos);
        if (i >= 0) {
            Utilities::TraceLine(std::cout) << "p:" << p << " i:" << i << " indRep:" << ind
                                            << " posRep:" << pos << " a\n";
            return false;
        }
    }
    if (stochEnv == nullptr) return true;
    const PermutationView twin(*this, true);
    for (size_t p = 0; p < permutations.size(); ++p) {
        if (twin.firstBroken(p, &ind, &pos) >= 0) {
            Utilities::TraceLine(std::cout) << "b\n";
            return false;
        }
    }
    if (!align) return true;
    for (size_t p = 0; p < permutations.size(); ++p) {
        for (int i = 0; i < main.size(p); ++i) {
            const int item = main.itemAt(p, i);
            if (twin.itemAt(p, i) != item) {
                Utilities::TraceLine(std::cout) << "c\n";
                return false;
            }
            // Both environments are consistent by now, so the items index their inverses.
            if (twin.positionOf(p, item) != main.positionOf(p, item)) {
                Utilities::TraceLine(std::cout) << "d\n";
                return false;
            }
        }
    }
    return true;
}

void Env::printPermutations() {
    const PermutationView main(*this, false);
    Utilities::TraceLine line(std::cout);
    for (size_t p = 0; p < permutations.size(); ++p) {
        line << "Permutation " << p << "\n";
        for (int i = 0; i < main.size(p); ++i) {
            const int item = main.itemAt(p, i);
            line << "Pos " << i << "  Value " << item << "  Pos ";
            if (item >= 0 && item < main.size(p)) {
                line << main.positionOf(p, item);
            } else {
                line << "-";
            }
            line << "\n";
        }
    }
}

// A frozen permutation has no positions in the search: the engine sees it with size 0, so
// that it neither reads nor writes a state for it.
std::vector<int> Env::getPermutationDimensions() {
    std::vector<int> dims;
    dims.reserve(permutations.size());
    for (size_t p = 0; p < permutations.size(); ++p)
        dims.push_back(permutationInSearch(p) ? static_cast<int>(permutations[p].size()) : 0);
    return dims;
}

void Env::getPermutationState(int** perms, int** invs) {
    const PermutationView view(*this, stochEnv != nullptr);
    for (size_t p = 0; p < permutations.size(); ++p) {
        if (!permutationInSearch(p)) continue;
        for (int i = 0; i < view.size(p); ++i) {
            const int item = view.itemAt(p, i);
            perms[p][i] = item;
            invs[p][item] = i;
            const Term* targ = view.inverse(p, item);
            TARVEX_ASSERT(i==targ->getValue().getLongValue());
        }
    }
}

bool Env::checkPermutations(double* v) {
    DataStructures::Set local;
    DataStructures::Set& seen = itemSet(*this, local);
    bool valid = true;
    for (size_t p = 0; p < permutations.size() && valid; ++p) {
        if (!permutationInSearch(p)) continue;
        const int n = static_cast<int>(permutations[p].size());
        seen.remAll();
        for (size_t i = 0; i < permutations[p].size() && valid; ++i) {
            const auto found =
                std::find(variables.begin(), variables.end(), permutations[p][i]->getTerm(-1));
            const long origInd = found == variables.end() ? -1 : found - variables.begin();
            TARVEX_ASSERT(origInd>=0);
            // An item outside the permutation leaves some item missing.
            valid = addItem(seen, std::trunc(v[origInd]), n);
        }
    }
    seen.remAll();
    return valid;
}

void Env::assign(double*) { internalError("Internal Error!\nPlease report Error 141 to "); }

int Env::assign(double*, int, double, bool) {
    internalError("Internal Error!\nPlease report Error 140 to ");
}

int Env::assign(double*, double*, int, double, bool) {
    internalError("Internal Error!\nPlease report Error 142 to ");
}

}  // namespace Tarvex_Impl
