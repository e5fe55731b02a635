#ifndef KELMAR_HANDLETERMS_H
#define KELMAR_HANDLETERMS_H

#include <cstddef>
#include <vector>

#include "termWrapper.h"

namespace Tarvex_Impl {

// The terms behind handles: their main-environment terms, or their copies for reduced
// scenario s (the single shared copy of a deterministic handle).
struct HandleTerms {
    static std::vector<Term*> main(const std::vector<TermWrapper*>& handles) {
        std::vector<Term*> terms;
        terms.reserve(handles.size());
        for (TermWrapper* h : handles) terms.push_back(h->repeatTerm);
        return terms;
    }
    static std::vector<Term*> scenario(const std::vector<TermWrapper*>& handles, size_t s) {
        std::vector<Term*> terms;
        terms.reserve(handles.size());
        for (TermWrapper* h : handles) terms.push_back(h->getScenTerm(s));
        return terms;
    }
};

}  // namespace Tarvex_Impl

#endif
