#pragma once

// Reference meshes for the texel bake: plain triangle lists with their own
// hierarchy, bound to the bake's rays as the feature binds the scene's
// meshes, and a state with every buffer allocated as the driver does.

#include "BakeFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakeTexels.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTreeRays.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"
#include "spatial/LcBVH.h"
#include "spatial/LcReferenceMeshTypes.h"
#include "support/AnalyticMeshes.h"

#include <QColor>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

struct RefMesh
{
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex (normal index = vertex index)
    std::vector<float> uvs;        // 2 per vertex (texture index = vertex index)
    std::vector<uint8_t> colors;   // 3 per vertex, optional
    std::vector<float> mask;       // 1 per vertex, optional
    std::vector<LcReferenceMeshTriangle> triangles;
    std::vector<std::unique_ptr<LcReferenceMeshGroup>> groupStore;
    std::vector<LcReferenceMeshGroup*> groups;
    std::unique_ptr<LcBVH> tree;
    bool visible = true;
    bool source = true;

    uint32_t vertexCount() const { return uint32_t(positions.size() / 3); }
    uint32_t addVertex(const Point3& p, const Point3& n, float u = 0.0f, float v = 0.0f)
    {
        positions.insert(positions.end(), {p.x, p.y, p.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
        uvs.insert(uvs.end(), {u, v});
        return vertexCount() - 1;
    }
    void addTriangle(uint32_t a, uint32_t b, uint32_t c, uint8_t group = 0)
    {
        LcReferenceMeshTriangle t;
        const uint32_t k[3] = {a, b, c};
        for (int i = 0; i < 3; ++i)
            t.cornerVertices[i] = t.cornerNormals[i] = t.cornerTexCoords[i] = k[i];
        t.group = group;
        triangles.push_back(t);
    }
    // Two triangles over the rectangle of corners a, b, c, d (counter-
    // clockwise seen from the side the normal points to), uv from the unit
    // square.
    void addQuad(const Point3& a, const Point3& b, const Point3& c, const Point3& d, uint8_t group = 0)
    {
        Point3 n = (b - a).cross(d - a);
        n.normalize();
        const uint32_t i = addVertex(a, n, 0, 0), j = addVertex(b, n, 1, 0), k = addVertex(c, n, 1, 1),
                       l = addVertex(d, n, 0, 1);
        addTriangle(i, j, k, group);
        addTriangle(i, k, l, group);
    }
    void setGroups(const std::vector<QColor>& colors)
    {
        groupStore.clear();
        groups.clear();
        for (size_t g = 0; g < colors.size(); ++g)
        {
            groupStore.push_back(std::make_unique<LcReferenceMeshGroup>());
            groupStore.back()->index = uint8_t(g);
            groupStore.back()->color = colors[g];
            groups.push_back(groupStore.back().get());
        }
    }
    void build()
    {
        if (groups.empty())
            setGroups({QColor(255, 255, 255)});
        float box[6] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        for (const LcReferenceMeshTriangle& t : triangles)
            for (uint32_t v : t.cornerVertices)
                for (int k = 0; k < 3; ++k)
                {
                    const float x = positions[size_t(v) * 3 + size_t(k)];
                    if (!std::isfinite(x))
                        continue;
                    box[k] = std::min(box[k], x);
                    box[k + 3] = std::max(box[k + 3], x);
                }
        tree = std::make_unique<LcBVH>(LcBVHLog(), uint32_t(triangles.size()), vertexCount(), triangles.data(),
                                       positions.data(), normals.data(), groups, box);
        tree->build();
    }
    LcBakeRayMesh rayMesh()
    {
        if (!tree)
            build();
        LcBakeRayMesh m;
        m.tree = tree.get();
        m.visible = visible;
        m.source = source;
        m.triangleCount = uint32_t(triangles.size());
        m.vertexCount = vertexCount();
        m.triangles = triangles.data();
        m.positions = positions.data();
        m.normals = normals.data();
        m.normalCount = vertexCount();
        m.colors = colors.empty() ? nullptr : colors.data();
        m.mask = mask.empty() ? nullptr : mask.data();
        m.texCoords = uvs.data();
        m.texCoordCount = vertexCount();
        m.groups = &groups;
        return m;
    }
};

// A reference mesh from matrices; vertex normals are the normalised
// positions (spheres centred on the origin) or area-weighted.
inline void addAnalytic(RefMesh& m, const AnalyticMesh& a, bool radialNormals)
{
    const uint32_t base = m.vertexCount();
    std::vector<Eigen::Vector3d> n(size_t(a.V.rows()), Eigen::Vector3d::Zero());
    if (!radialNormals)
        for (Eigen::Index f = 0; f < a.F.rows(); ++f)
        {
            const Eigen::Vector3d p0 = a.V.row(a.F(f, 0)), p1 = a.V.row(a.F(f, 1)), p2 = a.V.row(a.F(f, 2));
            const Eigen::Vector3d fn = (p1 - p0).cross(p2 - p0);
            for (int k = 0; k < 3; ++k)
                n[size_t(a.F(f, k))] += fn;
        }
    for (Eigen::Index i = 0; i < a.V.rows(); ++i)
    {
        const Eigen::Vector3d p = a.V.row(i);
        const Eigen::Vector3d nn = (radialNormals ? p : n[size_t(i)]).normalized();
        m.addVertex(Point3(float(p.x()), float(p.y()), float(p.z())), Point3(float(nn.x()), float(nn.y()), float(nn.z())));
    }
    for (Eigen::Index f = 0; f < a.F.rows(); ++f)
        m.addTriangle(base + uint32_t(a.F(f, 0)), base + uint32_t(a.F(f, 1)), base + uint32_t(a.F(f, 2)));
}

// A latitude-longitude sphere of radius r as a bake mesh: u follows the
// longitude, v the latitude (poles at v = 0 and 1), vertex normals radial.
inline BakeMesh uvSphere(int rings, int segments, float r)
{
    BakeMesh m;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j)
        {
            const double th = M_PI * double(i) / rings, ph = 2.0 * M_PI * double(j) / segments;
            const Point3 n(float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(-std::cos(th)));
            m.positions.push_back(n * r);
            m.normals.push_back(n);
            m.uvs.push_back({float(j) / float(segments), float(i) / float(rings)});
        }
    auto id = [&](int i, int j) { return i * (segments + 1) + j; };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            m.faces.push_back({{id(i, j), id(i, j)}, {id(i, j + 1), id(i, j + 1)}, {id(i + 1, j + 1), id(i + 1, j + 1)},
                               {id(i + 1, j), id(i + 1, j)}});
    return m;
}

// A square plane of side `size` centred on (0, 0, z), normal +z.
inline void addPlane(RefMesh& m, float z, float size = 4.0f)
{
    const float h = size * 0.5f;
    m.addQuad({-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z});
}

inline LcBakeTreeRays bindRays(std::vector<RefMesh*> meshes)
{
    std::vector<LcBakeRayMesh> list;
    for (RefMesh* m : meshes)
        list.push_back(m->rayMesh());
    return LcBakeTreeRays(list);
}

// Allocates the buffers of the switched-on kinds with the driver's empty
// markers and a zeroed coverage mask.
inline void allocateBakeBuffers(LcBakeState& s)
{
    const size_t n = s.texelCount();
    const LcBakeOptions& o = s.options;
    s.coverageMask.allocate(n);
    if (o.bakeNormal)
        s.normalMap.allocate(n, 3, kBakeEmpty);
    if (o.bakeDisplacement)
        s.displacementMap.allocate(n, 1, kBakeEmpty);
    if (o.bakeColor)
        s.colorMap.allocate(n, 3, o.colorType == 0 ? -1.0f : kBakeEmpty);
    if (o.bakeCavity)
        s.cavityBuffer.allocate(n, 1, 0.0f);
    if (o.bakeCurvature)
        s.curvatureMap.allocate(n, 1, 0.0f);
    if (o.bakeHao)
    {
        s.haoPositions.allocate(n, 4, 0.0f);
        s.haoNormals.allocate(n, 4, 0.0f);
    }
    if (o.bakeSao)
        s.saoMap.allocate(n, 1, kBakeEmpty);
    if (o.bakeTransmission)
        s.transmissionMap.allocate(n, 1, kBakeEmpty);
}

// A state whose bake mesh is `mesh` (triangles and tangent frames built).
inline void fillBakeMesh(LcBakeState& s, const BakeMesh& mesh)
{
    mesh.fill(s);
    bakeGenerateTriangles(s);
}

inline bool runBake(LcBakeState& s, const LcBakeRays& rays)
{
    allocateBakeBuffers(s);
    LcBakeCancel cancel;
    return bakeTexels(s, rays, s.report, cancel);
}
