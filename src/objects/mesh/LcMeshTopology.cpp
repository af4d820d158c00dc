// Face detection from drawn edges and the derived topology: face deletion
// and invalidation, normals and centres.
#include "objects/mesh/LcMesh.h"

#include "app/LcInterface.h"

#include <QDebug>

#include <algorithm>

void LcMesh::collectFacesOfVertex(int vertex, std::vector<int32_t>& out) const
{
    out.clear();
    const int faceSize = int(faces.size());
    for (int32_t f : vertices[vertex].faces) {
        if (f < 0 || f >= faceSize)
            continue;
        const Face& face = faces[f];
        const int n = std::min(std::max(face.count, 0), 4);
        for (int k = 0; k < n; ++k) {
            if (face.vertices[k] == vertex) {
                out.push_back(f);
                break;
            }
        }
    }
}

void LcMesh::deleteFlaggedFaces(std::vector<char>& flagged)
{
    const int n = int(faces.size());
    std::vector<int32_t> remap(size_t(n), -1);
    int next = 0;
    for (int f = 0; f < n; ++f) {
        if (!flagged[f])
            remap[f] = next++;
    }
    if (next == n)
        return;

    // Every list loses its references to deleted faces and is renumbered, so
    // no index ever points at the face that slid into a deleted slot.
    // Returns whether the list lost an entry.
    auto renumber = [&remap, n](std::vector<int32_t>& list) {
        size_t w = 0;
        for (int32_t f : list) {
            if (f >= 0 && f < n) {
                if (remap[f] >= 0)
                    list[w++] = remap[f];
            } else {
                list[w++] = f;
            }
        }
        const bool shrank = w != list.size();
        list.resize(w);
        return shrank;
    };
    for (Vertex& v : vertices)
        renumber(v.faces);
    // Edges that lost a face may have become borders, and their ends with
    // them: keep the flags true to the lists.
    std::vector<int32_t> touchedEnds;
    const int vertexSize = int(vertices.size());
    for (Edge& e : edges) {
        if (!renumber(e.faces))
            continue;
        e.border = e.faces.size() < 2;
        if (e.vertex0 >= 0 && e.vertex0 < vertexSize)
            touchedEnds.push_back(e.vertex0);
        if (e.vertex1 >= 0 && e.vertex1 < vertexSize)
            touchedEnds.push_back(e.vertex1);
    }
    for (int32_t v : touchedEnds)
        vertices[v].border = vertexBorderByRule(v);

    size_t w = 0;
    for (int f = 0; f < n; ++f) {
        if (remap[f] >= 0) {
            if (int(w) != f)
                faces[w] = faces[f];
            ++w;
        }
    }
    faces.resize(w);
    faceCount = uint32_t(faces.size());
}

void LcMesh::deleteListedFaces(const std::vector<int32_t>& list)
{
    if (list.empty())
        return;
    std::vector<char> flagged(faces.size(), 0);
    for (int32_t f : list)
        flagged[f] = 1;
    deleteFlaggedFaces(flagged);
}

void LcMesh::deleteFacesOfVertex(int vertex)
{
    std::vector<int32_t> around;
    collectFacesOfVertex(vertex, around);
    deleteListedFaces(around);
}

void LcMesh::invalidateVertex(int vertex)
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return;
    deleteFacesOfVertex(vertex);
    vertices[vertex].needsFaceSearch = 1;
    vertices[vertex].border = vertexBorderByRule(vertex);
}

void LcMesh::rebuildFlaggedEdgeLists()
{
    // One pass over the edge array rebuilds the edge lists of all flagged
    // vertices in increasing edge index, so that callers who rewired edge
    // ends directly and flagged the ends get exact lists back.
    const int size = int(vertices.size());
    bool any = false;
    for (Vertex& v : vertices) {
        if (v.needsFaceSearch) {
            v.edges.clear();
            any = true;
        }
    }
    if (!any)
        return;
    for (int e = 0; e < int(edges.size()); ++e) {
        const Edge& edge = edges[e];
        const int ends[2] = {edge.vertex0, edge.vertex1};
        for (int k = 0; k < 2; ++k) {
            const int v = ends[k];
            if (v < 0 || v >= size || !vertices[v].needsFaceSearch)
                continue;
            std::vector<int32_t>& list = vertices[v].edges;
            if (list.empty() || list.back() != e)
                list.push_back(e);
        }
    }
}

