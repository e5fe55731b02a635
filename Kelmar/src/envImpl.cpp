#include "envImpl.h"

#include <algorithm>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "baseTerm.h"
#include "composite.h"
#include "constantData.h"
#include "kestaVariable.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

std::atomic<int> envID_ctr(1);

int atomic_get_new_envID() { return envID_ctr++; }

namespace {

// Each slot is emptied before its object is deleted: an object that still finds itself in
// its slot while it is destroyed is one whose construction failed (see ~Composite and
// EnvObject::leaveIfListed).
template <typename T>
void deleteAll(std::vector<T*>& list) {
    for (T*& p : list) {
        T* doomed = p;
        p = nullptr;
        delete doomed;
    }
    list.clear();
}

// The entry just added learns its slot, or leaves the list again.
template <typename T>
void listedAt(std::vector<T*>& list, EnvObject::SignedIn kind) {
    if (list.back() == nullptr) return;
    try {
        list.back()->signedInAt(kind, list.size() - 1);
    } catch (...) {
        list.pop_back();
        throw;
    }
}

}  // namespace

Env::Env(Tarvex::Env* e, bool _stochastic)
    : Dialectic::Eval(),
      stochEnv(nullptr),
      tarvexEnv(e),
      repeatedlyEvaluated(false),
      modelChanges(0),
      storesFilledAt(-1),
      status(Tarvex::unoptimized),
      layers(1),
      maxScenarios(500),
      redScenarios(35),
      redScenarioPerm(static_cast<size_t>(redScenarios)),
      maxPermutation(0),
      permutationAssigned(nullptr),
      invAssigned(nullptr),
      permutationSet(nullptr),
      invSet(nullptr),
      scenarioInData(1),
      scenarioOutData(1),
      sceneAggregators(1),
      currentScenario(0),
      ver(0),
      safeComputing(false),
      updateQueue(10),
      toBeUpdated(nullptr),
      prioritiesAggregated(0),
      assignmentPreferenceMapGenerated(false),
      prioritiesMapGenerated(false),
      blocksAggregated(0),
      blocksMapGenerated(false),
      currentAntiIndex(0),
      maxAntiIndex(2000),
      envID(0),
      processID(-1),
      uniqueID(0),
      target(nullptr),
      targetSafe(nullptr),
      altTarget(nullptr),
      altWeightsSum(0),
      altWeightFac(1.03),
      realTarget(nullptr),
      minimization(true),
      ext(false),
      initialAssigned(true),
      initialAssignment(nullptr),
      initialAssignmentLength(0),
      use(lifetime, randomStream),
      initialWaitTime(-1.0),
      eavesTimeInterval(5.0),
      gV(nullptr),
      cOG(nullptr),
      cGAR(nullptr),
      rV(nullptr),
      mV(nullptr),
      cRG(nullptr),
      aV(nullptr),
      caG(nullptr),
      aMin(nullptr),
      aMax(nullptr),
      cRM(nullptr),
      cIM(nullptr),
      cR(nullptr),
      rMin(nullptr),
      rMax(nullptr),
      parameters(nullptr),
      numParameters(0),
      reportInterval(50.0),
      safeTime(0),
      infeasibilityStage(false),
      infeasibilityTarget(nullptr),
      optTarget(nullptr),
      numberEvals(0),
      cleanSol(false),
      maxCleanIter(0),
      envSeed(12177),
      altTargetExists(false),
      seedPruning(false),
      touchedComposites(0, false),
      updatePass(0) {
    envID = atomic_get_new_envID();
    for (int i = 0; i < redScenarios; ++i) redScenarioPerm[static_cast<size_t>(i)] = i;
    if (_stochastic) stochEnv = new Env(tarvexEnv, false);
    setParameters(0, nullptr);
    seed(envSeed);
}

Env::~Env() {
    lifetime.end();
    for (int l = 0; l < layers && l < static_cast<int>(sceneAggregators.size()); ++l)
        deleteAll(sceneAggregators[static_cast<size_t>(l)]);
    deleteFrozenDecisions();
    deleteAll(kestaVariables);
    delete toBeUpdated;
    delete permutationAssigned;
    delete invAssigned;
    delete permutationSet;
    delete invSet;
    delete[] initialAssignment;
    initialAssignment = nullptr;
    deleteLearningParameters();
    delete[] parameters;
    parameters = nullptr;
    deleteAll(composites);
    deleteAll(variables);
    deleteAll(data);
    deleteAll(objects);
    constraints.clear();
    optConstraints.clear();
    optBounds.clear();
    delete stochEnv;
}

// Engine records set aside by freezing or replacement belong to no list that the regular
// destruction walks, and neither do the terms of a frozen decision: without this they leak.
// Freezing takes a decision out of the decision lists (its twin included) and reinstalling puts
// it back, so each record stands for a decision of its own that no list holds: nothing needs
// looking up, and the model ends without asking for memory.
void Env::deleteFrozenDecisions() {
    for (auto& entry : removedVariables) {
        KestaVariable* record = entry.second;
        // An entry without a record stands for a decision that is installed.
        if (record == nullptr) continue;
        delete entry.first;
        if (record->impl != nullptr) deleteAll(record->impl->scenTerms);
        delete record;
    }
    removedVariables.clear();
    deleteAll(replacedKestaVariables);
}

