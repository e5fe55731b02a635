/*
 * These tests run a small term graph whose terms sit on layers and check the order and results of
 * its evaluation. Layer 0 runs once per scenario and its random terms are collected in stores; the
 * next layer reads those stores through aggregators and leaf copies, while deterministic terms
 * cross over through transductors. Probe terms write what happens to them into an event log, and
 * the tests compare that log, the stores and the captured output with values worked out by hand.
 * Further tests take the pieces singly: queued messages, stores, aggregators, references that are
 * re-pointed, and the drawing of a reduced scenario sample for the twin environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "binom.h"
#include "dynamicCompositeTerm.h"
#include "referenceTerm.h"
#include "sceneAggregator.h"
#include "stochastic.h"
#include "support/random_stream.h"
#include "support/term_graph_fixture.h"
#include "support/thrown_text.h"
#include "transductor.h"

using DataStructures::Value;
using Tarvex_Impl::Composite;
using Tarvex_Impl::DynamicCompositeTerm;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::ReferenceTerm;
using Tarvex_Impl::SceneAggregator;
using Tarvex_Impl::Stochastic;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using Tarvex_Impl::Transductor;

namespace {

typedef std::vector<std::string> EventLog;

// The scene aggregators' functions are plain function pointers, so they log here.
EventLog* gEvents = nullptr;

// Goes through double so that a long 6 and a double 6.0 both print as "6". Logged and expected
// events are built with the same function, so their number formats cannot differ.
std::string num(const Value& v) {
    std::ostringstream s;
    s << v.getDoubleValue();
    return s.str();
}

// An empty list gives 0.0 instead of a division by zero. The result is a double even when the
// inputs are longs, so 0 to 499 gives 249.5.
Value meanOf(const std::vector<Value>& values) {
    if (values.empty()) return Value(0.0);
    double sum = 0;
    for (const Value& v : values) sum += v.getDoubleValue();
    return Value(sum / static_cast<double>(values.size()));
}

// The layer number is a template parameter because a plain function pointer carries no state of
// its own; loggedMean<1> and loggedMean<2> are two functions, so the log tells which layer's
// aggregator ran. The count in the text shows how many scenarios the store held at that moment.
template <int Layer>
Value loggedMean(const std::vector<Value>& values) {
    // The fixture sets the pointer only for the duration of a test, so a call outside that span
    // just computes the mean.
    if (gEvents != nullptr)
        gEvents->push_back("aggregate " + std::to_string(Layer) + " over " +
                           std::to_string(values.size()));
    return meanOf(values);
}

// Global for the same reason as gEvents. The test that reads it sets it back to zero first.
int quantileCalls = 0;
// Rank counts from 0 at the smallest value, or at the largest with maxi: rank 1 of {4, 1, 3, 2}
// with maxi sorts to 4, 3, 2, 1 and gives 3. The rank must be at least 0 and below the number of
// values, since the index is not checked.
Value largestButRank(int rank, const std::vector<Value>& values, bool maxi) {
    ++quantileCalls;
    // Sorts a copy, because the values passed in belong to the store and keep their scenario
    // order.
    std::vector<double> sorted;
    for (const Value& v : values) sorted.push_back(v.getDoubleValue());
    std::sort(sorted.begin(), sorted.end());
    if (maxi) std::reverse(sorted.begin(), sorted.end());
    return Value(sorted[static_cast<size_t>(rank)]);
}

// A positive ge counts values at or above the threshold, any other ge those at or below it; equal
// values count either way. For {4, 1, 3, 2}, threshold 3 and ge 1 the hits are 4 and 3, so the
// share is 0.5.
Value shareAtLeast(Value threshold, const std::vector<Value>& values, int ge) {
    int hits = 0;
    for (const Value& v : values) {
        if (ge > 0 ? v.getDoubleValue() >= threshold.getDoubleValue()
                   : v.getDoubleValue() <= threshold.getDoubleValue())
            ++hits;
    }
    // The cast makes this a floating-point division; the empty case is answered with 0 before it
    // could divide by zero.
    return Value(values.empty() ? 0.0 : hits / static_cast<double>(values.size()));
}

// A helper that can be switched from another layer: sums its children and logs every
// notification, switch and recomputation.
class ProbeTerm : public DynamicCompositeTerm {
public:
    // EnvObject is a virtual base, so this most derived class has to initialise it itself. A null
    // log makes the probe silent, which suits y: it runs in hundreds of scenarios that would
    // otherwise fill the log.
    ProbeTerm(Env* e, std::vector<Term*> c, std::string name, EventLog* log)
        : EnvObject(e), DynamicCompositeTerm(e, c, Value(long_64(0)), true), name_(name),
          log_(log) {
        // Sums child, not the argument c: for a term from a lower layer, child holds the copy made
        // for this layer. Setting oldValue to the same number means the term starts without a
        // pending change.
        value = sum();
        oldValue = value;
    }

    // Logs before handing on, so the line stands ahead of whatever the base class sets off. An
    // index of -1 comes from an inform message and names no child.
    void childWasUpdated(int ind) override {
        note("told " + std::to_string(ind));
        DynamicCompositeTerm::childWasUpdated(ind);
    }
    // Recomputes the whole sum whatever the flag says, so a result never depends on which children
    // were reported. The list of reported children is still emptied, since the changes it names
    // are now covered.
    Value update(bool) override {
        oldValue = value;
        value = sum();
        todo.clear();
        // Logged before the parents are told, so this term's update line precedes any "told" line
        // of a parent.
        note("update " + num(value));
        notifyParents();
        return value;
    }
    Value fromScratch() override { return update(false); }
    // Activation and deactivation only log and leave the sum alone, so messages cannot disturb the
    // expected values. The logged value of child 1 reveals whether the scenario's inputs were
    // already loaded when the message arrived.
    void activateChild(int i) override { note("activate " + std::to_string(i) + seen()); }
    void deactivateChild(int i) override { note("deactivate " + std::to_string(i) + seen()); }

private:
    // Reads the current values of the children, which is why the probe can be used right after
    // construction as well as in a pass.
    Value sum() const {
        Value s(long_64(0));
        for (Term* t : child) s = s + t->getValue();
        return s;
    }
    // Child 1 is the layer copy of y in every helper of these tests.
    std::string seen() const { return " sees " + num(child[1]->getValue()); }
    void note(const std::string& what) {
        if (log_ != nullptr) log_->push_back(name_ + " " + what);
    }

    std::string name_;
    // Not owned; may be null. It points at the fixture's events, which outlive the terms because
    // TearDown deletes the environment while the fixture still exists.
    EventLog* log_;
};

// Follows its only child and files queued messages for a helper on a higher layer while
// given scenarios are evaluated.
class MessengerTerm : public TestTerms::RecordingTerm {
public:
    // The moment is given as a value of x. Since x holds s in scenario s, `when` is also the
    // scenario number. The index is ignored for kind 'i'.
    struct Message {
        long_64 when;
        char kind;  // 'a'ctivate, 'd'eactivate, 'i'nform
        int index;
    };

    MessengerTerm(Env* e, Term* x) : EnvObject(e), RecordingTerm(e, {x}) {}

    // Sends messages during the pass on layer 0, where the environment files them under the
    // scenario being evaluated. A message with when 7 is therefore queued in scenario 7 and
    // reaches the helper when its own layer gets to scenario 7.
    Value update(bool init) override {
        Value v = RecordingTerm::update(init);
        // No messages go out during initialisation or while no helper is set, so building and
        // preparing the model leaves the queues alone.
        if (init || helper == nullptr) return v;
        for (const Message& m : messages) {
            if (child[0]->getValue().getLongValue() != m.when) continue;
            // The layer is asked of the helper itself, because delivery checks that a message's
            // layer and its term's layer agree.
            if (m.kind == 'a') env->activate(helper->getLayer(), helper, m.index);
            if (m.kind == 'd') env->deactivate(helper->getLayer(), helper, m.index);
            if (m.kind == 'i') env->inform(helper->getLayer(), helper);
        }
        return v;
    }

    // Set after buildModel: the helper lies on a higher layer and is built after the messenger, so
    // it cannot be a constructor argument.
    DynamicCompositeTerm* helper = nullptr;
    std::vector<Message> messages;
};

// Random data on layer 0: the leaf takes value s in scenario s.
MutableData* randomInput(Env* env, int* storeIndex) {
    *storeIndex = static_cast<int>(env->stochastics.size());
    // The index is handed out instead of a pointer, because adding further stores can move the
    // elements of the vector. The reference below is used only before that can happen.
    env->stochastics.emplace_back(0, env->maxScenarios);
    Stochastic& store = env->stochastics.back();
    // A new store already holds one zero. Without the reset scenario s would read value s - 1 and
    // the store would end with one value too many.
    store.reset();
    for (int s = 0; s < env->maxScenarios; ++s) store.append(long_64(s));
    // Taken before the leaf is built, because a new term joins the end of env->data; the size
    // beforehand is the index the leaf will get.
    const int dataIndex = static_cast<int>(env->data.size());
    MutableData* x = new MutableData(env, 0, 0, Value(long_64(0)));
    x->setNonDeterministic();
    // The pair is (store index, data index); it tells the evaluation which leaf to load from which
    // store at the start of a scenario on layer 0.
    env->scenarioInData[0].emplace_back(*storeIndex, dataIndex);
    return x;
}

// Ties three steps together: createStochastic gives the store that collects t, the aggregator
// reads that store, and the entry in sceneAggregators makes the layered evaluation run it before
// the layer's scenarios. Without that last step the target would keep its starting value.
SceneAggregator* aggregateOnLayer(Env* env, Term* t, int layer, Tarvex_Impl::AggFunc f) {
    SceneAggregator* agg = new SceneAggregator(env, layer, env->createStochastic(t), f);
    env->sceneAggregators[static_cast<size_t>(layer)].push_back(agg);
    return agg;
}

// Looks through the lists of all layers and scenarios, not just the current one, so messages filed
// under a scenario that is not run are noticed too.
bool noMessagesQueued(Env* env) {
    for (const auto& layer : env->layerDynamicMessages) {
        for (const auto& list : layer) {
            if (!list.empty()) return false;
        }
    }
    return true;
}

// Gives log.size() when the event is missing, so callers compare with the size before they use the
// result as a position.
size_t indexOf(const EventLog& log, const std::string& event, size_t from = 0) {
    auto it = std::find(log.begin() + static_cast<long>(from), log.end(), event);
    return static_cast<size_t>(it - log.begin());
}

}  // namespace

// Holds the model and the event log. A test either calls buildModel or creates env itself; in both
// cases TearDown deletes it, and a test that leaves env null is fine too, since deleting null does
// nothing.
class LayersTest : public ::testing::Test {
protected:
    void SetUp() override { gEvents = &events; }
    // The global pointer is cleared first, so nothing that runs later can write into the events of
    // a finished test.
    void TearDown() override {
        gEvents = nullptr;
        delete env;
    }

    // Layer 0: random x (value s in scenario s), y = x, a messenger over x and data d = 10.
    // Layer 1: h = mean(y) + y + d, a helper that receives the messenger's messages.
    // Layer 2 (three layers only): top = mean(h) + h.
    void buildModel(int numLayers, bool stochastic = true) {
        env = new Env(nullptr, stochastic);
        // The layer count has to be set before resizeLayers, and both must come before the terms,
        // which enter themselves in tables indexed by layer.
        env->layers = numLayers;
        env->resizeLayers();
        x = randomInput(env, &xStore);
        y = new ProbeTerm(env, {x}, "y", nullptr);
        messenger = new MessengerTerm(env, x);
        d = new MutableData(env, 0, 0, Value(long_64(10)));
        // Built before h and top because its target is their child 0. The same store of y also
        // feeds the copy of y that those terms read.
        aggY = aggregateOnLayer(env, y, 1, &loggedMean<1>);
        if (numLayers == 2) {
            top = new ProbeTerm(env, {aggY->getTarget(), y}, "top", &events);
        } else {
            // The order of the children fixes the indices in the log: "told 0" is the mean, "told
            // 1" the layer copy of y, "told 2" the copy of d. The probe's seen() relies on y being
            // child 1 here and in both forms of top.
            h = new ProbeTerm(env, {aggY->getTarget(), y, d}, "h", &events);
            aggH = aggregateOnLayer(env, h, 2, &loggedMean<2>);
            top = new ProbeTerm(env, {aggH->getTarget(), h}, "top", &events);
        }
        // The log is emptied after the preparation, so tests see only events of their own
        // evaluations.
        env->prepareEvaluation();
        events.clear();
    }

    OutputCapture capture;
    EventLog events;
    Env* env = nullptr;
    int xStore = -1;
    // The model's terms are reached through plain pointers that end with env; the fixture deletes
    // none of them singly.
    MutableData* x = nullptr;
    MutableData* d = nullptr;
    ProbeTerm* y = nullptr;
    MessengerTerm* messenger = nullptr;
    ProbeTerm* h = nullptr;
    ProbeTerm* top = nullptr;
    SceneAggregator* aggY = nullptr;
    SceneAggregator* aggH = nullptr;
};

// Checks the wiring before anything is evaluated: a random child crosses to the next layer through
// a store, a deterministic one through a transductor, and an aggregator's target is on the right
// layer already.
TEST_F(LayersTest, ModelLandsOnTheExpectedLayers) {
    buildModel(3);
    EXPECT_EQ(y->getLayer(), 0);
    EXPECT_EQ(h->getLayer(), 1);
    EXPECT_EQ(top->getLayer(), 2);
    // h reads y through a leaf fed from y's store and d through a transductor's target.
    Term* yCopy = h->child[1];
    EXPECT_EQ(yCopy, env->inMapFind(y, 1));
    EXPECT_FALSE(yCopy->isDeterministic());
    EXPECT_EQ(yCopy->getLayer(), 1);
    EXPECT_EQ(yCopy->getLevel(), 0);
    // One transductor, for d alone: y is random and the mean needs no copy.
    ASSERT_EQ(env->layerTransductors[1].size(), 1u);
    EXPECT_EQ(h->child[2], env->layerTransductors[1][0].getTarget());
    EXPECT_TRUE(h->child[2]->isDeterministic());
    EXPECT_FALSE(h->isDeterministic());
    ASSERT_EQ(env->scenarioInData[1].size(), 1u);
    EXPECT_EQ(env->data[static_cast<size_t>(std::get<1>(env->scenarioInData[1][0]))], yCopy);
    // The copy of y and the aggregator share one store, so both see the same sample of y.
    EXPECT_EQ(std::get<0>(env->scenarioInData[1][0]), env->aggregateMap.at(y));
    // A store carries the layer that reads it, one above the layer of the collected term.
    EXPECT_EQ(env->stochastics[static_cast<size_t>(env->aggregateMap.at(y))].layer, 1);
}

// Per layer: scene aggregators, transductors, then per scenario the queued messages, the
// inputs, the update and the collection; the last layer once, as scenario 0.
TEST_F(LayersTest, ThreeLayersEvaluateInOrderAndDeliverMessagesBeforeInputs) {
    // Uses one message of each kind in different scenarios, so that the log shows both the
    // scenario and the point within it at which each arrives.
    buildModel(3);
    messenger->helper = h;
    messenger->messages = {{3, 'i', -1}, {7, 'd', 2}, {12, 'a', 0}};
    // Changed after the preparation, so the transductor has something to pass on; this causes the
    // "h told 2" below.
    d->set(Value(long_64(20)));
    capture.clear();
    env->layerUpdate(false);

    // The mean moves from 0 to 249.5 and d from 10 to 20, so h hears of children 0 and 2. It does
    // not hear of child 1, as y is 0 in scenario 0 and its copy already holds 0. The sum is 249.5
    // + 0 + 20 = 269.5.
    EventLog expected = {"aggregate 1 over 500", "h told 0", "h told 2", "h update 269.5"};
    // From scenario 1 on only y changes, by one per scenario, so h is told of child 1 and ends at
    // 269.5 + s. Running to 12 covers the three messages.
    for (int s = 1; s <= 12; ++s) {
        if (s == 3) expected.push_back("h told -1");
        if (s == 7) expected.push_back("h deactivate 2 sees 6");  // y still holds scenario 6
        // As with the deactivation, 11 is the value of the scenario before: the message comes
        // ahead of the inputs of scenario 12.
        if (s == 12) expected.push_back("h activate 0 sees 11");
        expected.push_back("h told 1");
        expected.push_back("h update " + num(Value(269.5 + s)));
    }
    const size_t start = indexOf(events, "aggregate 1 over 500");
    // Guards the slice below, whose end iterator would otherwise run past the log if events were
    // missing.
    ASSERT_LT(start + expected.size(), events.size());
    EventLog slice(events.begin() + static_cast<long>(start),
                   events.begin() + static_cast<long>(start + expected.size()));
    EXPECT_EQ(slice, expected);

    // Layer 1 runs 500 scenarios before layer 2 starts; layer 2 runs once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "aggregate 1 over 500"), 1);
    // The last scenario of layer 1 gives 269.5 + 499 = 768.5; its update must stand before the
    // first event of layer 2, which shows that the layers do not interleave.
    const size_t layer2 = indexOf(events, "aggregate 2 over 500");
    ASSERT_LT(layer2, events.size());
    EXPECT_EQ(std::count(events.begin(), events.begin() + static_cast<long>(layer2),
                         "h update " + num(Value(269.5 + 499))),
              1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("top update", 0) == 0; }),
              1);
    // top = mean(h) + h of scenario 0 = (249.5 + 249.5 + 20) + 269.5
    EXPECT_DOUBLE_EQ(top->getValue().getDoubleValue(), 788.5);
    // The mean of 0 to 499, that is 124750 / 500. In the sum above, mean(h) is 519 and the h
    // beside it is that of scenario 0, although h itself last held 768.5.
    EXPECT_DOUBLE_EQ(aggY->getTarget()->getValue().getDoubleValue(), 249.5);
    EXPECT_TRUE(noMessagesQueued(env));
    // The evaluation leaves the scenario counter at 0, which matters because messages sent
    // afterwards are filed under the current scenario.
    EXPECT_EQ(env->currentScenario, 0);
    EXPECT_TRUE(env->repeatedlyEvaluated);

    const std::string out = capture.text();
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(out.rfind("\n\n *** NEW LAYERED UPDATE ***\n", 0), 0u);
    // First and last occurrence coincide, so the line appears at most once; the search for the
    // complete line below shows that it does appear.
    EXPECT_EQ(out.find("deactivate message to term "), out.rfind("deactivate message to term "));
    std::ostringstream line;
    // The cast gives the same pointer type the messenger uses for its helper, so that the printed
    // address is the one expected in the output.
    line << "deactivate message to term " << static_cast<DynamicCompositeTerm*>(h)
         << " on layer 1\n";
    EXPECT_NE(out.find(line.str()), std::string::npos);
    // What follows the start of the closing line is exactly as long as that line, so the output
    // ends with it.
    EXPECT_EQ(out.size() - out.rfind("*** LAYERED UPDATE DONE ***\n\n"),
              std::string("*** LAYERED UPDATE DONE ***\n\n").size());
}

// Two rounds show that collecting stores are emptied before they are filled: without that the
// second round would find 1000 values. The input store of x must keep its 500 values, because
// nothing fills it again.
TEST_F(LayersTest, StoresAreRefilledByEveryEvaluation) {
    buildModel(3);
    const int yStore = env->aggregateMap.at(y);
    const int hStore = env->aggregateMap.at(h);
    for (int round = 0; round < 2; ++round) {
        env->layerUpdate(false);
        EXPECT_EQ(env->stochastics[static_cast<size_t>(xStore)].get().size(), 500u);
        EXPECT_EQ(env->stochastics[static_cast<size_t>(xStore)].get(499).getLongValue(), 499);
        ASSERT_EQ(env->stochastics[static_cast<size_t>(yStore)].get().size(), 500u);
        ASSERT_EQ(env->stochastics[static_cast<size_t>(hStore)].get().size(), 500u);
        for (int s : {0, 7, 499}) {
            EXPECT_EQ(env->stochastics[static_cast<size_t>(yStore)].get(s).getLongValue(), s);
            // Here d is still 10, so h in scenario s is 249.5 + s + 10; scenario 7 gives 266.5.
            EXPECT_DOUBLE_EQ(env->stochastics[static_cast<size_t>(hStore)].get(s).getDoubleValue(),
                             259.5 + s);
        }
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "aggregate 2 over 500"), 2);
}

// Messages for the last layer filed under another scenario than 0 are dropped after its
// single evaluation; those of scenario 0 are delivered.
TEST_F(LayersTest, TwoLayersEvaluateTheLastLayerOnceAsScenarioZero) {
    buildModel(2);
    // The current scenario picks the list in which a message is filed, so setting it by hand
    // places one message under 7 and the other under 0.
    env->currentScenario = 7;
    env->deactivate(1, top, 1);
    env->currentScenario = 0;
    env->activate(1, top, 0);
    env->layerUpdate(false);

    EXPECT_EQ(std::count(events.begin(), events.end(), "aggregate 1 over 500"), 1);
    // The copy of y holds 0 at delivery. indexOf gives the size of the log for a missing event,
    // hence the comparison.
    EXPECT_NE(indexOf(events, "top activate 0 sees 0"), events.size());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("top deactivate", 0) == 0; }),
              0);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("top update", 0) == 0; }),
              1);
    // mean(y) + y of scenario 0 = 249.5 + 0. The activation does not change the sum because the
    // probe merely logs it.
    EXPECT_DOUBLE_EQ(top->getValue().getDoubleValue(), 249.5);
    EXPECT_TRUE(noMessagesQueued(env));
}

// With a twin, a reduced evaluation is a single update of the twin; the layers of the main
// environment are left as they are.
TEST_F(LayersTest, ReducedEvaluationWithTwinUpdatesOnlyTheTwin) {
    buildModel(2);
    Env* twin = env->getStochasticEnvironment();
    MutableData* twinLeaf = new MutableData(twin, 0, 0, Value(long_64(1)));
    TestTerms::RecordingTerm* twinSum = new TestTerms::RecordingTerm(twin, {twinLeaf});
    twin->prepareEvaluation();
    // A pending change in the twin is needed, or its update would have nothing to recompute and
    // the count below would prove nothing.
    twinLeaf->set(Value(long_64(5)));
    capture.clear();
    env->layerUpdate(true);
    EXPECT_EQ(twinSum->updates, 1);
    EXPECT_EQ(capture.text().find("*** LAYERED UPDATE DONE ***"), std::string::npos);
    EXPECT_EQ(capture.text().rfind("\n\n *** NEW LAYERED UPDATE ***\n", 0), 0u);
    EXPECT_TRUE(events.empty());
    // One value is the zero a new store starts with: y was never collected.
    EXPECT_EQ(env->stochastics[static_cast<size_t>(env->aggregateMap.at(y))].get().size(), 1u);
}

// Without a twin the reduced evaluation goes through the layers as usual, but over the scenarios
// listed in redScenarioPerm instead of all 500.
TEST_F(LayersTest, ReducedEvaluationWithoutTwinRunsTheReducedScenarios) {
    buildModel(3, false);
    // The sample is written by hand, since reduce() needs a twin. Position i stands for scenario
    // 400 + i, and y equals its scenario number, so the store must run from 400 to 434.
    for (int i = 0; i < env->redScenarios; ++i)
        env->redScenarioPerm[static_cast<size_t>(i)] = 400 + i;
    env->layerUpdate(true);
    const Stochastic& yValues = env->stochastics[static_cast<size_t>(env->aggregateMap.at(y))];
    const Stochastic& hValues = env->stochastics[static_cast<size_t>(env->aggregateMap.at(h))];
    ASSERT_EQ(yValues.get().size(), 35u);
    ASSERT_EQ(hValues.get().size(), 35u);
    EXPECT_EQ(yValues.get(0).getLongValue(), 400);
    EXPECT_EQ(yValues.get(34).getLongValue(), 434);
    EXPECT_EQ(std::count(events.begin(), events.end(), "aggregate 1 over 35"), 1);
    EXPECT_NE(capture.text().find("*** LAYERED UPDATE DONE ***\n\n"), std::string::npos);
}

// With one layer the flag makes no difference. The leaf gets a new value in each round (2, then
// 3), so each update has work to do and the count ends at 2.
TEST_F(LayersTest, OneLayerRunsOnePlainUpdateWhateverReducedSays) {
    env = new Env(nullptr, true);
    MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
    TestTerms::RecordingTerm* sum = new TestTerms::RecordingTerm(env, {a});
    env->prepareEvaluation();
    for (bool reduced : {false, true}) {
        a->set(Value(long_64(reduced ? 3 : 2)));
        capture.clear();
        env->layerUpdate(reduced);
        EXPECT_EQ(capture.text().rfind(
                      "\n\n *** NEW LAYERED UPDATE ***\n\n\n *** NEW REGULAR UPDATE ***\n", 0),
                  0u);
        EXPECT_EQ(capture.text().find("LAYERED UPDATE DONE"), std::string::npos);
        EXPECT_EQ(sum->getValue().getLongValue(), reduced ? 3 : 2);
    }
    EXPECT_EQ(sum->updates, 2);
}

// Delivers the queue by hand, without loading inputs or running a pass, so the effect of the
// messages can be seen separately from the update that follows.
TEST_F(LayersTest, InformQueuesTheHelperWithoutRecordingAChild) {
    buildModel(3);
    // Both messages go into the list of scenario 4, and executeDynamicMessages later reads the
    // list of that same scenario.
    env->currentScenario = 4;
    env->inform(1, h);
    env->activate(1, h, 2);
    EXPECT_EQ(capture.text().find("deactivate message"), std::string::npos);
    ASSERT_EQ(env->layerDynamicMessages[1][4].size(), 2u);
    events.clear();
    env->executeDynamicMessages(1);
    // Delivery keeps the order of filing. The activation sees 0 because no input of scenario 4 has
    // been loaded.
    EXPECT_EQ(events, (EventLog{"h told -1", "h activate 2 sees 0"}));
    // The index -1 is not recorded as a changed child, yet h is queued all the same: the update
    // below recomputes it.
    EXPECT_TRUE(h->todo.empty());
    EXPECT_TRUE(env->layerDynamicMessages[1][4].empty());
    env->update();
    EXPECT_EQ(events.back(), "h update " + num(h->getValue()));
}

TEST_F(LayersTest, MessagesMustMatchTheLayerTheyAreDeliveredOn) {
    buildModel(3);
    // Filing under the wrong layer is accepted; the mismatch (h is on layer 1, the message on 2)
    // is found at delivery. The expected text is a regular expression, so its parentheses are
    // escaped.
    env->currentScenario = 0;
    env->activate(2, h, 0);
    EXPECT_CHECK_FAILS(env->executeDynamicMessages(2), "term->getLayer\\(\\)==layer");
}

TEST_F(LayersTest, ResizeKeepsTablesAndGivesNewLayersAMessageListPerScenario) {
    env = new Env(nullptr, true);
    EXPECT_TRUE(env->layerTransductors.empty());
    env->layers = 2;
    // Tables are filled between two resizes, so the second one can be seen to keep their contents
    // while it adds layers 2 and 3.
    env->resizeLayers();
    env->stochastics.emplace_back(1, 500);
    SceneAggregator* kept = new SceneAggregator(env, 1, 0, &meanOf);
    env->sceneAggregators[1].push_back(kept);
    env->currentScenario = 3;
    // A null helper will do because the message is only stored here. It must not be delivered,
    // which is why the list is emptied by hand at the end.
    env->activate(1, nullptr, 0);
    env->layers = 4;
    env->resizeLayers();
    for (size_t n : {env->scenarioOutData.size(), env->scenarioInData.size(),
                     env->sceneAggregators.size(), env->layerTransductors.size(),
                     env->layerDynamicMessages.size()})
        EXPECT_EQ(n, 4u);
    for (const auto& layer : env->layerDynamicMessages) EXPECT_EQ(layer.size(), 500u);
    EXPECT_EQ(env->sceneAggregators[1].front(), kept);
    EXPECT_EQ(env->layerDynamicMessages[1][3].size(), 1u);
    env->layerDynamicMessages[1][3].clear();
}

// Layer 0 holds given samples that nothing recomputes, so they have to survive a reset; higher
// stores are filled anew by each evaluation. One value remains in the first store, the zero it
// started with.
TEST_F(LayersTest, ResetEmptiesOnlyStoresAboveLayerZero) {
    env = new Env(nullptr, true);
    env->stochastics.emplace_back(0, 500);
    env->stochastics.emplace_back(1, 500);
    env->stochastics.emplace_back(2, 500);
    env->resetStochastics();
    EXPECT_EQ(env->stochastics[0].get().size(), 1u);
    EXPECT_TRUE(env->stochastics[1].get().empty());
    EXPECT_TRUE(env->stochastics[2].get().empty());
}

TEST_F(LayersTest, CollectingStoresAreCreatedOncePerRandomTerm) {
    buildModel(3);
    const size_t stores = env->stochastics.size();
    // buildModel already made the store of h for the aggregator on layer 2; a second request has
    // to return the same index and add neither a store nor an entry in scenarioOutData.
    EXPECT_EQ(env->createStochastic(h), env->aggregateMap.at(h));
    EXPECT_EQ(env->stochastics.size(), stores);
    EXPECT_EQ(env->scenarioOutData[1].size(), 1u);
    const Stochastic& fresh = env->stochastics[static_cast<size_t>(env->aggregateMap.at(h))];
    EXPECT_EQ(fresh.layer, 2);
    EXPECT_TRUE(fresh.scenes);

    try {
        env->createStochastic(d);
        FAIL() << "a deterministic term got a store";
    } catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "Creating a Stochastic Store for a deterministic term!\n");
    }
    // The refusal comes before anything is created: no store is added and d does not appear in the
    // map.
    EXPECT_EQ(env->stochastics.size(), stores);
    EXPECT_EQ(env->aggregateMap.count(d), 0u);
}

// Copies are kept per term and layer: a second request for layer 2 gives the same leaf, while
// layer 1 has its own. A new copy starts from the term's current value and follows the store from
// the next evaluation on.
TEST_F(LayersTest, NonDeterministicCopiesAreMemoisedLeavesFedFromTheStore) {
    buildModel(3);
    env->layerUpdate(false);
    Term* copy = env->createNonDeterministicCopy(y, 2);
    EXPECT_EQ(copy->getValue().getLongValue(), 499);  // y after the last scenario
    EXPECT_EQ(env->createNonDeterministicCopy(y, 2), copy);
    EXPECT_EQ(env->inMapFind(y, 2), copy);
    EXPECT_EQ(env->inMapFind(y, 1), h->child[1]);
    // The copy of d was made for layer 1, so a lookup on layer 2 finds nothing and gives null.
    EXPECT_EQ(env->inMapFind(d, 2), nullptr);
    EXPECT_FALSE(copy->isDeterministic());
    EXPECT_EQ(copy->getLayer(), 2);
    ASSERT_EQ(env->scenarioInData[2].size(), 2u);  // h's copy under top, then this one
    // The new copy reads the store that already serves layer 1; no second collection of y is
    // needed.
    EXPECT_EQ(std::get<0>(env->scenarioInData[2][1]), env->aggregateMap.at(y));
    EXPECT_EQ(env->data[static_cast<size_t>(std::get<1>(env->scenarioInData[2][1]))], copy);
    // The last layer reads scenario 0.
    env->layerUpdate(false);
    EXPECT_EQ(copy->getValue().getLongValue(), 0);
}

TEST_F(LayersTest, NodesOverTheSameTermShareOneTransductor) {
    env = new Env(nullptr, true);
    env->layers = 2;
    env->resizeLayers();
    MutableData* base = new MutableData(env, 0, 0, Value(long_64(4)));
    // A child on layer 1 puts the sums on layer 1 as well, so base on layer 0 has to be copied for
    // them. Both sums then read one copy, and the first starts at 4 + 1 = 5.
    MutableData* upper = new MutableData(env, 0, 1, Value(long_64(1)));
    TestTerms::RecordingTerm* first = new TestTerms::RecordingTerm(env, {base, upper});
    TestTerms::RecordingTerm* second = new TestTerms::RecordingTerm(env, {base, upper});
    EXPECT_EQ(first->child[0], second->child[0]);
    ASSERT_EQ(env->layerTransductors[1].size(), 1u);
    Term* copy = env->layerTransductors[1][0].getTarget();
    EXPECT_EQ(copy, first->child[0]);
    EXPECT_EQ(copy->getLevel(), 0);
    EXPECT_EQ(copy->getLayer(), 1);
    EXPECT_EQ(copy->getValue().getLongValue(), 4);
    EXPECT_EQ(first->getValue().getLongValue(), 5);

    // The determinism of the source is tested only at creation.
    base->set(Value(long_64(6)));
    base->setNonDeterministic();
    // Runs without an error although the source is random by now, and still passes on its value.
    env->layerTransductors[1][0].execute();
    EXPECT_EQ(copy->getValue().getLongValue(), 6);
}

// The plain random term, passed as Term*, is reported as Error 802, the random reference as 803.
TEST_F(LayersTest, TransductorsRefuseRandomSources) {
    env = new Env(nullptr, true);
    env->layers = 2;
    env->resizeLayers();
    MutableData* random = new MutableData(env, 0, 0, Value(long_64(4)));
    random->setNonDeterministic();
    TermWrapper* w = new TermWrapper(env, random, {});
    ReferenceTerm* ref = new ReferenceTerm(env, 0, 0, w);
    ref->setNonDeterministic();
    const std::string tail = std::string(" to ") + Utilities::SUPPORT_ADDRESS + "\n";
    const std::string head =
        "Error in Transductor!\nTransducing from non-deterministic Term. Must use Stochastic "
        "instead! Please report Error ";
    // Measured after the sources exist, so the comparison at the end shows that the refused
    // transductors left no target behind.
    const size_t before = env->data.size();
    try {
        Transductor td(env, 1, static_cast<Term*>(random));
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_EQ(std::string(err.what()), head + "802" + tail);
    }
    try {
        Transductor td(env, 1, ref);
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_EQ(std::string(err.what()), head + "803" + tail);
    }
    EXPECT_EQ(env->data.size(), before);
}

// A reference on layer 0 re-pointed between evaluations: the copy on layer 1 follows it to
// the layer-1 copy of the new target, and its readers hear of it.
TEST_F(LayersTest, ReferenceTransductorsFollowTheSourceToTheLayerCopies) {
    env = new Env(nullptr, true);
    env->layers = 2;
    env->resizeLayers();
    MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
    MutableData* b = new MutableData(env, 0, 0, Value(long_64(2)));
    MutableData* c = new MutableData(env, 0, 0, Value(long_64(3)));
    MutableData* scenB = new MutableData(env, 0, 0, Value(long_64(2)));
    TermWrapper* wa = new TermWrapper(env, a, {});
    // Only this handle has a scenario term, so get(0) after the move tells whether the scenario
    // terms came over too.
    TermWrapper* wb = new TermWrapper(env, b, {scenB});
    TermWrapper* wc = new TermWrapper(env, c, {});
    ReferenceTerm* ref = new ReferenceTerm(env, 2, 0, wa);
    // The copies of a and b exist before the transductor, while c has none; this separates
    // following to an existing copy from making a new one.
    Term* aCopy = Composite::copyOnLayer(env, a, 1);
    Term* bCopy = Composite::copyOnLayer(env, b, 1);

    Transductor td(env, 1, ref);
    ReferenceTerm* target = static_cast<ReferenceTerm*>(td.getTarget());
    ASSERT_NE(target, nullptr);
    // For a reference, `target` stays null and the copy is reached through getTarget().
    EXPECT_EQ(td.target, nullptr);
    EXPECT_TRUE(td.reference);
    EXPECT_EQ(target->getLayer(), 1);
    EXPECT_EQ(target->getLevel(), ref->getLevel() + 1);
    EXPECT_NE(target->get(), wa);  // a private copy of the handle
    // A negative index asks for the repeat term, which here is the copy of a on layer 1. The
    // handle on layer 0 still points at a itself, which the check on wa confirms.
    EXPECT_EQ(target->get(-1), aCopy);
    EXPECT_EQ(wa->repeatTerm, a);

    MutableData* upper = new MutableData(env, 0, 1, Value(long_64(0)));
    TestTerms::RecordingTerm* reader = new TestTerms::RecordingTerm(env, {target, upper});
    env->prepareEvaluation();
    ref->set(wb, true);
    capture.clear();
    td.execute();
    EXPECT_EQ(capture.text().rfind("transducting reference!\n", 0), 0u);
    EXPECT_EQ(target->get(-1), bCopy);
    // The scenario term is taken over as it is: the same scenB, not a copy.
    EXPECT_EQ(target->get(0), scenB);
    EXPECT_EQ(wa->repeatTerm, a);
    EXPECT_EQ(reader->reports, std::vector<int>{0});
    env->update();

    // Executing again without a move changes nothing.
    td.execute();
    // Still the one report from the move before, so the second run told the reader nothing.
    EXPECT_EQ(reader->reports, std::vector<int>{0});

    // A target without a copy on the layer gets one now, with its own transductor; a random
    // target has no single copy and is refused plainly.
    ref->set(wc, true);
    // Counted before the run, because the missing copy of c is created during execute() and brings
    // a transductor of its own into the table.
    const size_t transductors = env->layerTransductors[1].size();
    td.execute();
    Term* cCopy = env->inMapFind(c, 1);
    ASSERT_NE(cCopy, nullptr);
    EXPECT_EQ(target->get(-1), cCopy);
    EXPECT_EQ(cCopy->getLayer(), 1);
    EXPECT_EQ(cCopy->getValue(), Value(long_64(3)));
    EXPECT_EQ(env->layerTransductors[1].size(), transductors + 1);
    EXPECT_EQ(wc->repeatTerm, c);
    MutableData* random = new MutableData(env, 0, 0, Value(long_64(4)));
    random->setNonDeterministic();
    ref->set(new TermWrapper(env, random, {}), true);
    try {
        td.execute();
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_EQ(std::string(err.what()),
                  "Canvas Error! A canvas cell read on a later layer now points at a random term, which has no "
                  "single value there: aggregate the random term over the scenarios first!\n");
    }
    MutableData* d = new MutableData(env, 0, 0, Value(long_64(5)));
    ReferenceTerm* toD = new ReferenceTerm(env, 0, 0, new TermWrapper(env, d, {}));
    try {
        // Construction is stricter than execute(): with no copy of d on layer 1 it refuses,
        // whereas a later move to such a term makes the copy.
        Transductor missing(env, 1, toD);
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_EQ(std::string(err.what()),
                  std::string("Tarvex Internal Error! Transductor finds not matching term. "
                              "Please report Error 801 to ") +
                      Utilities::SUPPORT_ADDRESS + "!");
    }
}

TEST_F(LayersTest, ReferenceTermConstructionAndLookup) {
    env = new Env(nullptr, true);
    MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
    MutableData* shared = new MutableData(env, 0, 0, Value(long_64(1)));
    TermWrapper* one = new TermWrapper(env, a, {shared});
    TermWrapper* none = new TermWrapper(env, a, {});
    capture.clear();
    ReferenceTerm* ref = new ReferenceTerm(env, 3, 2, one);
    std::ostringstream trace;
    trace << "Tarvex_Impl::ReferenceTerm(Tarvex_Impl::Env,int,int,TermWrapper*) " << ref << "\n";
    EXPECT_NE(capture.text().find(trace.str()), std::string::npos);
    EXPECT_EQ(env->data.back(), ref);
    // A reference lies one level above the level it is given, so 3 becomes 4; the layer is taken
    // as given.
    EXPECT_EQ(ref->getLevel(), 4);
    EXPECT_EQ(ref->getLayer(), 2);
    EXPECT_EQ(ref->getHandle(), -1);
    EXPECT_EQ(ref->getValue().getLongValue(), 0);
    EXPECT_TRUE(DataStructures::isLong(ref->getValue()));
    EXPECT_EQ(ref->get(), one);
    EXPECT_EQ(ref->oldPtr, one);
    // Negative indices give the repeat term. A single scenario term answers for a higher index
    // too, as get(7) shows, and with no scenario term that lookup throws.
    EXPECT_EQ(ref->get(-5), a);
    EXPECT_EQ(ref->get(7), shared);
    ref->set(none, false);
    EXPECT_THROW(ref->get(7), std::runtime_error);

    capture.clear();
    const size_t signedIn = env->data.size();
    // A reference without an environment is not entered in env->data, so the test has to delete it
    // itself.
    ReferenceTerm* loose = new ReferenceTerm(nullptr, 0, 0, one);
    std::ostringstream notice;
    notice << "setEnvironment " << loose << " called -- no environment specified!\n";
    loose->setEnvironment(nullptr);
    EXPECT_NE(capture.text().find(notice.str()), std::string::npos);
    EXPECT_EQ(env->data.size(), signedIn);
    EXPECT_FALSE(loose->hasEnvironment());
    delete loose;
}

// Re-pointing: (wrapper given, notify, safe computation) -> (value, parent told).
TEST_F(LayersTest, ReferenceSetNotifiesOnlyForEffectiveMoves) {
    struct Case {
        bool samePointer;
        bool notify;
        bool safe;
        long_64 value;
        bool told;
    };
    const Case cases[] = {
        {true, true, false, 0, false},  {false, false, false, 0, false},
        {false, true, false, 1, true},  {true, true, true, 1, true},
        {true, false, true, 0, false},
    };
    for (const Case& c : cases) {
        // Each row starts from a new environment. The first pass deletes null, and the last
        // environment is left to TearDown.
        delete env;
        env = new Env(nullptr, true);
        MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
        TermWrapper* first = new TermWrapper(env, a, {});
        TermWrapper* second = new TermWrapper(env, a, {});
        ReferenceTerm* ref = new ReferenceTerm(env, 0, 0, first);
        TestTerms::RecordingTerm* reader = new TestTerms::RecordingTerm(env, {ref});
        env->prepareEvaluation();
        env->safeComputing = c.safe;
        TermWrapper* next = c.samePointer ? first : second;
        capture.clear();
        ref->set(next, c.notify);
        env->safeComputing = false;
        std::ostringstream trace;
        trace << "setting new reference value = " << next << " for " << ref
              << "  (old ptr was " << first << ")\n";
        // c refers to the array element itself, so the pointer difference is the row number, used
        // to label failures.
        const std::string label = std::to_string(&c - cases);
        EXPECT_NE(capture.text().find(trace.str()), std::string::npos) << label;
        EXPECT_EQ(ref->get(), next) << label;
        // oldPtr is the pointer held before the call, even when the same one was given again or
        // nobody was told.
        EXPECT_EQ(ref->oldPtr, first) << label;
        EXPECT_EQ(ref->getValue().getLongValue(), c.value) << label;
        EXPECT_EQ(reader->reports.size(), c.told ? 1u : 0u) << label;
    }
}

// The value cannot count moves, as it stays at 1. The old value is held at 0, so a second move
// still reads as a change, and the reader updates once per pass.
TEST_F(LayersTest, EveryEffectiveMoveNotifiesAndTheValueStaysOne) {
    env = new Env(nullptr, true);
    MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
    TermWrapper* w[3] = {new TermWrapper(env, a, {}), new TermWrapper(env, a, {}),
                         new TermWrapper(env, a, {})};
    ReferenceTerm* ref = new ReferenceTerm(env, 0, 0, w[0]);
    TestTerms::RecordingTerm* reader = new TestTerms::RecordingTerm(env, {ref});
    env->prepareEvaluation();
    for (int i = 1; i < 3; ++i) {
        ref->set(w[i], true);
        env->update();
        EXPECT_EQ(ref->getValue().getLongValue(), 1);
        EXPECT_EQ(ref->getOldValue().getLongValue(), 0);
        EXPECT_EQ(reader->updates, i);
    }
}

// The handle itself is re-targeted; readers are told even though the pointer stays.
TEST_F(LayersTest, ReferenceRetargetChangesTheHandleInPlace) {
    env = new Env(nullptr, true);
    MutableData* a = new MutableData(env, 0, 0, Value(long_64(1)));
    MutableData* b = new MutableData(env, 0, 0, Value(long_64(2)));
    MutableData* s1 = new MutableData(env, 0, 0, Value(long_64(3)));
    MutableData* s2 = new MutableData(env, 0, 0, Value(long_64(4)));
    TermWrapper* w = new TermWrapper(env, a, {s1});
    ReferenceTerm* ref = new ReferenceTerm(env, 0, 0, w);
    TestTerms::RecordingTerm* reader = new TestTerms::RecordingTerm(env, {ref});
    env->prepareEvaluation();

    // The repeat term is the same as before, so the whole call is ignored, including the different
    // scenario terms.
    ref->set(a, std::vector<Term*>{s2});
    EXPECT_EQ(w->scenTerms, std::vector<Term*>{s1});
    EXPECT_TRUE(reader->reports.empty());

    // With a new repeat term the wrapper is changed in place: ref->get() is still w, yet both of
    // its parts are new and the reader is told.
    ref->set(b, std::vector<Term*>{s2});
    EXPECT_EQ(ref->get(), w);
    EXPECT_EQ(w->repeatTerm, b);
    EXPECT_EQ(w->scenTerms, std::vector<Term*>{s2});
    EXPECT_EQ(reader->reports, std::vector<int>{0});
}

TEST(Stochastic, StartsWithOneZeroAndRefusesReadsOutsideItsValues) {
    Stochastic store(1, 500);
    ASSERT_EQ(store.get().size(), 1u);
    EXPECT_TRUE(DataStructures::isLong(store.get(0)));
    EXPECT_EQ(store.get(0).getLongValue(), 0);
    EXPECT_EQ(store.layer, 1);
    EXPECT_TRUE(store.scenes);
    EXPECT_FALSE(Stochastic(0, 1).scenes);
    // The two indices next to the valid range of a store with one value. After the reset below
    // even index 0 is refused.
    for (int bad : {-1, 1}) {
        try {
            store.get(bad);
            FAIL() << bad;
        } catch (const std::runtime_error& err) {
            EXPECT_STREQ(err.what(), "ERROR IN STOCHASTIC::APPEND\n");
        }
    }
    store.reset();
    EXPECT_TRUE(store.get().empty());
    EXPECT_THROW(store.get(0), std::runtime_error);
}

// With one scenario, `scenes` is false and the store keeps its first value; with more, each append
// adds one. An int comes back as a long, a float as a double, and an undefined value stays
// undefined without affecting its neighbours.
TEST(Stochastic, AppendsEveryKindPerScenarioAndKeepsTheFirstValueOtherwise) {
    Stochastic perScenario(0, 500);
    perScenario.reset();
    perScenario.append(long_64(7));
    perScenario.append(2.5);
    perScenario.append(true);
    perScenario.append(3);
    perScenario.append(1.5f);
    perScenario.append(Value(4.0, DataStructures::undefined));
    ASSERT_EQ(perScenario.get().size(), 6u);
    EXPECT_EQ(perScenario.get(0).getLongValue(), 7);
    EXPECT_DOUBLE_EQ(perScenario.get(1).getDoubleValue(), 2.5);
    EXPECT_TRUE(DataStructures::isBool(perScenario.get(2)));
    EXPECT_EQ(perScenario.get(3).getLongValue(), 3);
    EXPECT_DOUBLE_EQ(perScenario.get(4).getDoubleValue(), 1.5);
    EXPECT_TRUE(perScenario.get(5).isUndefined());
    EXPECT_FALSE(perScenario.get(4).isUndefined());

    Stochastic single(0, 1);
    single.append(5.0);
    EXPECT_EQ(single.get(0).getLongValue(), 0);  // the default value came first
    // The initial zero fills the single place, so 5.0 is kept only after a reset; 6.0 then finds
    // the place taken and is dropped.
    single.reset();
    single.append(5.0);
    single.append(6.0);
    ASSERT_EQ(single.get().size(), 1u);
    EXPECT_DOUBLE_EQ(single.get(0).getDoubleValue(), 5.0);
    EXPECT_THROW(single.get(1), std::runtime_error);
}

TEST_F(LayersTest, SceneAggregatorsStartFromTheStoreAndSetTheirTargets) {
    env = new Env(nullptr, true);
    env->layers = 2;
    env->resizeLayers();
    env->stochastics.emplace_back(1, 500);
    MutableData* threshold = new MutableData(env, 0, 0, Value(0.0));
    quantileCalls = 0;
    // Built as locals and not entered in sceneAggregators, so they run only when execute() is
    // called below. The constructor arguments cover the three kinds: plain, with rank and
    // direction, and with threshold and direction.
    SceneAggregator mean(env, 1, 0, &meanOf);
    SceneAggregator quantile(env, 1, 0, &largestButRank, 1, true);
    SceneAggregator share(env, 1, 0, &shareAtLeast, threshold, 1);
    // The quantile function is not called at construction; the target starts at the long 0
    // instead.
    EXPECT_EQ(quantileCalls, 0);
    EXPECT_DOUBLE_EQ(mean.getTarget()->getValue().getDoubleValue(), 0.0);
    EXPECT_EQ(quantile.getTarget()->getValue().getLongValue(), 0);
    EXPECT_DOUBLE_EQ(share.getTarget()->getValue().getDoubleValue(), 0.0);  // not filled yet
    for (SceneAggregator* agg : {&mean, &quantile, &share}) {
        EXPECT_EQ(agg->target, agg->getTarget());
        EXPECT_EQ(agg->getTarget()->getLayer(), 1);
        EXPECT_EQ(agg->getTarget()->getLevel(), 0);
        EXPECT_TRUE(agg->getTarget()->isDeterministic());
        EXPECT_EQ(agg->stoch, 0);
    }
    EXPECT_EQ(quantile.index, 1);
    EXPECT_TRUE(quantile.maxi);
    EXPECT_EQ(share.thresh, threshold);
    EXPECT_EQ(share.ge, 1);

    TestTerms::RecordingTerm* reader = new TestTerms::RecordingTerm(
        env, {mean.getTarget(), quantile.getTarget(), share.getTarget()});
    env->prepareEvaluation();
    env->stochastics[0].reset();
    // For these values the mean is 10 / 4 = 2.5, the second largest is 3 and half of them reach
    // the threshold 3. The three targets add up to the 6.0 of the reader.
    for (double v : {4.0, 1.0, 3.0, 2.0}) env->stochastics[0].append(v);
    threshold->set(Value(3.0));
    for (SceneAggregator* agg : {&mean, &quantile, &share}) agg->execute(env);
    EXPECT_DOUBLE_EQ(mean.getTarget()->getValue().getDoubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(quantile.getTarget()->getValue().getDoubleValue(), 3.0);
    EXPECT_DOUBLE_EQ(share.getTarget()->getValue().getDoubleValue(), 0.5);
    EXPECT_EQ(quantileCalls, 1);
    // The three targets all changed, and each reports under its own child index in the order of
    // execution.
    EXPECT_EQ(reader->reports, (std::vector<int>{0, 1, 2}));
    env->update();
    EXPECT_DOUBLE_EQ(reader->getValue().getDoubleValue(), 6.0);
}

// Prepares a main environment with two random inputs and a twin with 35 leaves per input, the
// arrangement reduce() fills. The factor 1000 t keeps the inputs apart, so a value shows both its
// input and its scenario.
class ReduceTest : public ::testing::Test {
protected:
    // Two random inputs: input t holds 1000 t + s in scenario s; the twin has one leaf per
    // reduced scenario for each.
    void SetUp() override {
        env = new Env(nullptr, true);
        twin = env->getStochasticEnvironment();
        for (int t = 0; t < 2; ++t) {
            const int store = static_cast<int>(env->stochastics.size());
            env->stochastics.emplace_back(0, 500);
            env->stochastics.back().reset();
            for (int s = 0; s < 500; ++s) env->stochastics.back().append(long_64(1000 * t + s));
            // As in randomInput, the index has to be read before the leaf is added to env->data.
            const int dataIndex = static_cast<int>(env->data.size());
            MutableData* main = new MutableData(env, 0, 0, Value(long_64(1000 * t)));
            main->setNonDeterministic();
            env->scenarioInData[0].emplace_back(store, dataIndex);
            std::vector<MutableData*> leaves;
            for (int i = 0; i < 35; ++i)
                leaves.push_back(new MutableData(twin, 0, 0, Value(long_64(1000 * t + i))));
            env->stochScenarioIn.push_back(leaves);
        }
        // Reads only the leaf at position 0 of input 0, so its value after a reduction is the
        // first sampled scenario.
        twinSum = new TestTerms::RecordingTerm(twin, {env->stochScenarioIn[0][0]});
        env->prepareEvaluation();
    }
    void TearDown() override { delete env; }

    // The sample the draws of the given seed must give.
    std::vector<int> expectedSample(int seed) {
        // Repeats the draws on the same stream, so their order matters: subset, block, then one
        // coin per position. A change of order in reduce() would give other numbers for the same
        // seed.
        Utilities::mySRand(seed);
        DataStructures::Binom<int> subset(500, 35);
        subset.select(true);
        // The block number picks 35 neighbouring scenarios: block 2 covers 70 to 104. With 13 as
        // the highest block the last scenario is 35 * 13 + 34 = 489, below 500.
        const int block = Utilities::myRand(0, 13);
        std::vector<int> sample;
        for (int i = 0; i < 35; ++i)
            sample.push_back(Utilities::myDRand(0, 1) < 0.5 ? subset[i] : 35 * block + i);
        return sample;
    }

    OutputCapture capture;
    Env* env = nullptr;
    Env* twin = nullptr;
    TestTerms::RecordingTerm* twinSum = nullptr;
};

TEST_F(ReduceTest, DrawsSubsetThenBlockThenOneCoinPerPosition) {
    const std::vector<int> expected = expectedSample(4711);
    // The state of the stream after the expected draws. Comparing it after reduce() shows that no
    // draw was left out or added, which equal samples alone would not prove.
    const boost::random::mt19937 after = Utilities::DrawingStream::current();
    Utilities::mySRand(4711);
    env->reduce();
    EXPECT_EQ(env->redScenarioPerm, expected);
    EXPECT_TRUE(Utilities::DrawingStream::current() == after);
    // Both inputs must use the same scenario at the same position; otherwise the twin would
    // combine values that do not belong together.
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 35; ++i)
            EXPECT_EQ(env->stochScenarioIn[static_cast<size_t>(t)][static_cast<size_t>(i)]
                          ->getValue()
                          .getLongValue(),
                      1000 * t + expected[static_cast<size_t>(i)]);
    }
    // The layer-0 stores keep their samples; the twin recomputes on its next update.
    EXPECT_EQ(env->stochastics[0].get().size(), 500u);
    EXPECT_EQ(env->stochastics[1].get(499).getLongValue(), 1499);
    twin->update();
    EXPECT_EQ(twinSum->getValue().getLongValue(), expected[0]);
}

TEST_F(ReduceTest, SamplesStayInRangeAndRepeatForTheSameSeed) {
    for (int seed = 1; seed <= 40; ++seed) {
        Utilities::mySRand(seed);
        env->reduce();
        // A copy, because the next reduce() overwrites the permutation it is compared with.
        const std::vector<int> first = env->redScenarioPerm;
        Utilities::mySRand(seed);
        env->reduce();
        EXPECT_EQ(env->redScenarioPerm, first) << seed;
        const std::vector<int> expected = expectedSample(seed);
        EXPECT_EQ(first, expected) << seed;
        for (int i = 0; i < 35; ++i) {
            const int s = first[static_cast<size_t>(i)];
            EXPECT_GE(s, 0);
            EXPECT_LT(s, 500);
        }
    }
}

TEST_F(ReduceTest, NothingToReduceWhenTheSampleCoversAllScenarios) {
    // The sample size equals the number of scenarios, so reduce() returns without a draw: the
    // stream is still that of a generator just seeded with 99.
    env->redScenarios = 500;
    Utilities::mySRand(99);
    const std::vector<int> before = env->redScenarioPerm;
    env->reduce();
    EXPECT_TRUE(Utilities::DrawingStream::current() == boost::random::mt19937(99));
    EXPECT_EQ(env->redScenarioPerm, before);
    // Back to the 35 that matches the number of twin leaves per input.
    env->redScenarios = 35;
}

TEST(ReduceChecks, NeedsATwin) {
    OutputCapture capture;
    // The second argument is false, so there is no twin whose leaves could be filled.
    Env* env = new Env(nullptr, false);
    EXPECT_CHECK_FAILS(env->reduce(), "stochEnv");
    delete env;
}

TEST_F(LayersTest, GetValuesCollectsEveryScenarioAndAnswersAgainFromTheStore) {
    env = new Env(nullptr, true);
    x = randomInput(env, &xStore);
    y = new ProbeTerm(env, {x}, "y", &events);  // a random term on the only layer
    d = new MutableData(env, 0, 0, Value(long_64(10)));
    env->prepareEvaluation();
    // The inner handler checks the message and throws again, so that the outer macro can check
    // that an exception of this type was thrown.
    EXPECT_THROW(
        {
            try {
                env->getValues(d);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Cannot return distribution for a deterministic term!\n");
                throw;
            }
        },
        std::runtime_error);
    // The refused request must not leave a store behind.
    EXPECT_TRUE(env->aggregateMap.empty());

    const std::vector<double> values = env->getValues(y);
    ASSERT_EQ(values.size(), 500u);
    // y equals x, which holds s in scenario s, so the list is in scenario order and is neither
    // shifted nor sorted.
    for (int s = 0; s < 500; ++s) EXPECT_EQ(values[static_cast<size_t>(s)], s);
    EXPECT_EQ(env->layers, 1);  // a layer above the term for the read only: the model keeps its own
    EXPECT_FALSE(events.empty());

    events.clear();
    EXPECT_EQ(env->getValues(y), values);  // read again by a pass of its own
    EXPECT_EQ(env->layers, 1);
}
