#ifndef TESTS_SUPPORT_STOCHASTIC_FIXTURE_H
#define TESTS_SUPPORT_STOCHASTIC_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "envImpl.h"
#include "support/facade_fixture.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "value.h"

// A stochastic environment (500 scenarios, 35 reduced ones in the twin), built through the
// implementation; the library's trace goes to `out`.
class StochasticTest : public ::testing::Test {
protected:
    StochasticTest() : env(true) {}

    Tarvex_Impl::Env* impl() { return env.impl; }
    // A random data term whose scenario s holds values[s].
    Tarvex_Impl::TermWrapper* randomTerm(const std::vector<double>& values) {
        return impl()->createDistribution<double>(values);
    }
    // 500 values cycling through `pattern`.
    static std::vector<double> cycling(const std::vector<double>& pattern) {
        std::vector<double> v(500);
        for (size_t s = 0; s < v.size(); ++s) v[s] = pattern[s % pattern.size()];
        return v;
    }
    std::vector<double> scenarioValues(Tarvex_Impl::TermWrapper* w) {
        return impl()->getValues(w->repeatTerm);
    }
    static std::vector<double> twinValues(Tarvex_Impl::TermWrapper* w) {
        std::vector<double> v;
        for (Tarvex_Impl::Term* t : w->scenTerms) v.push_back(t->getValue().getDoubleValue());
        return v;
    }
    static double mainValue(Tarvex_Impl::TermWrapper* w) {
        return w->repeatTerm->getValue().getDoubleValue();
    }
    static double twinValue(Tarvex_Impl::TermWrapper* w) {
        return w->getScenTerm(0)->getValue().getDoubleValue();
    }

    CoutFormatGuard format;
    OutputCapture out;
    EndingEnv env;
};

#endif
