// Freezing and unfreezing of terms: a decision leaves or rejoins the search, any other
// composite stops or resumes following its children. The positions of a permutation and the
// decisions of a convex combination go together: the engine finds the members of one
// structure at consecutive indices and completes their moves inside the structure, so a
// structure is frozen and unfrozen only as a whole. A convex combination's weight stands for
// its combination: the weights are computed from all its decisions and sum to 1 only together.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "composite.h"
#include "convexCombinationObject.h"
#include "envImpl.h"
#include "mutableData.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "userStochTerm.h"
#include "userStochVector.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

// A structure that holds a decision: its members in order and how messages name it.
struct Membership {
    const std::vector<TermWrapper*>* members;
    const char* kind;
    const char* member;
    size_t number;
    size_t index;
};

typedef std::map<const Term*, Membership> Memberships;

bool isDecision(TermWrapper* t) { return dynamic_cast<VariableTerm*>(t->getTerm(-1)) != nullptr; }

void addMembers(Memberships& into, const std::vector<std::vector<TermWrapper*>>& structures,
                const char* kind, const char* member) {
    for (size_t s = 0; s < structures.size(); ++s) {
        for (size_t i = 0; i < structures[s].size(); ++i)
            into[structures[s][i]->getTerm(-1)] = Membership{&structures[s], kind, member, s, i};
    }
}

// Only decisions belong to structures: a list without one (the anti-diversity terms, a solve's
// target) needs no map.
Memberships membersOf(const Env& e, const std::vector<TermWrapper*>& ts) {
    Memberships members;
    bool decisions = false;
    for (TermWrapper* t : ts) decisions = decisions || isDecision(t);
    if (!decisions) return members;
    addMembers(members, e.permutations, "permutation", "position");
    addMembers(members, e.convexCombinations, "convex combination", "weight");
    return members;
}

// Refuses, before anything changes, a list that holds some but not all members of a
// structure.
void refuseSplitStructures(const Memberships& members, const std::vector<TermWrapper*>& ts,
                           const char* verb) {
    if (members.empty()) return;
    std::set<const Term*> listed;
    for (TermWrapper* t : ts) listed.insert(t->getTerm(-1));
    for (TermWrapper* t : ts) {
        const auto found = members.find(t->getTerm(-1));
        if (found == members.end()) continue;
        const Membership& m = found->second;
        for (TermWrapper* other : *m.members) {
            if (listed.count(other->getTerm(-1)) != 0) continue;
            throw std::runtime_error(
                std::string("Cannot ") + verb + " " + m.member + " " + std::to_string(m.index) +
                " of " + m.kind + " " + std::to_string(m.number) + " alone: a " + m.kind +
                " is frozen and unfrozen as a whole, with all its " +
                std::to_string(m.members->size()) + " decisions in one call of " + verb +
                "_terms\n");
        }
    }
}

// The list with each convex combination's weight replaced by the combination's decisions (a
// decision of two weights is one of them), each once.
std::vector<TermWrapper*> withWeightsAsDecisions(const Env& e, const std::vector<TermWrapper*>& ts) {
    std::map<const Term*, const ConvexCombination*> weights;
    for (EnvObject* o : e.objects) {
        const ConvexCombination* c = dynamic_cast<const ConvexCombination*>(o);
        if (c == nullptr) continue;
        for (TermWrapper* w : c->indicator)
            if (!isDecision(w)) weights[w->getTerm(-1)] = c;
    }
    if (weights.empty()) return ts;
    std::vector<TermWrapper*> expanded;
    std::set<const Term*> listed;
    auto add = [&](TermWrapper* t) {
        if (listed.insert(t->getTerm(-1)).second) expanded.push_back(t);
    };
    for (TermWrapper* t : ts) {
        const auto found = weights.find(t->getTerm(-1));
        if (found == weights.end()) {
            add(t);
            continue;
        }
        for (TermWrapper* d : found->second->variables) add(d);
    }
    return expanded;
}

