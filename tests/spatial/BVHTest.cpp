/*
 * Checks the hierarchy's ray, nearest-point, nearest-primitive and plane queries against plain
 * loops over the triangles or vertices, with further cases for segment rules, empty input and a
 * non-finite coordinate. A test mesh is copied into matrices, statistics are computed from them,
 * the tree is built, and only then is it queried. The loops use the float helpers of lcbvh on the
 * same matrix data, which is why many results are compared for exact equality. Some queries write
 * back into their arguments (the ray's far limit, the distance), so these are set afresh before a
 * call that depends on them.
 */
#include "support/HierarchyTestMeshes.h"

#include "spatial/BVH.h"
#include "spatial/LcBVHCore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <memory>

namespace
{

// A matrix-mesh tree over a test mesh; faces can be left out to get a vertex tree.
struct MatrixTree
{
    // One column per triangle, holding its three vertex indices. It keeps zero columns when faces
    // are left out, and that is what makes the tree a vertex tree.
    MatrixXu F;
    Eigen::MatrixXf V, N;
    // Declared last, so it is destroyed first, while the matrices it was built from still exist.
    std::unique_ptr<BVH> bvh;

    // The matrices must be filled before the statistics and the tree are made from them. Assigning
    // a Map to a matrix copies the numbers, so the test mesh need not outlive this object.
    explicit MatrixTree(const TestMesh& m, bool withFaces = true)
    {
        V = Eigen::Map<const Eigen::MatrixXf>(m.positions.data(), 3, m.vertexCount());
        N = Eigen::Map<const Eigen::MatrixXf>(m.normals.data(), 3, m.vertexCount());
        if (withFaces)
            F = Eigen::Map<const MatrixXu>(m.faces.data(), 3, m.triangleCount());
        bvh = std::make_unique<BVH>(F, V, N, compute_mesh_stats(F, V, true));
        bvh->build();
    }
    // Returns a pointer into V, not into a temporary: Eigen stores matrices by column unless told
    // otherwise, so the three coordinates lie next to each other. Needs a tree made with faces.
    const float* corner(uint32_t f, int k) const { return V.col(F(k, f)).data(); }
};

} // namespace

TEST(BVHQueries, AgreeWithBruteForceOnASphere)
{
    const TestMesh sphere = makeSphere(20, 32);
    MatrixTree t(sphere);
    const uint32_t T = sphere.triangleCount();
    for (const TestRay& r : makeRays(400, 21))
    {
        // Two-sided, in range, no condition on the sign of t.
        for (float mint : {0.0f, -INFINITY})
        {
            // Infinity stands for "no hit", so the same value gives both the expected answer and
            // the expected distance.
            float best = INFINITY;
            for (uint32_t f = 0; f < T; ++f)
            {
                float tt, u, v;
                if (lcbvh::rayTriangle(r.o, r.d, t.corner(f, 0), t.corner(f, 1), t.corner(f, 2),
                                       false, tt, u, v) &&
                    tt >= mint && tt < best)
                    best = tt;
            }
            Ray ray(Eigen::Vector3f(r.o), Eigen::Vector3f(r.d), mint);
            uint32_t face;
            float tt;
            // Starts at a value no hit can have, so the checks for non-negative coordinates also
            // show that the query wrote the pair.
            Eigen::Vector2f uv(-1, -1);
            ASSERT_EQ(t.bvh->ray_intersect_two_sided(ray, face, tt, &uv), best < INFINITY);
            if (best < INFINITY)
            {
                // Exact on purpose: the tree may only choose which triangles to test, not change
                // the distance computed for one. The ray's far limit must have shrunk to the same
                // value.
                EXPECT_EQ(tt, best);
                EXPECT_EQ(ray.maxt, best);
                EXPECT_GE(uv.x(), 0.0f);
                EXPECT_GE(uv.y(), 0.0f);
            }
        }
    }
    {
        const std::vector<float> pts = makePoints(300, 22);
        for (size_t i = 0; i < pts.size(); i += 3)
        {
            const Eigen::Vector3f q(&pts[i]);
            float best = INFINITY;
            for (uint32_t f = 0; f < T; ++f)
            {
                float c[3];
                lcbvh::closestPointOnTriangle(t.corner(f, 0), t.corner(f, 1), t.corner(f, 2), &pts[i], c);
                best = std::min(best, lcbvh::squaredDistance3(c, &pts[i]));
            }
            Eigen::Vector3f closest;
            uint32_t face;
            ASSERT_TRUE(t.bvh->find_nearest(q, closest, face));
            // The distance is recomputed here from the returned point, so a few units of float
            // rounding are allowed.
            EXPECT_FLOAT_EQ((closest - q).squaredNorm(), best);
        }
    }
    // The plane z = 0.1 cuts one ring of triangles, each on two edges.
    std::vector<LcLaserLine> lines;
    ASSERT_TRUE(t.bvh->intersect_plane(Eigen::Vector3f(0, 0, 0.1f), Eigen::Vector3f(0, 0, 1), lines));
    EXPECT_EQ(lines.size(), 64u);
    for (const LcLaserLine& l : lines)
    {
        EXPECT_EQ(l.meshIndex, 0);
        ASSERT_EQ(l.points.size(), 2u);
        for (const Point3& p : l.points)
            EXPECT_NEAR(p.z, 0.1f, 1e-6f);
    }
}

