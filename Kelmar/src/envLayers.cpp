// Layers of a stochastic environment: copies of terms on other layers, the layered
// evaluation, queued activation messages and the re-sampling of the reduced scenarios.

#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "binom.h"
#include "convexCombinationObject.h"
#include "dynamicCompositeTerm.h"
#include "envImpl.h"
#include "general_includes.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "sceneAggregator.h"
#include "stochastic.h"
#include "termImpl.h"
#include "traceGate.h"
#include "transductor.h"

namespace Tarvex_Impl {

namespace {

// Loads scenario h into layer lay and updates it. Messages come before the inputs, so that
// a helper switched while the layer below evaluated this scenario is switched before it
// sees the scenario's values.
void evaluateScenario(Env& e, int lay, int h, bool reduced) {
    e.currentScenario = h;
    if (lay == 0 && reduced) e.currentScenario = e.redScenarioPerm[static_cast<size_t>(h)];
    e.executeDynamicMessages(lay);
    for (const std::tuple<int, int>& in : e.scenarioInData[static_cast<size_t>(lay)]) {
        MutableData* leaf = static_cast<MutableData*>(e.data[static_cast<size_t>(std::get<1>(in))]);
        leaf->set(e.stochastics[static_cast<size_t>(std::get<0>(in))].get(e.currentScenario));
    }
    e.heldScenarios.load(e.currentScenario, lay);
    e.bringUpToDate();
}

std::vector<DynamicMessage>& messagesFor(Env& e, int layer) {
    TARVEX_ASSERT(layer >= 0 && layer < (int)e.layerDynamicMessages.size());
    std::vector<std::vector<DynamicMessage>>& perScenario =
        e.layerDynamicMessages[static_cast<size_t>(layer)];
    TARVEX_ASSERT(e.currentScenario >= 0 && e.currentScenario < (int)perScenario.size());
    return perScenario[static_cast<size_t>(e.currentScenario)];
}

// Over the scenario passes of an exact evaluation, aggregates keep each scenario exact: by full
// passes, or by running sums whose rounding stays within what an exact reading allows.
class ScenarioRecount {
public:
    explicit ScenarioRecount(Env& e) : env(e), outer(e.recountingScenarios) {
        env.recountingScenarios = env.propagatesExactly();
    }
    ~ScenarioRecount() { env.recountingScenarios = outer; }
    ScenarioRecount(const ScenarioRecount&) = delete;
    ScenarioRecount& operator=(const ScenarioRecount&) = delete;

private:
    Env& env;
    bool outer;
};

void collectScenario(Env& e, int lay) {
    for (const std::tuple<int, Term*>& out : e.scenarioOutData[static_cast<size_t>(lay)]) {
        e.stochastics[static_cast<size_t>(std::get<0>(out))].append(std::get<1>(out)->getValue());
    }
}

}  // namespace

void Env::addTransductor(int layer, Transductor td) {
    TARVEX_ASSERT(layer >= 0 && layer < (int)layerTransductors.size());
    layerTransductors[static_cast<size_t>(layer)].push_back(td);
}

void Env::inMapAdd(Term* source, int layer, Term* tgt) {
    inMap[std::make_pair(source, layer)] = tgt;
}

Term* Env::inMapFind(Term* source, int layer) {
    auto found = inMap.find(std::make_pair(source, layer));
    return found == inMap.end() ? nullptr : found->second;
}

Term* Env::createNonDeterministicCopy(Term* source, int layer) {
    Term* copy = inMapFind(source, layer);
    if (copy != nullptr) return copy;
    const int store = createStochastic(source);
    const int dataIndex = static_cast<int>(data.size());
    MutableData* leaf = new MutableData(this, 0, layer, source->getValue());
    TARVEX_ASSERT(layer>0);
    TARVEX_ASSERT(layer < (int)scenarioInData.size());
    scenarioInData[static_cast<size_t>(layer)].emplace_back(store, dataIndex);
    leaf->setNonDeterministic();
    inMapAdd(source, layer, leaf);
    return leaf;
}

// The layered evaluation passes over every scenario only below the last layer, so the scenario
// values of a term on the last layer are read by an evaluation with a layer above it, for this
// read only: reading leaves the model's layers, and so its later evaluations and solves, as a
// fresh build's. An evaluation as the model stands then puts its last layer back on the first
// scenario, where the extra pass left it on the last one.
std::vector<double> Env::getValues(Term* t) {
    const std::vector<DataStructures::Value> read = scenarioValues(t);
    std::vector<double> values;
    values.reserve(read.size());
    // an undefined scenario has no number to give: NaN stands in its place
    for (const DataStructures::Value& v : read)
        values.push_back(v.isUndefined() ? std::numeric_limits<double>::quiet_NaN() : v.getDoubleValue());
    return values;
}

std::vector<DataStructures::Value> Env::scenarioValues(Term* t) {
    if (t->isDeterministic())
        throw std::runtime_error("Cannot return distribution for a deterministic term!\n");
    const bool onLastLayer = layers <= t->getLayer() + 1;
    const bool evaluateFirst = onLastLayer || aggregateMap.find(t) == aggregateMap.end() ||
                               !repeatedlyEvaluated || storesFilledAt != modelChanges;
    // Reading the scenario values is allowed while another call uses the model only where
    // nothing is to be built or evaluated for it; else the read holds the model as an
    // evaluation does.
    const EnvUse::Hold hold = evaluateFirst ? EnvUse::Hold(use, "evaluate the model") : EnvUse::Hold();
    const int k = createStochastic(t);
    if (onLastLayer) {
        struct LayerAbove {
            LayerAbove(Env& e, int above) : env(e), kept(e.layers) { env.resizeLayers(above); }
            ~LayerAbove() { env.layers = kept; }
            Env& env;
            int kept;
        } layerAbove(*this, t->getLayer() + 2);
        evaluate();
    } else if (evaluateFirst) {
        evaluate();
    }
    if (evaluateFirst) repeatedlyEvaluated = true;
    std::vector<DataStructures::Value> values = stochastics[static_cast<size_t>(k)].get();
    if (onLastLayer) evaluate();
    return values;
}

// The count of layers changes once every list has room for them: a list that cannot grow leaves
// the model's layers as they were.
void Env::resizeLayers(int count) {
    ++modelChanges;
    const size_t n = static_cast<size_t>(count);
    scenarioOutData.resize(n);
    scenarioInData.resize(n);
    sceneAggregators.resize(n);
    layerTransductors.resize(n);
    layerDynamicMessages.resize(n);
    // every layer, also one a failed growth before left without its scenarios
    for (std::vector<std::vector<DynamicMessage>>& messages : layerDynamicMessages)
        if (messages.size() < static_cast<size_t>(maxScenarios)) messages.resize(static_cast<size_t>(maxScenarios));
    layers = count;
}

// The sampled data of layer 0 and the latest samples of sampling nodes stay; every
// collecting store is filled anew.
void Env::resetStochastics() {
    for (Stochastic& store : stochastics) {
        if (store.layer > 0 && !store.sampled) store.reset();
    }
}

int Env::createStochastic(Term* t) {
    if (t->isDeterministic())
        throw std::runtime_error("Creating a Stochastic Store for a deterministic term!\n");
    auto found = aggregateMap.find(t);
    if (found != aggregateMap.end()) return found->second;
    const int lay = t->getLayer();
    const int k = static_cast<int>(stochastics.size());
    // The store and its two records are made together or not at all.
    stochastics.emplace_back(lay + 1, maxScenarios);
    std::vector<std::tuple<int, Term*>>& out = scenarioOutData[static_cast<size_t>(lay)];
    try {
        out.emplace_back(k, t);
        try {
            aggregateMap[t] = k;
        } catch (...) {
            out.pop_back();
            throw;
        }
    } catch (...) {
        stochastics.pop_back();
        throw;
    }
    ++modelChanges;
    return k;
}

void Env::layerUpdate(bool reduced) {
    {
        Utilities::TraceLine line(std::cout);
        line << "\n\n *** NEW LAYERED UPDATE ***\n";
        line.flush();
    }
    if (layers == 1) {
        bringUpToDate();
        return;
    }
    TARVEX_ASSERT((int)sceneAggregators.size()>=2);
    TARVEX_ASSERT(layers>1);
    int scenarios = maxScenarios;
    if (reduced) {
        // The twin holds the reduced sample.
        if (stochEnv != nullptr) {
            stochEnv->update();
            return;
        }
        scenarios = redScenarios;
    }
    repeatedlyEvaluated = true;
    ++layeredUpdates;
    resetStochastics();
    const ScenarioRecount recount(*this);
    const int last = layers - 1;
    for (int lay = 0; lay <= last; ++lay) {
        for (SceneAggregator* agg : sceneAggregators[static_cast<size_t>(lay)]) agg->execute(this);
        // A reference transductor may append copies to the list it runs from.
        std::vector<Transductor>& transductors = layerTransductors[static_cast<size_t>(lay)];
        for (size_t k = 0; k < transductors.size(); ++k) {
            Transductor td = transductors[k];
            td.execute();
        }
        if (lay == last) {
            evaluateScenario(*this, lay, 0, reduced);
            // Nothing delivers messages filed for the last layer under other scenarios; they
            // would pile up over a whole solve.
            for (std::vector<DynamicMessage>& pending :
                 layerDynamicMessages[static_cast<size_t>(lay)])
                pending.clear();
            break;
        }
        for (int h = 0; h < scenarios; ++h) {
            evaluateScenario(*this, lay, h, reduced);
            // The running values take the first scenario by full passes, so that what the
            // later ones read depends on the model and its values, not on the path before.
            if (h == 0 && recountingScenarios) recountRunningValues();
            collectScenario(*this, lay);
        }
    }
    if (!reduced) storesFilledAt = modelChanges;
    Utilities::TraceLine line(std::cout);
    line << "*** LAYERED UPDATE DONE ***\n\n";
    line.flush();
}

void Env::activate(int layer, DynamicCompositeTerm* term, int index) {
    messagesFor(*this, layer).emplace_back(true, term, index);
}

void Env::deactivate(int layer, DynamicCompositeTerm* term, int index) {
    Utilities::TraceLine(std::cout) << "deactivate message to term "
                                    << static_cast<const void*>(term) << " on layer " << layer
                                    << "\n";
    messagesFor(*this, layer).emplace_back(false, term, index);
}

void Env::inform(int layer, DynamicCompositeTerm* term) {
    messagesFor(*this, layer).emplace_back(false, term, -1);
}

void Env::executeDynamicMessages(int layer) {
    std::vector<DynamicMessage>& pending = messagesFor(*this, layer);
    for (size_t i = 0; i < pending.size(); ++i) {
        const bool act = std::get<0>(pending[i]);
        DynamicCompositeTerm* term = std::get<1>(pending[i]);
        const int index = std::get<2>(pending[i]);
        TARVEX_ASSERT(term->getLayer()==layer);
        if (index < 0) {
            term->childWasUpdated(-1);
        } else if (act) {
            term->activateChild(index);
        } else {
            term->deactivateChild(index);
        }
    }
    pending.clear();
}

// Each reduced position takes, by a fair coin, the scenario of a random subset or that of
// one random block of consecutive scenarios; the twin's random leaves load its values.
void Env::reduce() {
    TARVEX_ASSERT(stochEnv);
    if (redScenarios >= maxScenarios) return;
    TARVEX_ASSERT(stochScenarioIn.size()==scenarioInData[0].size());
    DataStructures::Binom<int> subset(maxScenarios, redScenarios);
    subset.select(true);
    const int block = Utilities::myRand(0, maxScenarios / redScenarios - 1);
    const std::vector<std::tuple<int, int>>& inputs = scenarioInData[0];
    for (int i = 0; i < redScenarios; ++i) {
        const double u = Utilities::myDRand(0, 1);
        const int s = u < 0.5 ? subset[i] : redScenarios * block + i;
        redScenarioPerm[static_cast<size_t>(i)] = s;
        for (size_t t = 0; t < inputs.size(); ++t) {
            const Stochastic& store = stochastics[static_cast<size_t>(std::get<0>(inputs[t]))];
            stochScenarioIn[t][static_cast<size_t>(i)]->set(store.get(s));
        }
    }
    heldScenarios.loadSample(redScenarioPerm);
}

// What a fresh build of the model at its current values holds, whatever an earlier solve left:
// every categorical decision's allowed values as declared, every convex combination's decisions
// at the starts its weights give, the random leaves at their first scenario, the reduced sample
// of the first scenarios (scenario i at reduced position i), and every term exactly up to date
// with them. A solve seeded alike then draws, evaluates and searches as on a fresh build. Done
// before the solve seeds the stream, which the recomputation may draw from, and without trace, as
// a fresh build holds it already.
void Env::restoreFreshState() {
    const Utilities::TraceGate::Silenced quiet;
    // User code runs on states of the model only, not on the built values of the scenario
    // statistics restored here: it waits for their next change (the start's evaluation or the
    // next evaluate() computes what waits). (The twin's reduced sample is one: its user code
    // runs, as on a fresh build.)
    struct Restoring {
        explicit Restoring(Env& e) : env(e) { env.restoringFreshState = true; }
        ~Restoring() { env.restoringFreshState = false; }
        Env& env;
    } restoring(*this);
    // values a removal withdrew last for the solve that withdrew them
    for (KestaVariable* k : kestaVariables)
        if (k->type == Dialectic::categorical) k->reset();
    bool moved = false;
    for (const std::vector<TermWrapper*>& decisions : convexCombinations)
        if (ConvexCombination::restoreFreshStarts(decisions)) moved = true;
    if (stochEnv != nullptr) moved = restoreFreshScenarios() || moved;
    // the scenario copies also take back what the moves of a search left in their running values
    for (Env* layerOwner : {this, stochEnv}) {
        if (layerOwner == nullptr || (!moved && layerOwner == this)) continue;
        const bool evaluated = layerOwner->repeatedlyEvaluated;
        layerOwner->update();
        layerOwner->resynchronise();
        layerOwner->repeatedlyEvaluated = evaluated;
    }
}

// Changes that set_value left waiting reach the terms over them by an update pass, user code
// included, in the main environment and in the twin's copies.
void Env::bringInChanges() {
    if (!updateQueue.empty() || !writtenResults.empty()) update();
    if (stochEnv != nullptr && !stochEnv->updateQueue.empty()) stochEnv->update();
}

// The random leaves, scenario statistics and reduced sample as a fresh build holds them. True
// when a value of the main environment moved.
bool Env::restoreFreshScenarios() {
    const std::vector<std::tuple<int, int>>& inputs = scenarioInData[0];
    bool moved = false;
    auto restore = [&moved](MutableData* leaf, const DataStructures::Value& v) {
        if (Term::identical(leaf->getValue(), v) || leaf->isHeld()) return;
        leaf->set(v);
        moved = true;
    };
    for (const std::tuple<int, int>& in : inputs)
        restore(static_cast<MutableData*>(data[static_cast<size_t>(std::get<1>(in))]),
                stochastics[static_cast<size_t>(std::get<0>(in))].get(0));
    // the sampled leaves of later layers as well, built at their first scenario's sample
    for (size_t lay = 1; lay < scenarioInData.size(); ++lay)
        for (const std::tuple<int, int>& in : scenarioInData[lay]) {
            const Stochastic& store = stochastics[static_cast<size_t>(std::get<0>(in))];
            if (store.sampled && !store.get().empty())
                restore(static_cast<MutableData*>(data[static_cast<size_t>(std::get<1>(in))]), store.get(0));
        }
    for (const std::vector<SceneAggregator*>& onLayer : sceneAggregators)
        for (SceneAggregator* a : onLayer)
            if (a != nullptr && a->restoreBuiltValue()) moved = true;
    if (heldScenarios.load(0, HeldScenarios::ALL)) moved = true;
    currentScenario = 0;
    return restoreFreshSample() || moved;
}

// The reduced sample of the first scenarios, scenario i at reduced position i. True when a leaf
// of the twin moved.
bool Env::restoreFreshSample() {
    const std::vector<std::tuple<int, int>>& inputs = scenarioInData[0];
    bool moved = false;
    const int reduced = std::min(redScenarios, maxScenarios);
    for (int i = 0; i < reduced; ++i) {
        redScenarioPerm[static_cast<size_t>(i)] = i;
        for (size_t t = 0; t < inputs.size(); ++t) {
            MutableData* leaf = stochScenarioIn[t][static_cast<size_t>(i)];
            const DataStructures::Value& v = stochastics[static_cast<size_t>(std::get<0>(inputs[t]))].get(i);
            if (Term::identical(leaf->getValue(), v) || leaf->isHeld()) continue;
            leaf->set(v);
            moved = true;
        }
    }
    return heldScenarios.loadSample(redScenarioPerm) || moved;
}

// A node the restoration left waiting holds the value of inputs it may no longer have: the
// next evaluation computes it from scratch, in its first pass (that of the first scenario, whose
// readings are kept), whether or not an input changes there.
bool Env::queueDeferredNodes() {
    if (!nodesDeferred) return false;
    nodesDeferred = false;
    bool queued = false;
    for (size_t h = 0; h < composites.size(); ++h) {
        const Composite* c = composites[h];
        if (c == nullptr || c->scratchPass != Composite::NEXT_PASS) continue;
        getInLine(static_cast<int>(h));
        queued = true;
    }
    return queued;
}

// A solve's start computes the nodes its evaluation left waiting, where it changed none of their
// inputs, once it is evaluated: a node whose inputs it changed was computed there once, as in a
// fresh build's start.
void Env::computeDeferredNodes() {
    if (!queueDeferredNodes()) return;
    const bool evaluated = repeatedlyEvaluated;
    update();
    repeatedlyEvaluated = evaluated;
}

// A solve leaves the twin on the sample a fresh build holds, its terms up to date: the next
// solve starts there without running the twin's user code on it again, as a fresh build's does.
void Env::leaveFreshSample() {
    if (stochEnv == nullptr) return;
    const Utilities::TraceGate::Silenced quiet;
    if (!restoreFreshSample()) return;
    const bool evaluated = stochEnv->repeatedlyEvaluated;
    stochEnv->update();
    stochEnv->resynchronise();
    stochEnv->repeatedlyEvaluated = evaluated;
}

}  // namespace Tarvex_Impl
