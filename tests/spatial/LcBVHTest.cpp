/*
 * Builds LcBVH trees over generated meshes and checks query answers against plain loops over the
 * triangles or vertices, using the lcbvh geometry functions as the reference. A RefTree owns the
 * mesh, groups and triangle records and builds the tree on them; the tests then set the filter,
 * check the node layout and run the queries. The filter state lives in the tree and the groups,
 * and is read again by the reference loops, so both sides see the same setting. When a test moves
 * vertices, it must refit the tree before it asks anything. Most results are compared as exact
 * floats, without a tolerance.
 */
#include "support/HierarchyTestMeshes.h"

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"
#include "spatial/LcBVHCore.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <memory>
#include <map>
#include <set>

namespace
{

// A reference-mesh tree over a test mesh, with triangle i in group i % groupCount.
struct RefTree
{
    // The tree gets raw pointers into these position and normal arrays and into the triangles, so
    // values may change in place but the vectors must not be resized once the tree is built.
    TestMesh mesh;
    std::vector<LcReferenceMeshTriangle> triangles;
    // Owns the groups. Each sits in its own allocation, so the raw pointers in groups stay valid
    // while this vector grows.
    std::vector<std::unique_ptr<LcReferenceMeshGroup>> groupStore;
    std::vector<LcReferenceMeshGroup*> groups;
    // Filled by a callback that captures this, so a RefTree has to stay at its address for as long
    // as the tree may log.
    std::vector<QString> log;
    // Declared last and therefore destroyed first, while the arrays and groups it was given still
    // exist.
    std::unique_ptr<LcBVH> bvh;

    // groupCount must be from 1 to 256: it is a divisor below, and group numbers are stored in a
    // uint8_t. With 4 groups, triangle 6 lands in group 2.
    explicit RefTree(TestMesh m, int groupCount = 1, bool vertexTree = false) : mesh(std::move(m))
    {
        for (int g = 0; g < groupCount; ++g)
        {
            groupStore.push_back(std::make_unique<LcReferenceMeshGroup>());
            groupStore.back()->index = uint8_t(g);
            groups.push_back(groupStore.back().get());
        }
        // A vertex tree is requested by leaving triangles empty, which passes a triangle count of
        // 0 to LcBVH. passes() and corner() index triangles, so they may not be used on such a
        // tree.
        if (!vertexTree)
            for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
            {
                LcReferenceMeshTriangle tri;
                for (int k = 0; k < 3; ++k)
                    tri.cornerVertices[k] = mesh.faces[3 * t + k];
                tri.group = uint8_t(t % groupCount);
                triangles.push_back(tri);
            }
        // Six floats: the three minimum coordinates, then the three maximum ones.
        float box[6];
        mesh.bounds(box);
        LcBVHLog sink;
        sink.line = [this](const QString& s) { log.push_back(s); };
        bvh = std::make_unique<LcBVH>(sink, uint32_t(triangles.size()), mesh.vertexCount(),
                                      triangles.data(), mesh.positions.data(),
                                      mesh.normals.data(), groups, box);
        bvh->build();
    }

