#include "support/HierarchyTestMeshes.h"

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHCore.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

    // Slot i holds the corners of triangle primitives[i], bit for bit.
    ASSERT_EQ(tree.leafTriangles.size(), size_t(T));
    for (uint32_t i = 0; i < T; ++i)
    {
        const LcBVHLeafTriangle& leaf = tree.leafTriangles[i];
        ASSERT_EQ(leaf.triangle, tree.primitives[i]);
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
    bvh.build([&](const std::string& text, float value) {
        EXPECT_TRUE(std::isfinite(value));
        sums[text] += value;
    });
    EXPECT_FLOAT_EQ(sums["Constructing Bounding Volume Hierarchy"], -1.0f);
    EXPECT_FLOAT_EQ(sums["Assigning disk radius"], -1.0f);
    // Smaller trees cross no boundary and never report.
    const TestMesh small = makePointCloud(1000, 4);
    LcBVH smallTree(LcBVHLog(), 0, small.vertexCount(), nullptr, small.positions.data(),
                    small.normals.data(), {}, nullptr);
    int calls = 0;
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

TEST(LcBVHQueries, EqualDistancesGoToTheLastTriangleMet)
{
    SmallTree t({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2});
    const auto& order = t.bvh->getPrimitiveIndices();
    uint32_t prim;
    float tt, u, v;
    LcRay r = ray(Point3(0.2f, 0.2f, 1), Point3(0, 0, -1));
    ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
    EXPECT_EQ(prim, order.back());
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
    } cases[] = {{LcBVH::FilterNone, {}, 1u},
                 {LcBVH::FilterVisible, {}, 0u},
                 {LcBVH::FilterGroupList, {}, 0u},
                 {LcBVH::FilterGroupList, {1}, 1u}};
    for (const auto& c : cases)
    {
        t.bvh->filterMode = c.mode;
        t.bvh->filterGroups = c.list;
        LcRay r = ray(Point3(0.2f, 0.2f, 2), Point3(0, 0, -1));
        ASSERT_TRUE(t.bvh->intersectRay(r, prim, tt, u, v, false, false));
        EXPECT_EQ(prim, c.expected) << "mode " << c.mode;
    }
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
        for (uint32_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i], i);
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
