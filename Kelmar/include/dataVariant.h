#ifndef KELMAR_DATAVARIANT_H
#define KELMAR_DATAVARIANT_H

#include <variant>

#include "tensor.h"

namespace Tarvex_Impl {

// The constant data of a tensor or canvas wrapper: none, or a tensor of double, long or bool.
typedef std::variant<std::monostate, DataStructures::Tensor<double>*, DataStructures::Tensor<long>*,
                     DataStructures::Tensor<bool>*>
    DataVariant;

// Applies f to the data tensor; false when there is none.
template <class F>
bool visitData(const DataVariant& d, F&& f) {
    if (auto p = std::get_if<DataStructures::Tensor<double>*>(&d)) {
        f(**p);
        return true;
    }
    if (auto p = std::get_if<DataStructures::Tensor<long>*>(&d)) {
        f(**p);
        return true;
    }
    if (auto p = std::get_if<DataStructures::Tensor<bool>*>(&d)) {
        f(**p);
        return true;
    }
    return false;
}

inline void deleteData(DataVariant& d) {
    visitData(d, [](auto& t) { delete &t; });
    d = std::monostate();
}

}  // namespace Tarvex_Impl

#endif
