#ifndef TESTS_SUPPORT_FACADE_FIXTURE_H
#define TESTS_SUPPORT_FACADE_FIXTURE_H

#include <gtest/gtest.h>

#include <iostream>

#include "env.h"
#include "envImpl.h"
#include "support/output_capture.h"
#include "support/thrown_text.h"
#include "term.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "value.h"

// A public environment handle that ends its model when it goes out of scope; it stays at its
// address, as the creating handle must.
class EndingEnv : public Tarvex::Env {
public:
    explicit EndingEnv(bool stochastic = false) : Tarvex::Env(stochastic) {}
    EndingEnv(const EndingEnv&) = delete;
    EndingEnv& operator=(const EndingEnv&) = delete;
    ~EndingEnv() { end(); }
};

// Puts back the format state of std::cout, which the library's value printing changes.
class CoutFormatGuard {
public:
    CoutFormatGuard() : precision_(std::cout.precision()), flags_(std::cout.flags()) {}
    CoutFormatGuard(const CoutFormatGuard&) = delete;
    CoutFormatGuard& operator=(const CoutFormatGuard&) = delete;
    ~CoutFormatGuard() {
        std::cout.precision(precision_);
        std::cout.flags(flags_);
    }

private:
    std::streamsize precision_;
    std::ios_base::fmtflags flags_;
};

// Builds through the public handles; the library's trace goes to `out`.
class FacadeTest : public ::testing::Test {
protected:
    static Tarvex::Term handleOf(Tarvex_Impl::TermWrapper* w) {
        Tarvex::Term t;
        t.impl = w;
        return t;
    }
    // A settable data term of e (with its copy in the twin of a stochastic environment).
    static Tarvex::Term leaf(Tarvex::Env& e, double v) { return handleOf(e.impl->makeMutable(v)); }
    Tarvex::Term leaf(double v) { return leaf(env, v); }
    Tarvex::Term continuous(double l, double h, double v) {
        return handleOf(env.impl->continuous(l, h, v));
    }
    Tarvex_Impl::Env* impl() { return env.impl; }
    static DataStructures::Value valueOf(const Tarvex::Term& t) {
        return t.impl->repeatTerm->getValue();
    }

    CoutFormatGuard format;
    OutputCapture out;
    EndingEnv env;
};

#endif
