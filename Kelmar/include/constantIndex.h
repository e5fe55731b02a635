#ifndef KELMAR_CONSTANTINDEX_H
#define KELMAR_CONSTANTINDEX_H

#include <iostream>
#include <type_traits>
#include <vector>

#include "compositeTerm.h"

namespace Tarvex_Impl {

// The value of a constant entry: int and long as integers, float and double as reals.
template <class T>
DataStructures::Value constantEntry(T x) {
    if constexpr (std::is_same_v<T, bool>)
        return DataStructures::Value(x);
    else if constexpr (std::is_integral_v<T>)
        return DataStructures::Value(long_64(x));
    else
        return DataStructures::Value(static_cast<double>(x));
}

// Entry i of a constant vector, which the term keeps its own copy of. Child: the index term.
template <class T>
class ConstantIndex : public CompositeTerm {
public:
    ConstantIndex(Env* e, std::vector<Term*> ind, const std::vector<T>& g)
        : EnvObject(e), CompositeTerm(e, ind, DataStructures::Value(long_64(0)), true),
          groundVector(g) {
        TARVEX_ASSERT(!groundVector.empty());
        update(true);
        oldValue = value;
    }
    ~ConstantIndex() override {}

    DataStructures::Value update(bool init) override {
        Utilities::TraceLine(std::cout) << "Constant Index: update is called! " << this << "\n";
        const double x = DataStructures::round(child[0]->getValue()).getDoubleValue();
        const size_t i = x >= 0 && x < (double)groundVector.size() ? static_cast<size_t>(x) : 0;
        if (!init) oldValue = value;
        value = constantEntry<T>(groundVector[i]);
        todo.clear();
        if (!init) notifyParents();
        Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
        return value;
    }
    DataStructures::Value fromScratch() override { return update(false); }

    const std::vector<T> groundVector;
};

}  // namespace Tarvex_Impl

#endif
