/*
 * Selects one element of a constant tensor by the current values of the index terms and publishes
 * it as this term's value. The constructor computes the first value itself; later recomputations
 * run update(false), which keeps the previous value in oldValue before notifying the parents. The
 * tensor is held by pointer and not deleted here, so it must outlive the term.
 */
#ifndef KELMAR_CONSTGENINDEX_H
#define KELMAR_CONSTGENINDEX_H

#include <iostream>
#include <type_traits>
#include <vector>

#include "compositeTerm.h"
#include "indexRule.h"
#include "tensor.h"

namespace Tarvex_Impl {

// The element of constant data (double, long or bool) that the index terms select; every
// scenario copy reads the same data tensor.
template <class T>
class ConstGenIndex : public CompositeTerm {
public:
    ConstGenIndex(Env* e, std::vector<Term*> ind, DataStructures::Tensor<T>* data)
        : EnvObject(e),
          CompositeTerm(e, checkedIndices(ind, data->getDimensionality()),
                        DataStructures::Value(long_64(0)), true),
          tensor(data), D(data->getDimensionality()), index(static_cast<size_t>(D), 0),
          dimensions(data->getDimensions()) {
        Utilities::TraceLine line(std::cout);
        line << "ConstGenIndex(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,"
                "DataStructures::Tensor<T>*) -- "
             << this << "\n";
        line.flush();
        // With init true, nothing is notified and oldValue stays untouched, so the next line sets
        // it equal to the first value.
        update(true);
        oldValue = value;
    }
    ~ConstGenIndex() override {}

    DataStructures::Value update(bool init) override {
        std::cout << "ConstGenIndex: update is called!\n" << std::flush;
        const bool undefinedIndex = applyIndexRule(child, dimensions, index);
        if (!init) oldValue = value;
        value = element((*tensor)(index));
        // Marked only after the assignment above, which would replace a mark set earlier.
        if (undefinedIndex) value.setUndefined();
        todo.clear();
        if (!init) notifyParentsIfChanged();
        Utilities::TraceLine line(std::cout);
        line << "UPDATE VALUE IS " << value << "\n";
        line.flush();
        return value;
    }
    DataStructures::Value fromScratch() override { return update(false); }

    DataStructures::Tensor<T>* tensor;
    // Must stay declared before index, whose initializer takes its length from D.
    int D;
    std::vector<int> index;
    std::vector<int> dimensions;

private:
    static DataStructures::Value element(T x) {
        if constexpr (std::is_same_v<T, long>)
            return DataStructures::Value(long_64(x));
        else
            return DataStructures::Value(x);
    }
};

}  // namespace Tarvex_Impl

#endif