    // The reference version of the tree's group filter. Group 0 passes in each mode, and a mode
    // other than none or visible is treated as the group list. With filterGroups {2} and four
    // groups, triangle 5 (group 1) fails, triangle 6 (group 2) passes, and triangle 8 (group 0)
    // passes although 0 is not listed.
    bool passes(uint32_t t) const
    {
        const uint8_t g = triangles[t].group;
        if (g == 0 || bvh->filterMode == LcBVH::FilterNone)
            return true;
        if (bvh->filterMode == LcBVH::FilterVisible)
            return groups[g]->visible;
        return std::count(bvh->filterGroups.begin(), bvh->filterGroups.end(), g) != 0;
    }
    const float* corner(uint32_t t, int k) const { return mesh.vertex(triangles[t].cornerVertices[k]); }
};

// The direction is handed over as it is, so t counts in multiples of the test ray's direction
// vector, the same as in the reference loops.
LcRay makeLcRay(const TestRay& r, float tMin, float tMax)
{
    LcRay ray(Point3(r.o[0], r.o[1], r.o[2]), Point3(r.d[0], r.d[1], r.d[2]));
    ray.tMin = tMin;
    ray.tMax = tMax;
    return ray;
}

// Structural invariants of a built tree: the left child is the next node,
// inner boxes contain their children, leaf boxes their primitives, and every
// primitive appears in exactly one leaf.
void expectSoundStructure(const RefTree& t)
{
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its
    // queries.
    const auto& nodes = t.bvh->getNodes();
    const auto& prims = t.bvh->getPrimitiveIndices();
    ASSERT_FALSE(nodes.empty());
    // Counts visits to positions in the primitive index array, not to primitives. The permutation
    // check at the end turns this into a statement about the primitives themselves.
    std::vector<int> seen(prims.size(), 0);
    std::vector<int> reached(nodes.size(), 0);
    // An explicit stack instead of recursion, starting at the root, node 0.
    std::vector<uint32_t> stack{0};
    // Touching the border counts as inside, since a box fitted tightly to its contents shares
    // coordinates with them.
    auto inside = [](const float* outer, const float* p) {
        for (int i = 0; i < 3; ++i)
            if (p[i] < outer[i] || p[i] > outer[i + 3])
                return false;
        return true;
    };
    while (!stack.empty())
    {
        const uint32_t k = stack.back();
        stack.pop_back();
        ASSERT_LT(k, nodes.size());
        ++reached[k];
        const LcBVHNode& n = nodes[k];
        ASSERT_FALSE(n.A == 0 && n.B == 0);
        if (!n.isLeaf())
        {
            // Both children must have a higher index than their parent. This leaves room for the
            // left subtree between the two and also guarantees that the walk cannot run in a
            // circle.
            ASSERT_GT(n.B, k + 1);
            for (uint32_t c : {k + 1, n.B})
            {
                // For axis-aligned boxes, holding the child's minimum and maximum corner means
                // holding the whole child.
                EXPECT_TRUE(inside(n.box, nodes[c].box) && inside(n.box, nodes[c].box + 3));
                stack.push_back(c);
            }
            continue;
        }
        // In a leaf, B is the first position in the primitive index array, where in an inner node
        // it is the right child.
        for (uint32_t i = n.B; i < n.B + n.primitiveCount(); ++i)
        {
            ASSERT_LT(i, prims.size());
            ++seen[i];
            // Vertex trees have no triangle corners to look up, so for them only the visit counts
            // are checked.
            if (t.bvh->isVertexTree())
                continue;
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(inside(n.box, t.corner(prims[i], c)));
        }
    }
    // A count of 0 would be a primitive slot that no leaf covers, a count of 2 one shared by two
    // leaves. The same test on reached finds orphaned or doubly linked nodes.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
    EXPECT_TRUE(std::all_of(reached.begin(), reached.end(), [](int c) { return c == 1; }));
    // Sorted, the indices must read 0, 1, 2 and so on. A list such as {0, 2, 2} fails at position
    // 1, which exposes both the lost and the repeated primitive.
    std::vector<uint32_t> sorted(prims.begin(), prims.end());
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted[i], i);
}

