/*
 * Checks pca on small hand-made matrices. Its result is a pair: first holds, for each component,
 * the row indices ordered by their score, and second the component's share of the variance,
 * largest share first. An eigenvector may point either way, so tests that expect an ordering along
 * a column accept it or its reverse by combining ascendingBy with reversed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pca.h"
#include "support/thrown_text.h"

using Tarvex_Impl::pca;

namespace {

typedef std::vector<std::vector<double>> Rows;

// Equal neighbours pass, since a strict fall is what fails, and so does an order of fewer than two
// entries.
bool ascendingBy(const std::vector<int>& order, const Rows& rows, size_t column) {
    for (size_t i = 1; i < order.size(); ++i) {
        if (rows[static_cast<size_t>(order[i - 1])][column] >
            rows[static_cast<size_t>(order[i])][column])
            return false;
    }
    return true;
}

std::vector<int> reversed(std::vector<int> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Pca, EmptyInputGivesNoComponents) {
    EXPECT_TRUE(pca(Rows{}).first.empty());
    EXPECT_TRUE(pca(Rows{}).second.empty());
    EXPECT_TRUE(pca(Rows{{}, {}}).second.empty());
}

TEST(Pca, RowsOfUnequalLengthAreRefused) {
    EXPECT_EQ(thrownText([] { pca(Rows{{1, 2, 3}, {1, 2}}); }),
              "All vectors in data must have the same size.");
}

TEST(Pca, CorrelatedColumnsGiveOneComponentOrderedAlongThem) {
    Rows rows;
    // The second column is twice the first, so both are equal once standardised and one direction
    // holds all the variance. Ascending, the rows come as 1, 4, 3, 0, 5, 2.
    for (double x : {3.0, -1.0, 7.0, 2.0, 0.5, 5.0}) rows.push_back({x, 2 * x});
    const auto result = pca(rows);
    ASSERT_EQ(result.second.size(), 1u);
    EXPECT_DOUBLE_EQ(result.second[0], 1.0);
    const std::vector<int>& order = result.first[0];
    // The eigenvector's sign is the solver's: ascending or descending along the columns.
    EXPECT_TRUE(ascendingBy(order, rows, 0) || ascendingBy(reversed(order), rows, 0));
    EXPECT_EQ(order.size(), rows.size());
}

TEST(Pca, ComponentsComeInOrderOfVarianceWithTheirShares) {
    // Column 0 and column 1 are uncorrelated; after standardisation both have variance 1, so
    // a third column correlated with column 0 makes that direction carry more variance.
    Rows rows;
    const double a[] = {-2, -1, 0, 1, 2, -2, -1, 0, 1, 2};
    const double b[] = {1, -1, 1, -1, 0, -1, 1, -1, 1, 0};
    // Column 2 follows column 0 with offsets of 0, 0.01 or 0.02, small against the steps of 1 in
    // a, so the order by column 0 survives.
    for (int i = 0; i < 10; ++i) rows.push_back({a[i], b[i], a[i] + 0.01 * (i % 3), 4.0});
    const auto result = pca(rows);
    ASSERT_GE(result.second.size(), 2u);
    double sum = 0;
    for (size_t c = 0; c < result.second.size(); ++c) {
        sum += result.second[c];
        if (c > 0) {
            EXPECT_GE(result.second[c - 1], result.second[c]);
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Three columns vary, with one unit of variance each, and two of them nearly coincide: about 2
    // of 3 units, or 0.67.
    EXPECT_GT(result.second[0], 0.6);
    // The first component runs along columns 0 and 2; the constant column adds nothing.
    EXPECT_TRUE(ascendingBy(result.first[0], rows, 0) ||
                ascendingBy(reversed(result.first[0]), rows, 0));
    EXPECT_LE(result.second.size(), 3u);
}

TEST(Pca, EqualScoresKeepAscendingRowOrder) {
    const Rows rows = {{1, 1}, {0, 0}, {1, 1}, {0, 0}, {1, 1}};
    const auto result = pca(rows);
    ASSERT_EQ(result.first.size(), 1u);
    const std::vector<int>& order = result.first[0];
    // Rows 1 and 3 tie, as do 0, 2 and 4, and ties stay ascending whichever way the component
    // points. The second order is therefore not the first one reversed, which would be 4, 2, 0, 3,
    // 1.
    const bool up = order == std::vector<int>({1, 3, 0, 2, 4});
    const bool down = order == std::vector<int>({0, 2, 4, 1, 3});
    EXPECT_TRUE(up || down);
}

TEST(Pca, OtherElementTypesBehaveAlike) {
    const std::vector<std::vector<long>> rows = {{1, 2}, {3, 6}, {2, 4}};
    const auto result = pca(rows);
    ASSERT_EQ(result.second.size(), 1u);
    EXPECT_EQ(result.first[0].size(), 3u);
}

// More columns than rows: factor a spans 30 columns and factor b (uncorrelated with a) 10, so
// after standardisation the components carry 30 and 10 of the 40 units of variance.
TEST(Pca, WideRowsGiveTheComponentsOfTheirFactors) {
    const double a[] = {-3, -1, 1, 3, -3, -1, 1, 3};
    const double b[] = {1, 1, -1, -1, -1, -1, 1, 1};
    Rows rows;
    for (int r = 0; r < 8; ++r) {
        std::vector<double> row;
        // The factor c + 1 and the shift by c below drop out in standardisation, which leaves 30
        // equal columns and 10 equal ones.
        for (int c = 0; c < 30; ++c) row.push_back(a[r] * (c + 1));
        for (int c = 0; c < 10; ++c) row.push_back(b[r] - c);
        rows.push_back(row);
    }
    const auto result = pca(rows);
    ASSERT_EQ(result.second.size(), 2u);
    EXPECT_NEAR(result.second[0], 0.75, 1e-9);
    EXPECT_NEAR(result.second[1], 0.25, 1e-9);
    EXPECT_TRUE(ascendingBy(result.first[0], rows, 0) ||
                ascendingBy(reversed(result.first[0]), rows, 0));
    EXPECT_TRUE(ascendingBy(result.first[1], rows, 30) ||
                ascendingBy(reversed(result.first[1]), rows, 30));
}
