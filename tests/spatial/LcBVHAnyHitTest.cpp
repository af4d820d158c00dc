// The any-hit query of the reference-mesh hierarchy against a brute-force
// scan of every triangle in double precision.
#include "support/HierarchyTestMeshes.h"

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Ray–triangle distance in double precision; false when the ray misses
// or runs along the plane. frontOnly: only a ray against the normal.
bool rayTriangle(const double o[3], const double d[3], const float* a, const float* b, const float* c,
                 bool frontOnly, double& t)
{
    double e1[3], e2[3], p[3], s[3], q[3];
    for (int i = 0; i < 3; ++i)
        e1[i] = double(b[i]) - a[i], e2[i] = double(c[i]) - a[i], s[i] = o[i] - a[i];
    p[0] = d[1] * e2[2] - d[2] * e2[1], p[1] = d[2] * e2[0] - d[0] * e2[2], p[2] = d[0] * e2[1] - d[1] * e2[0];
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (frontOnly ? det <= 0.0 : det == 0.0)
        return false;
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    q[0] = s[1] * e1[2] - s[2] * e1[1], q[1] = s[2] * e1[0] - s[0] * e1[2], q[2] = s[0] * e1[1] - s[1] * e1[0];
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (u < 0.0 || v < 0.0 || u + v > 1.0)
        return false;
    t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    return true;
}

// A sphere and a triangle soup together, every third triangle in a
// hidden group, and its tree.
struct SphereAndSoup
{
    TestMesh mesh = makeSphere(24, 48, 1.0f);
    uint32_t base = 0; // the sphere's vertex count
    std::vector<LcReferenceMeshTriangle> triangles;
    std::vector<std::unique_ptr<LcReferenceMeshGroup>> store;
    std::vector<LcReferenceMeshGroup*> groups;
    std::unique_ptr<LcBVH> bvh;

    SphereAndSoup()
    {
        const TestMesh soup = makeTriangleSoup(400, 5);
        base = mesh.vertexCount();
        mesh.positions.insert(mesh.positions.end(), soup.positions.begin(), soup.positions.end());
        mesh.normals.insert(mesh.normals.end(), soup.normals.begin(), soup.normals.end());
        for (uint32_t f : soup.faces)
            mesh.faces.push_back(base + f);
        triangles.resize(mesh.triangleCount());
        for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
        {
            for (int k = 0; k < 3; ++k)
                triangles[t].cornerVertices[k] = mesh.faces[3 * t + k];
            triangles[t].group = uint8_t(t % 3 == 2 ? 1 : 0);
        }
        for (int g = 0; g < 2; ++g)
        {
            store.push_back(std::make_unique<LcReferenceMeshGroup>());
            store.back()->index = uint8_t(g);
            groups.push_back(store.back().get());
        }
        groups[1]->visible = false;
        float box[6];
        mesh.bounds(box);
        bvh = std::make_unique<LcBVH>(LcBVHLog(), mesh.triangleCount(), mesh.vertexCount(), triangles.data(),
                                      mesh.positions.data(), mesh.normals.data(), groups, box);
        bvh->build();
    }
};