// Whether the twin computes t's copy at reduced position 0 from the leaves that the reduced
// sample sets (random data drawn once for every scenario), rather than from data a sampler
// draws for the twin itself: looks down through the nodes that compute each term.
bool followsSample(const std::vector<std::vector<MutableData*>>& sampleLeaves, const TermWrapper* t) {
    if (t->scenTerms.empty()) return false;
    std::set<const Term*> leaves;
    for (const std::vector<MutableData*>& copies : sampleLeaves)
        if (!copies.empty()) leaves.insert(copies[0]);
    std::set<const Term*> seen;
    std::vector<Term*> pending{t->scenTerms[0]};
    while (!pending.empty()) {
        Term* term = pending.back();
        pending.pop_back();
        if (term == nullptr || !seen.insert(term).second) continue;
        if (leaves.count(term) != 0) return true;
        Composite* node = dynamic_cast<Composite*>(term);
        if (node == nullptr) node = term->computedBy();
        // a sampler draws the twin's data itself, whatever its features read
        if (dynamic_cast<UserDefinedStochasticTerm*>(node) != nullptr ||
            dynamic_cast<UserDefinedStochasticVector*>(node) != nullptr)
            continue;
        if (node != nullptr) pending.insert(pending.end(), node->child.begin(), node->child.end());
    }
    return false;
}

}  // namespace

void Env::freezeTerm(TermWrapper* t) { freezeTerms({t}); }

void Env::unfreezeTerm(TermWrapper* t) { unfreezeTerms({t}); }

// A random term keeps the values it reads now, scenario by scenario: they are read before
// anything changes.
void Env::freezeTerms(const std::vector<TermWrapper*>& listed) {
    const std::vector<TermWrapper*> ts = withWeightsAsDecisions(*this, listed);
    refuseSplitStructures(membersOf(*this, ts), ts, "freeze");
    // what a random term will hold, found before anything changes (and room to hold it)
    std::vector<std::vector<DataStructures::Value>> scenarios;
    std::vector<bool> following;
    for (TermWrapper* t : ts) {
        if (t->isDeterministic()) continue;
        scenarios.push_back(scenarioValues(t->repeatTerm));
        following.push_back(followsSample(stochScenarioIn, t));
    }
    heldScenarios.reserve(scenarios.size());
    size_t next = 0;
    for (TermWrapper* t : ts) {
        if (isDecision(t)) {
            removeVariable(t);
            continue;
        }
        // Only composites follow children; constants and data stay as they are.
        t->disconnect();
        if (t->isDeterministic()) continue;
        heldScenarios.hold(t, std::move(scenarios[next]), following[next]);
        ++next;
    }
    // the twin's copies at the scenarios of its sample
    if (next > 0) heldScenarios.loadSample(redScenarioPerm);
}

// The members of a structure come back in structure order, whatever the order of the list,
// so that they are consecutive again.
void Env::unfreezeTerms(const std::vector<TermWrapper*>& listed) {
    const std::vector<TermWrapper*> ts = withWeightsAsDecisions(*this, listed);
    const Memberships members = membersOf(*this, ts);
    refuseSplitStructures(members, ts, "unfreeze");
    std::set<const std::vector<TermWrapper*>*> done;
    for (TermWrapper* t : ts) {
        if (!isDecision(t)) {
            t->reconnect();
            heldScenarios.release(t);
            continue;
        }
        const auto found = members.find(t->getTerm(-1));
        if (found == members.end()) {
            reinstallVariable(t);
            continue;
        }
        if (!done.insert(found->second.members).second) continue;
        for (TermWrapper* member : *found->second.members) reinstallVariable(member);
    }
}

// Freezing keeps a structure whole, so its first member tells.
bool Env::permutationInSearch(size_t p) const {
    return !permutations[p].empty() && variableMap.count(permutations[p][0]->getTerm(-1)) != 0;
}

}  // namespace Tarvex_Impl
