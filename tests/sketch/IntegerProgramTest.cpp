#include "sketch/LcIntegerProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

TEST(IntegerProgram, NegativeValueIsInfeasible)
{
    LcIntegerProgram ip(2);
    ip.addConstraint({1.0, 0.0}, LcIntegerProgram::Equal, -1.0);
    const int result = ip.solve();
    EXPECT_FALSE(LcIntegerProgram::succeeded(result));
    EXPECT_EQ(result, LcIntegerProgram::Infeasible);
}

TEST(IntegerProgram, SmallProgramReachesItsOptimum)
{
    // max 3a + 2b with a + b <= 4.5, a <= 2.5: integer optimum a = 2, b = 2.
    LcIntegerProgram ip(2);
    ip.addConstraint({1.0, 1.0}, LcIntegerProgram::LessEqual, 4.5);
    ip.addConstraint({1.0, 0.0}, LcIntegerProgram::LessEqual, 2.5);
    ip.setObjective({3.0, 2.0}, true);
    ASSERT_TRUE(LcIntegerProgram::succeeded(ip.solve()));
    EXPECT_EQ(ip.getSolution(), (std::vector<int32_t>{2, 2}));
}

TEST(IntegerProgram, RenewKeepsRowsAndObjective)
{
    LcIntegerProgram ip(3);
    Eigen::MatrixXd rows(2, 3);
    rows << 1, 1, 0,  //
        0, 1, 1;
    ip.addConstraintRows(rows, LcIntegerProgram::Equal, {5.0, 7.0});
    ip.setObjective({1.0, 0.0, 0.0}, false);  // minimise a
    ASSERT_TRUE(LcIntegerProgram::succeeded(ip.solve()));
    EXPECT_EQ(ip.getSolution(), (std::vector<int32_t>{0, 5, 2}));

    // Same rows and the same minimising objective on the copy.
    ip.renewModel();
    ASSERT_TRUE(LcIntegerProgram::succeeded(ip.solve()));
    EXPECT_EQ(ip.getSolution(), (std::vector<int32_t>{0, 5, 2}));

    // A further row and objective on the renewed model; a time limit (none
    // by default) is kept too.
    EXPECT_EQ(ip.timeLimit(), 0);
    ip.setTimeLimit(60);
    ip.renewModel();
    EXPECT_EQ(ip.timeLimit(), 60);
    ip.addConstraint({0.0, 1.0, 0.0}, LcIntegerProgram::LessEqual, 3.0);
    ip.setObjective({0.0, 0.0, 1.0}, false);
    ASSERT_TRUE(LcIntegerProgram::succeeded(ip.solve()));
    EXPECT_EQ(ip.getSolution(), (std::vector<int32_t>{2, 3, 4}));
}

TEST(IntegerProgram, SolutionsAreRoundedNotTruncated)
{
    // lp_solve meets integrality only within its tolerance, so a value such
    // as 2.9999999 must read as 3, not 2.
    const std::pair<double, int32_t> cases[] = {
        {2.9999999, 3}, {3.0000001, 3}, {-1e-9, 0}, {0.4999, 0}, {1e12, 2147483647}, {NAN, 0}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(LcIntegerProgram::toInteger(value), expected) << value;

    LcIntegerProgram ip(1);
    ip.addConstraint({1.0}, LcIntegerProgram::LessEqual, 2.9999999);
    ASSERT_TRUE(LcIntegerProgram::succeeded(ip.solve()));
    EXPECT_EQ(ip.getSolution(), (std::vector<int32_t>{3}));
}

TEST(IntegerProgram, EmptyProgramHasNoValues)
{
    LcIntegerProgram empty(0);
    EXPECT_TRUE(empty.getSolution().empty());
    LcIntegerProgram unsolved(2);
    EXPECT_EQ(unsolved.getSolution(), (std::vector<int32_t>{0, 0}));
}
