// The matrix cores of the extract and glue features: the mask filter, the
// border loops and the border smoothing.

#include "common/LcMeshMatrixOps.h"
#include "objects/referencemesh/objectfeatures/LcExtractCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

namespace
{

// Two triangles forming the unit square (0,0)-(1,0)-(1,1)-(0,1).
LcFaceMatrix squareFaces()
{
    LcFaceMatrix F(2, 3);
    F << 0, 1, 2, 0, 2, 3;
    return F;
}

// A loop as the set of its vertices and as its cyclic order brought to
// start at its smallest vertex.
std::vector<int32_t> canonical(std::vector<int32_t> loop)
{
    std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
    return loop;
}

}  // namespace

TEST(ExtractCore, FilterKeepsTrianglesWithEveryCornerAtOrAboveTheThreshold)
{
    LcFaceMatrix F(3, 3);
    F << 0, 1, 2, 1, 2, 3, 2, 3, 4;
    Eigen::VectorXd M(5);
    M << 1.0, 0.9, 0.5, 0.2, 0.0;
    struct Case
    {
        double threshold;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0.0, {0, 1, 2}},  // threshold 0 keeps everything
        {0.2, {0, 1}},
        {0.5, {0}},        // equal to a corner's value still passes
        {0.6, {}},         // two corners above, one below: dropped
        {2.0, {}},
    };
    for (const Case& c : cases)
    {
        const LcFaceMatrix kept = lcFilterMaskedFaces(F, M, c.threshold);
        ASSERT_EQ(kept.rows(), Eigen::Index(c.rows.size())) << c.threshold;
        for (size_t k = 0; k < c.rows.size(); ++k)
            EXPECT_EQ(kept.row(Eigen::Index(k)), F.row(c.rows[k])) << c.threshold;
    }
    // A corner outside the mask vector drops its triangle instead of reading past it.
    LcFaceMatrix bad(1, 3);
    bad << 0, 1, 7;
    EXPECT_EQ(lcFilterMaskedFaces(bad, M, 0.0).rows(), 0);
}

