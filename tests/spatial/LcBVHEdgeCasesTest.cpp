#include "support/HierarchyTestMeshes.h"

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHCore.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{

// A tree over explicit triangles (or, with no faces, over the vertices).
struct SmallTree
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<LcReferenceMeshTriangle> triangles;
    std::vector<std::unique_ptr<LcReferenceMeshGroup>> store;
    std::vector<LcReferenceMeshGroup*> groups;
    QStringList log;
    std::unique_ptr<LcBVH> bvh;

    SmallTree(std::vector<float> pos, const std::vector<uint32_t>& faces,
              const std::vector<uint8_t>& faceGroups = {}, int groupCount = 1)
        : positions(std::move(pos))
    {
        normals.resize(positions.size());
        for (size_t i = 2; i < normals.size(); i += 3)
            normals[i] = 1.0f;
        for (int g = 0; g < groupCount; ++g)
        {
            store.push_back(std::make_unique<LcReferenceMeshGroup>());
            groups.push_back(store.back().get());
        }
        for (size_t t = 0; t < faces.size() / 3; ++t)
        {
            LcReferenceMeshTriangle tri;
            for (int k = 0; k < 3; ++k)
                tri.cornerVertices[k] = faces[3 * t + k];
            tri.group = faceGroups.empty() ? 0 : faceGroups[t];
            triangles.push_back(tri);
        }
        TestMesh m;
        m.positions = positions;
        float box[6];
        m.bounds(box);
        LcBVHLog sink;
        sink.line = [this](const QString& s) { log.push_back(s); };
        bvh = std::make_unique<LcBVH>(sink, uint32_t(triangles.size()),
                                      uint32_t(positions.size() / 3), triangles.data(),
                                      positions.data(), normals.data(), groups, box);
        bvh->build();
    }
    bool logged(const QString& line) const { return log.contains(line); }
};

LcRay ray(Point3 o, Point3 d, float tMin = 0.0f, float tMax = INFINITY)
{
    LcRay r(o, d);
    r.tMin = tMin;
    r.tMax = tMax;
    return r;
}

const std::vector<float> kUnitTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

} // namespace

TEST(LcBVHBuild, LeavesOfSmallAndDegenerateInputs)
{
    struct Case
    {
        const char* name;
        std::vector<float> positions;
        std::vector<uint32_t> faces;
        uint32_t leafCount;  // primitives of the single leaf
    };
    std::vector<float> sameBox, line, point;
    std::vector<uint32_t> sameBoxFaces;
    for (uint32_t i = 0; i < 40; ++i)
    {
        sameBox.insert(sameBox.end(), kUnitTriangle.begin(), kUnitTriangle.end());
        sameBoxFaces.insert(sameBoxFaces.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    for (int i = 0; i < 50; ++i)
    {
        line.insert(line.end(), {0, 2.0f * i, 0});
        point.insert(point.end(), {1, 2, 3});
    }
    const std::vector<Case> cases = {
        {"one triangle", kUnitTriangle, {0, 1, 2}, 1},
        {"two triangles", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5}, {0, 1, 2, 3, 4, 5}, 2},
        {"forty triangles with one box", sameBox, sameBoxFaces, 40},
        {"points on a line (zero area)", line, {}, 50},
        {"points at one place (zero extent)", point, {}, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmallTree t(c.positions, c.faces);
        const auto& nodes = t.bvh->getNodes();
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].A, 2 * c.leafCount + 1);
        EXPECT_EQ(nodes[0].B, 0u);
    }
}

namespace
{

// The core's view of a test mesh, without a filter.
struct TestMeshAccess
{
    uint32_t triangleCount;
    uint32_t vertexCount;
    const TestMesh* mesh;

    const float* vertex(uint32_t v) const { return mesh->vertex(v); }
    const float* normal(uint32_t v) const { return &mesh->normals[size_t(3) * v]; }
    void corners(uint32_t t, uint32_t c[3]) const
    {
        for (int k = 0; k < 3; ++k)
            c[k] = mesh->faces[size_t(3) * t + k];
    }
    bool passes(uint32_t) const { return true; }
};

} // namespace

