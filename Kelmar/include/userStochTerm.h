#ifndef KELMAR_USERSTOCHTERM_H
#define KELMAR_USERSTOCHTERM_H

#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex {
class UserStochTerm;
class UserSample;
}

namespace Tarvex_Impl {

class MutableData;

// Ends the process: a node was built over a random feature, which the factories refuse.
[[noreturn]] void randomFeatures();

// Draws one value per scenario with a user sampler from the values of deterministic
// features, again whenever a feature changes. The main environment's node keeps its latest
// sample in a store (store >= 0); a twin node sets one leaf per reduced scenario.
class UserDefinedStochasticTerm : public Function {
public:
    UserDefinedStochasticTerm(Env* e, std::vector<Term*> c, Tarvex::UserStochTerm& userStoch,
                              int numberOfScenarios, int store);
    UserDefinedStochasticTerm(Env* e, std::vector<Term*> c, Tarvex::UserStochTerm& userStoch,
                              int numberOfScenarios);
    ~UserDefinedStochasticTerm() override;

    // An input listed n times arrives n times per change: each arrival is recorded in
    // constant time.
    void childWasUpdated(int ind) override { recordChange(ind); }
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void outputHeld() override { restWhileHeld(outputs); }
    std::vector<MutableData*> get() const { return targets; }
    // The main node's random leaf, which the layered evaluation sets from its store.
    void publishesTo(MutableData* leaf);
    // Takes a sample of exactly one value per scenario.
    void publish(const Tarvex::UserSample& sample);
    // Refuses a sample that is not one finite value per scenario.
    static void checkSample(const Tarvex::UserSample& sample, int scenarios);
    // Value i of a sample, an integer for integer data (a real there must be a whole number
    // within the 64-bit range, else `refusal` is thrown).
    static DataStructures::Value sampled(const Tarvex::UserSample& sample, size_t i, bool integral,
                                         const char* refusal);

    Tarvex::UserStochTerm& userStoch;
    int numberOfScenarios;
    int store;
    // The data are integers: the samples drawn when the term was built all were.
    bool integral = false;
    std::vector<MutableData*> targets;
    // What it publishes: its leaves in the twin, or the main node's leaf.
    std::vector<MutableData*> outputs;
    DataStructures::Value value;

private:
    void definition();
};

}  // namespace Tarvex_Impl

#endif