TEST(BVHQueries, RayFlagsAndNearestCentroidAgreeWithBruteForce)
{
    const TestMesh soup = makeTriangleSoup(1200, 24);
    MatrixTree t(soup);
    const uint32_t T = soup.triangleCount();
    for (const TestRay& r : makeRays(300, 25))
        for (int flags = 0; flags < 4; ++flags)
        {
            // Bit 0 asks for front sides only and bit 1 for both directions along the line, so 0
            // to 3 covers the four combinations.
            const bool front = flags & 1, both = flags & 2;
            float best = INFINITY, bestT = INFINITY;
            for (uint32_t f = 0; f < T; ++f)
            {
                float tt, u, v;
                if (!lcbvh::rayTriangle(r.o, r.d, t.corner(f, 0), t.corner(f, 1), t.corner(f, 2),
                                        front, tt, u, v))
                    continue;
                // The ranking key differs from the reported distance. With hits at -0.5 and 2,
                // both directions rank them 0.5 and 2 and the answer is -0.5; otherwise the first
                // gets an infinite key, which can never be less than best, and the answer is 2.
                const float key = both ? std::fabs(tt) : (tt > 0 ? tt : INFINITY);
                if (key < best)
                {
                    best = key;
                    bestT = tt;
                }
            }
            // Both defaults of the minimum t: the ray's own (0) and the whole
            // line. In both directions the minimum must not matter.
            for (const bool defaultRay : {true, false})
            {
                Ray ray = defaultRay ? Ray(Eigen::Vector3f(r.o), Eigen::Vector3f(r.d))
                                     : Ray(Eigen::Vector3f(r.o), Eigen::Vector3f(r.d), -INFINITY);
                uint32_t face;
                float tt, u, v;
                ASSERT_EQ(t.bvh->ray_intersect(ray, face, tt, u, v, front, both), best < INFINITY)
                    << "front " << front << " both " << both << " default " << defaultRay;
                if (best < INFINITY)
                {
                    EXPECT_EQ(tt, bestT) << "front " << front << " both " << both;
                }
            }
        }
    const std::vector<float> pts = makePoints(200, 26);
    for (size_t i = 0; i < pts.size(); i += 3)
    {
        float best = INFINITY;
        for (uint32_t f = 0; f < T; ++f)
        {
            float c[3];
            // Adds the corners first and scales afterwards. The distance is compared exactly
            // below, and another order of operations could round differently.
            for (int k = 0; k < 3; ++k)
                c[k] = (t.corner(f, 0)[k] + t.corner(f, 1)[k] + t.corner(f, 2)[k]) * lcbvh::kThird;
            best = std::min(best, lcbvh::squaredDistance3(c, &pts[i]));
        }
        // Goes in as the search limit and comes back as the plain distance, not its square, hence
        // the root taken of best.
        float distance = INFINITY;
        ASSERT_NE(t.bvh->find_nearest_primitive(Eigen::Vector3f(&pts[i]), distance, true), BVH::noIndex);
        EXPECT_EQ(distance, std::sqrt(best));
    }
    // Plane cuts through random points with random (not unit) normals: the
    // same triangles and edges as cutting every triangle.
    std::mt19937 rng(28);
    std::normal_distribution<float> gauss;
    for (size_t i = 0; i < 90; i += 3)
    {
        const Eigen::Vector3f p(&pts[i]);
        const Eigen::Vector3f n(gauss(rng), gauss(rng), gauss(rng));
        // Triangle index to its cut edges, where edge e runs from corner e to corner (e + 1) % 3.
        // An entry appears only once an edge is cut, so an empty map means the plane misses
        // everything.
        std::map<uint32_t, std::vector<uint32_t>> expected;
        for (uint32_t f = 0; f < T; ++f)
            for (uint32_t e = 0; e < 3; ++e)
            {
                Eigen::Vector3f q;
                if (BVH::segment_plane(t.V.col(t.F(e, f)), t.V.col(t.F((e + 1) % 3, f)), p, n, q))
                    expected[f].push_back(e);
            }
        std::vector<LcLaserLine> lines;
        EXPECT_EQ(t.bvh->intersect_plane(p, n, lines), !expected.empty());
        std::map<uint32_t, std::vector<uint32_t>> actual;
        // emplace reports false for a key already present, so a triangle returned twice fails
        // here. The edge lists are compared as vectors, so their ascending order matters too.
        for (const LcLaserLine& l : lines)
            EXPECT_TRUE(actual.emplace(l.triangleIndex, l.edgeNumbers).second);
        EXPECT_EQ(actual, expected);
    }
}

