/*
 * Builds analytic triangle meshes and answers the laser's scene queries on one of them from a real
 * bounding volume hierarchy under a fixed camera. The scene's constructor derives triangle records
 * and vertex adjacency from the mesh, then builds the hierarchy, so queries can follow at once.
 * View planes come from two screen rays, while plane cuts and ray hits are passed to the
 * hierarchy. The pixel mapping is written out separately in screenRay with flipY, in
 * projectToScreen and in window, so a change of scale or centre must be made in all of them.
 */
#pragma once

// A reference mesh in a real hierarchy behind the laser's scene interface,
// and the small analytic meshes the laser tests scan.

#include "objects/referencemesh/LcReferenceMeshTypes.h"
#include "sketch/LcLaser.h"
#include "spatial/LcBVH.h"
#include "support/HierarchyTestMeshes.h"

#include <cmath>
#include <memory>
#include <vector>

// A tube of radius 1 along x from -2 to 2 (open ends).
inline TestMesh makeTube(int segments, int rings)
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
    // Wrapping j joins the last column to the first without duplicate seam vertices: with 8
    // segments, j + 1 = 8 gives column 0. The ring index is not wrapped, which leaves the ends
    // open.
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
inline TestMesh makeGrid(int n)
{
    TestMesh m;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
        {
            m.positions.insert(m.positions.end(), {-3.0f + 6.0f * j / n, -3.0f + 6.0f * i / n, 0.0f});
            m.normals.insert(m.normals.end(), {0, 0, 1});
        }
    // Each row holds n + 1 vertices, in the order pushed above: for n = 2, v(1, 2) is 5.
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
        // Filled in triangle order, so each vertex lists its triangles by increasing index.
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

    // The plane holds both pixels' rays, as its normal is perpendicular to the ray direction and
    // to the step between the origins. Pixels (100, 100) and (120, 100) give origins (0, 0, 10)
    // and (1, 0, 10) and the normal (0, 1, 0). Coordinates are truncated to whole pixels, so two
    // points within one pixel give a zero cross product, which the length test is there to reject.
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
    // Taken from the corner positions, not the stored vertex normals, so its sign follows the
    // winding. The index t is not range checked.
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
    // An index out of range leaves out as it was, so a caller reusing the vector must clear it
    // first.
    void trianglesAroundVertex(int, int32_t vertex, std::vector<uint32_t>& out) const override
    {
        if (vertex >= 0 && size_t(vertex) < around.size())
            out = around[size_t(vertex)];
    }
    // Expects y counted upwards, so window coordinates go through flipY first: window (120, 60)
    // becomes (120, 140) and starts at scene (1, 2, 10). Pixels outside the window are accepted
    // too.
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
        // Set on a copy, so the caller's ray keeps its own range.
        r.tMin = 0.0f;
        uint32_t primitive = 0;
        float t = 0, u = 0, v = 0;
        if (!bvh->intersectRay(r, primitive, t, u, v, false, false))
            return false;
        // On a miss, hit is left untouched.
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
    // Declared last and so destroyed first, while the arrays whose pointers it was given still
    // exist.
    std::unique_ptr<LcBVH> bvh;
};

// Window point of scene (x, y).
// The mesh as the vertex and triangle matrices the laser's mesh scan takes.
inline void toMatrices(const TestMesh& mesh, Eigen::MatrixXd& V, Eigen::MatrixXi& F)
{
    V.resize(mesh.vertexCount(), 3);
    for (uint32_t v = 0; v < mesh.vertexCount(); ++v)
        for (int i = 0; i < 3; ++i)
            V(v, i) = mesh.positions[3 * v + i];
    F.resize(mesh.triangleCount(), 3);
    for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            F(t, k) = int(mesh.faces[3 * t + k]);
}

// Agrees with projectToScreen in x and y: (1, 2) gives (120, 60).
inline Point3 window(float x, float y)
{
    return Point3(100 + x * 20, 100 - y * 20, 0);
}

