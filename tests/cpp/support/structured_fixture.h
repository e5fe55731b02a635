#ifndef TESTS_SUPPORT_STRUCTURED_FIXTURE_H
#define TESTS_SUPPORT_STRUCTURED_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mutableData.h"
#include "support/evaluation_fixture.h"
#include "term.h"
#include "termWrapper.h"

// The main-environment value of a public handle.
inline double valueOf(const Tarvex::Term& t) { return t.impl->getTerm(-1)->getValue().getDoubleValue(); }

inline std::vector<double> valuesOf(const std::vector<Tarvex::Term>& ts) {
    std::vector<double> out;
    for (const Tarvex::Term& t : ts) out.push_back(valueOf(t));
    return out;
}

inline size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The inputs of sortings and sub-models as settable leaves (with a twin copy in a
// stochastic environment).
class StructuredTest : public EvaluationTest {
public:
    typedef std::vector<std::vector<Tarvex_Impl::TermWrapper*>> HandleRows;

    std::vector<Tarvex_Impl::TermWrapper*> leaves(const std::vector<double>& v) {
        std::vector<Tarvex_Impl::TermWrapper*> out;
        for (double x : v) out.push_back(data(x, x));
        return out;
    }

    HandleRows rows(const std::vector<std::vector<double>>& v) {
        HandleRows out;
        for (const std::vector<double>& r : v) out.push_back(leaves(r));
        return out;
    }

    static void set(Tarvex_Impl::TermWrapper* leaf, double v) {
        static_cast<Tarvex_Impl::MutableData*>(leaf->getTerm(-1))->set(DataStructures::Value(v));
    }

    // A random leaf: value v in the main environment, v + s in reduced scenario s.
    Tarvex_Impl::TermWrapper* randomLeaf(double v) {
        std::vector<Tarvex_Impl::Term*> scen;
        for (int s = 0; s < env->redScenarios; ++s)
            scen.push_back(new Tarvex_Impl::MutableData(twin, 0, 0, DataStructures::Value(v + s)));
        Tarvex_Impl::MutableData* main = new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(v));
        main->setNonDeterministic();
        return new Tarvex_Impl::TermWrapper(env, main, scen);
    }
};

#endif