// Compares every triangle-tree query with a loop over all triangles.
void expectTriangleQueriesMatchBruteForce(RefTree& t, uint32_t seed)
{
    // The seed fixes the rays, the points (seed + 1) and the plane normals, so a failure can be
    // reproduced by running the same case again.
    const uint32_t T = t.mesh.triangleCount();
    for (const TestRay& r : makeRays(300, seed))
    {
        // Bit 0 is front and bit 1 is both, so flags 2 means front false and both true.
        for (int flags = 0; flags < 4; ++flags)
        {
            const bool front = flags & 1, both = flags & 2;
            SCOPED_TRACE(testing::Message() << "front " << front << " both " << both);
            // Nearest hit.
            float bestT = INFINITY, bestAbs = INFINITY, bestU = 0, bestV = 0;
            int64_t best = -1;
            for (uint32_t p = 0; p < T; ++p)
            {
                float tt, u, v;
                if (!t.passes(p) ||
                    !lcbvh::rayTriangle(r.o, r.d, t.corner(p, 0), t.corner(p, 1), t.corner(p, 2),
                                        front, tt, u, v))
                    continue;
                // With both directions the smallest |t| wins, so a hit at -0.3 beats one at 0.5.
                // Otherwise t must be strictly positive. The strict comparison keeps the earlier
                // triangle on a tie.
                if (both ? std::fabs(tt) < bestAbs : (tt > 0 && tt < bestT))
                {
                    best = p;
                    bestT = tt;
                    bestAbs = std::fabs(tt);
                    bestU = u;
                    bestV = v;
                }
            }
            // In both directions the ray's minimum t must not matter: the
            // default ray (the whole line) and one starting at 0 agree.
            for (const float tMinBoth : {-INFINITY, 0.0f})
            {
            SCOPED_TRACE(testing::Message() << "minimum t " << tMinBoth);
            // A one-way ray starts at 0 whatever tMinBoth says, so this pass would only repeat the
            // next one.
            if (!both && tMinBoth == -INFINITY)
                continue;
            // Both ray walks (eight-wide nodes where the processor has them).
            for (const bool eight : {true, false})
            {
            SCOPED_TRACE(testing::Message() << "eight-wide " << eight);
            // The setting stays on the tree: after this loop it is false, and that is what the
            // later queries in this function run with.
            t.bvh->setEightWideRays(eight);
            // A fresh ray for each call, because a hit shortens tMax to the hit's distance. A hit
            // at t = -0.4 leaves tMax at 0.4, which would limit a second query made with the same
            // ray.
            LcRay ray = makeLcRay(r, both ? tMinBoth : 0.0f, INFINITY);
            uint32_t prim = 0;
            float tt, u, v;
            const bool hit = t.bvh->intersectRay(ray, prim, tt, u, v, front, both);
            ASSERT_EQ(hit, best >= 0);
            if (hit)
            {
                EXPECT_EQ(tt, bestT);
                EXPECT_EQ(ray.tMax, std::fabs(tt));
                // The scan keeps the first of equal distances: the lowest index.
                EXPECT_EQ(prim, uint32_t(best));
                EXPECT_EQ(u, bestU);
                EXPECT_EQ(v, bestV);
            }
            }
            }
            // All hits within [-2, 0.7] (both) or [0, 0.7].
            const float tMin = both ? -2.0f : 0.0f, tMax = 0.7f;
            // Sets of primitive and t, so the order in which the tree reports hits does not
            // matter.
            std::set<std::pair<uint32_t, float>> expected, actual;
            for (uint32_t p = 0; p < T; ++p)
            {
                float t3, u3, v3;
                // The limits themselves count as hits, except that a one-way ray does not accept t
                // = 0 exactly.
                if (t.passes(p) &&
                    lcbvh::rayTriangle(r.o, r.d, t.corner(p, 0), t.corner(p, 1), t.corner(p, 2),
                                       front, t3, u3, v3) &&
                    t3 >= tMin && t3 <= tMax && (both || t3 > 0))
                    expected.insert({p, t3});
            }
            std::vector<LcBVHHit> hits;
            EXPECT_EQ(t.bvh->intersectRayAll(makeLcRay(r, tMin, tMax), hits, front, both),
                      !expected.empty());
            for (const LcBVHHit& h : hits)
                actual.insert({h.primitive, h.t});
            EXPECT_EQ(actual, expected);
            // The set would hide a primitive reported twice with the same t; comparing the counts
            // does not.
            EXPECT_EQ(hits.size(), expected.size());
        }
    }

    const std::vector<float> pts = makePoints(300, seed + 1);
    for (size_t i = 0; i < pts.size(); i += 3)
    {
        const Point3 p(pts[i], pts[i + 1], pts[i + 2]);
        const float* pf = &pts[i];
        // Closest point, unlimited and limited.
        for (float maxDist : {-1.0f, 0.2f})
        {
            // The search runs on squared distances, so the limit 0.2 becomes about 0.04, and a
            // negative limit means none. A triangle exactly at the limit is not found, because the
            // comparison is strict.
            float best = maxDist < 0 ? INFINITY : maxDist * maxDist;
            int64_t bestTri = -1;
            for (uint32_t tri = 0; tri < T; ++tri)
            {
                if (!t.passes(tri))
                    continue;
                float q[3];
                lcbvh::closestPointOnTriangle(t.corner(tri, 0), t.corner(tri, 1), t.corner(tri, 2), pf, q);
                const float d2 = lcbvh::squaredDistance3(q, pf);
                if (d2 < best)
                {
                    best = d2;
                    bestTri = tri;
                }
            }
            Point3 q;
            // Starts at a value that is not -1, so the check after a miss proves that the query
            // wrote it.
            int32_t tri = 7;
            ASSERT_EQ(t.bvh->closestPoint(p, q, tri, maxDist), bestTri >= 0);
            if (bestTri >= 0)
            {
                // Only the distance is compared. A closest point on a shared edge belongs to
                // several triangles, and each of them is a right answer.
                EXPECT_EQ(q.squaredDistanceTo(p), best);
            }
            else
            {
                EXPECT_EQ(tri, -1);
            }
        }
        // Nearest centroid.
        {
            float best = INFINITY;
            uint32_t bestTri = LcBVH::noIndex;
            for (uint32_t tri = 0; tri < T; ++tri)
            {
                if (!t.passes(tri))
                    continue;
                float c[3];
                // Summed in corner order and multiplied by kThird rather than divided by 3: the
                // exact comparison below depends on rounding, so a mathematically equal formula
                // could fail it.
                for (int k = 0; k < 3; ++k)
                    c[k] = (t.corner(tri, 0)[k] + t.corner(tri, 1)[k] + t.corner(tri, 2)[k]) * lcbvh::kThird;
                const float d2 = lcbvh::squaredDistance3(c, pf);
                if (d2 < best)
                {
                    best = d2;
                    bestTri = tri;
                }
            }
            const uint32_t found = t.bvh->closestPrimitiveIndex(p, INFINITY, true);
            // Group 0 always passes, so there is a triangle to find in each case. This also stops
            // noIndex from being used as a triangle number below.
            ASSERT_LT(found, T);
            float c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = (t.corner(found, 0)[k] + t.corner(found, 1)[k] + t.corner(found, 2)[k]) * lcbvh::kThird;
            EXPECT_EQ(lcbvh::squaredDistance3(c, pf), best) << "expected " << bestTri << " got " << found;
        }
        // Nearest vertex of the filtered triangles.
        {
            // Vertices count only through the triangles that pass, so one used solely by
            // filtered-out triangles must not be returned.
            float best = INFINITY;
            for (uint32_t tri = 0; tri < T; ++tri)
                if (t.passes(tri))
                    for (int k = 0; k < 3; ++k)
                        best = std::min(best, lcbvh::squaredDistance3(t.corner(tri, k), pf));
            uint32_t v = 0;
            ASSERT_EQ(t.bvh->closestVertex(p, v), best < INFINITY);
            if (best < INFINITY)
            {
                EXPECT_EQ(lcbvh::squaredDistance3(t.mesh.vertex(v), pf), best);
            }
        }
        // Vertices in a sphere.
        {
            const float radius = 0.3f;
            std::set<uint32_t> expected;
            for (uint32_t tri = 0; tri < T; ++tri)
                if (t.passes(tri))
                    for (int k = 0; k < 3; ++k)
                        if (lcbvh::squaredDistance3(t.corner(tri, k), pf) < radius * radius)
                            expected.insert(t.triangles[tri].cornerVertices[k]);
            // The stale entry must be gone afterwards, since the last argument, true, asks for the
            // list to be cleared. If it stayed, the size would be one too large.
            std::vector<uint32_t> list{12345};
            t.bvh->getVerticesInSphere(p, radius, list, true);
            EXPECT_EQ(list.size(), expected.size()); // each vertex once
            EXPECT_EQ(std::set<uint32_t>(list.begin(), list.end()), expected);
        }
    }

    // Plane cuts through random points with random normals.
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss;
    // i steps through floats, three to a point, so this makes 20 planes.
    for (size_t i = 0; i < 60; i += 3)
    {
        const Point3 p(pts[i], pts[i + 1], pts[i + 2]);
        const Point3 n(gauss(rng), gauss(rng), gauss(rng));
        // Maps each cut triangle to its cut edges in ascending order. Edge e runs from corner e to
        // corner (e + 1) % 3, so edge 2 goes from corner 2 back to corner 0.
        std::map<uint32_t, std::vector<uint32_t>> expected;
        for (uint32_t tri = 0; tri < T; ++tri)
        {
            if (!t.passes(tri))
                continue;
            for (uint32_t e = 0; e < 3; ++e)
            {
                float q[3];
                // Passing &p.x and &n.x as float arrays relies on x, y and z lying next to each
                // other in Point3.
                if (lcbvh::segmentPlane(t.corner(tri, int(e)), t.corner(tri, int((e + 1) % 3)), &p.x, &n.x, q))
                    expected[tri].push_back(e);
            }
        }
        std::vector<LcLaserLine> lines;
        // 5 is an arbitrary mesh number that has to come back in each line.
        EXPECT_EQ(t.bvh->intersectPlane(p, n, lines, 5), !expected.empty());
        std::map<uint32_t, std::vector<uint32_t>> actual;
        for (const LcLaserLine& l : lines)
        {
            EXPECT_EQ(l.meshIndex, 5);
            EXPECT_EQ(l.points.size(), l.edgeNumbers.size());
            EXPECT_EQ(l.visited, std::vector<bool>(l.points.size(), false));
            // emplace refuses a key it already has, so a triangle that yields two lines fails
            // here.
            EXPECT_TRUE(actual.emplace(l.triangleIndex, l.edgeNumbers).second);
        }
        EXPECT_EQ(actual, expected);
    }
}

} // namespace

