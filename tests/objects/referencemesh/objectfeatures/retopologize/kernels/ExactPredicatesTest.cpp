#include "objects/referencemesh/objectfeatures/retopologize/kernels/ExactPredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace
{
// Reference sign for points that are integer multiples of 2^-scale, exact
// in 128-bit integers.
int referenceSign(double ax, double ay, double bx, double by, double cx, double cy, int scale)
{
    auto toInt = [scale](double x) { return __int128(std::ldexp(x, scale)); };
    const __int128 det = (toInt(ax) - toInt(cx)) * (toInt(by) - toInt(cy)) -
                         (toInt(ay) - toInt(cy)) * (toInt(bx) - toInt(cx));
    return (det > 0) - (det < 0);
}
}

TEST(ExactPredicates, SignsOfPlainTriangles)
{
    EXPECT_EQ(lcOrient2d(0, 0, 1, 0, 0, 1), 1);
    EXPECT_EQ(lcOrient2d(0, 0, 0, 1, 1, 0), -1);
    EXPECT_EQ(lcOrient2d(0, 0, 1, 1, 2, 2), 0);
    EXPECT_EQ(lcOrient2d(3, 3, 3, 3, 5, 7), 0);  // repeated point
}

// Points within a few units in the last place of the diagonal through
// (12, 12) and (24, 24): plain evaluation gets many of these signs wrong.
TEST(ExactPredicates, NearlyCollinearPointsAgreeWithIntegerArithmetic)
{
    const double ulp = std::ldexp(1.0, -53);
    int disagreementsOfPlainFormula = 0;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
        {
            const double px = 0.5 + i * ulp, py = 0.5 + j * ulp;
            const int exact = referenceSign(px, py, 12, 12, 24, 24, 53);
            ASSERT_EQ(lcOrient2d(px, py, 12, 12, 24, 24), exact) << i << " " << j;
            ASSERT_EQ(lcOrient2dExact(px, py, 12, 12, 24, 24), exact) << i << " " << j;
            const double plain = (px - 24) * (12 - 24) - (py - 24) * (12 - 24);
            disagreementsOfPlainFormula += ((plain > 0) - (plain < 0)) != exact;
        }
    // The fixture does exercise the exact path.
    EXPECT_GT(disagreementsOfPlainFormula, 0);
}

TEST(ExactPredicates, RandomGridPointsAgreeWithIntegerArithmetic)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> coordinate(-(int64_t(1) << 40), int64_t(1) << 40);
    for (int n = 0; n < 20000; ++n)
    {
        double p[6];
        for (double& x : p)
            x = std::ldexp(double(coordinate(random)), -20);
        // Every third case on one line through the first two points.
        if (n % 3 == 0)
        {
            const int64_t t = coordinate(random) >> 30;
            p[4] = p[0] + double(t) * (p[2] - p[0]);
            p[5] = p[1] + double(t) * (p[3] - p[1]);
        }
        ASSERT_EQ(lcOrient2d(p[0], p[1], p[2], p[3], p[4], p[5]), referenceSign(p[0], p[1], p[2], p[3], p[4], p[5], 20))
            << n;
    }
}