TEST(LcBVHBuild, RayWalkCopiesMirrorTheTree)
{
    // Big enough that several tasks fold the wide nodes and copy the leaves.
    const TestMesh mesh = makeSphere(150, 200);
    const uint32_t T = mesh.triangleCount();
    const TestMeshAccess access{T, mesh.vertexCount(), &mesh};
    LcBVHTreeData tree;
    mesh.bounds(tree.rootBounds);
    lcbvh::Builder<TestMeshAccess>(tree, access).run();

    // Every triangle has one slot, which holds its corners bit for bit; the
    // binary nodes and the primitive order are not kept beside them.
    ASSERT_EQ(tree.leafTriangles.size(), size_t(T));
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.primitives.empty());
    std::vector<int> triangleSeen(T, 0);
    for (uint32_t i = 0; i < T; ++i)
    {
        const LcBVHLeafTriangle& leaf = tree.leafTriangles[i];
        ASSERT_LT(leaf.triangle, T);
        ASSERT_EQ(++triangleSeen[leaf.triangle], 1);
        uint32_t c[3];
        access.corners(leaf.triangle, c);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(std::memcmp(leaf.corners + 3 * k, mesh.vertex(c[k]), 3 * sizeof(float)), 0);
    }

    // Every wide node is reached once, from a parent with a lower index;
    // the leaf lanes cover every slot once; a lane's box holds what is below it.
    const auto& wide = tree.wideNodes;
    ASSERT_FALSE(wide.empty());
    std::vector<int> slotSeen(T, 0), wideSeen(wide.size(), 0);
    auto holds = [](const LcBVHWideNode& n, int lane, const float* p) {
        for (int a = 0; a < 3; ++a)
            if (p[a] < n.box[a][lane] || p[a] > n.box[a + 3][lane])
                return false;
        return true;
    };
    std::vector<uint32_t> stack{0};
    while (!stack.empty())
    {
        const uint32_t w = stack.back();
        stack.pop_back();
        ++wideSeen[w];
        const LcBVHWideNode& n = wide[w];
        int used = 0;
        for (int lane = 0; lane < 4; ++lane)
        {
            if (n.ref[lane] == LcBVHWideNode::noChild)
            {
                EXPECT_EQ(n.count[lane], 0u);
                EXPECT_GT(n.box[0][lane], n.box[3][lane]) << "an unused lane's box is empty";
                continue;
            }
            ++used;
            if (n.count[lane] != 0)
            {
                ASSERT_LE(n.ref[lane] + n.count[lane], T);
                for (uint32_t s = n.ref[lane]; s < n.ref[lane] + n.count[lane]; ++s)
                {
                    ++slotSeen[s];
                    for (int k = 0; k < 3; ++k)
                        EXPECT_TRUE(holds(n, lane, tree.leafTriangles[s].corners + 3 * k));
                }
                continue;
            }
            const uint32_t child = n.ref[lane];
            ASSERT_LT(child, wide.size());
            ASSERT_GT(child, w);
            for (int c = 0; c < 4; ++c)
                if (wide[child].ref[c] != LcBVHWideNode::noChild)
                {
                    const float lo[3] = {wide[child].box[0][c], wide[child].box[1][c], wide[child].box[2][c]};
                    const float hi[3] = {wide[child].box[3][c], wide[child].box[4][c], wide[child].box[5][c]};
                    EXPECT_TRUE(holds(n, lane, lo) && holds(n, lane, hi));
                }
            stack.push_back(child);
        }
        EXPECT_GE(used, w == 0 ? 1 : 2);
    }
    EXPECT_TRUE(std::all_of(slotSeen.begin(), slotSeen.end(), [](int c) { return c == 1; }));
    EXPECT_TRUE(std::all_of(wideSeen.begin(), wideSeen.end(), [](int c) { return c == 1; }));

    // The eight-wide nodes hold the same leaves once each, every node is
    // reached once from a parent with a lower index, and a lane's box holds
    // its child's lanes.
    lcbvh::foldEightWide(tree);
    const auto& eight = tree.eightWideNodes;
    ASSERT_FALSE(eight.empty());
    EXPECT_LT(eight.size(), wide.size());
    std::vector<int> eightSlotSeen(T, 0), eightSeen(eight.size(), 0);
    stack = {0};
    while (!stack.empty())
    {
        const uint32_t w = stack.back();
        stack.pop_back();
        ++eightSeen[w];
        const LcBVHEightWideNode& n = eight[w];
        auto laneHolds = [&](int lane, const float* p) {
            for (int a = 0; a < 3; ++a)
                if (p[a] < n.box[a][lane] || p[a] > n.box[a + 3][lane])
                    return false;
            return true;
        };
        for (int lane = 0; lane < 8; ++lane)
        {
            if (n.ref[lane] == LcBVHWideNode::noChild)
            {
                EXPECT_GT(n.box[0][lane], n.box[3][lane]) << "an unused lane's box is empty";
                continue;
            }
            if (n.count[lane] != 0)
            {
                ASSERT_LE(n.ref[lane] + n.count[lane], T);
                for (uint32_t s = n.ref[lane]; s < n.ref[lane] + n.count[lane]; ++s)
                    ++eightSlotSeen[s];
                continue;
            }
            const uint32_t child = n.ref[lane];
            ASSERT_LT(child, eight.size());
            ASSERT_GT(child, w);
            for (int c = 0; c < 8; ++c)
                if (eight[child].ref[c] != LcBVHWideNode::noChild)
                {
                    const float lo[3] = {eight[child].box[0][c], eight[child].box[1][c], eight[child].box[2][c]};
                    const float hi[3] = {eight[child].box[3][c], eight[child].box[4][c], eight[child].box[5][c]};
                    EXPECT_TRUE(laneHolds(lane, lo) && laneHolds(lane, hi));
                }
            stack.push_back(child);
        }
    }
    EXPECT_TRUE(std::all_of(eightSlotSeen.begin(), eightSlotSeen.end(), [](int c) { return c == 1; }));
    EXPECT_TRUE(std::all_of(eightSeen.begin(), eightSeen.end(), [](int c) { return c == 1; }));
    if (!lcbvh::eightWideSupported())
        tree.eightWideRays = false;

    // The walk over the copies finds what a loop over every triangle finds.
    for (const TestRay& r : makeRays(60, 31))
    {
        float best = INFINITY;
        for (uint32_t p = 0; p < T; ++p)
        {
            uint32_t c[3];
            access.corners(p, c);
            float t, u, v;
            if (lcbvh::rayTriangle(r.o, r.d, mesh.vertex(c[0]), mesh.vertex(c[1]),
                                   mesh.vertex(c[2]), false, t, u, v) &&
                t > 0.0f && t < best)
                best = t;
        }
        float tMax = INFINITY, t, u, v;
        uint32_t prim = 0;
        ASSERT_EQ(lcbvh::intersectRay(tree, access, r.o, r.d, 0.0f, tMax, prim, t, u, v, false,
                                      false, true),
                  best < INFINITY);
        EXPECT_EQ(t, best);
    }
}

