#include "genIndex.h"

#include <iostream>

#include "envImpl.h"
#include "indexRule.h"
#include "referenceTerm.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

using DataStructures::Value;

GenIndex::GenIndex(Env* e, std::vector<Term*> ind, DataStructures::Tensor<ReferenceTerm*>* terms,
                   bool det, int lev, int lay, int scen)
    : EnvObject(e),
      CompositeTerm(e, checkedIndices(ind, terms->getDimensionality()), Value(long_64(0)), true),
      tensor(terms), D(terms->getDimensionality()), index(static_cast<size_t>(D), 0),
      dimensions(terms->getDimensions()), scenario(scen), curRef(nullptr), cur(nullptr),
      undefinedIndex(false) {
    Utilities::TraceLine line(std::cout);
    line << "GenIndex(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,DataStructures::Tensor<"
            "Tarvex_Impl::ReferenceTerm*>*,bool,int,int) -- "
         << this << "  det = " << (det ? 1 : 0) << "\n";
    line << "scanerio index given is " << scen << "\n";
    line.flush();
    determineGenLevel(lev, lay);
    determineGenDeterminism(det);
    update(true);
    oldValue = value;
}

GenIndex::~GenIndex() {}

void GenIndex::determineGenLevel(int lev, int lay) {
    int l = Utilities::maximum(level, lev + 1);
    // Every reference in the tensor counts, not just the selected one, so the level still holds
    // when the indices move to another cell. With lev 3 and references at levels 2 and 5, the
    // result is at least 6.
    for (ReferenceTerm* r : tensor->getLinearizedData()) l = Utilities::maximum(l, r->getLevel() + 1);
    setLevel(l);
    setLayer(Utilities::maximum(layer, lay));
}

void GenIndex::determineGenDeterminism(bool genDeterministic) {
    deterministic = deterministic && genDeterministic;
}

bool GenIndex::getIndex() {
    // The cell is looked up even when this reports an undefined index. The flag is kept in a
    // member because a later update without an index change must still mark the value.
    undefinedIndex = applyIndexRule(child, dimensions, index);
    return undefinedIndex;
}

void GenIndex::replaceChild(int i, Term* t) {
    const size_t k = static_cast<size_t>(i);
    if (child[k] == t) return;
    // childIndex[k] is what adopted returned for the old child, so it has to be handed back before
    // both entries are overwritten.
    child[k]->disowned(childIndex[k]);
    child[k] = t;
    childIndex[k] = t->adopted(this, i);
}

Value GenIndex::finish(bool notify) {
    // Reads whatever stands at position D, so the target must be in place before this is called.
    value = child[static_cast<size_t>(D)]->getValue();
    if (undefinedIndex) value.setUndefined();
    todo.clear();
    if (notify) notifyParentsIfChanged();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value << "\n";
    line.flush();
    return value;
}

Value GenIndex::fromScratch(bool init) {
    getIndex();
    curRef = (*tensor)(index);
    if (init) {
        // The initial pass appends the two extra children and so can run only once; later passes
        // replace them in place.
        TARVEX_ASSERT((int)child.size()==D);
        Term* target = curRef->get(scenario);
        // room first: a child adopted is recorded, so that a failed construction lets go of it
        child.reserve(child.size() + 2);
        childIndex.reserve(childIndex.size() + 2);
        child.push_back(target);
        childIndex.push_back(target->adopted(this, D));
        child.push_back(curRef);
        childIndex.push_back(curRef->adopted(this, D + 1));
        cur = curRef->get();
        Value v = finish(false);
        oldValue = value;
        return v;
    }
    TARVEX_ASSERT((int)child.size()==D+2);
    oldValue = value;
    replaceChild(D + 1, curRef);
    cur = curRef->get();
    replaceChild(D, cur->getTerm(scenario));
    return finish(true);
}

Value GenIndex::fromScratch() { return fromScratch(false); }

// Targets are compared as terms: a handle re-targeted in place keeps its address.
Value GenIndex::update(bool init) {
    Utilities::TraceLine line(std::cout);
    line << "GenIndex: update is called!\nEnv = " << env << "\n";
    line.flush();
    if (init) return fromScratch(true);
    TARVEX_ASSERT((int)child.size()==D+2);
    oldValue = value;
    bool indexChange = false;
    bool cellChange = false;
    bool targetChange = false;
    // With D = 2, entries 0 and 1 are index changes, 2 is the target and 3 the reference. An index
    // move to another cell replaces child 3, then cur, then child 2; a mere change of the target's
    // value leaves the links as they are and goes on to finish.
    for (int i : todo) {
        if (i < D)
            indexChange = true;
        else if (i == D)
            targetChange = true;
        else {
            TARVEX_ASSERT(i==D+1);
            cellChange = true;
        }
    }
    if (indexChange) {
        getIndex();
        ReferenceTerm* selected = (*tensor)(index);
        // Indices can change and still select the same cell; then only the undefined flag may
        // differ, and finish applies it.
        if (selected != curRef) {
            curRef = selected;
            replaceChild(D + 1, curRef);
            cellChange = true;
        }
    }
    if (cellChange) {
        cur = curRef->get();
        targetChange = true;
    }
    if (targetChange) replaceChild(D, cur->getTerm(scenario));
    return finish(true);
}

}  // namespace Tarvex_Impl
