/*
 * Finds the mirror partner of many vertices, edges or faces in one go, with one point tree shared
 * by all lookups. Each function mirrors the wanted element's corners through the scene, asks the
 * tree for vertices near a mirrored point and tests those candidates exactly. The answer has one
 * entry per entry of wanted: the partner's index, or -1 where none was found or asked for. A
 * caller with several queries can build the tree once and pass it in, as long as it was built from
 * the mesh's current vertices.
 */
#include "objects/mesh/objectfeatures/LcMeshSymmetryBatch.h"

#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshVertexTree.h"
#include "scene/LcScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{

// Works on a copy, so the mesh's vertex stays as it is. Without a scene there is no mirror and the
// point stands for itself.
Point3 mirrored(LcScene* scene, const Point3& point)
{
    if (!scene)
        return point;
    Point3 p = point;
    return scene->mirrorPoint(p, false);
}

float sceneTolerance(const LcMesh& mesh)
{
    return mesh.scene ? mesh.scene->getSymmetryTolerance() : 0.0f;
}

// The tree's radius for squared distances up to tol2: a little wider, since
// the tree sums the squares in its own way; every caller filters the
// candidates again with the single query's own comparison.
float searchRadius(float tol2)
{
    // An endless or NaN tolerance makes every vertex a candidate and leaves the decision to the
    // caller's own test.
    if (!std::isfinite(tol2))
        return std::numeric_limits<float>::infinity();
    // Stays in squared units: a tolerance of 0.01 gives 0.0001, widened to about 0.00010001. The
    // tiny addend keeps the radius above zero when the tolerance is 0.
    return tol2 * (1.0f + 1e-4f) + 1e-30f;
}

}  // namespace

std::vector<int32_t> lcSymmetricVertices(const LcMesh& mesh, const std::vector<char>& wanted)
{
    // The temporary tree lives until the full call has returned, so handing it on by reference is
    // sound.
    return lcSymmetricVertices(mesh, LcMeshVertexTree(mesh), wanted);
}

std::vector<int32_t> lcSymmetricVertices(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                         const std::vector<char>& wanted)
{
    // A tree over another vertex array would answer for other points.
    if (tree.size() != mesh.vertices.size())
        return lcSymmetricVertices(mesh, wanted);
    std::vector<int32_t> result(wanted.size(), -1);
    if (mesh.vertices.empty())
        return result;
    const float tol = sceneTolerance(mesh);
    const float tol2 = tol * tol;
    std::vector<LcMeshVertexTree::Match> found;
    // A wanted list longer than the vertex array is allowed; the extra entries keep their -1.
    for (size_t v = 0; v < wanted.size() && v < mesh.vertices.size(); ++v) {
        if (!wanted[v])
            continue;
        const Point3 m = mirrored(mesh.scene, mesh.vertices[v].position);
        tree.radiusSearch(m, searchRadius(tol2), found);
        int best = -1;
        float bestDistance = std::numeric_limits<float>::infinity();
        for (const auto& candidate : found) {
            const int w = int(candidate.first);
            const float d = m.squaredDistanceTo(mesh.vertices[size_t(w)].position);
            // The nearest vertex wins, and of equally near ones the lowest index, whatever order
            // the tree returns. The vertex itself is not excluded, so one on the mirror plane can
            // be its own partner.
            if (d < bestDistance || (d == bestDistance && w < best)) {
                bestDistance = d;
                best = w;
            }
        }
        // The limit itself still counts, so an exact hit passes at tolerance 0. Written as a
        // negation, the test also accepts a NaN tolerance, which a plain <= would reject.
        if (best >= 0 && !(bestDistance > tol2))
            result[v] = best;
    }
    return result;
}

std::vector<int32_t> lcSymmetricEdges(const LcMesh& mesh, const std::vector<char>& wanted)
{
    return lcSymmetricEdges(mesh, LcMeshVertexTree(mesh), wanted);
}