TEST(LcBVHQueries, TriangleTreesAgreeWithBruteForce)
{
    // A case with more than one group needs at least four, because the loop below hides groups 1
    // and 3.
    struct Case
    {
        const char* name;
        TestMesh mesh;
        int groups;
        uint32_t mode;
    };
    std::vector<Case> cases;
    cases.push_back({"soup", makeTriangleSoup(1500, 1), 1, LcBVH::FilterNone});
    cases.push_back({"sphere", makeSphere(24, 40), 1, LcBVH::FilterNone});
    cases.push_back({"soup, hidden groups", makeTriangleSoup(1500, 2), 4, LcBVH::FilterVisible});
    cases.push_back({"soup, group list", makeTriangleSoup(1500, 3), 4, LcBVH::FilterGroupList});
    cases.push_back({"deep strip", makeShrinkingStrip(), 1, LcBVH::FilterNone});
    // Ranges of thousands of triangles are partitioned by several tasks:
    // a record moved twice or not at all shows as a triangle lost or found
    // twice.
    cases.push_back({"large soup, split by tasks", makeTriangleSoup(12000, 4), 1, LcBVH::FilterNone});
    // Raised after each case, so that each gets rays and points of its own.
    uint32_t seed = 10;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RefTree t(c.mesh, c.groups);
        t.bvh->filterMode = c.mode;
        // Visibility and list are both set, and c.mode decides which one counts. Filters are
        // applied at query time, so they can be set after the build. The list mode lets groups 0
        // and 2 through.
        if (c.groups > 1)
        {
            t.groups[1]->visible = false;
            t.groups[3]->visible = false;
            t.bvh->filterGroups = {2};
        }
        expectSoundStructure(t);
        if (std::string(c.name) == "deep strip")
        {
            ASSERT_GT(t.bvh->depth(), 64u); // deeper than the walks' inline stack
        }
        expectTriangleQueriesMatchBruteForce(t, seed++);
    }
}

