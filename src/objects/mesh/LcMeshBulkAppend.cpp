// Appending many vertices and edges in one call. The one-by-one operations
// each pay a cost that does not change the mesh: a vertex makes the GL
// context current to project itself, an edge notifies the hub. A step that
// adds hundreds of elements pays them once here.
#include "objects/mesh/LcMesh.h"

#include "scene/LcScene.h"

#include <QDebug>

#include <algorithm>

void LcMesh::appendVertices(const std::vector<std::pair<Point3, Point3>>& positionsAndNormals)
{
    if (positionsAndNormals.empty())
        return;
    const size_t first = vertices.size();
    vertices.reserve(first + positionsAndNormals.size());
    for (const auto& [position, normal] : positionsAndNormals) {
        Vertex v;
        v.position = position;
        v.normal = normal;
        vertices.push_back(std::move(v));
        pendingSearch.push_back(int32_t(vertices.size()) - 1);
    }
    vertexCount = uint32_t(vertices.size());
    if (!scene)
        return;
    scene->makeViewportCurrent();
    for (size_t v = first; v < vertices.size(); ++v)
        projectToWindow(vertices[v].position, vertices[v].windowPosition, false);
}

void LcMesh::appendEdges(const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    if (pairs.empty())
        return;
    const EditScope scope(*this);
    const int size = int(vertices.size());
    vertexCount = uint32_t(size);
    auto insertSortedOnce = [](std::vector<int32_t>& list, int32_t value) {
        auto it = std::lower_bound(list.begin(), list.end(), value);
        if (it == list.end() || *it != value)
            list.insert(it, value);
    };
    for (const auto& [a, b] : pairs) {
        if (a < 0 || b < 0 || a >= size || b >= size || a == b) {
            log() << "Invalid edge, aborting..." << a << b << vertexCount << size;
            continue;
        }
        int result = findEdge(a, b);
        if (result == -1) {
            Edge e;
            e.vertex0 = a;
            e.vertex1 = b;
            e.border = true;
            result = int(edges.size());
            edges.push_back(std::move(e));
            insertSortedOnce(vertices[size_t(a)].edges, result);
            insertSortedOnce(vertices[size_t(b)].edges, result);
            // A face-less edge makes both ends border vertices.
            vertices[size_t(a)].border = true;
            vertices[size_t(b)].border = true;
        } else {
            insertSortedOnce(vertices[size_t(a)].edges, result);
            insertSortedOnce(vertices[size_t(b)].edges, result);
            edges[size_t(result)].border = edges[size_t(result)].faces.size() < 2;
        }
    }
    edgeCount = uint32_t(edges.size());
    sendMeshChanged();
}
