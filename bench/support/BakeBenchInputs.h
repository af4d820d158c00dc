#pragma once

// Inputs of the bake's benchmarks, made at bench time: the scan as a
// reference mesh with its hierarchy, and a low mesh for the bake (the scan
// decimated) with a two-triangles-per-cell atlas as its texture layout.

#include "objects/mesh/objectfeatures/bake/LcBakeTreeRays.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"
#include "objects/referencemesh/objectfeatures/decimate/QuadricDecimator.h"
#include "spatial/LcBVH.h"
#include "spatial/LcReferenceMeshTypes.h"
#include "support/BenchMeshes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace bench
{

inline double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void printLoadAverage()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("  load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// The scan as a reference mesh: triangles, vertex normals, one group.
struct BakeScan
{
    Mesh mesh;
    std::vector<float> normals;
    std::vector<LcReferenceMeshTriangle> triangles;
    std::unique_ptr<LcReferenceMeshGroup> group = std::make_unique<LcReferenceMeshGroup>();
    std::vector<LcReferenceMeshGroup*> groups;
    std::unique_ptr<LcBVH> tree;
    float box[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};

    void build()
    {
        const uint32_t T = mesh.triangleCount(), V = mesh.vertexCount();
        normals.assign(size_t(V) * 3, 0.0f);
        triangles.resize(T);
        for (uint32_t t = 0; t < T; ++t)
        {
            const uint32_t* f = &mesh.faces[size_t(t) * 3];
            const float* a = &mesh.positions[size_t(f[0]) * 3];
            const float* b = &mesh.positions[size_t(f[1]) * 3];
            const float* c = &mesh.positions[size_t(f[2]) * 3];
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            for (int k = 0; k < 3; ++k)
            {
                triangles[t].cornerVertices[k] = triangles[t].cornerNormals[k] = f[k];
                for (int j = 0; j < 3; ++j)
                {
                    normals[size_t(f[k]) * 3 + size_t(j)] += n[j];
                    const float x = mesh.positions[size_t(f[k]) * 3 + size_t(j)];
                    box[j] = std::min(box[j], x);
                    box[j + 3] = std::max(box[j + 3], x);
                }
            }
        }
        for (uint32_t v = 0; v < V; ++v)
        {
            float* n = &normals[size_t(v) * 3];
            const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (l > 0)
                n[0] /= l, n[1] /= l, n[2] /= l;
        }
        groups = {group.get()};
        tree = std::make_unique<LcBVH>(LcBVHLog(), T, V, triangles.data(), mesh.positions.data(), normals.data(),
                                       groups, box);
        tree->build();
    }
    float diagonal() const
    {
        const float dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    LcBakeRayMesh rayMesh() const
    {
        LcBakeRayMesh m;
        m.tree = tree.get();
        m.triangleCount = mesh.triangleCount();
        m.vertexCount = mesh.vertexCount();
        m.triangles = triangles.data();
        m.positions = mesh.positions.data();
        m.normals = normals.data();
        m.normalCount = mesh.vertexCount();
        m.groups = &groups;
        return m;
    }
};

// The scan decimated to about `targetFaces` triangles.
inline Mesh decimateForBake(const Mesh& scan, int targetFaces)
{
    QuadricDecimator d;
    d.reserve(int32_t(scan.vertexCount()), int32_t(scan.triangleCount()));
    for (uint32_t v = 0; v < scan.vertexCount(); ++v)
        d.addVertex(scan.positions[size_t(v) * 3], scan.positions[size_t(v) * 3 + 1],
                    scan.positions[size_t(v) * 3 + 2], 1.0f);
    for (uint32_t t = 0; t < scan.triangleCount(); ++t)
        d.addTriangle(int32_t(scan.faces[size_t(t) * 3]), int32_t(scan.faces[size_t(t) * 3 + 1]),
                      int32_t(scan.faces[size_t(t) * 3 + 2]));
    d.decimate(targetFaces);
    Mesh out;
    for (int32_t v = 0; v < d.vertexCount; ++v)
    {
        out.positions.push_back(float(d.vertices[size_t(v)].x));
        out.positions.push_back(float(d.vertices[size_t(v)].y));
        out.positions.push_back(float(d.vertices[size_t(v)].z));
    }
    for (int32_t t = 0; t < d.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            out.faces.push_back(uint32_t(d.triangles[size_t(t)].v[k]));
    return out;
}

// The texture coordinates of triangle t of an atlas of `cells` × `cells`
// cells, two triangles per cell with a small gutter around each.
inline void atlasCorners(int t, int cells, float uv[3][2])
{
    const float cell = 1.0f / float(cells), gutter = cell * 0.08f;
    const int k = t / 2, cx = k % cells, cy = k / cells;
    const float x0 = float(cx) * cell + gutter, y0 = float(cy) * cell + gutter, w = cell - 2.0f * gutter;
    if (t % 2 == 0)
        uv[0][0] = x0, uv[0][1] = y0, uv[1][0] = x0 + w - gutter, uv[1][1] = y0, uv[2][0] = x0,
        uv[2][1] = y0 + w - gutter;
    else
        uv[0][0] = x0 + w, uv[0][1] = y0 + gutter, uv[1][0] = x0 + w, uv[1][1] = y0 + w, uv[2][0] = x0 + gutter,
        uv[2][1] = y0 + w;
}

// The low mesh as the bake gathers an owner mesh: positions, the atlas
// coordinates, one face per triangle.
inline LcBakeSourceMesh atlasSource(const Mesh& low)
{
    LcBakeSourceMesh s;
    for (uint32_t v = 0; v < low.vertexCount(); ++v)
        s.positions.emplace_back(low.positions[size_t(v) * 3], low.positions[size_t(v) * 3 + 1],
                                 low.positions[size_t(v) * 3 + 2]);
    const int T = int(low.triangleCount());
    const int cells = int(std::ceil(std::sqrt(double(T) / 2.0)));
    for (int t = 0; t < T; ++t)
    {
        float uv[3][2];
        atlasCorners(t, cells, uv);
        LcBakeSourceFace f;
        f.cornerCount = 3;
        for (int c = 0; c < 3; ++c)
        {
            f.vertexIndex[c] = int(low.faces[size_t(t) * 3 + size_t(c)]);
            f.texCoordIndex[c] = int(s.texCoords.size() / 2);
            s.texCoords.push_back(uv[c][0]);
            s.texCoords.push_back(uv[c][1]);
        }
        s.faces.push_back(f);
    }
    return s;
}

// A UV sphere of radius about 1 centred on the origin: `rings` bands from
// pole to pole, `segments` around, one vertex per pole, two triangles per
// cell (one at the poles). `displacement(theta, phi)` is added to the
// radius: the scan is the sphere displaced by a sum of sines, the low mesh
// the plain sphere.
template <typename Displacement>
inline Mesh uvSphere(int rings, int segments, const Displacement& displacement)
{
    Mesh m;
    const double pi = 3.14159265358979323846;
    auto vertex = [&](double theta, double phi) {
        const double r = 1.0 + displacement(theta, phi);
        m.positions.push_back(float(r * std::sin(theta) * std::cos(phi)));
        m.positions.push_back(float(r * std::cos(theta)));
        m.positions.push_back(float(r * std::sin(theta) * std::sin(phi)));
    };
    vertex(0.0, 0.0);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            vertex(pi * double(i) / double(rings), 2.0 * pi * double(j) / double(segments));
    vertex(pi, 0.0);
    const uint32_t south = m.vertexCount() - 1;
    auto at = [&](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        m.faces.push_back(a);
        m.faces.push_back(b);
        m.faces.push_back(c);
    };
    for (int j = 0; j < segments; ++j)
    {
        triangle(0, at(1, j + 1), at(1, j));
        triangle(south, at(rings - 1, j), at(rings - 1, j + 1));
    }
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
            triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
        }
    return m;
}

// The displaced sphere of the bake benchmarks: about `triangles` triangles,
// radius 1 plus a sum of sines of amplitude about 0.03.
inline Mesh displacedSphere(size_t triangles)
{
    const int rings = std::max(4, int(std::sqrt(double(triangles) / 4.0)));
    return uvSphere(rings, 2 * rings, [](double theta, double phi) {
        return 0.015 * std::sin(9.0 * theta) * std::sin(7.0 * phi) + 0.01 * std::sin(23.0 * theta + 3.0 * phi)
               + 0.005 * std::sin(61.0 * phi);
    });
}

// The plain sphere the displaced one is baked onto.
inline Mesh plainSphere(size_t triangles)
{
    const int rings = std::max(4, int(std::sqrt(double(triangles) / 4.0)));
    return uvSphere(rings, 2 * rings, [](double, double) { return 0.0; });
}

}  // namespace bench
