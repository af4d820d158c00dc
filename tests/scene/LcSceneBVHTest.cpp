// The scene's reference-surface queries over a real reference-mesh
// hierarchy agree with brute force over the same triangles, and a mesh
// vertex snapped through the scene lands on the surface.
#include "app/LcConnection.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcScene.h"
#include "sketch/LcLaserScene.h"
#include "spatial/LcBVH.h"
#include "support/LcTestSceneDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <random>

namespace
{
// A reference surface answered by an LcBVH over a triangle list.
class BVHSurface : public LcReferenceSurface
{
public:
    // Flattens the triangle list into the arrays the tree works on. No vertex is shared: triangle
    // i owns vertices 3i to 3i + 2, so a corner where several triangles meet is stored once per
    // triangle.
    explicit BVHSurface(const LcTestTriangleSurface& soup)
    {
        for (const auto& tri : soup.triangles)
        {
            LcReferenceMeshTriangle t;
            for (int k = 0; k < 3; ++k)
            {
                // The index is read before the insert, while it still equals the number of
                // vertices stored. For the second triangle's first corner there are 9 floats,
                // which gives vertex 3.
                t.cornerVertices[k] = uint32_t(positions.size() / 3);
                positions.insert(positions.end(), {tri[k].x, tri[k].y, tri[k].z});
                // The direction from the origin to the corner stands in for the vertex normal. It
                // is the true sphere normal only when the sphere is centred on the origin.
                const Point3 n = normalizedVector(tri[k]);
                normals.insert(normals.end(), {n.x, n.y, n.z});
            }
            triangles.push_back(t);
        }
        group.index = 0;
        // The list holds the address of this object's own group, so a BVHSurface has to stay where
        // it was built.
        groups.push_back(&group);
        // Minimum x, y, z followed by maximum x, y, z. The box starts inside out, so the first
        // vertex sets both ends.
        float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (size_t i = 0; i < positions.size(); ++i)
        {
            // i % 3 is the axis: float 4 is the y of vertex 1 and goes to box[1] and box[4].
            box[i % 3] = std::min(box[i % 3], positions[i]);
            box[3 + i % 3] = std::max(box[3 + i % 3], positions[i]);
        }
        // The tree is handed raw pointers into the vectors, so these are complete by now and are
        // not changed afterwards. The getters below read the same arrays, which keeps the tree's
        // triangle and vertex indices valid for them.
        bvh = std::make_unique<LcBVH>(LcBVHLog(), uint32_t(triangles.size()),
                                      uint32_t(positions.size() / 3), triangles.data(),
                                      positions.data(), normals.data(), groups, box);
        bvh->build();
    }

