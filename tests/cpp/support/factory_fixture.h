#ifndef TESTS_SUPPORT_FACTORY_FIXTURE_H
#define TESTS_SUPPORT_FACTORY_FIXTURE_H

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "envImpl.h"
#include "mutableData.h"
#include "support/term_graph_fixture.h"
#include "support/thrown_text.h"
#include "termWrapper.h"
#include "value.h"

// Builds through the environment's factories, on handles over settable leaves, optionally in
// an environment with a stochastic twin.
class FactoryTest : public TermGraphTest {
protected:
    // A handle over a settable leaf holding base: without a twin a bare main term; with one,
    // a shared copy (copies = 1) or `copies` random copies, copy s holding base + s * spread.
    Tarvex_Impl::TermWrapper* handle(double base, int copies = 1, double spread = 1) {
        Tarvex_Impl::MutableData* main =
            new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(base));
        std::vector<Tarvex_Impl::Term*> scen;
        if (Tarvex_Impl::Env* twin = env->getStochasticEnvironment()) {
            for (int s = 0; s < copies; ++s)
                scen.push_back(new Tarvex_Impl::MutableData(
                    twin, 0, 0, DataStructures::Value(base + s * spread)));
            if (copies > 1) main->setNonDeterministic();
        }
        return new Tarvex_Impl::TermWrapper(env, main, scen);
    }
    // Replaces the environment by one with a stochastic twin.
    void useTwin() {
        delete env;
        env = new Tarvex_Impl::Env(nullptr, true);
    }
    // Everything signed in to the main environment.
    size_t objectCount() const { return signedIn(env); }
    // Everything signed in to either environment.
    size_t census() const {
        size_t n = signedIn(env);
        if (Tarvex_Impl::Env* twin = env->stochEnv) n += signedIn(twin);
        return n;
    }

private:
    static size_t signedIn(const Tarvex_Impl::Env* e) {
        return e->objects.size() + e->composites.size() + e->data.size();
    }
};

#endif