bool LcMesh::updateGeometry(bool progress)
{
    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating geometry..."), 0);
    float last = 0.0f;

    rebuildFlaggedEdgeLists();

    int path[4] = {-1, -1, -1, -1};
    for (int i = 0; i < int(vertices.size()); ++i) {
        if (!vertices[i].needsFaceSearch)
            continue;
        const float p = float(i) * 100.0f / float(vertexCount ? vertexCount : 1);
        if (p - last > 5.0f) {
            if (progress && interface)
                interface->setProgress(QStringLiteral("Updating geometry..."), int(p));
            last = p;
        }
        findFaceCycles(-1, i, i, 0, path);
        vertices[i].needsFaceSearch = 0;
    }
    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating geometry..."), 100);

    if (rejectInner) {
        // Take every mark before the first deletion: deleting one inner face
        // must not save a neighbour that was inner when the search ended.
        std::vector<char> flagged(faces.size(), 0);
        bool any = false;
        for (int f = 0; f < int(faces.size()); ++f) {
            const Face& face = faces[f];
            int shared = 0;
            for (int s = 0; s < face.count && s < 4; ++s) {
                const int e = face.edges[s];
                if (e >= 0 && e < int(edges.size()) && edges[e].faces.size() >= 3)
                    ++shared;
            }
            if (face.count > 0 && shared >= face.count) {
                flagged[f] = 1;
                any = true;
            }
        }
        if (any)
            deleteFlaggedFaces(flagged);
    }

    updateFaceCenters();
    return true;
}

bool LcMesh::hasFaceWithCorners(int count, const int* corners) const
{
    // Every face holding all corners holds corners[0], so its face list is
    // enough to look through.
    const int faceSize = int(faces.size());
    for (int32_t f : vertices[corners[0]].faces) {
        if (f < 0 || f >= faceSize)
            continue;
        const Face& face = faces[f];
        if (face.count != count)
            continue;
        bool all = true;
        for (int k = 0; k < count && all; ++k)
            all = std::find(face.vertices, face.vertices + count, corners[k])
                  != face.vertices + count;
        if (all)
            return true;
    }
    return false;
}

void LcMesh::findFaceCycles(int previous, int current, int start, int depth, int* path)
{
    if (!path || current < 0 || current >= int(vertices.size()) || depth < 0)
        return;
    // The edges at the current vertex are visited in increasing edge index,
    // the order of a scan over the whole edge array. Creating a face changes
    // no vertex or edge list, so the list can be walked in place.
    const int edgeSize = int(edges.size());
    for (size_t j = 0; j < vertices[current].edges.size(); ++j) {
        const int e = vertices[current].edges[j];
        if (e < 0 || e >= edgeSize)
            continue;
        const Edge& edge = edges[e];
        int other;
        if (edge.vertex0 == current)
            other = edge.vertex1;
        else if (edge.vertex1 == current)
            other = edge.vertex0;
        else
            continue;
        if (other < 0 || other >= int(vertices.size()))
            continue;
        if (other == previous || depth >= 4)
            continue;
        if (other != start) {
            path[depth] = current;
            // Below depth 3 the walk may still close a cycle; a step to depth
            // 4 could only be skipped.
            if (depth + 1 < 4)
                findFaceCycles(current, other, start, depth + 1, path);
            continue;
        }
        if (depth == 3) {
            path[3] = current;
            if (findEdge(path[0], path[2]) == -1 && findEdge(path[1], path[3]) == -1
                && !hasFaceWithCorners(4, path))
                createFace(4, path[0], path[1], path[2], path[3], true);
            return;
        }
        if (depth == 2) {
            path[2] = current;
            if (!hasFaceWithCorners(3, path))
                createFace(3, path[0], path[1], path[2], path[2], true);
            return;
        }
        // depth 0 or 1: only a duplicate edge leads back to the start.
    }
}

void LcMesh::invalidateChosen(const std::vector<char>& chosen)
{
    // All faces around the chosen vertices go at once: one renumbering pass
    // instead of one per vertex gives the same faces and flags.
    std::vector<char> flagged(faces.size(), 0);
    std::vector<int32_t> around;
    for (int v = 0; v < int(vertices.size()); ++v) {
        if (!chosen[v])
            continue;
        collectFacesOfVertex(v, around);
        for (int32_t f : around)
            flagged[f] = 1;
    }
    deleteFlaggedFaces(flagged);
    for (int v = 0; v < int(vertices.size()); ++v) {
        if (!chosen[v])
            continue;
        vertices[v].needsFaceSearch = 1;
        vertices[v].border = vertexBorderByRule(v);
    }
}