TEST(BoundaryLoops, LoopsFollowTheWindingAndClosedMeshesHaveNone)
{
    // The square: one loop 0-1-2-3 in the faces' winding.
    auto loops = boundaryLoops(squareFaces());
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(canonical(loops[0]), (std::vector<int32_t>{0, 1, 2, 3}));

    // A tetrahedron is closed.
    LcFaceMatrix tet(4, 3);
    tet << 0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3;
    EXPECT_TRUE(boundaryLoops(tet).empty());

    // A 3 × 3 grid of squares with the middle square missing: an outer loop
    // of 12 vertices and an inner loop of 4, as sets.
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
        {
            if (i == 1 && j == 1)
                continue;
            const int a = j * 4 + i, b = a + 1, c = a + 5, d = a + 4;
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    LcFaceMatrix grid(Eigen::Index(tris.size()), 3);
    for (size_t t = 0; t < tris.size(); ++t)
        grid.row(Eigen::Index(t)) << tris[t][0], tris[t][1], tris[t][2];
    loops = boundaryLoops(grid);
    ASSERT_EQ(loops.size(), 2u);
    std::set<std::set<int32_t>> sets;
    for (const auto& loop : loops)
        sets.insert(std::set<int32_t>(loop.begin(), loop.end()));
    EXPECT_TRUE(sets.count({5, 6, 10, 9}));
    EXPECT_TRUE(sets.count({0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4}));
    // Consecutive loop vertices are joined by a side of the mesh.
    for (const auto& loop : loops)
        for (size_t j = 0; j < loop.size(); ++j)
        {
            const int32_t a = loop[j], b = loop[(j + 1) % loop.size()];
            bool found = false;
            for (const auto& t : tris)
                for (int c = 0; c < 3; ++c)
                    found = found || (t[c] == a && t[(c + 1) % 3] == b);
            EXPECT_TRUE(found) << a << " " << b;
        }
}

TEST(BoundaryLoops, ABigGridSplitAcrossThreadsKeepsEveryHoleAndTheWinding)
{
    // 300 × 300 squares (180k triangles, many chunks of work) with square
    // holes of 1, 5 and 20 squares a side, one triangle with a corner out of
    // range: the outer loop of 1200 vertices and the holes of 4, 20 and 80,
    // each walked along the faces' winding.
    const int n = 300;
    auto inHole = [](int i, int j) {
        return (i == 10 && j == 10) || (i >= 100 && i < 105 && j >= 50 && j < 55) ||
               (i >= 200 && i < 220 && j >= 200 && j < 220);
    };
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            if (inHole(i, j))
                continue;
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    const int vertexCount = (n + 1) * (n + 1);
    tris.push_back({0, 1, vertexCount});
    LcFaceMatrix grid(Eigen::Index(tris.size()), 3);
    for (size_t t = 0; t < tris.size(); ++t)
        grid.row(Eigen::Index(t)) << tris[t][0], tris[t][1], tris[t][2];
    const auto loops = boundaryLoops(grid, vertexCount);
    std::multiset<size_t> sizes;
    for (const auto& loop : loops)
        sizes.insert(loop.size());
    EXPECT_EQ(sizes, (std::multiset<size_t>{4, 20, 80, 4 * n}));
    std::set<std::pair<int, int>> sides;
    for (size_t t = 0; t + 1 < tris.size(); ++t)
        for (int c = 0; c < 3; ++c)
            sides.insert({tris[t][c], tris[t][(c + 1) % 3]});
    for (const auto& loop : loops)
        for (size_t k = 0; k < loop.size(); ++k)
            ASSERT_TRUE(sides.count({loop[k], loop[(k + 1) % loop.size()]})) << loop[k];
}

TEST(BoundaryLoops, IndexSoupsEndWithIndicesInRange)
{
    // Bow-tie (two triangles sharing one vertex), a repeated triangle, a
    // degenerate side and an index out of range.
    LcFaceMatrix soup(5, 3);
    soup << 0, 1, 2, 0, 3, 4, 0, 1, 2, 5, 5, 6, 1, 2, 99;
    const auto loops = boundaryLoops(soup, 7);
    // The repeated triangle's sides are used twice, as are the degenerate
    // triangle's: only the bow-tie's other wing is open.
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(canonical(loops[0]), (std::vector<int32_t>{0, 3, 4}));

    // Two wings of a bow-tie meeting in vertex 0: every walk ends, and the
    // loops together use each of the six border sides once.
    LcFaceMatrix bowTie(2, 3);
    bowTie << 0, 1, 2, 0, 3, 4;
    size_t sides = 0;
    for (const auto& loop : boundaryLoops(bowTie))
        sides += loop.size();
    EXPECT_EQ(sides, 6u);
}

// On random index soups (repeated, one-sided, degenerate and out-of-range
// sides) the loops use exactly the sides an independent count finds used
// once, each in its triangle's direction, each once.
TEST(BoundaryLoops, LoopsUseExactlyTheSidesUsedOnce)
{
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        const int vertexCount = 4 + round;
        const int rows = 1 + round * 7;
        std::uniform_int_distribution<int> index(-1, vertexCount);  // -1 and vertexCount: out of range
        LcFaceMatrix F(rows, 3);
        for (int t = 0; t < rows; ++t)
            for (int c = 0; c < 3; ++c)
                F(t, c) = (c > 0 && random() % 5 == 0) ? F(t, c - 1) : index(random);
        std::map<std::pair<int, int>, int> count;
        auto valid = [&](int t) {
            for (int c = 0; c < 3; ++c)
                if (F(t, c) < 0 || F(t, c) >= vertexCount)
                    return false;
            return true;
        };
        for (int t = 0; t < rows; ++t)
            if (valid(t))
                for (int c = 0; c < 3; ++c)
                {
                    const int a = F(t, c), b = F(t, (c + 1) % 3);
                    ++count[{std::min(a, b), std::max(a, b)}];
                }
        std::multiset<std::pair<int, int>> expected, found;
        for (int t = 0; t < rows; ++t)
            if (valid(t))
                for (int c = 0; c < 3; ++c)
                {
                    const int a = F(t, c), b = F(t, (c + 1) % 3);
                    if (a != b && count[{std::min(a, b), std::max(a, b)}] == 1)
                        expected.insert({a, b});
                }
        const auto loops = boundaryLoops(F, vertexCount);
        // A walk may stop at a vertex with no unused side leaving it: its
        // last side then ends at a vertex other than its start.
        for (const auto& loop : loops)
            for (size_t k = 0; k < loop.size(); ++k)
            {
                ASSERT_GE(loop[k], 0);
                ASSERT_LT(loop[k], vertexCount);
                if (k + 1 < loop.size())
                    found.insert({loop[k], loop[k + 1]});
            }
        // Each loop's sides but its closing one are among the expected sides.
        for (const auto& side : found)
            EXPECT_TRUE(expected.count(side)) << side.first << " " << side.second;
        size_t corners = 0;
        for (const auto& loop : loops)
            corners += loop.size();
        EXPECT_EQ(corners, expected.size());
    }
}

TEST(ExtractCore, BorderSmoothingMovesTowardsTheMidpointThenOntoTheSurface)
{
    // A square loop of side 2 around the origin, in z = 0.
    LcVertexMatrix V(4, 3);
    V << -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0;
    const std::vector<std::vector<int32_t>> loops = {{0, 1, 2, 3}};
    const auto none = [](const Point3&, Point3&) { return false; };

    LcVertexMatrix same = V;
    lcSmoothBorderLoops(same, loops, 0.0f, none);
    EXPECT_TRUE(same.isApprox(V));

    // Factor 1: every vertex at the midpoint of its two neighbours, all
    // computed from the unsmoothed positions (the origin for a square).
    LcVertexMatrix full = V;
    lcSmoothBorderLoops(full, loops, 1.0f, none);
    EXPECT_LT(full.norm(), 1e-6);

    // Half way: (−1,−1) goes to (−0.5,−0.5); then the surface z = 1 takes it.
    LcVertexMatrix half = V;
    lcSmoothBorderLoops(half, loops, 0.5f, [](const Point3& p, Point3& q) {
        q = Point3(p.x, p.y, 1.0f);
        return true;
    });
    EXPECT_NEAR(half(0, 0), -0.5, 1e-6);
    EXPECT_NEAR(half(0, 1), -0.5, 1e-6);
    EXPECT_NEAR(half(0, 2), 1.0, 1e-6);
}