TEST(LcBVHQueries, RefittedTriangleTreesFollowMovedVertices)
{
    // The tree reads the mesh in place. After every vertex moves (the whole
    // surface leaves the old boxes), a refit alone must make every query
    // see the new surface, the ray walk's copies included.
    RefTree t(makeSphere(14, 24), 4);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> shift(-0.2f, 0.2f);
    // Written through references, so the array stays where the tree expects it. A coordinate of 1
    // moves to 3.5 and one of -1 to 0.5, each give or take 0.2.
    for (float& x : t.mesh.positions)
        x = 1.5f * x + 2.0f + shift(rng);
    // Node 0 is the root, so the refit covers the whole tree. The structure check that follows
    // then tests the boxes against the moved corners.
    t.bvh->refitNode(0);
    expectSoundStructure(t);
    t.bvh->filterMode = LcBVH::FilterVisible;
    t.groups[2]->visible = false;
    expectTriangleQueriesMatchBruteForce(t, 41);
}

TEST(LcBVHQueries, TreesDeeperThanTheInlineStackAreWalkedWhole)
{
    RefTree t(makeDeepPointCloud(), 1, true);
    ASSERT_GT(t.bvh->depth(), 64u);
    expectSoundStructure(t);
    const uint32_t V = t.mesh.vertexCount();
    // A sphere holding every point makes the walk push one node per level.
    std::vector<uint32_t> all;
    // The radius is 2^62, and its square, 2^124, still fits into a float, whose range ends just
    // below 2^128. A much larger radius would overflow to infinity when squared.
    t.bvh->getVerticesInSphere(Point3(0, 0, 0), std::ldexp(1.0f, 62), all, true);
    EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), size_t(V));
    EXPECT_EQ(all.size(), size_t(V));
    for (uint32_t v = 0; v < V; ++v)
    {
        const float* p = t.mesh.vertex(v);
        uint32_t found = 0;
        // Each point is looked up from its own position, at distance 0, so its own index is the
        // one right answer. This needs all points of the cloud to be distinct.
        ASSERT_TRUE(t.bvh->closestVertex(Point3(p[0], p[1], p[2]), found));
        EXPECT_EQ(found, v);
        EXPECT_EQ(t.bvh->closestPrimitiveIndex(Point3(p[0], p[1], p[2]), -1.0f, true), v);
    }
    // A ray down the z axis meets the disks of the points stacked on it.
    LcRay ray(Point3(0, 0, 1), Point3(0, 0, -1));
    ray.tMin = 0;
    uint32_t prim = 0;
    float tt, u, v;
    EXPECT_TRUE(t.bvh->intersectRay(ray, prim, tt, u, v, false, false));
}