void LcMesh::rebuildFacesAt(std::vector<int32_t> vertexList)
{
    for (Vertex& v : vertices)
        v.needsFaceSearch = 0;
    std::vector<char> chosen(vertices.size(), 0);
    for (int32_t v : vertexList) {
        if (v >= 0 && v < int(vertices.size()))
            chosen[v] = 1;
    }
    vertexList.clear();
    vertexList.shrink_to_fit();
    invalidateChosen(chosen);
    updateGeometry(false);
    generateRenderData();
}

bool LcMesh::rebuildFaces(bool selectedOnly)
{
    if (vertices.empty())
        return false;
    std::vector<char> chosen(vertices.size(), 0);
    bool any = false;
    for (int v = 0; v < int(vertices.size()); ++v) {
        if (!selectedOnly || vertices[v].selected) {
            chosen[v] = 1;
            any = true;
        }
    }
    if (!any)
        return false;
    invalidateChosen(chosen);
    updateGeometry(false);
    generateRenderData();
    return true;
}

// ---------------------------------------------------------------------------
// Normals and centres

Point3 LcMesh::faceGeometricNormal(int index) const
{
    const Face& f = faces[index];
    auto unit = [](Point3 p) {
        p.normalize();
        return p;
    };
    const int size = int(vertices.size());
    auto pos = [&](int k) {
        const int v = f.vertices[k];
        return v >= 0 && v < size ? vertices[v].position : Point3();
    };
    const Point3 p0 = pos(0), p1 = pos(1), p2 = pos(2);
    const Point3 nA = unit(unit(p1 - p0).cross(unit(p2 - p0)));
    if (f.count != 4)
        return nA;
    const Point3 p3 = pos(3);
    const Point3 nB = unit(unit(p3 - p0).cross(unit(p2 - p0)));
    return unit(nA + (nA - nB) * 0.5f);
}

void LcMesh::computeFaceNormal(int index)
{
    if (index < 0 || index >= int(faces.size()))
        return;
    faces[index].normal = faceGeometricNormal(index);
}

void LcMesh::computeVertexNormal(int vertex)
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return;
    Vertex& v = vertices[vertex];
    Point3 sum;
    int n = 0;
    for (int32_t f : v.faces) {
        if (f < 0 || f >= int(faces.size()))
            continue;
        computeFaceNormal(f);
        sum += faces[f].normal;
        ++n;
    }
    if (n == 0) {
        v.normal = Point3(1.0f, 0.0f, 0.0f);
        return;
    }
    sum /= float(n);
    sum.normalize();
    v.normal = sum;
}

void LcMesh::computeNormals()
{
    for (int f = 0; f < int(faces.size()); ++f)
        computeFaceNormal(f);
    for (Vertex& v : vertices) {
        Point3 sum;
        int n = 0;
        for (int32_t f : v.faces) {
            if (f < 0 || f >= int(faces.size()))
                continue;
            sum += faces[f].normal;
            ++n;
        }
        if (n == 0)
            continue;
        sum /= float(n);
        sum.normalize();
        v.normal = sum;
    }
}

void LcMesh::updateFaceNormal(int index, bool orient)
{
    if (index < 0 || index >= int(faces.size()))
        return;
    const Point3 g = faceGeometricNormal(index);
    const Face& f = faces[index];
    const int n = f.count == 4 ? 4 : 3;
    Point3 m;
    for (int k = 0; k < n; ++k) {
        const int v = f.vertices[k];
        if (v >= 0 && v < int(vertices.size()))
            m += vertices[v].normal;
    }
    m = n == 4 ? m * 0.25f : m / 3.0f;
    m.normalize();
    if (orient && g.dot(m) < 0.0f)
        flipFace(index);
    faces[index].normal = m;
}

void LcMesh::updateFaceNormals(bool orient)
{
    for (int f = 0; f < int(faces.size()); ++f)
        updateFaceNormal(f, orient);
}

Point3 LcMesh::computeFaceCenter(int index)
{
    if (index < 0 || index >= int(faces.size()))
        return Point3();
    Face& f = faces[index];
    const int n = std::min(std::max(f.count, 0), 4);
    Point3 c;
    for (int k = 0; k < n; ++k) {
        const int v = f.vertices[k];
        if (v >= 0 && v < int(vertices.size()))
            c += vertices[v].position;
    }
    // Sum times 0.25 for a quad, divided by 3 for a triangle.
    if (n == 4)
        c *= 0.25f;
    else if (n > 0)
        c /= float(n);
    f.center = c;
    return c;
}

void LcMesh::updateFaceCenters()
{
    for (int f = 0; f < int(faces.size()); ++f)
        computeFaceCenter(f);
}
