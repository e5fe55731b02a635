/*
 * Takes the value of the tensor element that the index terms select, with no reference in between.
 * Children 0 to D-1 are the indices and child D is the selected element. Each update applies the
 * index rule afresh instead of sorting out what changed, and relinks child D only when the
 * selection is a different term.
 */
#include "genIndexTensor.h"

#include <iostream>

#include "indexRule.h"

namespace Tarvex_Impl {

using DataStructures::Value;

GenIndexTensor::GenIndexTensor(Env* e, std::vector<Term*> ind, DataStructures::Tensor<Term*>* terms,
                               bool det, int lev, int lay)
    : EnvObject(e),
      CompositeTerm(e, checkedIndices(ind, terms->getDimensionality()), Value(long_64(0)), true),
      tensor(terms), D(terms->getDimensionality()), index(static_cast<size_t>(D), 0),
      dimensions(terms->getDimensions()) {
    Utilities::TraceLine line(std::cout);
    line << "GenIndexTensor(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,DataStructures::"
            "Tensor<Tarvex_Impl::Term*>*,bool,int,int) -- "
         << this << "\n";
    line.flush();
    determineGenLevel(lev, lay);
    determineGenDeterminism(det);
    update(true);
    oldValue = value;
}

GenIndexTensor::~GenIndexTensor() {}

void GenIndexTensor::determineGenLevel(int lev, int lay) {
    setLevel(Utilities::maximum(level, lev));
    setLayer(Utilities::maximum(layer, lay));
}

void GenIndexTensor::determineGenDeterminism(bool genDeterministic) {
    deterministic = deterministic && genDeterministic;
}

Value GenIndexTensor::update(bool init) {
    std::cout << "GenIndexTensor: update is called!\n" << std::flush;
    const bool undefinedIndex = applyIndexRule(child, dimensions, index);
    Term* element = (*tensor)(index);
    const size_t d = static_cast<size_t>(D);
    if (init) {
        // room first: a child adopted is recorded, so that a failed construction lets go of it
        childIndex.reserve(childIndex.size() + 1);
        // Growing child may still fail here, but that comes before the element is adopted, so no
        // link is left unrecorded.
        child.push_back(element);
        childIndex.push_back(element->adopted(this, D));
    } else {
        oldValue = value;
        if (child[d] != element) {
            // The old element is let go with its own childIndex entry, before that entry is
            // overwritten by the new link.
            child[d]->disowned(childIndex[d]);
            child[d] = element;
            childIndex[d] = element->adopted(this, D);
        }
    }
    value = element->getValue();
    // The element's number is kept and only flagged, so an undefined index does not blank the
    // value.
    if (undefinedIndex) value.setUndefined();
    todo.clear();
    // Parents are not notified during the constructor's call.
    if (!init) notifyParentsIfChanged();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value << "\n";
    line.flush();
    return value;
}

// An ordinary update already recomputes everything from the indices; passing true would append a
// second element child.
Value GenIndexTensor::fromScratch() { return update(false); }

}  // namespace Tarvex_Impl
