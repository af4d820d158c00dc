#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "sketch/LcLaser.h"
#include "sketch/LcQuickHull.h"
#include "scene/LcKernelLogs.h"
#include "sketch/LcSketch.h"
#include "spatial/LcBVH.h"
#include "support/HierarchyTestMeshes.h"
#include "support/HubFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>

namespace
{

// A tube of radius 1 along x from -2 to 2 (open ends).
TestMesh makeTube(int segments, int rings)
{
    TestMesh m;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const float a = 2.0f * float(M_PI) * float(j) / float(segments);
            const float x = -2.0f + 4.0f * float(i) / float(rings);
            m.positions.insert(m.positions.end(), {x, std::cos(a), std::sin(a)});
            m.normals.insert(m.normals.end(), {0, std::cos(a), std::sin(a)});
        }
    auto v = [&](int i, int j) { return uint32_t(i * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            m.faces.insert(m.faces.end(), {v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            m.faces.insert(m.faces.end(), {v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return m;
}

// A flat grid on z = 0 over [-3, 3]^2, facing +z.
TestMesh makeGrid(int n)
{
    TestMesh m;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
        {
            m.positions.insert(m.positions.end(), {-3.0f + 6.0f * j / n, -3.0f + 6.0f * i / n, 0.0f});
            m.normals.insert(m.normals.end(), {0, 0, 1});
        }
    auto v = [&](int i, int j) { return uint32_t(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            m.faces.insert(m.faces.end(), {v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            m.faces.insert(m.faces.end(), {v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    return m;
}

// One reference mesh in a real hierarchy under an orthographic camera
// looking down -z: 200 x 200 pixels, 20 pixels per unit, window y down.
class LaserScene : public LcLaserScene
{
public:
    explicit LaserScene(TestMesh m) : mesh(std::move(m))
    {
        for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
        {
            LcReferenceMeshTriangle tri;
            for (int k = 0; k < 3; ++k)
                tri.cornerVertices[k] = mesh.faces[3 * t + k];
            triangles.push_back(tri);
        }
        around.resize(mesh.vertexCount());
        for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
            for (int k = 0; k < 3; ++k)
                around[mesh.faces[3 * t + k]].push_back(t);
        float box[6];
        mesh.bounds(box);
        bvh = std::make_unique<LcBVH>(LcBVHLog(), uint32_t(triangles.size()), mesh.vertexCount(), triangles.data(),
                                      mesh.positions.data(), mesh.normals.data(), std::vector<LcReferenceMeshGroup*>(),
                                      box);
        bvh->build();
    }

    bool getViewPlane(const Point3& a, const Point3& b, Point3& point, Point3& normal) override
    {
        LcRay ra, rb;
        screenRay(int(a.x), flipY(int(a.y)), ra);
        screenRay(int(b.x), flipY(int(b.y)), rb);
        normal = (rb.origin - ra.origin).cross(ra.direction);
        point = ra.origin;
        return normal.normalize() > 0.0f;
    }
    bool intersectReferenceMeshesWithPlane(const Point3& point, const Point3& normal, std::vector<LcLaserLine>& lines,
                                           bool) override
    {
        return bvh->intersectPlane(point, normal, lines, 0);
    }
    uint32_t triangleCount(int) const override { return mesh.triangleCount(); }
    Point3 triangleNormal(int, uint32_t t) const override
    {
        const float* a = mesh.vertex(mesh.faces[3 * t]);
        const float* b = mesh.vertex(mesh.faces[3 * t + 1]);
        const float* c = mesh.vertex(mesh.faces[3 * t + 2]);
        Point3 n = (Point3(b[0], b[1], b[2]) - Point3(a[0], a[1], a[2]))
                       .cross(Point3(c[0], c[1], c[2]) - Point3(a[0], a[1], a[2]));
        n.normalize();
        return n;
    }
    void trianglesAroundVertex(int, int32_t vertex, std::vector<uint32_t>& out) const override
    {
        if (vertex >= 0 && size_t(vertex) < around.size())
            out = around[size_t(vertex)];
    }
    bool screenRay(int x, int glY, LcRay& ray) override
    {
        ray = LcRay(Point3((x - 100) / 20.0f, (glY - 100) / 20.0f, 10.0f), Point3(0, 0, -1));
        return true;
    }
    int flipY(int y) const override { return 200 - y; }
    Point3 viewDirection() const override { return Point3(0, 0, -1); }
    bool intersectReferenceMeshes(const LcRay& ray, LcRayHit& hit) override
    {
        LcRay r = ray;
        r.tMin = 0.0f;
        uint32_t primitive = 0;
        float t = 0, u = 0, v = 0;
        if (!bvh->intersectRay(r, primitive, t, u, v, false, false))
            return false;
        hit.hit = true;
        hit.point = ray.origin + ray.direction * t;
        hit.triangle = primitive;
        return true;
    }
    Point3 projectToScreen(const Point3& p) override { return Point3(100 + p.x * 20, 100 - p.y * 20, 0.5f); }
    float viewToSceneLength(float length, bool fromThousandths) const override
    {
        return fromThousandths ? length / 1000.0f : length;
    }

    TestMesh mesh;
    std::vector<LcReferenceMeshTriangle> triangles;
    std::vector<std::vector<uint32_t>> around;
    std::unique_ptr<LcBVH> bvh;
};

// Window point of scene (x, y).
Point3 window(float x, float y)
{
    return Point3(100 + x * 20, 100 - y * 20, 0);
}

} // namespace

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
    Eigen::MatrixXd V(tube.vertexCount(), 3);
    for (uint32_t v = 0; v < tube.vertexCount(); ++v)
        for (int i = 0; i < 3; ++i)
            V(v, i) = tube.positions[3 * v + i];
    Eigen::MatrixXi F(tube.triangleCount(), 3);
    for (uint32_t t = 0; t < tube.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            F(t, k) = int(tube.faces[3 * t + k]);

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

namespace
{
class LaserLog : public HubFixture
{
};
}  // namespace

TEST_F(LaserLog, TheLaserItsSketchAndItsStepTimesReachTheLog)
{
    LaserScene scene(makeGrid(4));
    const TestMesh tube = makeTube(24, 8);
    Eigen::MatrixXd V(tube.vertexCount(), 3);
    for (uint32_t v = 0; v < tube.vertexCount(); ++v)
        for (int i = 0; i < 3; ++i)
            V(v, i) = tube.positions[3 * v + i];
    Eigen::MatrixXi F(tube.triangleCount(), 3);
    for (uint32_t t = 0; t < tube.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            F(t, k) = int(tube.faces[3 * t + k]);

    LcLaser laser(&scene, interface);
    lcConnectLaserLog(&laser, interface);
    laser.silent = false;
    laser.timeSteps = true;
    ASSERT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    laser.sketch->updatePolygon(12345);
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Laser scan mesh")) << log.toStdString();
    EXPECT_TRUE(log.contains("done in")) << log.toStdString();
    EXPECT_TRUE(log.contains("Invalid polygon id")) << log.toStdString();

    // Silent: the laser's own lines stay out of the log.
    hub->clearLogFile();
    laser.silent = true;
    laser.timeSteps = false;
    ASSERT_TRUE(laser.scanMesh(window(0.3f, 2.0f), window(0.3f, -2.0f), V, F, false));
    EXPECT_FALSE(hub->logText().contains("Laser scan mesh"));
}