TEST(LcBVHBuild, SameTreeOnOneThreadAndOnEight)
{
    // Large enough for the build and the fold to run as many tasks; the
    // sphere's rings give ties in the sorts, the soup an uneven tree.
    for (const TestMesh& mesh : {makeSphere(150, 200), makeTriangleSoup(70000, 5)})
    {
        const uint32_t T = mesh.triangleCount();
        const TestMeshAccess access{T, mesh.vertexCount(), &mesh};
        LcBVHTreeData trees[2];
        for (int run = 0; run < 2; ++run)
        {
            tbb::global_control threads(tbb::global_control::max_allowed_parallelism, run ? 8 : 1);
            mesh.bounds(trees[run].rootBounds);
            lcbvh::Builder<TestMeshAccess>(trees[run], access).run();
        }
        // The wide nodes' order follows the scheduling; the binary view is
        // made in tree order, and the leaf copies are in leaf order.
        const LcBVHNodeArray& a = lcbvh::binaryViewNodes(trees[0]);
        const LcBVHNodeArray& b = lcbvh::binaryViewNodes(trees[1]);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(LcBVHNode)), 0);
        ASSERT_EQ(trees[0].leafTriangles.size(), size_t(T));
        ASSERT_EQ(trees[1].leafTriangles.size(), size_t(T));
        EXPECT_EQ(std::memcmp(trees[0].leafTriangles.data(), trees[1].leafTriangles.data(),
                              T * sizeof(LcBVHLeafTriangle)),
                  0);
        EXPECT_EQ(lcbvh::binaryViewPrimitives(trees[0]), lcbvh::binaryViewPrimitives(trees[1]));
    }
}

TEST(LcBVHBuild, DiskRadius)
{
    // A grid of spacing s: every nearest neighbour is s away.
    std::vector<float> grid;
    const float s = 0.25f;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j)
            grid.insert(grid.end(), {i * s, j * s, 0});
    EXPECT_FLOAT_EQ(SmallTree(grid, {}).bvh->getDiskRadius(), 3 * s);
    EXPECT_EQ(SmallTree({1, 2, 3}, {}).bvh->getDiskRadius(), 0.0f);
    EXPECT_EQ(SmallTree({1, 2, 3, 1, 2, 3, 1, 2, 3}, {}).bvh->getDiskRadius(), 0.0f);

    // The same radius with one thread and with eight.
    const TestMesh cloud = makePointCloud(20000, 9);
    float radius[2];
    for (int run = 0; run < 2; ++run)
    {
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, run ? 8 : 1);
        radius[run] = SmallTree(cloud.positions, {}).bvh->getDiskRadius();
    }
    EXPECT_EQ(radius[0], radius[1]);
}

