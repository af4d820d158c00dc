#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "sketch/LcLaser.h"
#include "sketch/LcQuickHull.h"
#include "sketch/LcSketch.h"
#include "spatial/LcBVH.h"
#include "support/HierarchyTestMeshes.h"
#include "support/LaserTestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>

TEST(Laser, RingStrokeOnATubeGivesOneClosedLine)
{
    LaserScene scene(makeTube(24, 8));
    LcLaser laser(&scene, nullptr);
    // A vertical stroke across the tube at x = 0.3: the plane x = 0.3.
    ASSERT_TRUE(laser.scanScene(window(0.3f, 2.0f), window(0.3f, -2.0f), false));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    const LcSketchLine& line = *laser.sketch->lines[0];
    EXPECT_TRUE(line.closed);
    ASSERT_GE(line.samples.size(), 48u);
    EXPECT_EQ(line.samples.front().position, line.samples.back().position);
    for (const LcSketchSample& s : line.samples)
    {
        EXPECT_NEAR(s.position.x, 0.3f, 1e-5f);
        EXPECT_NEAR(std::hypot(s.position.y, s.position.z), 1.0f, 0.02f);
    }
    EXPECT_TRUE(laser.rawSegments.empty());
}

TEST(Laser, StrokeSpanKeepAllAndDirection)
{
    LaserScene scene(makeGrid(12));
    LcLaser laser(&scene, nullptr);
    // A stroke along y = 0.25 from x = -1 to 1, drawn right to left.
    ASSERT_TRUE(laser.scanScene(window(1.0f, 0.25f), window(-1.0f, 0.25f), false));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    const LcSketchLine& inside = *laser.sketch->lines[0];
    EXPECT_FALSE(inside.closed);
    float lo = 1e9f, hi = -1e9f;
    for (const LcSketchSample& s : inside.samples)
    {
        lo = std::min(lo, s.position.x);
        hi = std::max(hi, s.position.x);
        EXPECT_NEAR(s.position.y, 0.25f, 1e-5f);
    }
    // Only the triangles within the stroke (one cell of slack at each end).
    EXPECT_GE(lo, -1.6f);
    EXPECT_LE(hi, 1.6f);
    // Oriented left to right on screen although drawn the other way.
    EXPECT_LT(inside.samples.front().position.x, inside.samples.back().position.x);

    ASSERT_TRUE(laser.scanScene(window(1.0f, 0.25f), window(-1.0f, 0.25f), true));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    const LcSketchLine& all = *laser.sketch->lines[0];
    EXPECT_NEAR(all.samples.front().position.x, -3.0f, 1e-4f);
    EXPECT_NEAR(all.samples.back().position.x, 3.0f, 1e-4f);

    // A vertical stroke in front view keeps its span too.
    ASSERT_TRUE(laser.scanScene(window(0.25f, 1.0f), window(0.25f, -1.0f), false));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    for (const LcSketchSample& s : laser.sketch->lines[0]->samples)
        EXPECT_LE(std::abs(s.position.y), 1.6f);

    // A stroke beside the mesh finds nothing.
    EXPECT_FALSE(laser.scanScene(window(-4.5f, 4.0f), window(-4.5f, -4.0f), false));
    EXPECT_TRUE(laser.sketch->lines.empty());
}

TEST(Laser, ResamplingAtTheShortestSegment)
{
    LaserScene scene(makeGrid(12));
    LcLaser laser(&scene, nullptr);
    laser.resample = true;
    ASSERT_TRUE(laser.scanScene(window(-2.0f, 0.25f), window(2.0f, 0.25f), false));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    const LcSketchLine& line = *laser.sketch->lines[0];
    EXPECT_FALSE(line.closed);
    ASSERT_GE(line.samples.size(), 3u);
    const float spacing = line.samples[0].position.distanceTo(line.samples[1].position);
    for (size_t i = 1; i + 2 < line.samples.size(); ++i)
        EXPECT_NEAR(line.samples[i].position.distanceTo(line.samples[i + 1].position), spacing, 1e-3f);
}

TEST(Laser, HalvesFuse)
{
    LcSketch sketch(nullptr, nullptr);
    auto half = [&](float from, float to) {
        LcSketchLine* line = sketch.createLine(0, false, 0);
        for (int i = 0; i <= 12; ++i)
        {
            const float a = from + (to - from) * float(i) / 12.0f;
            line->addPoint(Point3(std::cos(a), std::sin(a), 0), Point3(0, 0, 1), true);
        }
        return line;
    };
    half(0.0f, float(M_PI));
    LcSketchLine* second = half(float(M_PI), 2.0f * float(M_PI));
    second->reverse();  // the ends meet start to start and end to end
    const auto match = bestLineMatch(sketch);
    EXPECT_NE(match.first, nullptr);
    fuseSketchLines(sketch, 1e-3f);
    ASSERT_EQ(sketch.lines.size(), 1u);
    const LcSketchLine& ring = *sketch.lines[0];
    EXPECT_EQ(ring.samples.size(), 26u);
    EXPECT_LT(ring.samples.front().position.distanceTo(ring.samples.back().position), 1e-5f);
    // The fused ring is closed: nothing is left to fuse, and a second call stops.
    fuseSketchLines(sketch, 1e-3f);
    EXPECT_EQ(sketch.lines.size(), 1u);

    // Ends farther apart than the threshold stay apart.
    LcSketch apart(nullptr, nullptr);
    for (float y : {0.0f, 1.0f})
    {
        LcSketchLine* line = apart.createLine(0, false, 0);
        for (int i = 0; i < 4; ++i)
            line->addPoint(Point3(float(i) + 5.0f * y, y, 0), Point3(0, 0, 1), true);
    }
    fuseSketchLines(apart, 0.5f);
    EXPECT_EQ(apart.lines.size(), 2u);
}

