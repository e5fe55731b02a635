#ifndef KELMAR_NESTEDGRID_H
#define KELMAR_NESTEDGRID_H

#include <type_traits>
#include <vector>

#include "tensor.h"

namespace Tarvex_Impl {

// Nested vectors of one to six levels, as the modelling interface hands grids over.
namespace grid {

// The innermost element type of a nested vector.
template <class V>
struct Inner {
    typedef V type;
};
template <class U>
struct Inner<std::vector<U>> {
    typedef typename Inner<U>::type type;
};

// The nested vector of the same shape over another element type.
template <class V, class To>
struct Rebind {
    typedef To type;
};
template <class U, class To>
struct Rebind<std::vector<U>, To> {
    typedef std::vector<typename Rebind<U, To>::type> type;
};

template <class T, int N>
using Nested = typename DataStructures::tensor_detail::Nested<T, N>::type;

template <class V>
constexpr int depth() {
    return DataStructures::tensor_detail::Depth<V, typename Inner<V>::type>::value;
}

// Visits the elements in row-major order.
template <class V, class F>
void forEach(const V& v, F&& f) {
    if constexpr (depth<V>() == 0) {
        f(v);
    } else {
        for (const auto& sub : v) forEach(sub, f);
    }
}

// Whether pred holds for every element; stops at the first that fails.
template <class V, class P>
bool allOf(const V& v, P&& pred) {
    if constexpr (depth<V>() == 0) {
        return pred(v);
    } else {
        for (const auto& sub : v)
            if (!allOf(sub, pred)) return false;
        return true;
    }
}

// The grid of f's results, element by element in row-major order.
template <class To, class V, class F>
typename Rebind<V, To>::type map(const V& v, F&& f) {
    if constexpr (depth<V>() == 0) {
        return f(v);
    } else {
        typename Rebind<V, To>::type out;
        out.reserve(v.size());
        for (const auto& sub : v) out.push_back(map<To>(sub, f));
        return out;
    }
}

}  // namespace grid

}  // namespace Tarvex_Impl

#endif