TEST(LcBVHBuild, ProgressOfLargeBuildsAddsUpToOneStep)
{
    // 2^18 + 5000 points: the build and the disk radius each report their
    // crossings of 2^18 as fractions of the whole.
    const TestMesh cloud = makePointCloud((1u << 18) + 5000, 3);
    LcBVH bvh(LcBVHLog(), 0, cloud.vertexCount(), nullptr, cloud.positions.data(),
              cloud.normals.data(), {}, nullptr);
    std::map<std::string, float> sums;
    std::mutex sumsLock;   // reports come from the worker threads
    bvh.build([&](const std::string& text, float value) {
        EXPECT_TRUE(std::isfinite(value));
        std::lock_guard<std::mutex> hold(sumsLock);
        sums[text] += value;
    });
    EXPECT_FLOAT_EQ(sums["Constructing Bounding Volume Hierarchy"], -1.0f);
    EXPECT_FLOAT_EQ(sums["Assigning disk radius"], -1.0f);
    // Smaller trees cross no boundary and never report.
    const TestMesh small = makePointCloud(1000, 4);
    LcBVH smallTree(LcBVHLog(), 0, small.vertexCount(), nullptr, small.positions.data(),
                    small.normals.data(), {}, nullptr);
    std::atomic<int> calls{0};
    smallTree.build([&](const std::string&, float) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(LcBVHBuild, EmptyTreeReportsNothing)
{
    SmallTree t({}, {});
    EXPECT_TRUE(t.logged("No triangles or vertices to build from!"));
    EXPECT_TRUE(t.bvh->getNodes().empty());
    uint32_t prim;
    float tt, u, v;
    LcRay r = ray(Point3(0, 0, 1), Point3(0, 0, -1));
    EXPECT_FALSE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
    std::vector<LcBVHHit> hits;
    EXPECT_FALSE(t.bvh->intersectRayAll(r, hits, false, false));
    std::vector<LcLaserLine> lines;
    EXPECT_FALSE(t.bvh->intersectPlane(Point3(), Point3(0, 0, 1), lines, 0));
    EXPECT_EQ(t.log.count("No nodes!"), 3);
    Point3 q;
    int32_t tri;
    EXPECT_FALSE(t.bvh->closestPoint(Point3(), q, tri, -1));
    EXPECT_EQ(t.bvh->closestPrimitiveIndex(Point3(), INFINITY, true), LcBVH::noIndex);
    EXPECT_FALSE(t.bvh->closestVertex(Point3(), prim));
}

TEST(LcBVHQueries, SlabTestBoundaries)
{
    const float box[6] = {0, 0, 0, 1, 1, 1};
    struct Case
    {
        const char* name;
        float o[3], d[3];
        bool hit;
    };
    const Case cases[] = {
        {"grazes an edge (tfar = tnear)", {-1, 0, 0.5f}, {1, 1, 0}, true},
        {"passes just beyond the edge", {-1, 0.0001f, 0.5f}, {1, 1, 0}, false},
        {"parallel, origin on the boundary", {-1, 1, 0.5f}, {1, 0, 0}, true},
        {"parallel, just outside", {-1, 1.0001f, 0.5f}, {1, 0, 0}, false},
        {"straight through", {-1, 0.5f, 0.5f}, {1, 0, 0}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float tn;
        const bool exact = lcbvh::intersectRayBox(box, c.o, c.d, -INFINITY, INFINITY);
        const bool fast = lcbvh::PreparedRay(c.o, c.d, -INFINITY, INFINITY).hitsBox(box, tn);
        EXPECT_EQ(exact, c.hit);
        EXPECT_TRUE(fast || !exact) << "the fast test may only be more generous";
    }
}

TEST(LcBVHQueries, RayHitRules)
{
    // Two triangles sharing the edge x + y = 1 of the unit square at z = 0,
    // and a third one at z = -2 for the ray behind the origin.
    SmallTree t({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, -2, 1, 0, -2, 0, 1, -2},
                {0, 1, 2, 1, 3, 2, 4, 5, 6});
    uint32_t prim;
    float tt, u, v;
    // Exactly on the shared edge (u + v = 1 for the first triangle).
    LcRay r = ray(Point3(0.5f, 0.5f, 1), Point3(0, 0, -1));
    ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
    EXPECT_EQ(tt, 1.0f);
    EXPECT_TRUE(prim == 0 || prim == 1);
    // On the edge u = 0 of triangle 0, front faces only (its normal is +z).
    r = ray(Point3(0, 0.25f, 1), Point3(0, 0, -1));
    ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, true, false));
    EXPECT_EQ(prim, 0u);
    EXPECT_EQ(u, 0.0f);
    // From below, front faces only: the triangles face away.
    r = ray(Point3(0.2f, 0.2f, -1), Point3(0, 0, 1));
    EXPECT_FALSE(t.bvh->intersectRay(r, prim, tt, u, v, true, false));
    EXPECT_EQ(tt, INFINITY);
    // Both directions: the nearer hit lies behind the origin.
    r = ray(Point3(0.2f, 0.2f, -1.5f), Point3(0, 0, 1), -INFINITY, INFINITY);
    ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, true));
    EXPECT_EQ(prim, 2u);
    EXPECT_EQ(tt, -0.5f);
    EXPECT_EQ(r.tMax, 0.5f);
    // Without both directions that hit does not count.
    r = ray(Point3(0.2f, 0.2f, -1.5f), Point3(0, 0, 1), -INFINITY, INFINITY);
    ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
    EXPECT_EQ(prim, 0u);
    EXPECT_EQ(tt, 1.5f);
}