TEST(LcBVHQueries, VertexTreeAgreesWithBruteForce)
{
    RefTree t(makePointCloud(3000, 4), 1, true);
    ASSERT_TRUE(t.bvh->isVertexTree());
    expectSoundStructure(t);
    // The tree picks the disk size itself, so the reference loop has to take it from there to test
    // the same disks.
    const float r = t.bvh->getDiskRadius();
    ASSERT_GT(r, 0.0f);
    const TestMesh& m = t.mesh;
    const uint32_t V = m.vertexCount();
    for (const TestRay& ray : makeRays(300, 5))
    {
        float bestT = INFINITY;
        std::set<uint32_t> all;
        for (uint32_t v = 0; v < V; ++v)
        {
            float tt;
            // Unlike the triangle loop, this one accepts a disk at exactly t = 0.
            if (lcbvh::rayDisk(ray.o, ray.d, m.vertex(v), &m.normals[3 * v], r, tt) && tt >= 0)
            {
                bestT = std::min(bestT, tt);
                if (tt <= 1.0f)
                    all.insert(v);
            }
        }
        LcRay lr = makeLcRay(ray, 0.0f, INFINITY);
        uint32_t prim;
        // u and v start at 5 so that the zeros expected after a hit must come from the query; a
        // disk has no barycentric coordinates to report.
        float tt, u = 5, v = 5;
        ASSERT_EQ(t.bvh->intersectRay(lr, prim, tt, u, v, true, false), bestT < INFINITY);
        if (bestT < INFINITY)
        {
            EXPECT_EQ(tt, bestT);
            EXPECT_EQ(u, 0.0f);
            EXPECT_EQ(v, 0.0f);
        }
        std::vector<LcBVHHit> hits;
        t.bvh->intersectRayAll(makeLcRay(ray, 0.0f, 1.0f), hits, false, false);
        std::set<uint32_t> got;
        for (const LcBVHHit& h : hits)
            got.insert(h.primitive);
        EXPECT_EQ(got, all);
    }
    const std::vector<float> pts = makePoints(200, 6);
    for (size_t i = 0; i < pts.size(); i += 3)
    {
        const Point3 p(pts[i], pts[i + 1], pts[i + 2]);
        float best = INFINITY;
        uint32_t bestV = 0;
        std::set<uint32_t> inSphere;
        for (uint32_t v = 0; v < V; ++v)
        {
            const float d2 = lcbvh::squaredDistance3(m.vertex(v), &pts[i]);
            if (d2 < best)
            {
                best = d2;
                bestV = v;
            }
            // Strict, as in the triangle test: a vertex exactly 0.25 away lies outside.
            if (d2 < 0.25f * 0.25f)
                inSphere.insert(v);
        }
        // A limit of -INFINITY must act as no limit, like the other negative limits used in these
        // tests. The index itself is compared here, and the loop above keeps the lowest one if
        // distances tie.
        EXPECT_EQ(t.bvh->closestPrimitiveIndex(p, -INFINITY, false), bestV);
        uint32_t v = 0;
        ASSERT_TRUE(t.bvh->closestVertex(p, v));
        EXPECT_EQ(v, bestV);
        std::vector<uint32_t> list;
        t.bvh->getVerticesInSphere(p, 0.25f, list, false);
        EXPECT_EQ(std::set<uint32_t>(list.begin(), list.end()), inSphere);
        EXPECT_EQ(list.size(), inSphere.size());
        // A vertex tree has no surface and cuts nothing.
        Point3 q;
        // Preset to 3 to show that the query writes -1 even when there are no triangles at all.
        int32_t tri = 3;
        EXPECT_FALSE(t.bvh->closestPoint(p, q, tri, -1));
        EXPECT_EQ(tri, -1);
        std::vector<LcLaserLine> lines;
        EXPECT_FALSE(t.bvh->intersectPlane(p, Point3(0, 0, 1), lines, 0));
        EXPECT_TRUE(lines.empty());
    }
}

