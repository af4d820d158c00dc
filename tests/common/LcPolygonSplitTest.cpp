// The polygon splitter shared by every mesh reader.

#include "common/LcPolygonSplit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Twice the signed area in the xy plane.
double signedArea2(const std::vector<float>& xyz)
{
    double sum = 0;
    const size_t n = xyz.size() / 3;
    for (size_t k = 0; k < n; ++k)
    {
        const size_t m = (k + 1) % n;
        sum += double(xyz[3 * k]) * xyz[3 * m + 1] - double(xyz[3 * m]) * xyz[3 * k + 1];
    }
    return sum;
}

// Every triangle turns the polygon's way (counter-clockwise seen from +z,
// which needs no overlap for the areas to add up) and together they cover
// the polygon's area exactly once.
void expectCovers(const std::vector<float>& xyz, const std::vector<uint32_t>& triangles)
{
    const size_t n = xyz.size() / 3;
    ASSERT_EQ(triangles.size(), 3 * (n - 2));
    double sum = 0;
    for (size_t t = 0; t < triangles.size(); t += 3)
    {
        const float* a = &xyz[3 * triangles[t]];
        const float* b = &xyz[3 * triangles[t + 1]];
        const float* c = &xyz[3 * triangles[t + 2]];
        const double area2 = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
        EXPECT_GE(area2, -1e-9) << "triangle " << t / 3;
        sum += std::fabs(area2);
    }
    EXPECT_NEAR(sum, signedArea2(xyz), 1e-6 * std::fabs(signedArea2(xyz)) + 1e-9);
}
} // namespace

TEST(LcPolygonSplit, ConvexPolygonsBecomeFans)
{
    std::vector<float> hexagon;
    for (int k = 0; k < 6; ++k)
        hexagon.insert(hexagon.end(), {std::cos(k * float(M_PI) / 3), std::sin(k * float(M_PI) / 3), 0.5f});
    std::vector<uint32_t> triangles;
    lcSplitPolygon(hexagon.data(), 6, triangles);
    EXPECT_EQ(triangles, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
}

TEST(LcPolygonSplit, ConcavePolygonsStayInsideTheirOutline)
{
    // Random star-shaped outlines (radius varies per corner), some tilted out
    // of the xy plane to check the best-fit plane; checked in their own plane.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> radius(0.2f, 1.0f);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE(round);
        const int n = 5 + round % 40;
        std::vector<float> flat;
        for (int k = 0; k < n; ++k)
        {
            const float angle = 2 * float(M_PI) * float(k) / float(n), r = radius(random);
            flat.insert(flat.end(), {r * std::cos(angle), r * std::sin(angle), 0.0f});
        }
        // Tilted copy: rotated about the x axis by 60 degrees.
        std::vector<float> tilted = flat;
        for (size_t k = 0; k < tilted.size(); k += 3)
        {
            const float y = tilted[k + 1];
            tilted[k + 1] = y * 0.5f;
            tilted[k + 2] = y * std::sqrt(3.0f) / 2;
        }
        std::vector<uint32_t> a, b;
        lcSplitPolygon(flat.data(), uint32_t(n), a);
        lcSplitPolygon(tilted.data(), uint32_t(n), b);
        expectCovers(flat, a);
        expectCovers(flat, b);
    }
}

TEST(LcPolygonSplit, DegenerateOutlinesStillGiveEveryTriangle)
{
    const std::vector<std::vector<float>> outlines = {
        {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0},            // all on a line
        {0, 0, 0, 2, 2, 0, 2, 0, 0, 0, 2, 0, 1, 3, 0},            // self-intersecting
        {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0},   // repeated corners
    };
    for (const auto& xyz : outlines)
    {
        std::vector<uint32_t> triangles;
        lcSplitPolygon(xyz.data(), uint32_t(xyz.size() / 3), triangles);
        EXPECT_EQ(triangles.size(), 3 * (xyz.size() / 3 - 2));
        for (uint32_t c : triangles)
            EXPECT_LT(c, xyz.size() / 3);
    }
}