TEST(LcBVHQueries, NearestHitsMatchAScanInIndexOrderThroughTies)
{
    // Two layers of a grid on multiples of 1/8 (one flat, one stepped), each
    // cell's triangles repeated with rotated corners, reversed and exactly
    // copied, plus collinear and one-point triangles and some around a NaN
    // vertex, in shuffled order: rays through shared vertices and edges meet
    // many triangles at exactly the same distance, and the layout puts them
    // anywhere. The tree must answer what a scan in index order that keeps
    // the first of equal distances answers, bit for bit.
    const int n = 8;
    std::vector<float> pos;
    auto vertexAt = [&](int layer, int i, int j) { return uint32_t(layer * (n + 1) * (n + 1) + j * (n + 1) + i); };
    for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                const float z = layer == 0 ? 0.0f : 0.25f + float((i * 3 + j * 5) % 4) / 16.0f;
                pos.insert(pos.end(), {float(i) / n, float(j) / n, z});
            }
    const uint32_t nanVertex = uint32_t(pos.size() / 3);
    pos.insert(pos.end(), {0.5f, NAN, 0.1f});
    std::vector<std::array<uint32_t, 3>> tris;
    for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const uint32_t a = vertexAt(layer, i, j), b = vertexAt(layer, i + 1, j),
                               c = vertexAt(layer, i + 1, j + 1), d = vertexAt(layer, i, j + 1);
                for (const std::array<uint32_t, 3>& t : {std::array<uint32_t, 3>{a, b, c}, {a, c, d}})
                {
                    tris.push_back(t);
                    if ((i + j) % 2 == 0)
                        tris.push_back({t[1], t[2], t[0]});
                    if ((i + j) % 3 == 0)
                        tris.push_back({t[0], t[2], t[1]});
                    if ((i + j) % 4 == 1)
                        tris.push_back(t);
                }
                if (j == 2)
                    tris.push_back({a, b, vertexAt(layer, i + 2 > n ? i - 1 : i + 2, j)}); // collinear
                if (i == j)
                    tris.push_back({a, a, a});
            }
    for (int k = 0; k < 4; ++k)
        tris.push_back({nanVertex, vertexAt(0, k, k), vertexAt(0, k + 1, k)});
    std::mt19937 rng(7);
    std::shuffle(tris.begin(), tris.end(), rng);
    std::vector<uint32_t> faces;
    for (const auto& t : tris)
        faces.insert(faces.end(), t.begin(), t.end());
    SmallTree tree(pos, faces);
    const uint32_t T = uint32_t(tris.size());
    auto corner = [&](uint32_t t, int k) { return &tree.positions[size_t(3) * tris[t][k]]; };
    auto finite = [&](uint32_t t) {
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                if (!std::isfinite(corner(t, k)[a]))
                    return false;
        return true;
    };

    // Rays through every vertex and edge midpoint of both layers along a few
    // exact directions (axis-aligned ones run along box faces), rays grazing
    // the flat layer in its plane, random rays, and rays with NaN parts.
    std::vector<std::pair<Point3, Point3>> rays;
    const Point3 directions[] = {Point3(0, 0, -1), Point3(0.25f, 0.5f, -1), Point3(-0.125f, 0, 1),
                                 Point3(1, 0, 0)};
    for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                const float* v = &pos[size_t(3) * vertexAt(layer, i, j)];
                const Point3 target(v[0], v[1], v[2]);
                for (const Point3& d : directions)
                {
                    rays.push_back({target - d * 2.0f, d});
                    rays.push_back({target - d * 2.0f + Point3(0.0625f, 0, 0), d});
                }
            }
    for (int k = 0; k <= 2 * n; ++k)
        rays.push_back({Point3(-0.5f, float(k) / (2 * n), 0), Point3(1, 0.125f, 0)});
    std::uniform_real_distribution<float> box(-0.5f, 1.5f);
    for (int k = 0; k < 300; ++k)
    {
        const Point3 o(box(rng), box(rng), box(rng));
        rays.push_back({o, Point3(box(rng), box(rng), box(rng)) - o});
    }
    rays.push_back({Point3(NAN, 0.5f, 1), Point3(0, 0, -1)});
    rays.push_back({Point3(0.5f, 0.5f, 1), Point3(0, NAN, -1)});

    size_t hits = 0, ties = 0;
    for (const auto& [o, d] : rays)
        for (int flags = 0; flags < 8; ++flags)
        {
            const bool front = flags & 1, both = flags & 2;
            // A finite maximum of 2 lies exactly on many of the hits.
            const float limit = (flags & 4) ? 2.0f : INFINITY;
            bool found = false;
            uint32_t best = 0;
            float bestKey = limit, bestT = 0, bestU = 0, bestV = 0;
            int atBest = 0;
            const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            for (uint32_t p = 0; p < T; ++p)
            {
                float tt, u, v;
                if (!finite(p) || !lcbvh::rayTriangle(oo, dd, corner(p, 0), corner(p, 1), corner(p, 2), front, tt, u, v))
                    continue;
                const float key = both ? std::fabs(tt) : tt;
                if (!(key <= bestKey) || (!both && !(tt > 0.0f)))
                    continue;
                if (found && key == bestKey)
                {
                    ++atBest;
                    continue;
                }
                found = true;
                atBest = 1;
                best = p, bestKey = key, bestT = tt, bestU = u, bestV = v;
            }
            // Both ray walks (eight-wide nodes where the processor has them).
            for (const bool eight : {true, false})
            {
                SCOPED_TRACE(testing::Message() << "ray " << o.x << ' ' << o.y << ' ' << o.z << " dir " << d.x
                                                << ' ' << d.y << ' ' << d.z << " flags " << flags << " eight-wide "
                                                << eight);
                tree.bvh->setEightWideRays(eight);
                LcRay r = ray(o, d, both ? -INFINITY : 0.0f, limit);
                uint32_t prim = 0;
                float tt, u, v;
                ASSERT_EQ(tree.bvh->intersectRay(r, prim, tt, u, v, front, both), found);
                if (!found)
                    continue;
                ++hits;
                ties += atBest > 1 ? 1 : 0;
                EXPECT_EQ(prim, best);
                EXPECT_EQ(tt, bestT);
                EXPECT_EQ(u, bestU);
                EXPECT_EQ(v, bestV);
                EXPECT_EQ(r.tMax, bestKey);
            }
        }
    // The fixture does what it is for: many hits, and many of them ties.
    EXPECT_GT(hits, 2000u);
    EXPECT_GT(ties, 600u);
}