void Env::seed(int s) {
    envSeed = s;
    randomStream.seed(static_cast<uint32_t>(envSeed));
    if (stochEnv != nullptr) stochEnv->seed(s);
}

int Env::signInComposite(Composite* t, int priority, int layer) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::Env::signInComposite(Composite*,int)\n";
    // Queueing a composite happens inside evaluations and updates, where running out of memory
    // would leave the graph half told: the waiting set and the update queue grow here, at its
    // construction, which is undone as a whole when this fails.
    const size_t ind = composites.size();
    growWaitingSet(static_cast<int>(ind));
    updateQueue.reserve(static_cast<long_64>(ind) + 1);
    // The three tables grow together or not at all.
    try {
        compositeLevel.push_back(priority);
        compositeLayer.push_back(layer);
        composites.push_back(t);
    } catch (...) {
        compositeLevel.resize(composites.size());
        compositeLayer.resize(composites.size());
        throw;
    }
    return static_cast<int>(composites.size()) - 1;
}

void Env::signInData(BaseTerm* t) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::Env::signInData(BaseTerm*)\n";
    data.push_back(t);
    listedAt(data, EnvObject::DATA);
}

void Env::signInObject(EnvObject* t) {
    if (!Utilities::TraceGate::silent())
        std::cout << "Tarvex_Impl::Env::signInObject(EnvObject*)  " << t << " " << objects.size()
                  << "\n"
                  << std::flush;
    objects.push_back(t);
    listedAt(objects, EnvObject::OBJECTS);
}

void Env::signInVariable(VariableTerm* t) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex_Impl::Env::signInVariable(VariableTerm*)\n";
    prioritiesMapGenerated = false;
    assignmentPreferenceMapGenerated = false;
    variables.push_back(t);
    listedAt(variables, EnvObject::VARIABLES);
}

// The waiting set grows by doubling and keeps its members, so that composites built after
// the last evaluation preparation can queue as well.
void Env::growWaitingSet(int ind) {
    int_32 capacity = static_cast<int_32>(composites.size());
    if (ind + 1 > capacity) capacity = ind + 1;
    if (toBeUpdated != nullptr) {
        if (ind < toBeUpdated->maxCard) return;
        if (2 * toBeUpdated->maxCard > capacity) capacity = 2 * toBeUpdated->maxCard;
    }
    DataStructures::Set* grown = new DataStructures::Set(capacity, false);
    if (toBeUpdated != nullptr) {
        for (int_32 i = 0; i < toBeUpdated->card; ++i) grown->add(toBeUpdated->list[i]);
        delete toBeUpdated;
    }
    toBeUpdated = grown;
}

void Env::getInLine(int ind) {
    growWaitingSet(ind);
    if (toBeUpdated->isInSet(ind)) return;
    toBeUpdated->add(ind);
    updateQueue.ins(ind, compositeLevel[static_cast<size_t>(ind)], true);
    ++modelChanges;
}

// Only called while the touched set is empty, so nothing needs to be carried over.
void Env::growTouchedSet() {
    const int_32 needed = static_cast<int_32>(composites.size());
    if (needed <= touchedComposites.maxCard) return;
    int_32 capacity = 2 * touchedComposites.maxCard;
    if (capacity < needed) capacity = needed;
    touchedComposites = DataStructures::Set(capacity, false);
    // a failed recomputation is recorded without allocating, memory running out included
    failedComposites.reserve(static_cast<size_t>(capacity));
}

// The next composite's records lie far from this one's: they are asked for while this one
// is recomputed.
void Env::prefetchQueued(int ind) const {
    touchedComposites.prefetch(ind);
    toBeUpdated->prefetch(ind);
    Utilities::prefetchSpan(composites[static_cast<size_t>(ind)], Composite::TYPICAL_SIZE);
}

void Env::update() {
    repeatedlyEvaluated = true;
    if (!Utilities::TraceGate::silent()) std::cout << "\n\n *** NEW REGULAR UPDATE ***\n";
    growTouchedSet();
    if (!writtenResults.empty()) computeWrittenResultsAgain();
    try {
        runUpdateQueue();
    } catch (abi::__forced_unwind&) {
        // the thread ends: what the failure holds is left to the host
        throw;
    } catch (...) {
        abandonUpdatePass();
        throw;
    }
    touchedComposites.remAll();
    if (!Utilities::TraceGate::silent()) std::cout << "*** UPDATE DONE ***\n\n";
    ++updatePass;
    if (updateFailure) retryFailedUpdates();
}