    bool isVisible() const override { return true; }
    bool hasTree() const override { return true; }
    // The mode is stored on the tree and stays in force until the next call.
    void setGroupFilter(int mode) override { bvh->filterMode = uint32_t(mode); }
    // This interface takes bothDirections before frontFacesOnly, the tree takes them the other way
    // round. Both are bool, so a mix-up would compile.
    bool intersectRay(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                      TriangleHit& hit) override
    {
        // The tree works on a copy, so the caller's ray stays as it is whatever the query does
        // with its argument.
        LcRay copy = ray;
        return bvh->intersectRay(copy, hit.triangle, hit.t, hit.u, hit.v, frontFacesOnly,
                                 bothDirections);
    }
    void intersectRayAll(const LcRay& ray, bool bothDirections, bool frontFacesOnly,
                         std::vector<TriangleHit>& hits) override
    {
        std::vector<LcBVHHit> found;
        bvh->intersectRayAll(ray, found, frontFacesOnly, bothDirections);
        for (const LcBVHHit& h : found)
            hits.push_back({h.primitive, h.t, h.u, h.v});
    }
    bool closestPoint(const Point3& point, float maxDistance, Point3& closest,
                      uint32_t& triangle) override
    {
        // The tree reports a signed index. It is converted after a hit only, so on a miss the
        // caller's triangle keeps its old value.
        int32_t t = -1;
        if (!bvh->closestPoint(point, closest, t, maxDistance))
            return false;
        triangle = uint32_t(t);
        return true;
    }
    uint32_t getTriangleCount() const override { return uint32_t(triangles.size()); }
    // Computed from the three corners, so it is the normal of the flat facet and does not depend
    // on the stored vertex normals.
    Point3 getTriangleNormal(uint32_t triangle) const override
    {
        const uint32_t* c = triangles[triangle].cornerVertices;
        auto p = [&](int k) {
            return Point3(positions[3 * c[k]], positions[3 * c[k] + 1], positions[3 * c[k] + 2]);
        };
        return triangleNormal(p(0), p(1), p(2));
    }
    int32_t getTriangleGroup(uint32_t triangle) const override { return triangles[triangle].group; }
    bool closestVertex(const Point3& point, uint32_t& vertex) override
    {
        return bvh->closestVertex(point, vertex);
    }
    Point3 getVertexPosition(uint32_t v) const override
    {
        return Point3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
    }
    Point3 getVertexNormal(uint32_t v) const override
    {
        return Point3(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]);
    }
    bool intersectPlane(const Point3& planePoint, const Point3& planeNormal,
                        std::vector<LcLaserLine>& lines, int32_t meshIndex) override
    {
        return bvh->intersectPlane(planePoint, planeNormal, lines, meshIndex);
    }
    // Scans the whole triangle list, so the result is in ascending order. The check against back()
    // keeps a triangle from being listed twice if two of its corners name the same vertex. With
    // the unshared vertices built here, vertex 4 gives just triangle 1.
    void getTrianglesAroundVertex(uint32_t vertex, std::vector<uint32_t>& around) const override
    {
        around.clear();
        for (uint32_t t = 0; t < uint32_t(triangles.size()); ++t)
            for (uint32_t c : triangles[t].cornerVertices)
                if (c == vertex && (around.empty() || around.back() != t))
                    around.push_back(t);
    }
    uint32_t filterMode() const { return bvh->filterMode; }

private:
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<LcReferenceMeshTriangle> triangles;
    LcReferenceMeshGroup group;
    std::vector<LcReferenceMeshGroup*> groups;
    // Being declared last, the tree is destroyed first, while the arrays and the group it was
    // built on still exist.
    std::unique_ptr<LcBVH> bvh;
};
}  // namespace

// Two scenes hold the same triangles, one through the tree and one through the plain list, and get
// the same queries. Any difference in the answers comes from the tree's side.
TEST(SceneBVHTest, QueriesMatchBruteForce)
{
    LcScene treeScene(nullptr, nullptr), bruteScene(nullptr, nullptr);
    LcTestTriangleSurface soup = LcTestTriangleSurface::sphere(Point3(0.2f, -0.1f, 0.3f), 1.5f,
                                                               20, 40);
    BVHSurface tree(soup);
    treeScene.referenceMeshes.append(&tree);
    bruteScene.referenceMeshes.append(&soup);

    // A constant seed gives the same rays on each run, so a failing index can be reproduced.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    int hits = 0;
    for (int i = 0; i < 300; ++i)
    {
        const LcRay ray(Point3(u(rng), u(rng), u(rng)),
                        normalizedVector(Point3(u(rng), u(rng), u(rng))));
        for (int flags = 0; flags < 4; ++flags)
        {
            // Counting from 0 to 3 covers the four combinations of the two switches; flags 2, for
            // example, is one direction with front faces only.
            const bool both = flags & 1, front = flags & 2;
            LcRayHit a, b;
            const bool hitA = treeScene.intersectReferenceMeshes(ray, a, both, front, true);
            const bool hitB = bruteScene.intersectReferenceMeshes(ray, b, both, front, true);
            ASSERT_EQ(hitA, hitB) << i << " flags " << flags;
            // A miss in both scenes is agreement, and there is no hit record to compare.
            if (!hitA)
                continue;
            ++hits;
            EXPECT_NEAR(a.t, b.t, 1e-4f);
            // Triangle indices are left out of the comparison, since a ray through a shared edge
            // may be credited to either neighbour.
            EXPECT_NEAR(a.point.distanceTo(b.point), 0.0f, 1e-4f);
        }
        Point3 pa, pb, na, nb;
        int ma = -1, mb = -1;
        uint32_t ta = 0, tb = 0;
        ASSERT_TRUE(treeScene.closestPointOnReferenceMeshes(ray.origin, pa, na, ma, ta, true, 1, -1));
        ASSERT_TRUE(bruteScene.closestPointOnReferenceMeshes(ray.origin, pb, nb, mb, tb, true, 1, -1));
        // Distances are compared, not the points: two places on the surface can be equally near,
        // and either is a right answer.
        EXPECT_NEAR(ray.origin.distanceTo(pa), ray.origin.distanceTo(pb), 1e-4f);

        std::vector<LcRayHit> allA, allB;
        treeScene.intersectReferenceMeshesAll(ray, LcRayHit(), allA, true, false, true);
        bruteScene.intersectReferenceMeshesAll(ray, LcRayHit(), allB, true, false, true);
        EXPECT_EQ(allA.size(), allB.size());
    }
    // A ray can count up to four times, once per flag combination, so 300 rays give at most 1200.
    // The lower bound keeps the test from passing on misses alone.
    EXPECT_GT(hits, 200);  // the rays did meet the sphere
}