TEST(LcBVHQueries, NearestQueryBounds)
{
    SmallTree cloud({0, 0, 0, 1, 0, 0, 3, 0, 0}, {});
    // Zero distances not allowed: the query point's own vertex is passed over.
    EXPECT_EQ(cloud.bvh->closestPrimitiveIndex(Point3(0, 0, 0), INFINITY, false), 1u);
    EXPECT_EQ(cloud.bvh->closestPrimitiveIndex(Point3(0, 0, 0), INFINITY, true), 0u);
    // A negative maximum distance acts as its absolute value.
    EXPECT_EQ(cloud.bvh->closestPrimitiveIndex(Point3(3, 0, 0), -2.5f, false), 1u);
    EXPECT_EQ(cloud.bvh->closestPrimitiveIndex(Point3(3, 0, 0), -1.5f, false), LcBVH::noIndex);
    SmallTree single({1, 1, 1}, {});
    EXPECT_EQ(single.bvh->closestPrimitiveIndex(Point3(1, 1, 1), INFINITY, false), LcBVH::noIndex);

    SmallTree tri(kUnitTriangle, {0, 1, 2});
    Point3 q;
    int32_t index = 5;
    EXPECT_FALSE(tri.bvh->closestPoint(Point3(0.2f, 0.2f, 0), q, index, 0.0f)); // strict bound
    EXPECT_EQ(index, -1);
    ASSERT_TRUE(tri.bvh->closestPoint(Point3(0.2f, 0.2f, 100), q, index, -1.0f)); // unlimited
    EXPECT_EQ(index, 0);
    EXPECT_LT(q.distanceTo(Point3(0.2f, 0.2f, 0)), 1e-6f);

    // Vertices exactly at the radius are not inside the sphere; a list that
    // is not cleared receives the same vertex again on the next call.
    std::vector<uint32_t> list;
    tri.bvh->getVerticesInSphere(Point3(0, 0, 0), 1.0f, list, true);
    EXPECT_EQ(list, std::vector<uint32_t>{0});
    tri.bvh->getVerticesInSphere(Point3(0, 0, 0), 1.0f, list, false);
    EXPECT_EQ(list, (std::vector<uint32_t>{0, 0}));
}

TEST(LcBVHQueries, PlaneThroughACorner)
{
    SmallTree t(kUnitTriangle, {0, 1, 2});
    std::vector<LcLaserLine> lines;
    // The plane x = 0 holds corners 0 and 2; the plane y = 0 holds 0 and 1.
    // The plane x + y = 0 touches corner 0 only, the other two lie on one side.
    ASSERT_TRUE(t.bvh->intersectPlane(Point3(0, 0, 0), Point3(1, 1, 0), lines, 3));
    ASSERT_EQ(lines.size(), 1u);
    const LcLaserLine& line = lines[0];
    EXPECT_EQ(line.edgeNumbers, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(line.edges, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 0}}));
    ASSERT_EQ(line.points.size(), 2u);
    EXPECT_EQ(line.points[0], line.points[1]);
    EXPECT_EQ(line.points[0], Point3(0, 0, 0));
    EXPECT_EQ(line.meshIndex, 3);
    // A plane that misses appends nothing and leaves the list as it was.
    EXPECT_FALSE(t.bvh->intersectPlane(Point3(0, 0, 5), Point3(0, 0, 1), lines, 3));
    EXPECT_EQ(lines.size(), 1u);
}

TEST(LcBVHQueries, GroupZeroPassesEveryFilter)
{
    // Triangle 0 in group 0, triangle 1 (above it) in group 1.
    SmallTree t({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1}, {0, 1, 2, 3, 4, 5},
                {0, 1}, 2);
    t.groups[0]->visible = false;
    t.groups[1]->visible = false;
    uint32_t prim;
    float tt, u, v;
    const struct
    {
        uint32_t mode;
        std::vector<uint8_t> list;
        uint32_t expected;
        bool everyTrianglePasses;
    } cases[] = {{LcBVH::FilterNone, {}, 1u, true},
                 {LcBVH::FilterVisible, {}, 0u, false},
                 {LcBVH::FilterGroupList, {}, 0u, false},
                 {LcBVH::FilterGroupList, {1}, 1u, true}};
    for (const auto& c : cases)
    {
        t.bvh->filterMode = c.mode;
        t.bvh->filterGroups = c.list;
        LcRay r = ray(Point3(0.2f, 0.2f, 2), Point3(0, 0, -1));
        ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
        EXPECT_EQ(prim, c.expected) << "mode " << c.mode;
        EXPECT_EQ(t.bvh->everyTrianglePasses(), c.everyTrianglePasses) << "mode " << c.mode;
    }
    // Group 1 shown: every triangle passes the visible filter, but not once
    // a triangle names a group the mesh does not have.
    t.bvh->filterMode = LcBVH::FilterVisible;
    t.groups[1]->visible = true;
    EXPECT_TRUE(t.bvh->everyTrianglePasses());
    t.triangles[1].group = 7;
    EXPECT_FALSE(t.bvh->everyTrianglePasses());
}