TEST(LcBVHAnyHit, AgreesWithABruteForceScanOverRangesSidesAndGroups)
{
    SphereAndSoup scene;
    const TestMesh& mesh = scene.mesh;
    const std::vector<LcReferenceMeshTriangle>& triangles = scene.triangles;
    const uint32_t base = scene.base;
    LcBVH& bvh = *scene.bvh;

    const std::vector<TestRay> rays = makeRays(3000, 17, 1.5f);
    size_t hits = 0, checked = 0;
    std::vector<LcBVHHit> all;
    // Both ray walks (eight-wide nodes where the processor has them).
    for (const bool eight : {true, false})
    for (uint32_t filter : {uint32_t(LcBVH::FilterNone), uint32_t(LcBVH::FilterVisible)})
        for (const bool front : {false, true})
            for (size_t i = 0; i < rays.size(); ++i)
            {
                bvh.setEightWideRays(eight);
                bvh.filterMode = filter;
                const double o[3] = {rays[i].o[0], rays[i].o[1], rays[i].o[2]};
                const double d[3] = {rays[i].d[0], rays[i].d[1], rays[i].d[2]};
                // Ranges: whole, short, starting beyond the origin, empty.
                const float ranges[4][2] = {{0.0f, INFINITY}, {0.0f, 0.3f}, {0.5f, 2.0f}, {1.0f, 0.5f}};
                const float* range = ranges[i % 4];
                bool expected = false, nearEdge = false;
                for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
                {
                    if (filter == LcBVH::FilterVisible && triangles[t].group == 1)
                        continue;
                    double tt;
                    if (!rayTriangle(o, d, mesh.vertex(mesh.faces[3 * t]), mesh.vertex(mesh.faces[3 * t + 1]),
                                     mesh.vertex(mesh.faces[3 * t + 2]), front, tt))
                        continue;
                    // Hits within float rounding of a range end decide nothing.
                    const double ends[3] = {double(range[0]), double(range[1]), 0.0};
                    for (double e : ends)
                        nearEdge = nearEdge || (std::isfinite(e) && std::fabs(tt - e) < 1e-4);
                    if (tt >= range[0] && tt <= range[1] && tt > 0.0)
                        expected = true;
                }
                LcRay ray(Point3(rays[i].o[0], rays[i].o[1], rays[i].o[2]),
                          Point3(rays[i].d[0], rays[i].d[1], rays[i].d[2]));
                ray.tMin = range[0];
                ray.tMax = range[1];
                // The any-hit leaf test works on several triangles at once:
                // it answers exactly as the one-triangle test of the
                // all-hits query, near range ends too.
                EXPECT_EQ(bvh.anyHit(ray, front), bvh.intersectRayAll(ray, all, front, false))
                    << "ray " << i << " filter " << filter << " front " << front << " eight " << eight;
                if (nearEdge)
                    continue;
                EXPECT_EQ(bvh.anyHit(ray, front), expected) << "ray " << i << " filter " << filter << " front " << front << " eight " << eight;
                hits += expected ? 1 : 0;
                ++checked;
            }
    // Rays aimed exactly at the sphere's vertices, from outside and from
    // the centre, both ways: hits on shared edges and corners, where the
    // barycentric tests sit on their bounds.
    for (const bool eight : {true, false})
    for (uint32_t filter : {uint32_t(LcBVH::FilterNone), uint32_t(LcBVH::FilterVisible)})
        for (const bool front : {false, true})
            for (uint32_t v = 0; v < base; v += 3)
            {
                bvh.setEightWideRays(eight);
                bvh.filterMode = filter;
                const float* p = mesh.vertex(v);
                const Point3 target(p[0], p[1], p[2]);
                for (const Point3& origin : {Point3(0.0f, 0.0f, 0.0f), Point3(3.0f, 2.0f, 1.0f)})
                {
                    LcRay ray(origin, target - origin);
                    ray.tMin = 0.0f;
                    ray.tMax = v % 2 ? INFINITY : 1.0f;
                    EXPECT_EQ(bvh.anyHit(ray, front), bvh.intersectRayAll(ray, all, front, false))
                        << "vertex " << v << " filter " << filter << " front " << front << " eight " << eight;
                }
            }
    EXPECT_GT(checked, 11000u);
    EXPECT_GT(hits, 2000u);
    EXPECT_LT(hits, checked - 2000u);
}

