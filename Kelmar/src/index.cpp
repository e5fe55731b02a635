/*
 * Chooses one of several terms by a computed index and takes over its value. update turns the
 * index into a child position; select then moves the registration from the old choice to the new
 * one, so a term that is not chosen does not stay registered through that slot. select is static
 * and takes the slot as a parameter, so that other composites can use it.
 */
#include "index.h"

#include <iostream>

namespace Tarvex_Impl {

using DataStructures::Value;

Index::Index(Env* e, std::vector<Term*> c)
    : EnvObject(e), CompositeTerm(e, c, Value(long_64(0)), false), currentIndex(-1) {
    TARVEX_ASSERT(child.size()>=2);
    Utilities::TraceLine(std::cout)
        << "Index(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- " << this << "\n";
    update(true);
    oldValue = value;
}

Index::~Index() {}

Value Index::update(bool init) {
    std::cout << "Index: update is called!\n";
    // Child 0 is the index itself, so index 0 means child 1. With 4 children, index 2 gives
    // position 3, while 3, -1 or NaN falls back to position 1. The range is tested on the double,
    // before the cast.
    const double x = DataStructures::round(child[0]->getValue()).getDoubleValue() + 1;
    const int p = x >= 1 && x < (double)child.size() ? static_cast<int>(x) : 1;
    if (init) childIndex[0] = child[0]->adopted(this, 0);
    return select(*this, 1, currentIndex, p, init);
}

Value Index::select(CompositeTerm& t, int slot, int& current, int p, bool init) {
    const size_t s = static_cast<size_t>(slot);
    if (init) {
        t.childIndex[s] = t.child[static_cast<size_t>(p)]->adopted(&t, p);
        current = p;
    } else {
        t.oldValue = t.value;
        if (p != current) {
            // The old handle must be given back before the slot is overwritten by the new one.
            t.child[static_cast<size_t>(current)]->disowned(t.childIndex[s]);
            t.childIndex[s] = t.child[static_cast<size_t>(p)]->adopted(&t, p);
            current = p;
        }
    }
    t.value = t.child[static_cast<size_t>(p)]->getValue();
    t.todo.clear();
    if (!init) t.notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << t.value << "\n";
    return t.value;
}

Value Index::fromScratch() { return update(false); }

}  // namespace Tarvex_Impl