TEST(QuickHull, EqualsABruteForceHull)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial)
    {
        LcQuickHull hull;
        const int count = 5 + trial * 7;
        for (int i = 0; i < count; ++i)
            hull.points.push_back({coord(rng), coord(rng), uint32_t(i)});
        const auto points = hull.points;
        hull.compute();
        EXPECT_TRUE(hull.points.empty());
        // Brute force: a point is a hull vertex when some line through it
        // has every other point strictly on one side.
        std::set<uint32_t> expected;
        for (const auto& p : points)
            for (const auto& q : points)
            {
                if (p.index == q.index)
                    continue;
                bool left = true, right = true;
                for (const auto& u : points)
                {
                    if (u.index == p.index || u.index == q.index)
                        continue;
                    const float s = (q.x - p.x) * (u.y - p.y) - (q.y - p.y) * (u.x - p.x);
                    left = left && s > 0;
                    right = right && s < 0;
                }
                if (left || right)
                {
                    expected.insert(p.index);
                    expected.insert(q.index);
                }
            }
        std::vector<uint32_t> got;
        for (const auto& h : hull.hull)
            got.push_back(h.index);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()).size(), got.size()) << "a point listed twice";
        EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), expected) << count << " points";
    }

    // Points sharing one x: the two ends, each once.
    LcQuickHull column;
    for (int i = 0; i < 5; ++i)
        column.points.push_back({1.0f, float(i), uint32_t(i)});
    column.compute();
    ASSERT_EQ(column.hull.size(), 2u);
    EXPECT_EQ(column.hull[0].index, 0u);
    EXPECT_EQ(column.hull[1].index, 4u);

    LcQuickHull single;
    single.points.push_back({2, 3, 7});
    single.compute();
    ASSERT_EQ(single.hull.size(), 1u);
    LcQuickHull none;
    none.compute();
    EXPECT_TRUE(none.hull.empty());
}

TEST(Laser, ScanMeshTracesTheScannedMeshItself)
{
    // Reference mesh 0 is a grid; the scanned tube has other triangles.
    LaserScene scene(makeGrid(4));
    const TestMesh tube = makeTube(24, 8);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    toMatrices(tube, V, F);

    LcLaser laser(&scene, nullptr);
    ASSERT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    ASSERT_EQ(laser.sketch->lines.size(), 1u);
    const LcSketchLine& ring = *laser.sketch->lines[0];
    EXPECT_TRUE(ring.closed);
    EXPECT_GE(ring.samples.size(), 48u);
    for (const LcSketchSample& s : ring.samples)
    {
        EXPECT_NEAR(std::hypot(s.position.y, s.position.z), 1.0f, 0.02f);
        // Normals of the tube's triangles: radial (the grid's are along z).
        EXPECT_GT(std::abs(s.normal.y * s.position.y + s.normal.z * s.position.z), 0.9f);
    }

    // Faces pointing past the vertex list are passed over; empty matrices
    // give false at once.
    F(0, 1) = 99999;
    EXPECT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    EXPECT_FALSE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), Eigen::MatrixXd(0, 3), F, false));
    EXPECT_FALSE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, Eigen::MatrixXi(0, 3), false));
}

// The cut records by triangle: the last record added for a triangle is the
// one found, whatever the order triangles were added in; a triangle the cut
// missed has none.
TEST(Laser, RecordTableKeepsTheLastRecordOfATriangle)
{
    LcLaser::RecordTable table;
    const std::pair<uint32_t, int32_t> added[] = {{9, 0}, {4000000, 1}, {2, 2}, {9, 3}, {0, 4}, {9, 5}, {2, 6}};
    for (const auto& [triangle, record] : added)
        table.add(triangle, record);
    table.finish();
    EXPECT_EQ(table.find(9), 5);
    EXPECT_EQ(table.find(2), 6);
    EXPECT_EQ(table.find(0), 4);
    EXPECT_EQ(table.find(4000000), 1);
    for (uint32_t missing : {1u, 3u, 10u, 3999999u, 4000001u})
        EXPECT_EQ(table.find(missing), -1) << missing;
    LcLaser::RecordTable empty;
    empty.finish();
    EXPECT_EQ(empty.find(0), -1);
}
