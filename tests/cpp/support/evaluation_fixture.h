#ifndef TESTS_SUPPORT_EVALUATION_FIXTURE_H
#define TESTS_SUPPORT_EVALUATION_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "support/output_capture.h"
#include "support/term_graph_fixture.h"
#include "termWrapper.h"
#include "value.h"
#include "variable.h"
#include "variableTerm.h"

namespace TestTerms {

// sum of (i + 1) * child i: tells orderings of the same values apart.
class WeightedSumTerm : public RecordingTerm {
public:
    WeightedSumTerm(Env* e, std::vector<Term*> c) : EnvObject(e), RecordingTerm(e, c) {
        value = combine();
        oldValue = value;
    }

protected:
    Value combine() override {
        Value s(long_64(0));
        for (size_t i = 0; i < child.size(); ++i)
            s = s + child[i]->getValue() * Value(long_64(i + 1));
        return s;
    }
};

// 1 / child: undefined where the child is 0.
class ReciprocalTerm : public RecordingTerm {
public:
    ReciprocalTerm(Env* e, Term* c) : EnvObject(e), RecordingTerm(e, {c}) {
        value = combine();
        oldValue = value;
    }

protected:
    Value combine() override { return Value(1.0) / child[0]->getValue(); }
};

}  // namespace TestTerms

// A model environment, deterministic or with its scenario twin, with helpers that build
// decisions, permutations (position decisions plus inverse leaves, as the permutation
// factory lays them out) and targets whose scenario copy lives in the twin. Public, so that
// tables of cases can build their models through it.
class EvaluationTest : public ::testing::Test {
public:
    void TearDown() override { delete env; }

    void makeEnv(bool stochastic) {
        delete env;
        env = new Tarvex_Impl::Env(nullptr, stochastic);
        twin = env->getStochasticEnvironment();
    }

    Tarvex_Impl::TermWrapper* decision(Dialectic::VarType t, double low, double high, double v) {
        return env->createVariable(t, low, high, true, v);
    }

    // A permutation holding init[i] at position i; returns its number.
    int permutation(const std::vector<int>& init) {
        const int n = static_cast<int>(init.size());
        const int p = static_cast<int>(env->permutations.size());
        std::vector<Tarvex_Impl::TermWrapper*> positions;
        for (int i = 0; i < n; ++i)
            positions.push_back(env->createVariable(n, p, i, true, init[static_cast<size_t>(i)]));
        std::vector<Tarvex_Impl::TermWrapper*> inverses(static_cast<size_t>(n), nullptr);
        for (int item = 0; item < n; ++item) {
            const long_64 pos =
                std::find(init.begin(), init.end(), item) - init.begin();
            std::vector<Tarvex_Impl::Term*> copies;
            if (twin != nullptr)
                copies.push_back(new Tarvex_Impl::MutableData(twin, 0, 0, DataStructures::Value(pos)));
            inverses[static_cast<size_t>(item)] = new Tarvex_Impl::TermWrapper(
                env, new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(pos)), copies);
        }
        env->permutations.push_back(positions);
        env->permutationInverses.push_back(inverses);
        env->maxPermutation = std::max(env->maxPermutation, n);
        return p;
    }

    // The weighted sum of the handles' terms in each environment, plus offset in the twin.
    Tarvex_Impl::TermWrapper* weightedSum(const std::vector<Tarvex_Impl::TermWrapper*>& of,
                                          long_64 twinOffset = 0) {
        std::vector<Tarvex_Impl::Term*> mainTerms;
        std::vector<Tarvex_Impl::Term*> twinTerms;
        for (Tarvex_Impl::TermWrapper* w : of) {
            mainTerms.push_back(w->getTerm(-1));
            if (twin != nullptr) twinTerms.push_back(w->getTerm(0));
        }
        mainSum = new TestTerms::WeightedSumTerm(env, mainTerms);
        std::vector<Tarvex_Impl::Term*> copies;
        if (twin != nullptr) {
            twinTerms.push_back(
                new Tarvex_Impl::MutableData(twin, 0, 0, DataStructures::Value(twinOffset)));
            twinSum = new TestTerms::WeightedSumTerm(twin, twinTerms);
            copies.push_back(twinSum);
        }
        return new Tarvex_Impl::TermWrapper(env, mainSum, copies);
    }

    // 1 / the decision's term, in each environment.
    Tarvex_Impl::TermWrapper* reciprocal(Tarvex_Impl::TermWrapper* x) {
        std::vector<Tarvex_Impl::Term*> copies;
        if (twin != nullptr) copies.push_back(new TestTerms::ReciprocalTerm(twin, x->getTerm(0)));
        return new Tarvex_Impl::TermWrapper(env, new TestTerms::ReciprocalTerm(env, x->getTerm(-1)),
                                            copies);
    }

    // A settable leaf in each environment.
    Tarvex_Impl::TermWrapper* data(double mainValue, double twinValue) {
        std::vector<Tarvex_Impl::Term*> copies;
        if (twin != nullptr)
            copies.push_back(new Tarvex_Impl::MutableData(twin, 0, 0, DataStructures::Value(twinValue)));
        return new Tarvex_Impl::TermWrapper(
            env, new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(mainValue)), copies);
    }

    void prepare(Tarvex_Impl::TermWrapper* tgt) {
        env->target = tgt;
        env->realTarget = tgt;
        env->prepareEvaluation();
    }

    // Items held by the positions of permutation p, in the main environment or the twin.
    std::vector<long_64> items(int p, bool inTwin = false) const {
        std::vector<long_64> out;
        for (Tarvex_Impl::TermWrapper* w : env->permutations[static_cast<size_t>(p)])
            out.push_back(w->getTerm(inTwin ? 0 : -1)->getValue().getLongValue());
        return out;
    }

    // Positions held by the inverse leaves of permutation p, by item.
    std::vector<long_64> inverses(int p, bool inTwin = false) const {
        std::vector<long_64> out;
        for (Tarvex_Impl::TermWrapper* w : env->permutationInverses[static_cast<size_t>(p)])
            out.push_back(w->getTerm(inTwin ? 0 : -1)->getValue().getLongValue());
        return out;
    }

    // The inverse of a list of items.
    static std::vector<long_64> inverted(const std::vector<long_64>& v) {
        std::vector<long_64> inv(v.size());
        for (size_t i = 0; i < v.size(); ++i) inv[static_cast<size_t>(v[i])] = static_cast<long_64>(i);
        return inv;
    }

    OutputCapture capture;
    Tarvex_Impl::Env* env = nullptr;
    Tarvex_Impl::Env* twin = nullptr;
    TestTerms::WeightedSumTerm* mainSum = nullptr;
    TestTerms::WeightedSumTerm* twinSum = nullptr;
};

#endif