// Their readers hear of the computed value as of any change, and recompute in this pass.
void Env::computeWrittenResultsAgain() {
    for (ConstantData* t : writtenResults) t->computeAgain();
    writtenResults.clear();
}

void Env::runUpdateQueue() {
    while (!updateQueue.empty()) {
        const int ind = updateQueue.min();
        if (touchedComposites.isInSet(ind)) {
            touchedComposites.remAll();
            throw std::runtime_error(std::string("Internal Error - Please report error code 103 to ") +
                                     Utilities::SUPPORT_ADDRESS + "!\n");
        }
        touchedComposites.add(ind);
        updateQueue.del();
        toBeUpdated->rem(ind);
        if (!updateQueue.empty()) prefetchQueued(updateQueue.min());
        try {
            composites[static_cast<size_t>(ind)]->recompute(updatePass);
        } catch (abi::__forced_unwind&) {
            // the host ends this thread inside a callback: nothing may hold that up
            throw;
        } catch (...) {
            failedUpdate(ind);
        }
    }
}

// What ended the pass part way is the call's failure; a callback's failure kept earlier in the
// pass goes with it rather than surface in a later call. The failed terms wait for a
// recomputation from scratch in the next pass, as after a whole pass.
void Env::abandonUpdatePass() {
    touchedComposites.remAll();
    updateFailure = nullptr;
    requeueFailedUpdates();
}

// A callback failed inside a recomputation: the pass goes on, so that every other term is
// consistent, and the failed terms wait for a recomputation from scratch in the next pass.
void Env::failedUpdate(int ind) {
    if (!updateFailure) updateFailure = std::current_exception();
    composites[static_cast<size_t>(ind)]->todo.clear();
    // a waiting term fails again only where a child changed since: it is listed once
    if (failedUpdatesWait &&
        std::find(failedComposites.begin(), failedComposites.end(), ind) != failedComposites.end())
        return;
    failedComposites.push_back(ind);
}

void Env::retryFailedUpdates() {
    std::exception_ptr failure = updateFailure;
    updateFailure = nullptr;
    if (!failedUpdatesWait) requeueFailedUpdates();
    std::rethrow_exception(failure);
}

void Env::requeueFailedUpdates() {
    for (int ind : failedComposites) composites[static_cast<size_t>(ind)]->queueFromScratch();
    failedComposites.clear();
}

void Env::safeUpdate() {
    safeComputing = true;
    const double start = Utilities::now();
    if (!Utilities::TraceGate::silent()) std::cout << "\n\n *** NEW SAFE UPDATE ***\n";
    if (!writtenResults.empty()) computeWrittenResultsAgain();
    while (!updateQueue.empty()) {
        const int ind = updateQueue.min();
        updateQueue.del();
        toBeUpdated->rem(ind);
        Composite* c = composites[static_cast<size_t>(ind)];
        if (!c->isCutOff()) c->fromScratch();
    }
    if (!Utilities::TraceGate::silent()) std::cout << "*** SAFE UPDATE DONE ***\n\n";
    safeTime += (Utilities::now() - start) * 1000;
    safeComputing = false;
    ++updatePass;
}

// Everything is built before anything is replaced: run out of memory part way, the
// environment keeps the sets it had.
void Env::prepareEvaluation() {
    typedef std::unique_ptr<DataStructures::Set> Owned;
    // The waiting set is rebuilt at the current size; composites still waiting keep their place,
    // so a change made before the evaluation still reaches the terms above it.
    Owned waiting(new DataStructures::Set(static_cast<int_32>(composites.size()), false));
    updateQueue.forEach([&](int ind) { waiting->add(ind); });
    Owned assigned(new DataStructures::Set(maxPermutation, false));
    Owned inverseAssigned(new DataStructures::Set(maxPermutation, false));
    Owned positions(new DataStructures::Set(maxPermutation, false));
    Owned inverses(new DataStructures::Set(maxPermutation, false));
    tempPerm.reserve(static_cast<size_t>(maxPermutation));
    tempInv.reserve(static_cast<size_t>(maxPermutation));
    if (stochEnv != nullptr) stochEnv->prepareEvaluation();
    tempPerm.resize(static_cast<size_t>(maxPermutation));
    tempInv.resize(static_cast<size_t>(maxPermutation));
    delete toBeUpdated;
    toBeUpdated = waiting.release();
    delete permutationAssigned;
    permutationAssigned = assigned.release();
    delete invAssigned;
    invAssigned = inverseAssigned.release();
    delete permutationSet;
    permutationSet = positions.release();
    delete invSet;
    invSet = inverses.release();
    targetSafe = target;
}

bool Env::isDeterministic(std::vector<TermWrapper*> c) {
    for (TermWrapper* w : c) {
        if (!w->isDeterministic()) return false;
    }
    return true;
}

bool Env::isDeterministic(std::vector<std::vector<TermWrapper*>> c) {
    for (const std::vector<TermWrapper*>& inner : c) {
        if (!isDeterministic(inner)) return false;
    }
    return true;
}

}  // namespace Tarvex_Impl
