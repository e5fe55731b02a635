#ifndef TESTS_SUPPORT_CONDITION_FIXTURE_H
#define TESTS_SUPPORT_CONDITION_FIXTURE_H

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "constantData.h"
#include "dynamicCompositeTerm.h"
#include "envImpl.h"
#include "mutableData.h"
#include "support/term_graph_fixture.h"
#include "value.h"

namespace TestConditions {

using DataStructures::Value;
using Tarvex_Impl::Env;

// The refusal of an index outside 0 .. count - 1: its first line, then what was refused, and of what.
inline std::string rangeError(const std::string& what, int index, int count, const std::string& range,
                              const std::string& none) {
    const std::string head =
        "Conditional aggregator tied to a case of a switch condition that exceeds the number of "
        "cases for that condition!\n" + what + " " + std::to_string(index);
    if (count <= 0) return head + " is refused: " + none + "\n";
    return head + " is outside " + range + " 0 to " + std::to_string(count - 1) + "\n";
}

// A case of a switch condition, which names the valid cases.
inline std::string caseError(int cas, int cases) {
    return rangeError("Case", cas, cases, "the valid cases", "the condition has no cases");
}

// A set of a partition, which names the set.
inline std::string partError(int part, int parts) {
    return rangeError("Set", part, parts, "the partition's sets", "the partition has no sets");
}

// Switching calls of several helpers in the order they arrived: "h+2" is an activation of
// child 2 of helper h, "h-2" a deactivation, "h!" an inform (childWasUpdated(-1)).
typedef std::vector<std::string> SwitchLog;

// A helper for conditions: it registers children with switch or interval conditions and
// records every call they make. Like the real helpers it accepts repeated switches, queues
// itself on each, and treats childWasUpdated(-1) as "recompute". Its value is the number
// of its registered children that are switched on.
class SwitchProbe : public Tarvex_Impl::DynamicCompositeTerm {
public:
    // One level above the given conditions, on the highest of their layers or on `minLayer`
    // when that is higher (a helper on another layer than its condition).
    SwitchProbe(Env* e, const std::vector<Tarvex_Impl::EnvObject*>& conditions,
                const std::string& name = "h", SwitchLog* log = nullptr, int minLayer = 0)
        : EnvObject(e), DynamicCompositeTerm(e, {}, Value(long_64(0)), false), name_(name),
          log_(log) {
        int lev = 0;
        int lay = minLayer;
        for (Tarvex_Impl::EnvObject* c : conditions) {
            lev = std::max(lev, c->getLevel() + 1);
            lay = std::max(lay, c->getLayer());
        }
        setLevel(lev);
        setLayer(lay);
    }

    // Registers child `ind` (-1: the helper as a whole) with condition c; the remaining
    // arguments are the case, or the two bounds of an interval condition. The child starts
    // in the state the condition reports.
    template <class Condition, class... Args>
    bool join(Condition* c, int ind, Args... args) {
        const bool on = c->signUp(this, ind, args...);
        state[ind] = on;
        return on;
    }

    void activateChild(int i) override { record(true, i); }
    void deactivateChild(int i) override { record(false, i); }

    void childWasUpdated(int ind) override {
        if (ind < 0) {
            ++informs;
            note("!");
        }
        DynamicCompositeTerm::childWasUpdated(ind);
    }

    Value update(bool init) override {
        if (!init) {
            ++updates;
            oldValue = value;
        }
        recount();
        if (!init) notifyParents();
        return value;
    }

    Value fromScratch() override {
        ++scratches;
        oldValue = value;
        recount();
        notifyParents();
        return value;
    }

    bool isOn(int ind) const {
        auto it = state.find(ind);
        return it != state.end() && it->second;
    }

    // This helper's calls since the last clear, e.g. "-1 +2 !".
    std::string trail() const {
        std::string s;
        for (const std::string& ev : events) s += (s.empty() ? "" : " ") + ev;
        return s;
    }
    void clearTrail() { events.clear(); }

    std::map<int, bool> state;
    std::vector<std::string> events;
    int informs = 0;
    int updates = 0;
    int scratches = 0;

private:
    void record(bool on, int i) {
        note((on ? "+" : "-") + std::to_string(i));
        state[i] = on;
        env->getInLine(envHandle);
    }
    void note(const std::string& ev) {
        events.push_back(ev);
        if (log_ != nullptr) log_->push_back(name_ + ev);
    }
    void recount() {
        long_64 n = 0;
        for (const auto& s : state) n += s.second ? 1 : 0;
        value = Value(n);
        todo.clear();
    }

    std::string name_;
    SwitchLog* log_;
};

}  // namespace TestConditions

// An environment with helpers for condition tests; the trace stays captured.
class ConditionTest : public TermGraphTest {
protected:
    Tarvex_Impl::ConstantData* constant(double v) {
        return new Tarvex_Impl::ConstantData(env, DataStructures::Value(v));
    }
    Tarvex_Impl::ConstantData* constant(long_64 v) {
        return new Tarvex_Impl::ConstantData(env, DataStructures::Value(v));
    }
    Tarvex_Impl::ConstantData* constant(int v) { return constant(long_64(v)); }
    TestConditions::SwitchProbe* probe(std::vector<Tarvex_Impl::EnvObject*> conditions,
                                       const std::string& name = "h", int minLayer = 0) {
        return new TestConditions::SwitchProbe(env, conditions, name, &switches, minLayer);
    }
    // A second layer, so that helpers placed on layer 1 receive queued messages; messages
    // are filed under scenario 0.
    void addLayer() {
        env->layers = 2;
        env->resizeLayers();
        env->currentScenario = 0;
    }
    // Delivers what was queued for layer 1 and runs the resulting updates.
    void deliverLayer1() {
        env->currentScenario = 0;
        env->executeDynamicMessages(1);
        env->update();
    }

    TestConditions::SwitchLog switches;
};

#endif
