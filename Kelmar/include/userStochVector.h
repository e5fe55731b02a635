#ifndef KELMAR_USERSTOCHVECTOR_H
#define KELMAR_USERSTOCHVECTOR_H

#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex {
class UserStochVector;
class UserSample;
}

namespace Tarvex_Impl {

class MutableData;

// Draws one row per scenario, one value per output, with a user sampler from the values of
// deterministic features. The main environment's node keeps its latest sample in one store
// per output; a twin node sets leaves [scenario][output].
class UserDefinedStochasticVector : public Function {
public:
    UserDefinedStochasticVector(Env* e, std::vector<Term*> c, Tarvex::UserStochVector& userStoch,
                                int numberOfTargets, int numberOfScenarios,
                                std::vector<int> store);
    UserDefinedStochasticVector(Env* e, std::vector<Term*> c, Tarvex::UserStochVector& userStoch,
                                int numberOfTargets, int numberOfScenarios);
    ~UserDefinedStochasticVector() override;

    // An input listed n times arrives n times per change: each arrival is recorded in
    // constant time.
    void childWasUpdated(int ind) override { recordChange(ind); }
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    void outputHeld() override { restWhileHeld(outputs); }
    std::vector<std::vector<MutableData*>> get() const { return targets; }
    // The main node's random leaf of one output, which the layered evaluation sets from its store.
    void publishesTo(MutableData* leaf);
    void publish(const std::vector<Tarvex::UserSample>& sample);
    // Refuses a sample that is not one row of `outputs` finite values per scenario.
    static void checkSample(const std::vector<Tarvex::UserSample>& sample, int scenarios, int outputs);
    // Whether every value of the rows is an integer.
    static bool integers(const std::vector<Tarvex::UserSample>& sample);

    Tarvex::UserStochVector& userStoch;
    int numberOfScenarios;
    int numberOfTargets;
    std::vector<int> store;
    // The data are integers: the samples drawn when the vector was built all were.
    bool integral = false;
    std::vector<std::vector<MutableData*>> targets;
    // What it publishes: every leaf of the rows in the twin, or the main node's leaves.
    std::vector<MutableData*> outputs;
    DataStructures::Value value;

private:
    void definition();
};

}  // namespace Tarvex_Impl

#endif