TEST(LcBVHBuild, NonFiniteCoordinatesLeaveTheRestFindable)
{
    // A scan with a few NaN and infinite vertices among finite ones: the
    // build must neither crash nor lose the finite triangles.
    for (uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        TestMesh soup = makeTriangleSoup(3000, seed);
        std::mt19937 rng(seed);
        for (int i = 0; i < 3000; ++i)
        {
            const size_t c = rng() % soup.positions.size();
            soup.positions[c] = (i % 3 == 0) ? INFINITY : NAN;
        }
        SmallTree t(soup.positions, soup.faces);
        const auto& prims = t.bvh->getPrimitiveIndices();
        std::vector<uint32_t> sorted(prims.begin(), prims.end());
        std::sort(sorted.begin(), sorted.end());
        // Exactly the triangles with finite corners are in the tree.
        std::vector<uint32_t> finite;
        for (uint32_t p = 0; p < soup.triangleCount(); ++p)
        {
            bool ok = true;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    ok = ok && std::isfinite(soup.vertex(soup.faces[3 * p + k])[i]);
            if (ok)
                finite.push_back(p);
        }
        EXPECT_EQ(sorted, finite);
        EXPECT_EQ(t.bvh->skippedPrimitives(), soup.triangleCount() - finite.size());
        for (const TestRay& r : makeRays(100, seed))
        {
            float best = INFINITY;
            for (uint32_t p = 0; p < soup.triangleCount(); ++p)
            {
                const uint32_t* f = &soup.faces[3 * p];
                float tt, u, v;
                if (lcbvh::rayTriangle(r.o, r.d, soup.vertex(f[0]), soup.vertex(f[1]),
                                       soup.vertex(f[2]), false, tt, u, v) &&
                    tt > 0 && tt < best)
                    best = tt;
            }
            LcRay lr = ray(Point3(r.o[0], r.o[1], r.o[2]), Point3(r.d[0], r.d[1], r.d[2]));
            uint32_t prim;
            float tt, u, v;
            ASSERT_EQ(t.bvh->intersectRay(lr, prim, tt, u, v, false, false), best < INFINITY);
            if (best < INFINITY)
            {
                EXPECT_EQ(tt, best);
            }
        }
    }
}

TEST(LcBVHBuild, AnInfiniteCoordinateStaysOutOfTheTree)
{
    // One overflowing file value (1e39 reads as infinity) on a sphere: the
    // tree keeps its shape, the triangles around that vertex are left out
    // and counted in one warning.
    const TestMesh clean = makeSphere(60, 120);
    SmallTree reference(clean.positions, clean.faces);
    TestMesh broken = clean;
    const uint32_t bad = 700;
    broken.positions[3 * bad] = std::strtof("1e39", nullptr);
    uint32_t touching = 0;
    for (size_t i = 0; i < broken.faces.size(); i += 3)
        touching += (broken.faces[i] == bad || broken.faces[i + 1] == bad ||
                     broken.faces[i + 2] == bad);
    ASSERT_GT(touching, 0u);
    SmallTree t(broken.positions, broken.faces);
    EXPECT_GT(t.bvh->getNodes().size(), reference.bvh->getNodes().size() / 2);
    EXPECT_EQ(t.bvh->skippedPrimitives(), touching);
    EXPECT_EQ(t.bvh->getPrimitiveIndices().size(), clean.triangleCount() - touching);
    EXPECT_EQ(t.log.filter("Warning:").size(), 1);
    EXPECT_TRUE(t.logged(QString("Warning: %1 triangles with non-finite coordinates left out "
                                 "of the hierarchy")
                             .arg(touching)));
    const float* root = t.bvh->getNodes()[0].box;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::isfinite(root[i]));

    // A point cloud with one infinite vertex: the others keep their disks.
    TestMesh cloud = makePointCloud(2000, 5);
    cloud.positions[3 * 10 + 1] = -INFINITY;
    SmallTree points(cloud.positions, {});
    EXPECT_EQ(points.bvh->skippedPrimitives(), 1u);
    EXPECT_TRUE(std::isfinite(points.bvh->getDiskRadius()));
    EXPECT_GT(points.bvh->getDiskRadius(), 0.0f);
}