// The sphere query hands over whole runs of vertices when a box lies inside
// the sphere and tests only the leaves its border cuts; it must give exactly
// the vertices a test of every corner of every passing triangle gives, for
// spheres from smaller than an edge to larger than the mesh, under each
// filter, and after the vertices move and the tree is refitted.
TEST(LcBVHQueries, VerticesInRandomSpheresMatchEveryCornerTested)
{
    // hideSome touches groups 1 and 3, so it needs a case with four groups. vertexTree selects
    // both the kind of tree and the reference loop.
    struct Case
    {
        const char* name;
        TestMesh mesh;
        int groups;
        uint32_t mode;
        bool hideSome;
        bool vertexTree;
    };
    std::vector<Case> cases;
    cases.push_back({"sphere", makeSphere(60, 90), 1, LcBVH::FilterNone, false, false});
    cases.push_back({"soup, all groups visible", makeTriangleSoup(3000, 4), 4,
                     LcBVH::FilterVisible, false, false});
    cases.push_back({"soup, hidden groups", makeTriangleSoup(3000, 5), 4, LcBVH::FilterVisible,
                     true, false});
    cases.push_back({"soup, group list", makeTriangleSoup(3000, 6), 4, LcBVH::FilterGroupList,
                     true, false});
    cases.push_back({"deep strip", makeShrinkingStrip(), 1, LcBVH::FilterNone, false, false});
    cases.push_back({"point cloud", makePointCloud(4000, 7), 1, LcBVH::FilterNone, false, true});
    // One generator serves all cases in turn, so adding or reordering cases changes the spheres
    // that the later ones get.
    std::mt19937 rng(77);
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RefTree t(c.mesh, c.groups, c.vertexTree);
        t.bvh->filterMode = c.mode;
        if (c.hideSome)
        {
            t.groups[1]->visible = false;
            t.groups[3]->visible = false;
            t.bvh->filterGroups = {2};
        }
        float box[6];
        t.mesh.bounds(box);
        // Fixed before the vertices move, so the second round draws its radii from the original
        // size, while its centres follow the updated box.
        const float extent = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
        // Captures box by reference, so a later call sees the new bounds. round only labels the
        // failure messages.
        auto expectMatch = [&](int round) {
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int i = 0; i < 40; ++i)
            {
                // Centres on vertices and in the box; radii over five decades.
                Point3 p;
                if (i % 2 == 0)
                {
                    // Scaling by the count minus one keeps the index in range even if the float
                    // draw rounds up to 1.
                    const float* v = t.mesh.vertex(uint32_t(unit(rng) * (t.mesh.vertexCount() - 1)));
                    p = Point3(v[0], v[1], v[2]);
                }
                else
                {
                    p = Point3(box[0] + unit(rng) * (box[3] - box[0]),
                               box[1] + unit(rng) * (box[4] - box[1]),
                               box[2] + unit(rng) * (box[5] - box[2]));
                }
                // The exponent runs from -4 to 0.3, so radii go from a ten-thousandth of the mesh
                // extent to about twice it. Drawing the exponent gives small spheres as much
                // weight as large ones.
                const float radius = extent * std::pow(10.0f, -4.0f + 4.3f * unit(rng));
                const float pf[3] = {p.x, p.y, p.z};
                std::set<uint32_t> expected;
                // Triangles share corners, so the same vertex is offered several times; the set
                // keeps it once, which is what the list size is compared with.
                auto consider = [&](uint32_t v) {
                    if (lcbvh::squaredDistance3(t.mesh.vertex(v), pf) < radius * radius)
                        expected.insert(v);
                };
                if (c.vertexTree)
                    for (uint32_t v = 0; v < t.mesh.vertexCount(); ++v)
                        consider(v);
                else
                    for (uint32_t tri = 0; tri < t.triangles.size(); ++tri)
                        if (t.passes(tri))
                            for (int k = 0; k < 3; ++k)
                                consider(t.triangles[tri].cornerVertices[k]);
                // With the last argument false the query appends, so this marker must still be in
                // front. It is taken off before the comparison.
                std::vector<uint32_t> list{9999999};
                t.bvh->getVerticesInSphere(p, radius, list, false);
                ASSERT_EQ(list.front(), 9999999u) << "round " << round; // appended after
                list.erase(list.begin());
                EXPECT_EQ(list.size(), expected.size()) << "round " << round << " radius " << radius;
                EXPECT_EQ(std::set<uint32_t>(list.begin(), list.end()), expected)
                    << "round " << round << " radius " << radius;
            }
        };
        expectMatch(0);
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses. The point cloud and the deep strip end after the first round.
        if (c.vertexTree || c.name == std::string("deep strip"))
            continue;
        // Every vertex moves; a refit must carry the sphere query along.
        std::uniform_real_distribution<float> shift(-0.05f, 0.05f);
        for (float& x : t.mesh.positions)
            x = 1.3f * x + 0.5f + shift(rng);
        t.bvh->refitNode(0);
        // Without new bounds, half of the next round's centres would still be drawn from the box
        // of the old positions.
        t.mesh.bounds(box);
        expectMatch(1);
    }
}

