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
    // Room grows by doubling: a tool appends a few thousand vertices per
    // step, and room for exactly those would move the whole array to new
    // memory on every step.
    const size_t needed = first + positionsAndNormals.size();
    if (vertices.capacity() < needed)
        vertices.reserve(std::max(needed, 2 * vertices.capacity()));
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
    for (const auto& [a, b] : pairs) {
        if (a < 0 || b < 0 || a >= size || b >= size || a == b) {
            log() << "Invalid edge, aborting..." << a << b << vertexCount << size;
            continue;
        }
        linkEdge(a, b);
    }
    edgeCount = uint32_t(edges.size());
    sendMeshChanged();
}
