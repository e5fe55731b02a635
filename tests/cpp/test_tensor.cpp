// The dense tensor: construction from nested lists, slicing, positions and read-back.

#include <gtest/gtest.h>

#include <vector>

#include "support/thrown_text.h"
#include "tensor.h"

using DataStructures::Tensor;
using V1 = std::vector<double>;
using V2 = std::vector<V1>;
using V3 = std::vector<V2>;

namespace {

// Expected in full, trailing newline included, for each ragged input below.
const char* const ORTHOTOPE = "Tensor creation requires the tensor to be an orthotope!\n";

// Extents (2, 3, 4) holding 0 ... 23.
Tensor<long> counting234() {
    // The innermost index runs fastest, so element (i, j, k) holds 12i + 4j + k, which is also its
    // linear position: (1, 1, 1) holds 12 + 4 + 1 = 17.
    std::vector<std::vector<std::vector<long>>> v(2, std::vector<std::vector<long>>(3, std::vector<long>(4)));
    long k = 0;
    for (auto& a : v)
        for (auto& b : a)
            for (auto& c : b) c = k++;
    return Tensor<long>(v);
}

}  // namespace

TEST(Tensor, ThreeLevelsGiveShapeStridesAndRowMajorElements) {
    const V3 in{{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}};
    Tensor<double> t(in);
    EXPECT_EQ(t.dimensions, (std::vector<int>{2, 2, 2}));
    // A stride is the product of the extents after its dimension: 2 * 2, then 2, then 1. So (1, 0,
    // 1) below lies at position 4 + 0 + 1 = 5, where the data holds 6.
    EXPECT_EQ(t.stride, (std::vector<long_64>{4, 2, 1}));
    EXPECT_EQ(t.data, (V1{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(t({1, 0, 1}), 6);
    EXPECT_EQ(t.to3d(), in);
}

TEST(Tensor, OneToSixDimensionsReadBackAsGiven) {
    const std::vector<bool> d1{true, false, true};
    EXPECT_EQ(Tensor<bool>(d1).to1d(), d1);
    const std::vector<std::vector<long>> d2{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(Tensor<long>(d2).to2d(), d2);
    const V3 d3{{{1, 2}}, {{3, 4}}, {{5, 6}}};
    EXPECT_EQ(Tensor<double>(d3).to3d(), d3);
    const std::vector<V3> d4{d3, d3};
    Tensor<double> t4(d4);
    EXPECT_EQ(t4.getDimensions(), (std::vector<int>{2, 3, 1, 2}));
    EXPECT_EQ(t4.to4d(), d4);
    const std::vector<std::vector<V3>> d5{d4};
    EXPECT_EQ(Tensor<double>(d5).to5d(), d5);
    const std::vector<std::vector<std::vector<V3>>> d6{d5, d5};
    Tensor<double> t6(d6);
    EXPECT_EQ(t6.getDimensionality(), 6);
    EXPECT_EQ(t6.to6d(), d6);
    // The last four indices pick inside d4: its second copy of d3, then row 2, column 0, entry 1
    // of {{5, 6}}.
    EXPECT_EQ(t6({1, 0, 1, 2, 0, 1}), 6);
}

TEST(Tensor, RaggedInputIsRefused) {
    EXPECT_EQ(thrownText([] { Tensor<double>(V2{{1, 2, 3}, {4, 5}}); }), ORTHOTOPE);
    EXPECT_EQ(thrownText([] { Tensor<double>(V2{{1, 2}, {3, 4, 5}}); }), ORTHOTOPE);
    EXPECT_EQ(thrownText([] { Tensor<double>(V3{{{1, 2}, {3}}, {{5, 6}, {7, 8}}}); }), ORTHOTOPE);
    // An empty first row fixes the extent at 0, so a later row with one element no longer fits.
    EXPECT_EQ(thrownText([] { Tensor<double>(V2{{}, {1}}); }), ORTHOTOPE);
}

TEST(Tensor, EmptyInnerLevelsGiveNoElements) {
    Tensor<double> t(V2{{}, {}});
    EXPECT_EQ(t.dimensions, (std::vector<int>{2, 0}));
    // The outer stride is the product of the later extents, here 0. Reading an element is then
    // refused with a message of its own, even at (0, 0).
    EXPECT_EQ(t.stride, (std::vector<long_64>{0, 1}));
    EXPECT_TRUE(t.data.empty());
    Tensor<double> one(V1{});
    EXPECT_EQ(one.dimensions, (std::vector<int>{0}));
    EXPECT_EQ(thrownText([&t] { t({0, 0}); }), "Tensor element access on a tensor without elements!\n");
}

TEST(Tensor, SlicesKeepTheOrderOfTheRemainingDimensions) {
    Tensor<long> t = counting234();
    // The second argument names the fixed dimensions, the third their values. Strides are computed
    // anew for what remains: 4 and 1, not the 12 and 1 of the source.
    Tensor<long> s(t, {1}, {2});
    EXPECT_EQ(s.dimensions, (std::vector<int>{2, 4}));
    EXPECT_EQ(s.stride, (std::vector<long_64>{4, 1}));
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s({i, k}), t({i, 2, k}));
    // The fixed dimensions need not be given in ascending order.
    Tensor<long> r(t, {2, 0}, {1, 1});
    EXPECT_EQ(r.dimensions, (std::vector<int>{3}));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r({j}), t({1, j, 1}));
    // Fixing all the dimensions leaves no extents but still one element, at 1 * 12 + 2 * 4 + 3 =
    // 23.
    Tensor<long> all(t, {0, 1, 2}, {1, 2, 3});
    EXPECT_EQ(all.getDimensionality(), 0);
    EXPECT_EQ(all.data, (std::vector<long>{23}));
    Tensor<long> none(t, {}, {});
    EXPECT_EQ(none.dimensions, t.dimensions);
    EXPECT_EQ(none.data, t.data);
}

TEST(Tensor, InfeasibleSlicesAreRefusedInOrder) {
    Tensor<long> t = counting234();
    struct Case {
        std::vector<int> indices;
        std::vector<int> values;
        const char* text;
    };
    // Some cases break two rules and pin which is reported. {0, 5} with {9, 0} names the value 9
    // before the bad index 5, so pairs are checked one after the other; four fixed dimensions are
    // too many before the repeated 0 is noticed.
    const std::vector<Case> cases{
        {{0}, {}, "Tensor infeasible slice! Vector sizes do not match\n"},
        {{3}, {0}, "Tensor infeasible slice! Index out of bound\n"},
        {{-1}, {0}, "Tensor infeasible slice! Index out of bound\n"},
        {{1}, {3}, "Tensor infeasible slice! Value out of bound\n"},
        {{0, 5}, {9, 0}, "Tensor infeasible slice! Value out of bound\n"},
        {{1, 1}, {0, 0}, "Tensor infeasible slice! Dimension fixed twice\n"},
        {{0, 1, 2, 0}, {0, 0, 0, 0}, "Tensor infeasible slice! Too many dimensions fixed\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownText([&] { Tensor<long>(t, c.indices, c.values); }), c.text);
}

TEST(Tensor, LinearAndMultiIndexPositionsInvertEachOther) {
    Tensor<long> t = counting234();
    for (int p = 0; p < 24; ++p) EXPECT_EQ(t.getIndex(t.getIndex(long_64(p))), p);
    // 17 splits into 1 * 12 + 1 * 4 + 1.
    EXPECT_EQ(t.getIndex(long_64(17)), (std::vector<int>{1, 1, 1}));
    Tensor<long> v(std::vector<long>{10, 20, 30});
    // With one dimension of extent 3, the indices 3 and 4 both read the first element. This is no
    // wrap-around, which would give 20 for index 4.
    EXPECT_EQ(v({3}), 10);
    EXPECT_EQ(v({4}), 10);
    EXPECT_EQ(v({2}), 30);
}

TEST(Tensor, ShapeCopiesTakeNewElements) {
    Tensor<double> d(V2{{1, 2, 3}, {4, 5, 6}});
    Tensor<int*> p;
    std::vector<int*> cells(6, nullptr);
    // Only the shape comes from the other tensor, so the element types may differ; the flat list
    // supplies the 2 * 3 = 6 elements.
    p.makeTensor(d, cells);
    EXPECT_EQ(p.dimensions, d.dimensions);
    EXPECT_EQ(p.stride, d.stride);
    Tensor<int*> q(p, cells);
    EXPECT_EQ(q.getDimensions(), (std::vector<int>{2, 3}));
}
