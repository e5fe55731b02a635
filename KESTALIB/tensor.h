/*
 * Keeps a multi-dimensional array in one flat vector and converts between that and nested vectors.
 * Construction from nested vectors reads the extents, derives the strides, sizes the storage from
 * both and then copies the elements in one running order, which toNd follows back out. Element
 * access turns indices into a position through the strides; slicing uses that conversion in both
 * directions. The public vectors describe one state, so a change to one must keep the others in
 * agreement.
 */
#ifndef KESTALIB_TENSOR_H
#define KESTALIB_TENSOR_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "general_includes.h"
#include "set.h"

namespace DataStructures {

namespace tensor_detail {

// Nesting depth of V over the element type T: 0 for T itself, one more per vector level.
template <class V, class T>
struct Depth {
    // Any type that is not a vector ends the count here, T or not. A wrong element type is refused
    // by readExtents, which then has no matching overload and does not compile.
    static constexpr int value = 0;
};
template <class U, class T>
struct Depth<std::vector<U>, T> {
    static constexpr int value = 1 + Depth<U, T>::value;
};

// N levels of vectors around T.
template <class T, int N>
struct Nested {
    typedef std::vector<typename Nested<T, N - 1>::type> type;
};
template <class T>
struct Nested<T, 0> {
    typedef T type;
};

// 32-bit position arithmetic that wraps instead of overflowing.
inline int_32 wrapAdd(int_32 a, int_32 b) {
    return static_cast<int_32>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int_32 wrapMul(int_32 a, int_32 b) {
    return static_cast<int_32>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace tensor_detail

// Dense row-major array of one to six dimensions; owns its arrays only (pointer elements are
// stored, never followed or deleted). Positions are 32-bit.
template <class T>
class Tensor {
public:
    Tensor() {}

    // From one to six nested levels; a sub-vector of another length than the first one of
    // its level is refused. Below an empty vector every extent is 0.
    template <class V>
    explicit Tensor(const std::vector<V>& _data) {
        // The parameter is itself one vector level, hence the 1: for a vector of vectors of T, V
        // has depth 1 and D is 2.
        constexpr int D = 1 + tensor_detail::Depth<V, T>::value;
        static_assert(D >= 1 && D <= 6, "a tensor has one to six dimensions");
        dimensions.assign(D, 0);
        readExtents(_data, 0);
        canonicalStrides();
        data.resize(elementCount());
        int_32 pos = 0;
        fill(_data, 0, pos);
    }

    // The dimensions of orig not named in indices; those named are fixed at values.
    Tensor(const Tensor<T>& orig, std::vector<int> indices, std::vector<int> values) {
        const int D = orig.getDimensionality();
        if ((int)indices.size() > D)
            throw std::runtime_error("Tensor infeasible slice! Too many dimensions fixed\n");
        if (indices.size() != values.size())
            throw std::runtime_error("Tensor infeasible slice! Vector sizes do not match\n");
        Set fixed(D, false);
        int_32 offset = 0;
        for (size_t i = 0; i < indices.size(); ++i) {
            const int d = indices[i];
            if (d < 0 || d >= D)
                throw std::runtime_error("Tensor infeasible slice! Index out of bound\n");
            if (values[i] < 0 || values[i] >= orig.dimensions[d])
                throw std::runtime_error("Tensor infeasible slice! Value out of bound\n");
            if (!fixed.add(d))
                throw std::runtime_error("Tensor infeasible slice! Dimension fixed twice\n");
            // Ends as the position in orig where every free dimension is 0. For extents 2, 3, 4
            // (strides 12, 4, 1) with dimension 1 fixed at 2 it is 8.
            offset = tensor_detail::wrapAdd(
                offset, tensor_detail::wrapMul(static_cast<int_32>(orig.stride[d]), values[i]));
        }
        // Holds because a repeated dimension was refused above. With every dimension fixed R is 0,
        // size stays 1 and the result is one element without dimensions.
        const int R = D - (int)indices.size();
        dimensions.assign(R, 0);
        stride.assign(R, 0);
        std::vector<int> from(R, 0);
        long_64 size = 1;
        int r = R - 1;
        // Goes from last to first so that size, before taking in an extent, is that dimension's
        // stride. In the example the extents become 2 and 4, the strides 4 and 1, and from holds 0
        // and 2.
        for (int d = D - 1; d >= 0; --d) {
            if (fixed.isIn(d)) continue;
            dimensions[r] = orig.dimensions[d];
            stride[r] = size;
            from[r] = d;
            size *= orig.dimensions[d];
            --r;
        }
        data.resize(static_cast<size_t>(size));
        // getIndex works on the new strides, so they must be complete by now. In the example
        // position 5 has indices 1 and 1 and is read from 8 + 1 * 12 + 1 * 1 = 21. An extent of 0
        // makes size 0 and nothing is copied.
        for (int_32 p = 0; p < static_cast<int_32>(size); ++p) {
            const std::vector<int> idx = getIndex(p);
            int_32 src = offset;
            for (int k = 0; k < R; ++k)
                src = tensor_detail::wrapAdd(
                    src, tensor_detail::wrapMul(idx[k], static_cast<int_32>(orig.stride[from[k]])));
            data[p] = orig.data[src];
        }
    }

    // The shape of orig around new elements, one per element of orig in the same order.
    Tensor(const Tensor<T>& orig, std::vector<T> _data)
        : dimensions(orig.dimensions), stride(orig.stride), data(std::move(_data)) {}

    // The caller supplies one element per element of orig, in the same order; only the element
    // type may differ.
    template <class U>
    void makeTensor(const Tensor<U>& orig, std::vector<T> _data) {
        dimensions = orig.dimensions;
        stride = orig.stride;
        data = std::move(_data);
    }

    std::vector<T>& getLinearizedData() { return data; }
    const std::vector<T>& getLinearizedData() const { return data; }

    // Needs an index for each dimension and leaves ranges to the caller; operator() looks at the
    // resulting position only.
    int_32 getIndex(const std::vector<int>& indices) const {
        int_32 pos = 0;
        for (size_t i = 0; i < dimensions.size(); ++i)
            pos = tensor_detail::wrapAdd(
                pos, tensor_detail::wrapMul(indices[i], static_cast<int_32>(stride[i])));
        return pos;
    }

    // Inverse of the above, largest stride first: with strides 12, 4, 1 position 21 gives 1,
    // leaves 9, gives 2, leaves 1, gives 1.
    std::vector<int> getIndex(long_64 ind) const {
        std::vector<int> idx(dimensions.size(), 0);
        for (size_t i = 0; i < dimensions.size(); ++i) {
            const int_32 s = static_cast<int_32>(stride[i]);
            // A stride is 0 where a later extent is 0; the index stays 0 instead of dividing by
            // it.
            if (s == 0) continue;
            idx[i] = static_cast<int>(ind / s);
            ind -= static_cast<long_64>(idx[i]) * s;
        }
        return idx;
    }

    // A position outside the elements yields the first element; a tensor without elements
    // has none to give.
    T operator()(const std::vector<int>& indices) const { return (*this)(getIndex(indices)); }
    T operator()(int index) const {
        if (data.empty())
            throw std::runtime_error("Tensor element access on a tensor without elements!\n");
        if (index < 0 || index >= (int)data.size()) return data[0];
        return data[index];
    }

    int getDimensionality() const { return (int)dimensions.size(); }
    std::vector<int> getDimensions() const { return dimensions; }

    std::vector<T> to1d() const { return toNd<1>(); }
    std::vector<std::vector<T>> to2d() const { return toNd<2>(); }
    typename tensor_detail::Nested<T, 3>::type to3d() const { return toNd<3>(); }
    typename tensor_detail::Nested<T, 4>::type to4d() const { return toNd<4>(); }
    typename tensor_detail::Nested<T, 5>::type to5d() const { return toNd<5>(); }
    typename tensor_detail::Nested<T, 6>::type to6d() const { return toNd<6>(); }

    template <int N>
    typename tensor_detail::Nested<T, N>::type toNd() const {
        TARVEX_ASSERT(getDimensionality()==N);
        typename tensor_detail::Nested<T, N>::type out;
        size_t pos = 0;
        build(out, 0, pos);
        return out;
    }

    std::vector<int> dimensions;
    std::vector<long_64> stride;
    std::vector<T> data;

private:
    // The first stride already spans all later dimensions: 2 * 12 = 24 in a 2 by 3 by 4 tensor.
    size_t elementCount() const {
        if (dimensions.empty()) return 0;
        return static_cast<size_t>(static_cast<long_64>(dimensions[0]) * stride[0]);
    }

    void canonicalStrides() {
        const int D = (int)dimensions.size();
        stride.assign(D, 1);
        for (int i = D - 2; i >= 0; --i) stride[i] = stride[i + 1] * dimensions[i + 1];
    }

    // Extents from the first entry of each level.
    void readExtents(const std::vector<T>& v, int level) { dimensions[level] = (int)v.size(); }
    template <class V>
    void readExtents(const std::vector<std::vector<V>>& v, int level) {
        dimensions[level] = (int)v.size();
        if (!v.empty()) readExtents(v[0], level + 1);
    }

    void fill(const std::vector<T>& v, int level, int_32& pos) {
        // Checked before writing, since data was sized from the first sub-vectors and a longer one
        // would run past its end.
        checkExtent(v.size(), level);
        for (size_t i = 0; i < v.size(); ++i) data[pos++] = v[i];
    }
    template <class V>
    void fill(const std::vector<std::vector<V>>& v, int level, int_32& pos) {
        checkExtent(v.size(), level);
        for (const auto& sub : v) fill(sub, level + 1, pos);
    }
    void checkExtent(size_t n, int level) const {
        if ((int)n != dimensions[level])
            throw std::runtime_error("Tensor creation requires the tensor to be an orthotope!\n");
    }

    // pos is shared by the whole recursion, so each innermost vector continues where the previous
    // one stopped.
    void build(std::vector<T>& out, int level, size_t& pos) const {
        out.resize(dimensions[level]);
        for (size_t i = 0; i < out.size(); ++i) out[i] = data[pos++];
    }
    template <class V>
    void build(std::vector<std::vector<V>>& out, int level, size_t& pos) const {
        out.resize(dimensions[level]);
        for (auto& sub : out) build(sub, level + 1, pos);
    }
};

}  // namespace DataStructures

#endif
