#ifndef KELMAR_SUBMODELHANDLES_H
#define KELMAR_SUBMODELHANDLES_H

#include <vector>

#include "envImpl.h"
#include "mutableData.h"
#include "term.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

// Handles on the outputs of a sub-model (LP, equation system) and of its twin copies: the
// main output is the handle's term, the copies' outputs at the same place its scenario
// terms in copy order. With a twin, an output of a random sub-model is flagged random.
template <class F>
class SubModelHandles {
public:
    SubModelHandles(Env* env, F* main, const std::vector<F*>& copies)
        : env(env), main(main), copies(copies) {}

    // get(F*) gives one output.
    template <class Get>
    Tarvex::Term one(Get get) const {
        std::vector<MutableData*> q;
        for (F* c : copies) q.push_back(get(c));
        return handle(get(main), q);
    }

    // list(F*) gives a list of outputs; one handle per element.
    template <class List>
    std::vector<Tarvex::Term> all(List list) const {
        const std::vector<MutableData*> p = list(main);
        std::vector<std::vector<MutableData*>> q;
        for (F* c : copies) {
            q.push_back(list(c));
            TARVEX_ASSERT(q.back().size()==p.size());
        }
        std::vector<Tarvex::Term> out;
        std::vector<MutableData*> scen;
        for (size_t i = 0; i < p.size(); ++i) {
            scen.clear();
            for (const std::vector<MutableData*>& c : q) scen.push_back(c[i]);
            out.push_back(handle(p[i], scen));
        }
        return out;
    }

private:
    Tarvex::Term handle(MutableData* m, const std::vector<MutableData*>& scen) const {
        Tarvex::Term t;
        t.impl = new TermWrapper(env);
        t.impl->repeatTerm = m;
        if (env->getStochasticEnvironment() != nullptr) {
            if (!main->isDeterministic()) m->setNonDeterministic();
            t.impl->scenTerms.assign(scen.begin(), scen.end());
        }
        return t;
    }

    Env* env;
    F* main;
    const std::vector<F*>& copies;
};

}  // namespace Tarvex_Impl

#endif