TEST(BVHQueries, VertexTreeWithoutFaces)
{
    const TestMesh cloud = makePointCloud(2000, 23);
    MatrixTree t(cloud, false);
    ASSERT_TRUE(t.bvh->isVertexTree());
    EXPECT_GT(t.bvh->diskRadius(), 0.0f);
    Eigen::Vector3f closest;
    uint32_t face;
    EXPECT_FALSE(t.bvh->find_nearest(Eigen::Vector3f::Zero(), closest, face));
    std::vector<LcLaserLine> lines;
    EXPECT_FALSE(t.bvh->intersect_plane(Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitZ(), lines));

    // The nearest other vertex, with its distance written back.
    const Eigen::Vector3f p0 = t.V.col(0);
    float best = INFINITY;
    uint32_t bestV = 0;
    // Starts at 1 because the query point is vertex 0 itself; the tree must likewise pass over
    // that vertex at distance zero.
    for (uint32_t v = 1; v < cloud.vertexCount(); ++v)
        if ((t.V.col(v) - p0).squaredNorm() < best)
        {
            best = (t.V.col(v) - p0).squaredNorm();
            bestV = v;
        }
    float distance = INFINITY;
    EXPECT_EQ(t.bvh->find_nearest_primitive(p0, distance, false), bestV);
    EXPECT_FLOAT_EQ(distance, std::sqrt(best));
    // Nothing within reach: the distance keeps its absolute value.
    distance = -1e-6f;
    EXPECT_EQ(t.bvh->find_nearest_primitive(p0, distance, false), BVH::noIndex);
    EXPECT_EQ(distance, 1e-6f);

    // Rays hit the disks as a loop over every vertex does; both ray queries
    // give the nearest disk in range, the two-sided one with the pair (0, 0).
    const float r = t.bvh->diskRadius();
    for (const TestRay& ray : makeRays(200, 27))
        for (float mint : {0.0f, -INFINITY})
        {
            float best = INFINITY;
            for (uint32_t v = 0; v < cloud.vertexCount(); ++v)
            {
                float tt;
                if (lcbvh::rayDisk(ray.o, ray.d, cloud.vertex(v), &cloud.normals[3 * v], r, tt) &&
                    tt >= mint && tt < best)
                    best = tt;
            }
            Ray a(Eigen::Vector3f(ray.o), Eigen::Vector3f(ray.d), mint);
            // Copied before the first query, because a query may shorten the ray's far limit and
            // the second must start from the full range.
            Ray b = a;
            uint32_t face;
            float tt, u = 5, v = 5;
            ASSERT_EQ(t.bvh->ray_intersect(a, face, tt, u, v), best < INFINITY);
            Eigen::Vector2f uv(5, 5);
            float t2;
            ASSERT_EQ(t.bvh->ray_intersect_two_sided(b, face, t2, &uv), best < INFINITY);
            // Checked outside the hit branch: the pair is reset to zero on a miss as well, whereas
            // u is only checked after a hit.
            EXPECT_EQ(uv, Eigen::Vector2f(0, 0));
            if (best < INFINITY)
            {
                EXPECT_EQ(tt, best);
                EXPECT_EQ(t2, best);
                EXPECT_EQ(u, 0.0f);
                EXPECT_EQ(b.maxt, best);
            }
        }

    // Fewer normals than vertices: no disks to hit, and nothing read past N.
    MatrixXu noFaces;
    // A single normal for the whole cloud. Rays then find nothing, while the nearest-vertex
    // search, which needs only positions, still gives the earlier answer.
    Eigen::MatrixXf fewNormals = t.N.leftCols(1);
    BVH points(noFaces, t.V, fewNormals, compute_mesh_stats(noFaces, t.V, true));
    points.build();
    Ray down(Eigen::Vector3f(0, 0, 2), Eigen::Vector3f(0, 0, -1));
    float tt, u, v;
    EXPECT_FALSE(points.ray_intersect(down, face, tt, u, v));
    distance = INFINITY;
    EXPECT_EQ(points.find_nearest_primitive(p0, distance, false), bestV);
}

