/*
 * Builds small term graphs inside a real environment and makes the recomputation of composites
 * visible to tests. A changed child is reported through childWasUpdated, a later update or
 * fromScratch recomputes the value, and the terms here note each of these steps before they pass
 * the result on with notifyParents. Several terms can share one UpdateLog, which then shows their
 * order relative to each other.
 */
#ifndef TESTS_SUPPORT_TERM_GRAPH_FIXTURE_H
#define TESTS_SUPPORT_TERM_GRAPH_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compositeTerm.h"
#include "constantData.h"
#include "envImpl.h"
#include "mutableData.h"
#include "support/output_capture.h"
#include "termWrapper.h"
#include "value.h"

namespace TestTerms {

using DataStructures::Value;
using Tarvex_Impl::CompositeTerm;
using Tarvex_Impl::Env;
using Tarvex_Impl::Term;

// Order in which composites were recomputed, shared by the terms of one test.
typedef std::vector<const Tarvex_Impl::Composite*> UpdateLog;

// A composite term that recomputes from all children and records what it was asked to do.
class RecordingTerm : public CompositeTerm {
public:
    RecordingTerm(Env* e, std::vector<Term*> c, UpdateLog* log = nullptr, bool adoptAll = true)
        : EnvObject(e), CompositeTerm(e, c, Value(long_64(0)), adoptAll), log_(log) {
        // init is true here, so the first computation is neither counted nor logged and notifies
        // no parent. Inside this constructor combine() is the sum below, even when a derived class
        // is being built.
        update(true);
        oldValue = value;
    }

    Value update(bool init) override {
        if (!init) {
            oldValue = value;
            ++updates;
            lastTodo = todo;
            if (log_ != nullptr) log_->push_back(this);
        }
        value = combine();
        todo.clear();
        if (!init) notifyParents();
        return value;
    }

    Value fromScratch() override {
        oldValue = value;
        ++scratches;
        // Goes into the same log as update(), so the log does not tell the two apart; the counters
        // do.
        if (log_ != nullptr) log_->push_back(this);
        value = combine();
        todo.clear();
        notifyParents();
        return value;
    }

    void childWasUpdated(int ind) override {
        reports.push_back(ind);
        CompositeTerm::childWasUpdated(ind);
    }

    int updates = 0;
    int scratches = 0;
    std::vector<int> lastTodo;
    std::vector<int> reports;

protected:
    virtual Value combine() {
        Value s(long_64(0));
        for (Term* t : child) s = s + t->getValue();
        return s;
    }

private:
    UpdateLog* log_;
};

class ProductTerm : public RecordingTerm {
public:
    ProductTerm(Env* e, std::vector<Term*> c, UpdateLog* log = nullptr)
        : EnvObject(e), RecordingTerm(e, c, log) {
        // The base constructor has stored the sum of the children, so the product replaces it and
        // oldValue follows.
        value = combine();
        oldValue = value;
    }

protected:
    Value combine() override {
        Value p(long_64(1));
        for (Term* t : child) p = p * t->getValue();
        return p;
    }
};

// Asks for a second turn while it is being recomputed: the queue must refuse.
class RequeueingTerm : public RecordingTerm {
public:
    RequeueingTerm(Env* e, std::vector<Term*> c) : EnvObject(e), RecordingTerm(e, c) {}

    Value update(bool init) override {
        Value v = RecordingTerm::update(init);
        if (!init) env->getInLine(envHandle);
        return v;
    }
};

// An environment object that tells when it is destroyed.
class CountedObject : public Tarvex_Impl::EnvObject {
public:
    // deaths points to a counter of the caller, which has to outlive the object.
    CountedObject(Env* e, int* deaths) : EnvObject(e), deaths_(deaths) { setEnvironment(e); }
    ~CountedObject() override { ++*deaths_; }
    void setEnvironment(Env* e) override {
        env = e;
        e->signInObject(this);
    }

private:
    int* deaths_;
};

}  // namespace TestTerms

// One environment per test, with the library's trace kept out of the test output.
class TermGraphTest : public ::testing::Test {
protected:
    void SetUp() override { env = new Tarvex_Impl::Env(nullptr, false); }
    void TearDown() override { delete env; }

    Tarvex_Impl::MutableData* leaf(double v) {
        return new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(v));
    }
    Tarvex_Impl::MutableData* leaf(long_64 v) {
        return new Tarvex_Impl::MutableData(env, 0, 0, DataStructures::Value(v));
    }
    TestTerms::RecordingTerm* sum(std::vector<Tarvex_Impl::Term*> c) {
        return new TestTerms::RecordingTerm(env, c, &log);
    }

    // As a member, the capture is in place before SetUp creates env and stays until after TearDown
    // has deleted it.
    OutputCapture capture;
    Tarvex_Impl::Env* env = nullptr;
    TestTerms::UpdateLog log;
};

#endif