TEST(SceneBVHTest, SnappedVertexLandsOnTheSurface)
{
    LcScene scene(nullptr, nullptr);
    LcTestOrthoView view(200, 200, 10.0f);
    scene.view = &view;
    LcTestTriangleSurface soup = LcTestTriangleSurface::sphere(Point3(), 3.0f, 32, 64);
    BVHSurface tree(soup);
    scene.referenceMeshes.append(&tree);
    LcConnection connection(&scene, nullptr, nullptr);
    LcMesh mesh("mesh", nullptr, 0, &connection);
    mesh.addVertex(Point3(0.5f, 1.0f, 0.0f), Point3(0, 0, 1), false);
    mesh.addVertex(Point3(-1.0f, 0.5f, -2.0f), Point3(0, 0, 1), false);

    // Both vertices start inside the sphere and have x² + y² = 1.25, so a line along z through
    // them meets the surface near z = ±2.78. For this one the nearest surface point would lie at z
    // = 0, which the checks on z below would reject.
    EXPECT_TRUE(mesh.snapVertexToReference(0, true, true));
    // The tolerance leaves room for the flat facets, which lie slightly inside the true sphere.
    EXPECT_NEAR(mesh.vertices[0].position.length(), 3.0f, 0.03f);
    EXPECT_GT(mesh.vertices[0].position.z, 0.0f);  // the side facing the viewer
    EXPECT_GT(mesh.vertices[0].normal.z, 0.8f);

    // With the last flag off, the vertex at z = -2 has to go to the rear side, about 0.78 away,
    // and not to the front, about 4.78 away.
    EXPECT_TRUE(mesh.snapVertexToReference(1, true, false));
    EXPECT_NEAR(mesh.vertices[1].position.length(), 3.0f, 0.03f);
    EXPECT_LT(mesh.vertices[1].position.z, 0.0f);  // the hit nearest the vertex

    Point3 closest, normal;
    EXPECT_TRUE(mesh.closestPointOnReference(Point3(0, 0, 1), closest, normal));
    EXPECT_NEAR(closest.length(), 3.0f, 0.03f);
    // Straight up from (0, 0, 1) the sphere is 2 away at (0, 0, 3), nearer than in other
    // directions.
    EXPECT_GT(closest.z, 2.9f);
}

TEST(SceneBVHTest, NearestVertexAndPlaneCutMatchBruteForce)
{
    LcScene scene(nullptr, nullptr);
    LcTestTriangleSurface soup = LcTestTriangleSurface::sphere(Point3(0.2f, -0.1f, 0.3f), 1.5f,
                                                               16, 32);
    LcTestTriangleSurface hidden = LcTestTriangleSurface::plane(0.1f, 0.0f);
    BVHSurface tree(soup);
    scene.referenceMeshes.append(&hidden);  // no vertex or cut answers: skipped
    scene.referenceMeshes.append(&tree);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i)
    {
        const Point3 q(u(rng), u(rng), u(rng));
        float best = std::numeric_limits<float>::infinity();
        // Corners shared by several triangles are visited repeatedly, which does not change a
        // minimum.
        for (const auto& tri : soup.triangles)
            for (const Point3& c : tri)
                best = std::min(best, q.squaredDistanceTo(c));
        Point3 position, normal;
        int meshIndex = -1;
        uint32_t vertex = 0;
        ASSERT_TRUE(scene.closestVertexOnReferenceMeshes(q, position, normal, meshIndex, vertex,
                                                         true, 1));
        // The index is the place in referenceMeshes, so the skipped plane in front still counts
        // and the tree is 1, not 0.
        EXPECT_EQ(meshIndex, 1);
        EXPECT_NEAR(q.squaredDistanceTo(position), best, 1e-4f);
        EXPECT_NEAR(normal.length(), 1.0f, 1e-4f);
    }

    // The cut keeps the filter mode the tree holds from its latest query.
    const Point3 planePoint(0.0f, 0.0f, 0.3137f), planeNormal(0.3f, 0.2f, 1.0f);
    // A triangle is cut when its corners lie on both sides, that is when one or two of them are
    // above. The sign alone matters, so the plane normal need not have unit length.
    size_t crossing = 0;
    for (const auto& tri : soup.triangles)
    {
        int above = 0;
        for (const Point3& c : tri)
            above += (c - planePoint).dot(planeNormal) > 0.0f ? 1 : 0;
        crossing += (above == 1 || above == 2) ? 1 : 0;
    }
    std::vector<LcLaserLine> lines(3);  // emptied first
    ASSERT_TRUE(scene.intersectReferenceMeshesWithPlane(planePoint, planeNormal, lines, true));
    EXPECT_EQ(lines.size(), crossing);
    // This is the mode passed as the last argument of the vertex queries in the loop above.
    EXPECT_EQ(tree.filterMode(), 1u);
    for (const LcLaserLine& line : lines)
        EXPECT_EQ(line.meshIndex, 1);
    // The sphere reaches no higher than z = 1.8, so this plane misses it. The call must return
    // false and also drop the lines of the previous cut.
    EXPECT_FALSE(scene.intersectReferenceMeshesWithPlane(Point3(0, 0, 10), planeNormal, lines, true));
    EXPECT_TRUE(lines.empty());
}

