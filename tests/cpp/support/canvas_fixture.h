#ifndef TESTS_SUPPORT_CANVAS_FIXTURE_H
#define TESTS_SUPPORT_CANVAS_FIXTURE_H

#include <vector>

#include "canvasWrapper.h"
#include "envImpl.h"
#include "mutableData.h"
#include "referenceTerm.h"
#include "support/factory_fixture.h"
#include "termWrapper.h"

// Canvases and index terms over settable leaves.
class CanvasTest : public FactoryTest {
protected:
    typedef std::vector<Tarvex_Impl::TermWrapper*> Handles;

    Handles handles(const std::vector<double>& v, int copies = 1) {
        Handles out;
        for (double x : v) out.push_back(handle(x, copies));
        return out;
    }
    // Sets a handle's main leaf (and every scenario leaf to the same value).
    void set(Tarvex_Impl::TermWrapper* w, double v) {
        static_cast<Tarvex_Impl::MutableData*>(w->repeatTerm)->set(DataStructures::Value(v));
        for (Tarvex_Impl::Term* t : w->scenTerms)
            static_cast<Tarvex_Impl::MutableData*>(t)->set(DataStructures::Value(v));
    }
    void updateBoth() {
        env->update();
        if (Tarvex_Impl::Env* twin = env->getStochasticEnvironment()) twin->update();
    }
    static double valueOf(Tarvex_Impl::Term* t) { return t->getValue().getDoubleValue(); }
    // The handles the main cells of a canvas point at, in row-major order.
    static Handles targets(const Tarvex_Impl::CanvasWrapper* c) {
        Handles out;
        for (Tarvex_Impl::ReferenceTerm* r : c->repeats->data) out.push_back(r->get());
        return out;
    }
};

#endif
