// The glue feature's caps and its memory estimate.

#include "objects/referencemesh/objectfeatures/LcGlueCore.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace
{

// n points on the unit circle in z = 0, counter-clockwise seen from +z.
LcVertexMatrix circle(int n)
{
    LcVertexMatrix V(n, 3);
    for (int i = 0; i < n; ++i)
        V.row(i) << std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0.0;
    return V;
}

std::vector<int32_t> range(int n)
{
    std::vector<int32_t> loop(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        loop[size_t(i)] = i;
    return loop;
}

// The z component of a cap triangle's normal (positions of V and centres).
double normalZ(const LcVertexMatrix& V, const LcGlueCaps& caps, const std::array<uint32_t, 3>& t)
{
    auto p = [&](uint32_t v) -> Eigen::Vector3d {
        if (v < V.rows())
            return V.row(v).transpose();
        const auto& c = caps.centres[v - V.rows()];
        return Eigen::Vector3d(c[0], c[1], c[2]);
    };
    return (p(t[1]) - p(t[0])).cross(p(t[2]) - p(t[0])).z();
}

}  // namespace

TEST(GlueCaps, CapsAreWoundAgainstTheirLoopAndLongLoopsGetAFan)
{
    struct Case
    {
        int corners;
        size_t triangles;
        size_t centres;
    };
    // A loop walked counter-clockwise closes with clockwise caps; beyond the
    // splitter's limit a fan around the centroid takes over.
    for (const Case c : {Case{3, 1, 0}, Case{8, 6, 0}, Case{1001, 1001, 1}})
    {
        const LcVertexMatrix V = circle(c.corners);
        const LcGlueCaps caps = lcGlueCapLoops(V, {range(c.corners)});
        ASSERT_EQ(caps.triangles.size(), c.triangles) << c.corners;
        EXPECT_EQ(caps.centres.size(), c.centres);
        EXPECT_TRUE(caps.failed.empty());
        for (const auto& t : caps.triangles)
            EXPECT_LT(normalZ(V, caps, t), 0.0) << c.corners;
        if (c.centres)
        {
            EXPECT_NEAR(caps.centres[0][0], 0.0, 1e-9);
            EXPECT_NEAR(caps.centres[0][1], 0.0, 1e-9);
            EXPECT_EQ(caps.fans, std::vector<size_t>{1001});
        }
    }
    // Loops of fewer than three usable vertices add nothing.
    const LcVertexMatrix V = circle(4);
    EXPECT_TRUE(lcGlueCapLoops(V, {{0, 1}, {2, 77, -1}}).triangles.empty());
}

TEST(GlueCaps, MemoryEstimateGrowsWithTheSquareOfTheResolution)
{
    const double area = 4.0 * M_PI;
    const double coarse = lcGlueEstimateBytes(area, 0.02, 3);
    EXPECT_NEAR(lcGlueEstimateBytes(area, 0.01, 3) / coarse, 4.0, 1e-9);
    EXPECT_TRUE(std::isinf(lcGlueEstimateBytes(area, 0.0, 3)));
    // Two triangles of the unit square.
    LcVertexMatrix V(4, 3);
    V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
    LcFaceMatrix F(3, 3);
    F << 0, 1, 2, 0, 2, 3, 0, 2, 9;  // the last names no vertex
    EXPECT_DOUBLE_EQ(lcGlueSurfaceArea(V, F), 1.0);
}
