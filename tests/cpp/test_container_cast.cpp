/*
 * Checks that Utilities::container_cast converts a vector element by element into the type its
 * destination asks for, be it an initialised variable, an assignment or a constructor argument.
 * Plain values are tested first, then pointers that are upcast through a hierarchy with a virtual
 * base.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kelmar/include/containerCast.h"
#include "KESTALIB/general_includes.h"

namespace {

// A hierarchy shaped like the term classes: a virtual base shared by two branches, so that
// the upcast has to adjust the pointer.
struct Root {
    virtual ~Root() = default;
    int tag = 0;
};
struct Left : virtual Root {
    int l = 1;
};
struct Other {
    virtual ~Other() = default;
    int o = 2;
};
struct Leaf : Other, Left {
    // tag belongs to the virtual base, so it is assigned in the body; an initialiser list cannot
    // name an inherited member.
    explicit Leaf(int t) { tag = t; }
};

}  // namespace

TEST(ContainerCast, ConvertsElementByElement) {
    const std::vector<bool> bits = {true, false, true};
    const std::vector<long_64> longs = Utilities::container_cast(bits);
    EXPECT_EQ(longs, (std::vector<long_64>{1, 0, 1}));

    const std::vector<double> reals = {1.5, -2, 0};
    std::vector<double> copy = Utilities::container_cast(reals);
    EXPECT_EQ(copy, reals);
    copy[0] = 9;
    EXPECT_EQ(reals[0], 1.5);  // an independent copy

    const std::vector<long_64> whole = {4, -4};
    std::vector<long_64> assigned = {7, 7, 7};
    // The target holds more elements than the source, so equality shows that its old contents are
    // replaced.
    assigned = Utilities::container_cast(whole);
    EXPECT_EQ(assigned, whole);

    const std::vector<double> none;
    const std::vector<long_64> empty = Utilities::container_cast(std::vector<bool>{});
    EXPECT_TRUE(empty.empty());
    std::vector<double> alsoEmpty(Utilities::container_cast(none));
    EXPECT_TRUE(alsoEmpty.empty());
}

TEST(ContainerCast, UpcastsPointersAlongTheHierarchy) {
    Leaf a(10), b(20);
    const std::vector<Leaf*> leaves = {&a, &b, nullptr};

    const std::vector<Root*> roots = Utilities::container_cast(leaves);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], static_cast<Root*>(&a));
    // Reading 20 through the Root pointer works only if the cast adjusted the address.
    EXPECT_EQ(roots[1]->tag, 20);
    EXPECT_EQ(roots[2], nullptr);

    std::vector<Other*> others;
    others = Utilities::container_cast(leaves);
    EXPECT_EQ(others[1], static_cast<Other*>(&b));
    EXPECT_EQ(others[0]->o, 2);
}
