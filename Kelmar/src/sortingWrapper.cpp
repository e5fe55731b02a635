/*
 * Wraps a sorting object, and optionally its scenario copies, into Term handles for the public
 * interface. The public constructors fill one of three families (extreme, long or double) and
 * leave the others null or empty. mainObject and copies then hide which family is in use, so the
 * getters need only name a SortingOutputs member. That member is called on the main object for the
 * repeat term, and on the copies for the scenario terms if a stochastic environment exists.
 */
#include "sortingWrapper.h"

#include <iostream>

#include "doubleSortingObject.h"
#include "envImpl.h"
#include "extremeSortingObject.h"
#include "longSortingObject.h"
#include "mutableData.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

SortingWrapper::SortingWrapper(Env* env, ExtremeSorting* er)
    : SortingWrapper(env, er, {}, nullptr, {}, nullptr, {},
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::ExtremeSorting*)\n") {}

SortingWrapper::SortingWrapper(Env* env, ExtremeSorting* er, std::vector<ExtremeSorting*> es)
    : SortingWrapper(env, er, es, nullptr, {}, nullptr, {},
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::ExtremeSorting*, "
                     "vector<Tarvex_Impl::ExtremeSorting*>)\n") {}

SortingWrapper::SortingWrapper(Env* env, DoubleSorting* dr)
    : SortingWrapper(env, nullptr, {}, nullptr, {}, dr, {},
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::DoubleSorting*)\n") {}

SortingWrapper::SortingWrapper(Env* env, DoubleSorting* dr, std::vector<DoubleSorting*> ds)
    : SortingWrapper(env, nullptr, {}, nullptr, {}, dr, ds,
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::DoubleSorting*, "
                     "vector<Tarvex_Impl::DoubleSorting*>)\n") {}

SortingWrapper::SortingWrapper(Env* env, LongSorting* lr)
    : SortingWrapper(env, nullptr, {}, lr, {}, nullptr, {},
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::LongSorting*)\n") {}

SortingWrapper::SortingWrapper(Env* env, LongSorting* lr, std::vector<LongSorting*> ls)
    : SortingWrapper(env, nullptr, {}, lr, ls, nullptr, {},
                     "Tarvex_Impl::SortingWrapper(Tarvex_Impl::LongSorting*, "
                     "vector<Tarvex_Impl::LongSorting*>)\n") {}

// The other constructors delegate here and pass a non-null pointer for at most one family.
// mainObject and copies rely on that, since they take the first non-null pointer.
SortingWrapper::SortingWrapper(Env* env, ExtremeSorting* er, std::vector<ExtremeSorting*> es,
                               LongSorting* lr, std::vector<LongSorting*> ls, DoubleSorting* dr,
                               std::vector<DoubleSorting*> ds, const char* trace)
    : EnvObject(env), er(er), es(es), lr(lr), ls(ls), dr(dr), ds(ds) {
    std::cout << trace;
    setEnvironment(env);
}

SortingWrapper::~SortingWrapper() {}

void SortingWrapper::setEnvironment(Env* e) { signInAsObject(e); }

// The order of these tests must match the one in copies; otherwise a main object of one family
// could be paired with copies of another. er is the fallback and is returned untested.
SortingOutputs* SortingWrapper::mainObject() const {
    if (dr != nullptr) return dr;
    if (lr != nullptr) return lr;
    return er;
}

std::vector<SortingOutputs*> SortingWrapper::copies() const {
    // A vector of derived pointers does not convert to a vector of base pointers, so the elements
    // are converted one by one through the iterator range.
    if (dr != nullptr) return std::vector<SortingOutputs*>(ds.begin(), ds.end());
    if (lr != nullptr) return std::vector<SortingOutputs*>(ls.begin(), ls.end());
    return std::vector<SortingOutputs*>(es.begin(), es.end());
}

// One new handle per output of the main object, with the copies' outputs at the same
// index as its scenario terms, in scenario order.
std::vector<Tarvex::Term> SortingWrapper::handles(OutputList list) {
    const std::vector<MutableData*> p = (mainObject()->*list)();
    std::vector<Tarvex::Term> out(p.size());
    // The environment is taken from the first output, so an empty list has to leave before p[0] is
    // read.
    if (p.empty()) return out;
    Env* env0 = p[0]->getEnv();
    for (size_t i = 0; i < p.size(); ++i) {
        out[i].impl = new TermWrapper(env0);
        out[i].impl->repeatTerm = p[i];
    }
    if (env0->getStochasticEnvironment() == nullptr) return out;
    for (SortingOutputs* copy : copies()) {
        const std::vector<MutableData*> q = (copy->*list)();
        // Outputs are matched purely by index, so the lists must be equally long. With 3 outputs
        // and 2 copies, each of the 3 handles ends up with 2 scenario terms.
        TARVEX_ASSERT(p.size()==q.size());
        for (size_t i = 0; i < q.size(); ++i) out[i].impl->scenTerms.push_back(q[i]);
    }
    return out;
}

// Does for a single output what handles does for a list. The getter runs before the wrapper is
// allocated, so an index it refuses leaves no wrapper behind.
Tarvex::Term SortingWrapper::handle(Output one, int index) {
    MutableData* p = (mainObject()->*one)(index);
    Tarvex::Term out;
    out.impl = new TermWrapper(p->getEnv());
    out.impl->repeatTerm = p;
    if (p->getEnv()->getStochasticEnvironment() == nullptr) return out;
    for (SortingOutputs* copy : copies()) out.impl->scenTerms.push_back((copy->*one)(index));
    return out;
}

// SortingOutputs::get is overloaded; the parameter type of handles selects the version that
// returns the list, and that of handle the one that takes an index.
std::vector<Tarvex::Term> SortingWrapper::get() { return handles(&SortingOutputs::get); }

std::vector<Tarvex::Term> SortingWrapper::getPermutation() {
    return handles(&SortingOutputs::getPermutation);
}

std::vector<Tarvex::Term> SortingWrapper::getPermutationInverse() {
    return handles(&SortingOutputs::getPermutationInverse);
}

Tarvex::Term SortingWrapper::get(int j) { return handle(&SortingOutputs::get, j); }

// Here i names an input and the handle tells where it was sorted to; getOriginalPosition goes the
// other way, from a sorted position to its input.
Tarvex::Term SortingWrapper::getPosition(int i) { return handle(&SortingOutputs::getPosition, i); }

Tarvex::Term SortingWrapper::getOriginalPosition(int j) {
    return handle(&SortingOutputs::getOriginalPosition, j);
}

}  // namespace Tarvex_Impl