TEST(LcBVHQueries, SpheresWithoutVolumeHoldNothing)
{
    RefTree t(makeSphere(10, 16));
    std::vector<uint32_t> list{1, 2};
    // A negative radius needs its own rule: squared, -5 becomes 25 and would take in vertices up
    // to 5 away. Comparisons with NaN are false, so a NaN radius can hold nothing.
    for (const float radius : {0.0f, -5.0f, std::nanf("")})
    {
        t.bvh->getVerticesInSphere(Point3(0, 0, 1), radius, list, true);
        EXPECT_TRUE(list.empty()) << radius;
    }
    // A NaN centre makes each distance NaN, so even a generous radius finds no vertex.
    t.bvh->getVerticesInSphere(Point3(std::nanf(""), 0, 0), 10.0f, list, true);
    EXPECT_TRUE(list.empty());
    // A whole-mesh sphere holds every vertex once.
    t.bvh->getVerticesInSphere(Point3(0, 0, 0), 100.0f, list, true);
    // Equal sizes rule out repeats. The total can match the vertex count only if each vertex of
    // the mesh is used by a triangle, because the tree reaches vertices through its triangles.
    EXPECT_EQ(std::set<uint32_t>(list.begin(), list.end()).size(), list.size());
    EXPECT_EQ(list.size(), size_t(t.mesh.vertexCount()));
}