TEST(SceneBVHTest, LaserSeesTheScenesPlaneCutAndTriangleTables)
{
    LcScene scene(nullptr, nullptr);
    LcSceneLaserScene laser(&scene);
    Point3 point, normal;
    // The scene has no view yet, so there is no plane to derive from the stroke.
    EXPECT_FALSE(laser.getViewPlane(Point3(50, 100, 0), Point3(150, 100, 0), point, normal));

    struct CameraView : LcTestOrthoView
    {
        CameraView() : LcTestOrthoView(200, 200, 10.0f) {}
        bool hasCamera() const override { return true; }
        bool isOrthographic() const override { return true; }
    } view;
    scene.view = &view;
    LcTestTriangleSurface soup = LcTestTriangleSurface::sphere(Point3(), 1.5f, 16, 32);
    BVHSurface tree(soup);
    scene.referenceMeshes.append(&tree);

    // A horizontal stroke across the window cuts along a horizontal plane.
    ASSERT_TRUE(laser.getViewPlane(Point3(50, 100, 0), Point3(150, 100, 0), point, normal));
    // The sign is left open, as a stroke drawn the other way may turn the normal round.
    EXPECT_NEAR(std::abs(normal.y), 1.0f, 1e-5f);

    const Point3 planePoint(0, 0.4f, 0), planeNormal(0, 1, 0);
    std::vector<LcLaserLine> lines, direct;
    ASSERT_TRUE(laser.intersectReferenceMeshesWithPlane(planePoint, planeNormal, lines, true));
    // The scene's own answer serves as the reference for what the laser's adapter passes on.
    scene.intersectReferenceMeshesWithPlane(planePoint, planeNormal, direct, true);
    ASSERT_EQ(lines.size(), direct.size());
    for (const LcLaserLine& line : lines)
    {
        ASSERT_EQ(line.meshIndex, 0);
        for (const Point3& p : line.points)
        {
            EXPECT_NEAR(p.y, 0.4f, 1e-4f);
            // Cut points lie on flat facets, so they may be a little inside the radius of 1.5 but
            // not outside it.
            EXPECT_GT(p.length(), 1.4f);
            EXPECT_LT(p.length(), 1.5f + 1e-4f);
        }
        EXPECT_EQ(laser.triangleNormal(0, line.triangleIndex).distanceTo(
                      tree.getTriangleNormal(line.triangleIndex)),
                  0.0f);
        ASSERT_FALSE(line.edges.empty());
        std::vector<uint32_t> around;
        laser.trianglesAroundVertex(0, line.edges[0].first, around);
        // A cut edge belongs to the triangle that produced the line, so the table for one of the
        // edge's vertices must name that triangle.
        EXPECT_NE(std::find(around.begin(), around.end(), line.triangleIndex), around.end());
    }
    EXPECT_EQ(laser.triangleCount(0), tree.getTriangleCount());
    EXPECT_EQ(laser.triangleCount(1), 0u);
    // The list starts with an entry to show that an index past the last mesh empties it and does
    // not leave old contents behind.
    std::vector<uint32_t> none{7};
    laser.trianglesAroundVertex(3, 0, none);
    EXPECT_TRUE(none.empty());
}