std::vector<int32_t> lcSymmetricEdges(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                      const std::vector<char>& wanted)
{
    if (tree.size() != mesh.vertices.size())
        return lcSymmetricEdges(mesh, wanted);
    std::vector<int32_t> result(wanted.size(), -1);
    if (mesh.vertices.empty())
        return result;
    const float tol = sceneTolerance(mesh);
    const float tol2 = tol * tol;
    std::vector<LcMeshVertexTree::Match> found;
    for (size_t e = 0; e < wanted.size() && e < mesh.edges.size(); ++e) {
        if (!wanted[e])
            continue;
        const LcMesh::Edge& edge = mesh.edges[e];
        const Point3 m1 = mirrored(mesh.scene, mesh.vertices[size_t(edge.vertex0)].position);
        const Point3 m2 = mirrored(mesh.scene, mesh.vertices[size_t(edge.vertex1)].position);
        // One search is enough: a partner has one of its ends near m1, so it is among the edges of
        // the vertices found here.
        tree.radiusSearch(m1, searchRadius(tol2), found);
        int best = -1;
        for (const auto& candidate : found) {
            const LcMesh::Vertex& near = mesh.vertices[candidate.first];
            for (int32_t c : near.edges) {
                // Skips the edge itself and whatever cannot beat the best so far, so the lowest
                // matching index wins: of 4 and 9 it is 4.
                if (size_t(c) == e || (best >= 0 && c >= best))
                    continue;
                const LcMesh::Edge& other = mesh.edges[size_t(c)];
                const Point3& p = mesh.vertices[size_t(other.vertex0)].position;
                const Point3& q = mesh.vertices[size_t(other.vertex1)].position;
                // The two ends may match in either order, as the partner may run the other way.
                // The comparison is strict, so at tolerance 0 no edge matches.
                const bool straight = m1.squaredDistanceTo(p) < tol2 && m2.squaredDistanceTo(q) < tol2;
                const bool crossed = m1.squaredDistanceTo(q) < tol2 && m2.squaredDistanceTo(p) < tol2;
                if (straight || crossed)
                    best = c;
            }
        }
        result[e] = best;
    }
    return result;
}

std::vector<int32_t> lcSymmetricFaces(const LcMesh& mesh, const std::vector<char>& wanted)
{
    return lcSymmetricFaces(mesh, LcMeshVertexTree(mesh), wanted);
}

std::vector<int32_t> lcSymmetricFaces(const LcMesh& mesh, const LcMeshVertexTree& tree,
                                  const std::vector<char>& wanted)
{
    if (tree.size() != mesh.vertices.size())
        return lcSymmetricFaces(mesh, wanted);
    std::vector<int32_t> result(wanted.size(), -1);
    if (mesh.vertices.empty())
        return result;
    const float tol = sceneTolerance(mesh);
    const float tol2 = tol * tol;
    std::vector<LcMeshVertexTree::Match> found;
    std::vector<Point3> corners;
    for (size_t f = 0; f < wanted.size() && f < mesh.faces.size(); ++f) {
        if (!wanted[f])
            continue;
        const LcMesh::Face& source = mesh.faces[f];
        // As the single query: a triangle's fourth mirrored corner stays at
        // the origin.
        Point3 m[4];
        for (int k = 0; k < 3; ++k)
            m[k] = mirrored(mesh.scene, mesh.vertices[size_t(source.vertices[k])].position);
        if (source.count == 4)
            m[3] = mirrored(mesh.scene, mesh.vertices[size_t(source.vertices[3])].position);
        // A matching face has a corner within the tolerance of m[0].
        tree.radiusSearch(m[0], searchRadius(tol2), found);
        int best = -1;
        for (const auto& candidate : found) {
            for (int32_t c : mesh.vertices[candidate.first].faces) {
                // Here the highest matching index wins, unlike for edges: of faces 4 and 9 it is
                // 9. The face itself is left out.
                if (size_t(c) == f || c <= best)
                    continue;
                const LcMesh::Face& other = mesh.faces[size_t(c)];
                const int n = other.count == 4 ? 4 : 3;
                corners.clear();
                for (int k = 0; k < n; ++k)
                    corners.push_back(mesh.vertices[size_t(other.vertices[k])].position);
                bool match = true;
                // Each mirrored corner needs some corner of the candidate nearby, so neither the
                // starting corner nor the winding matters. The distance is compared with tol and
                // not with its square.
                for (int k = 0; k < n && match; ++k) {
                    float distance = 0.0f;
                    m[k].closestPointIndex(corners, distance);
                    match = distance < tol;
                }
                if (match)
                    best = c;
            }
        }
        result[f] = best;
    }
    return result;
}
