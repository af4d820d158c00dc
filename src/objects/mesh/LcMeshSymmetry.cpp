// Matching of elements across the scene's active symmetry plane.
#include "objects/mesh/LcMesh.h"

#include "scene/LcScene.h"

#include <QDebug>

#include <limits>

namespace
{
// The mirror image without zero snap; the point itself without a scene or
// an active plane.
Point3 mirrored(LcScene* scene, const Point3& point)
{
    if (!scene)
        return point;
    // The scene gets a copy, so the caller's point stays as it is.
    Point3 p = point;
    return scene->mirrorPoint(p, false);
}

float resolveTolerance(LcScene* scene, float tolerance)
{
    // A negative tolerance asks for the scene's own value, or 0 without a scene; 0 itself is taken
    // as given.
    if (tolerance >= 0.0f)
        return tolerance;
    return scene ? scene->getSymmetryTolerance() : 0.0f;
}
}  // namespace

int LcMesh::findSymmetricVertex(int vertex, float tolerance) const
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return -1;
    // The vertex itself is not excluded from the search, so one lying on the plane can be its own
    // match.
    return findSymmetricVertexOfPoint(vertices[vertex].position, tolerance);
}

int LcMesh::findSymmetricVertexOfPoint(const Point3& point, float tolerance) const
{
    const float tol = resolveTolerance(scene, tolerance);
    const Point3 m = mirrored(scene, point);
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int v = 0; v < int(vertices.size()); ++v)
    {
        const float d = m.squaredDistanceTo(vertices[v].position);
        // Strictly smaller, so the lowest index wins among vertices equally near.
        if (d < bestDistance)
        {
            bestDistance = d;
            best = v;
        }
    }
    // Distances are squared, hence tol * tol. A distance equal to the tolerance still counts, so
    // tolerance 0 accepts an exact hit.
    if (best < 0 || bestDistance > tol * tol)
        return -1;
    return best;
}

int LcMesh::findSymmetricEdge(int edge, float tolerance, int excludedVertex) const
{
    if (edge < 0 || edge >= int(edges.size()))
        return -1;
    const float tol2 = resolveTolerance(scene, tolerance) * resolveTolerance(scene, tolerance);
    const Point3 m1 = mirrored(scene, vertices[edges[edge].vertex0].position);
    const Point3 m2 = mirrored(scene, vertices[edges[edge].vertex1].position);
    for (int e = 0; e < int(edges.size()); ++e)
    {
        // An edge is never reported as its own counterpart, even if it lies in the plane.
        if (e == edge)
            continue;
        const Edge& candidate = edges[e];
        // Leaves out edges that touch excludedVertex; a negative value matches no valid index and
        // so excludes nothing.
        if (candidate.vertex0 == excludedVertex || candidate.vertex1 == excludedVertex)
            continue;
        const Point3& p = vertices[candidate.vertex0].position;
        const Point3& q = vertices[candidate.vertex1].position;
        // The mirrored ends may meet the candidate's ends in either order. Unlike the vertex
        // search, the limit is exclusive, so tolerance 0 matches nothing.
        const bool straight = m1.squaredDistanceTo(p) < tol2 && m2.squaredDistanceTo(q) < tol2;
        const bool crossed = m1.squaredDistanceTo(q) < tol2 && m2.squaredDistanceTo(p) < tol2;
        // The first edge within tolerance is returned, not the nearest one.
        if (straight || crossed)
            return e;
    }
    return -1;
}

int LcMesh::findSymmetricFace(int face, float tolerance, int excludedVertex) const
{
    int result = -1;
    if (face >= 0 && face < int(faces.size()))
    {
        const float tol = resolveTolerance(scene, tolerance);
        const Face& source = faces[face];
        // A triangle's fourth mirrored corner stays at the origin.
        Point3 m[4];
        for (int k = 0; k < 3; ++k)
            m[k] = mirrored(scene, vertices[source.vertices[k]].position);
        if (source.count == 4)
            m[3] = mirrored(scene, vertices[source.vertices[3]].position);

        std::vector<Point3> corners;
        for (int f = 0; f < int(faces.size()); ++f)
        {
            if (f == face)
                continue;
            const Face& candidate = faces[f];
            const int n = candidate.count == 4 ? 4 : 3;
            bool excluded = false;
            // One corner at excludedVertex is enough to rule the face out.
            for (int k = 0; k < n; ++k)
                excluded = excluded || candidate.vertices[k] == excludedVertex;
            if (excluded)
                continue;
            corners.clear();
            for (int k = 0; k < n; ++k)
                corners.push_back(vertices[candidate.vertices[k]].position);
            bool match = true;
            // Corners are compared by position and not by order, because the mirrored face may
            // start at another corner or wind the other way.
            for (int k = 0; k < n && match; ++k)
            {
                float distance = 0.0f;
                m[k].closestPointIndex(corners, distance);
                match = distance < tol;
            }
            // The scan goes on after a match, so the highest matching index is returned, where the
            // edge search gives the lowest.
            if (match)
                result = f;
        }
    }
    log() << "Returning" << result;
    return result;
}