TEST(LcBVHAnyHit, BundlesAnswerAsSingleRays)
{
    SphereAndSoup scene;
    LcBVH& bvh = *scene.bvh;
    // Random rays with mixed ranges (empty ones too), and rays from two
    // common origins at every sphere vertex, as a texel's samples leave it.
    std::vector<LcRay> rays;
    const std::vector<TestRay> random = makeRays(2000, 23, 1.5f);
    const float ranges[4][2] = {{0.0f, INFINITY}, {0.0f, 0.3f}, {0.5f, 2.0f}, {1.0f, 0.5f}};
    for (size_t i = 0; i < random.size(); ++i)
    {
        LcRay ray(Point3(random[i].o[0], random[i].o[1], random[i].o[2]),
                  Point3(random[i].d[0], random[i].d[1], random[i].d[2]));
        ray.tMin = ranges[i % 4][0];
        ray.tMax = ranges[i % 4][1];
        rays.push_back(ray);
    }
    for (const Point3& origin : {Point3(0.0f, 0.0f, 0.0f), Point3(3.0f, 2.0f, 1.0f)})
        for (uint32_t v = 0; v < scene.base; ++v)
        {
            const float* p = scene.mesh.vertex(v);
            LcRay ray(origin, Point3(p[0], p[1], p[2]) - origin);
            ray.tMin = 1e-3f;
            ray.tMax = v % 2 ? INFINITY : 1.0f;
            rays.push_back(ray);
        }
    // Rays at the edges of the box tests: from far away (origin × 1/d much
    // larger than the ray's range) with a range ending at a vertex or just
    // past it, along the axes or nearly so (components of 1e-20 and 1e-35)
    // through a vertex, and with non-finite origins and directions or none
    // at all. A bundle walk that rounds its boxes or its triangle tests
    // otherwise than the one-ray walk parts from it on these.
    for (uint32_t v = 0; v < scene.base; v += 7)
    {
        const float* p = scene.mesh.vertex(v);
        const Point3 target(p[0], p[1], p[2]);
        const Point3 far = target * 4000.0f + Point3(1000.0f, -3000.0f, 2000.0f);
        LcRay ray(far, target - far);
        ray.tMin = 0.999f;
        ray.tMax = v % 3 == 0 ? 1.0f : 1.0001f;
        rays.push_back(ray);
        const float tiny = v % 2 ? 1e-35f : 1e-20f;
        for (int axis = 0; axis < 3; ++axis)
        {
            Point3 d(axis == 0 ? 1.0f : tiny, axis == 1 ? -1.0f : 0.0f, axis == 2 ? 1.0f : tiny);
            LcRay along(target - d * 2.0f, d);
            along.tMin = 0.0f;
            along.tMax = v % 4 == 0 ? 2.0f : INFINITY;
            rays.push_back(along);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rays.push_back(LcRay(Point3(nan, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f)));
    rays.push_back(LcRay(Point3(-3.0f, 0.1f, 0.2f), Point3(INFINITY, 0.0f, 0.0f)));
    rays.push_back(LcRay(Point3(-3.0f, 0.1f, 0.2f), Point3(1.0f, nan, 0.0f)));
    rays.push_back(LcRay(Point3(-3.0f, 0.1f, 0.2f), Point3(0.0f, 0.0f, 0.0f)));
    // Bundle sizes below, at and above the walks that run together and the
    // blocks the query prepares.
    const size_t sizes[] = {1, 3, 4, 5, 16, 17, 40};
    std::unique_ptr<bool[]> hits(new bool[rays.size()]);
    for (const bool eight : {true, false})
        for (uint32_t filter : {uint32_t(LcBVH::FilterNone), uint32_t(LcBVH::FilterVisible)})
            for (const bool front : {false, true})
            {
                bvh.setEightWideRays(eight);
                bvh.filterMode = filter;
                size_t count = 0, found = 0;
                for (size_t begin = 0; begin < rays.size(); begin += count)
                {
                    count = std::min(sizes[(begin / 7) % 7], rays.size() - begin);
                    bvh.anyHitMany(rays.data() + begin, count, front, hits.get() + begin);
                }
                for (size_t i = 0; i < rays.size(); ++i)
                {
                    EXPECT_EQ(hits[i], bvh.anyHit(rays[i], front))
                        << "ray " << i << " filter " << filter << " front " << front << " eight " << eight
                        << " from " << rays[i].origin.x << ", " << rays[i].origin.y << ", " << rays[i].origin.z
                        << " along " << rays[i].direction.x << ", " << rays[i].direction.y << ", " << rays[i].direction.z;
                    found += hits[i] ? 1 : 0;
                }
                EXPECT_GT(found, rays.size() / 10);
                EXPECT_LT(found, rays.size() - rays.size() / 10);
            }
    bool none = true;
    bvh.anyHitMany(rays.data(), 0, false, &none);
    EXPECT_TRUE(none) << "an empty bundle writes nothing";
}

}  // namespace
