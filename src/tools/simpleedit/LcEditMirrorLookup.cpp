#include "tools/simpleedit/LcEditMirrorLookup.h"

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"

#include <nanoflann.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Whether each element's point is bit for bit the packed copy's (so -0 and
// +0 differ, and a NaN matches only the same NaN: the trees were built from
// those bits).
template <class Element, class PointOf>
bool samePoints(const std::vector<Element>& elements, const std::vector<float>& packed,
                const PointOf& pointOf)
{
    if (packed.size() != elements.size() * 3)
        return false;
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, elements.size(), 4096), true,
        [&](const tbb::blocked_range<size_t>& range, bool same) {
            for (size_t i = range.begin(); same && i != range.end(); ++i) {
                const Point3& p = pointOf(elements[i]);
                const float xyz[3] = {p.x, p.y, p.z};
                same = std::memcmp(xyz, &packed[3 * i], sizeof xyz) == 0;
            }
            return same;
        },
        std::logical_and<bool>());
}

}  // namespace

struct LcEditMirrorLookup::FaceTree
{
    struct Cloud
    {
        std::vector<float> points;
        size_t kdtree_get_point_count() const { return points.size() / 3; }
        float kdtree_get_pt(uint32_t i, size_t d) const { return points[size_t(3) * i + d]; }
        template <class Box>
        bool kdtree_get_bbox(Box&) const
        {
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>,
                                                     Cloud, 3, uint32_t>;
    Cloud cloud;
    std::unique_ptr<Tree> tree;

    explicit FaceTree(const LcMesh& mesh)
    {
        cloud.points.reserve(mesh.faces.size() * 3);
        for (const LcMesh::Face& f : mesh.faces)
            cloud.points.insert(cloud.points.end(), {f.center.x, f.center.y, f.center.z});
        if (mesh.faces.empty())
            return;
        tree = std::make_unique<Tree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree->buildIndex();
    }
};

LcEditMirrorLookup::LcEditMirrorLookup(const LcMesh& mesh)
    : mesh(mesh), vertexCount(mesh.vertices.size()), faceCount(mesh.faces.size()),
      vertices(std::make_unique<LcMeshVertexTree>(mesh))
{
}

LcEditMirrorLookup::~LcEditMirrorLookup() = default;

bool LcEditMirrorLookup::fits(const LcMesh& other) const
{
    return &other == &mesh && other.vertices.size() == vertexCount &&
           other.faces.size() == faceCount;
}

bool LcEditMirrorLookup::unchanged(const LcMesh& other) const
{
    if (!fits(other))
        return false;
    if (!samePoints(other.vertices, vertices->builtPositions(),
                    [](const LcMesh::Vertex& v) -> const Point3& { return v.position; }))
        return false;
    return !faces || samePoints(other.faces, faces->cloud.points,
                                [](const LcMesh::Face& f) -> const Point3& { return f.center; });
}

int LcEditMirrorLookup::vertexAt(const Point3& mirrored, float tolerance) const
{
    // A tolerance the trees cannot bound (infinite or not a number) takes
    // the scan itself.
    if (!std::isfinite(tolerance))
    {
        const int v = mesh.findClosestVertex(mirrored);
        if (v < 0 || mesh.vertices[size_t(v)].position.distanceTo(mirrored) > tolerance)
            return -1;
        return v;
    }
    return vertices->nearestWithin(mirrored, tolerance);
}

void LcEditMirrorLookup::prepareFaces() const
{
    if (!faces)
        faces = std::make_unique<FaceTree>(mesh);
}

int LcEditMirrorLookup::faceAt(const Point3& mirrored, float tolerance) const
{
    if (!std::isfinite(tolerance))
    {
        const int f = mesh.findClosestFace(mirrored);
        if (f < 0 || !(mesh.faces[size_t(f)].center.distanceTo(mirrored) <= tolerance))
            return -1;
        return f;
    }
    prepareFaces();
    if (!faces->tree || !(tolerance >= 0.0f))
        return -1;
    const float wide = tolerance * (1.0f + 1e-4f) + 1e-12f;
    const float query[3] = {mirrored.x, mirrored.y, mirrored.z};
    std::vector<std::pair<uint32_t, float>> matches;
    faces->tree->radiusSearch(query, wide * wide, matches, nanoflann::SearchParams(32, 0.0f, false));
    int best = -1;
    float bestDistance = 0.0f;
    for (const auto& match : matches)
    {
        const int f = int(match.first);
        const float d = mirrored.squaredDistanceTo(mesh.faces[size_t(f)].center);
        if (best < 0 || d < bestDistance || (d == bestDistance && f < best))
        {
            best = f;
            bestDistance = d;
        }
    }
    if (best < 0 || !(mesh.faces[size_t(best)].center.distanceTo(mirrored) <= tolerance))
        return -1;
    return best;
}