TEST(BVHQueries, SegmentPlaneRules)
{
    const Eigen::Vector3f n(0, 0, 1), p(0, 0, 3);
    Eigen::Vector3f hit;
    ASSERT_TRUE(BVH::segment_plane(Eigen::Vector3f(1, 2, 0), Eigen::Vector3f(1, 2, 3), p, n, hit));
    EXPECT_EQ(hit, Eigen::Vector3f(1, 2, 3)); // the end point on the plane counts
    // A segment of zero length gives no hit even on the plane, nor does one lying in the plane,
    // nor one that stops short at 2.9.
    EXPECT_FALSE(BVH::segment_plane(Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(1, 2, 3), p, n, hit));
    EXPECT_FALSE(BVH::segment_plane(Eigen::Vector3f(0, 0, 3), Eigen::Vector3f(1, 0, 3), p, n, hit));
    EXPECT_FALSE(BVH::segment_plane(Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(0, 0, 2.9f), p, n, hit));

    // A triangle with a zero-length edge: that edge is never reported.
    TestMesh m;
    // Corners 0 and 1 coincide at the origin and corner 2 is at (1, 1, 1). Edge 0 has no length,
    // while edges 1 and 2 both cross z = 0.5, which gives the list {1, 2}.
    m.positions = {0, 0, 0, 0, 0, 0, 1, 1, 1};
    m.normals.assign(9, 0.0f);
    m.faces = {0, 1, 2};
    MatrixTree t(m);
    std::vector<LcLaserLine> lines;
    ASSERT_TRUE(t.bvh->intersect_plane(Eigen::Vector3f(0, 0, 0.5f), Eigen::Vector3f(0, 0, 1), lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].edgeNumbers, (std::vector<uint32_t>{1, 2}));
}

TEST(BVHQueries, EmptyMatricesAnswerNothing)
{
    TestMesh empty;
    MatrixTree t(empty);
    EXPECT_TRUE(t.bvh->nodes().empty());
    Ray ray(Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitZ());
    uint32_t face;
    float tt, u, v;
    EXPECT_FALSE(t.bvh->ray_intersect(ray, face, tt, u, v));
    // A miss still sets the distance, to infinity.
    EXPECT_EQ(tt, INFINITY);
    EXPECT_FALSE(t.bvh->ray_intersect_two_sided(ray, face, tt));
    float distance = 2.0f;
    EXPECT_EQ(t.bvh->find_nearest_primitive(Eigen::Vector3f::Zero(), distance, true), BVH::noIndex);
    std::vector<LcLaserLine> lines;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(t.bvh->intersect_plane(Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitZ(), lines));
    // The message is compared in full, so rewording it in the query breaks this test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No nodes!\n");
}

TEST(BVHQueries, AnInfiniteCoordinateStaysOutOfTheTree)
{
    // The statistics' box becomes infinite too; the tree must not take it.
    const TestMesh clean = makeSphere(40, 80);
    MatrixTree reference(clean);
    TestMesh broken = clean;
    // The z coordinate of vertex 300; the triangles that use this vertex are the ones to be
    // skipped.
    broken.positions[3 * 300 + 2] = INFINITY;
    MatrixTree t(broken);
    // Guards against a tree that degenerates into a few large nodes because of the infinite box.
    EXPECT_GT(t.bvh->nodes().size(), reference.bvh->nodes().size() / 2);
    EXPECT_GT(t.bvh->skippedPrimitives(), 0u);
    // Indexed and skipped triangles must add up to the whole mesh, so none is dropped without
    // being counted.
    EXPECT_EQ(t.bvh->primitiveIndices().size() + t.bvh->skippedPrimitives(),
              clean.triangleCount());
    Eigen::Vector3f closest;
    uint32_t face;
    ASSERT_TRUE(t.bvh->find_nearest(Eigen::Vector3f(0, 0, 2), closest, face));
    // The tolerance leaves room for flat triangles, which lie slightly inside the round surface.
    EXPECT_NEAR(closest.norm(), 1.0f, 0.01f);
}