namespace
{

// Closest point of a triangle by brute force in long double: the nearest of
// the plane projection (when it falls inside, by the signs of the three
// sub-areas) and the nearest points of the three edges. The parameter-plane
// region method is not used here: even in long double its determinants lose
// their sign on the thinnest of these slivers.
Point3 referenceClosestPoint(const float* t0, const float* t1, const float* t2, const float* p)
{
    using R = long double;
    const R c[3][3] = {{t0[0], t0[1], t0[2]}, {t1[0], t1[1], t1[2]}, {t2[0], t2[1], t2[2]}};
    const R q[3] = {p[0], p[1], p[2]};
    auto sub = [](const R* x, const R* y, R* out) {
        for (int i = 0; i < 3; ++i)
            out[i] = x[i] - y[i];
    };
    auto dot = [](const R* x, const R* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    auto cross = [](const R* x, const R* y, R* out) {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    R best = INFINITY, out[3] = {0, 0, 0};
    auto consider = [&](const R* x) {
        R d[3];
        sub(x, q, d);
        if (dot(d, d) < best)
        {
            best = dot(d, d);
            std::copy(x, x + 3, out);
        }
    };
    R e0[3], e1[3], n[3];
    sub(c[1], c[0], e0);
    sub(c[2], c[0], e1);
    cross(e0, e1, n);
    const R nn = dot(n, n);
    if (nn > 0)
    {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
        {
            R e[3], r[3], x[3];
            sub(c[(k + 1) % 3], c[k], e);
            sub(q, c[k], r);
            cross(e, r, x);
            inside = inside && dot(x, n) >= 0;
        }
        if (inside)
        {
            R r[3], x[3];
            sub(q, c[0], r);
            const R h = dot(n, r) / nn;
            for (int i = 0; i < 3; ++i)
                x[i] = q[i] - h * n[i];
            consider(x);
        }
    }
    for (int k = 0; k < 3; ++k)
    {
        R e[3], r[3], x[3];
        sub(c[(k + 1) % 3], c[k], e);
        sub(q, c[k], r);
        const R ee = dot(e, e);
        R s = ee > 0 ? dot(r, e) / ee : 0;
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        for (int i = 0; i < 3; ++i)
            x[i] = c[k][i] + s * e[i];
        consider(x);
    }
    return Point3(float(out[0]), float(out[1]), float(out[2]));
}

double distance(const Point3& a, const float* p)
{
    const double d[3] = {double(a.x) - p[0], double(a.y) - p[1], double(a.z) - p[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

TEST(LcBVHQueries, NearestPointOnSliversAgreesWithALongDoubleBruteForce)
{
    // Long thin triangles (heights down to 1e-6 of their length), some with
    // collinear or repeated corners, scattered in the unit box.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> exponent(-6.0f, -2.0f);
    std::vector<float> positions;
    std::vector<uint32_t> faces;
    for (uint32_t f = 0; f < 1500; ++f)
    {
        const float a[3] = {unit(rng), unit(rng), unit(rng)};
        float dir[3] = {unit(rng), unit(rng), unit(rng)}, off[3] = {unit(rng), unit(rng), unit(rng)};
        const float along = 0.5f * (unit(rng) + 1.0f);
        const float height = f % 10 == 0 ? 0.0f : std::pow(10.0f, exponent(rng));
        const uint32_t base = uint32_t(positions.size() / 3);
        positions.insert(positions.end(), a, a + 3);
        for (int i = 0; i < 3; ++i)
            positions.push_back(a[i] + 0.6f * dir[i]);
        for (int i = 0; i < 3; ++i)
            positions.push_back(f % 10 == 5 ? a[i] : a[i] + along * 0.6f * dir[i] + height * off[i]);
        faces.insert(faces.end(), {base, base + 1, base + 2});
    }
    SmallTree t(positions, faces);
    auto corner = [&](uint32_t f, int k) { return &positions[3 * faces[3 * f + k]]; };
    std::vector<float> points = makePoints(400, 43, 1.2f);
    // Points right next to the slivers too, where the regions are hardest.
    for (uint32_t f = 0; f < 400; ++f)
        for (int i = 0; i < 3; ++i)
            points.push_back(0.5f * (corner(f, 0)[i] + corner(f, 2)[i]) + 1e-4f * unit(rng));
    double worst = 0.0;
    for (size_t i = 0; i < points.size(); i += 3)
    {
        const float* p = &points[i];
        double best = INFINITY;
        for (uint32_t f = 0; f < faces.size() / 3; ++f)
        {
            const Point3 ref = referenceClosestPoint(corner(f, 0), corner(f, 1), corner(f, 2), p);
            best = std::min(best, distance(ref, p));
            float q[3];
            lcbvh::closestPointOnTriangle(corner(f, 0), corner(f, 1), corner(f, 2), p, q);
            ASSERT_LE(distance(Point3(q[0], q[1], q[2]), p), distance(ref, p) * (1 + 1e-5) + 1e-6)
                << "triangle " << f;
        }
        Point3 closest;
        int32_t triangle = -1;
        ASSERT_TRUE(t.bvh->closestPoint(Point3(p[0], p[1], p[2]), closest, triangle, -1.0f));
        const double found = distance(closest, p);
        worst = std::max(worst, (found - best) / std::max(best, 1e-6));
        EXPECT_LE(found, best * (1 + 1e-5) + 1e-6);
        // The point lies on the triangle it names.
        const float c[3] = {closest.x, closest.y, closest.z};
        const Point3 back = referenceClosestPoint(corner(uint32_t(triangle), 0),
                                                  corner(uint32_t(triangle), 1),
                                                  corner(uint32_t(triangle), 2), c);
        EXPECT_LE(distance(back, c), 1e-6);
    }
    RecordProperty("worstRelativeExcess", std::to_string(worst));
}
