#include <gtest/gtest.h>

#include "interfaces/highs_c_api.h"

// The LP solver is reached through its C interface only.
TEST(HighsCApi, SolvesTwoVariableLp) {
    // maximise x + y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0  ->  x = 1.6, y = 1.2
    const HighsInt numCol = 2, numRow = 2, numNz = 4;
    const double colCost[] = {1.0, 1.0};
    const double colLower[] = {0.0, 0.0};
    const double colUpper[] = {1e30, 1e30};
    const double rowLower[] = {-1e30, -1e30};
    const double rowUpper[] = {4.0, 6.0};
    const HighsInt aStart[] = {0, 2};
    const HighsInt aIndex[] = {0, 1, 0, 1};
    const double aValue[] = {1.0, 3.0, 2.0, 1.0};

    void* highs = Highs_create();
    ASSERT_NE(highs, nullptr);
    Highs_setBoolOptionValue(highs, "output_flag", 0);
    ASSERT_EQ(Highs_passLp(highs, numCol, numRow, numNz, kHighsMatrixFormatColwise,
                           kHighsObjSenseMaximize, 0.0, colCost, colLower, colUpper, rowLower,
                           rowUpper, aStart, aIndex, aValue),
              kHighsStatusOk);
    ASSERT_EQ(Highs_run(highs), kHighsStatusOk);
    EXPECT_EQ(Highs_getModelStatus(highs), kHighsModelStatusOptimal);

    double colValue[2], colDual[2], rowValue[2], rowDual[2];
    Highs_getSolution(highs, colValue, colDual, rowValue, rowDual);
    EXPECT_NEAR(colValue[0], 1.6, 1e-9);
    EXPECT_NEAR(colValue[1], 1.2, 1e-9);
    EXPECT_NEAR(Highs_getObjectiveValue(highs), 2.8, 1e-9);
    EXPECT_NEAR(rowDual[0], 0.4, 1e-9);
    EXPECT_NEAR(rowDual[1], 0.2, 1e-9);

    // An incremental cost change is re-solved from the current model.
    ASSERT_EQ(Highs_changeColCost(highs, 0, 3.0), kHighsStatusOk);
    ASSERT_EQ(Highs_run(highs), kHighsStatusOk);
    EXPECT_NEAR(Highs_getObjectiveValue(highs), 6.0, 1e-9);
    Highs_destroy(highs);
}
