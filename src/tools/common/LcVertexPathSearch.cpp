#include "tools/common/LcVertexPathSearch.h"

#include <algorithm>
#include <limits>

namespace {

// Breadth-first settling in (distance, index) order. Level d is settled in
// ascending index order, and each settled node offers itself as predecessor
// to neighbours that are still unreached, so the first (lowest-index) node
// of level d next to a node of level d + 1 becomes its predecessor: the
// choice of a search that scans for the lowest-index node of smallest
// distance and improves only strictly smaller distances.
template <typename Neighbours>
void settle(int nodeCount, int start, std::vector<float>& distance,
            std::vector<int32_t>& predecessor, Neighbours&& neighbours)
{
    distance.assign(size_t(std::max(nodeCount, 0)), std::numeric_limits<float>::infinity());
    predecessor.assign(size_t(std::max(nodeCount, 0)), -1);
    if (start < 0 || start >= nodeCount)
        return;
    distance[size_t(start)] = 0.0f;
    predecessor[size_t(start)] = start;
    std::vector<int32_t> level{start};
    std::vector<int32_t> next;
    float d = 0.0f;
    while (!level.empty()) {
        next.clear();
        for (int32_t u : level) {
            neighbours(u, [&](int32_t m) {
                if (m < 0 || m >= nodeCount)
                    return;
                // Only an unreached node can improve: every reached node lies
                // on this level or the next and has a distance of d + 1 at most.
                if (distance[size_t(m)] > d + 1.0f) {
                    distance[size_t(m)] = d + 1.0f;
                    predecessor[size_t(m)] = u;
                    next.push_back(m);
                }
            });
        }
        std::sort(next.begin(), next.end());
        level.swap(next);
        d += 1.0f;
    }
}

float walkBack(int start, int target, const std::vector<float>& distance,
               const std::vector<int32_t>& predecessor, std::vector<int32_t>& path)
{
    const int n = int(predecessor.size());
    if (start < 0 || start >= n || target < 0 || target >= n)
        return -1.0f;
    float result = 0.0f;
    int current = target;
    while (current != start) {
        const int previous = predecessor[size_t(current)];
        if (previous < 0)
            return -1.0f;
        path.push_back(previous);
        result += distance[size_t(current)];
        current = previous;
    }
    return result;
}

// Neighbours over border edges (and, when asked, marked ones) through the
// vertex edge lists.
auto borderNeighbours(const LcMesh& mesh, int vertexCount, int edgeCount, bool markedOnly)
{
    return [&mesh, vertexCount, edgeCount, markedOnly](int32_t u, auto&& visit) {
        if (u >= int(mesh.vertices.size()))
            return;
        for (int32_t e : mesh.vertices[size_t(u)].edges) {
            if (e < 0 || e >= edgeCount || e >= int(mesh.edges.size()))
                continue;
            const LcMesh::Edge& edge = mesh.edges[size_t(e)];
            if (!edge.border || (markedOnly && edge.mark == 0))
                continue;
            int32_t other = -1;
            if (edge.vertex0 == u)
                other = edge.vertex1;
            else if (edge.vertex1 == u)
                other = edge.vertex0;
            if (other >= 0 && other < vertexCount)
                visit(other);
        }
    };
}

int clampCount(int count, size_t size)
{
    return std::max(0, std::min(count, int(size)));
}

float vertexPath(const LcMesh& mesh, int start, int target, int vertexCount, int edgeCount,
                 bool markedOnly, std::vector<int32_t>& path)
{
    vertexCount = clampCount(vertexCount, mesh.vertices.size());
    edgeCount = clampCount(edgeCount, mesh.edges.size());
    if (start < 0 || start >= vertexCount || target < 0 || target >= vertexCount)
        return -1.0f;
    std::vector<float> distance;
    std::vector<int32_t> predecessor;
    settle(vertexCount, start, distance, predecessor,
           borderNeighbours(mesh, vertexCount, edgeCount, markedOnly));
    return walkBack(start, target, distance, predecessor, path);
}

}  // namespace

namespace LcVertexPathSearch {

void borderPredecessors(const LcMesh& mesh, int start, std::vector<int32_t>& predecessors,
                        int vertexCount, int edgeCount)
{
    vertexCount = clampCount(vertexCount, mesh.vertices.size());
    edgeCount = clampCount(edgeCount, mesh.edges.size());
    std::vector<float> distance;
    settle(vertexCount, start, distance, predecessors,
           borderNeighbours(mesh, vertexCount, edgeCount, false));
}

float shortestBorderVertexPath(const LcMesh& mesh, int start, int target, int vertexCount,
                               int edgeCount, std::vector<int32_t>& path)
{
    return vertexPath(mesh, start, target, vertexCount, edgeCount, false, path);
}

float shortestMarkedBorderVertexPath(const LcMesh& mesh, int start, int target,
                                     int vertexCount, int edgeCount,
                                     std::vector<int32_t>& path)
{
    return vertexPath(mesh, start, target, vertexCount, edgeCount, true, path);
}

float shortestEdgePath(const LcMesh& mesh, int startEdge, int targetEdge, int edgeCount,
                       int faceCount, const std::vector<uint8_t>& crossed,
                       const std::vector<int32_t>& cutPointEdges, std::vector<int32_t>& path)
{
    edgeCount = clampCount(edgeCount, mesh.edges.size());
    faceCount = clampCount(faceCount, mesh.faces.size());
    if (startEdge < 0 || startEdge >= edgeCount || targetEdge < 0 || targetEdge >= edgeCount)
        return -1.0f;
    std::vector<uint8_t> isCutPoint(size_t(edgeCount), 0);
    for (int32_t e : cutPointEdges)
        if (e >= 0 && e < edgeCount)
            isCutPoint[size_t(e)] = 1;
    auto isCrossed = [&crossed](int32_t e) { return e >= 0 && size_t(e) < crossed.size() && crossed[size_t(e)]; };

    auto neighbours = [&](int32_t u, auto&& visit) {
        if (!isCrossed(u))
            return;
        for (int32_t f : mesh.edges[size_t(u)].faces) {
            if (f < 0 || f >= faceCount)
                continue;
            const LcMesh::Face& face = mesh.faces[size_t(f)];
            const int sides = std::min(std::max(face.count, 0), 4);
            if (std::find(face.edges, face.edges + sides, u) == face.edges + sides)
                continue;
            for (int s = 0; s < sides; ++s) {
                const int32_t e = face.edges[s];
                if (e < 0 || e >= edgeCount || e == u || isCutPoint[size_t(e)] || !isCrossed(e))
                    continue;
                visit(e);  // the face's only candidate
                break;
            }
        }
    };
    std::vector<float> distance;
    std::vector<int32_t> predecessor;
    settle(edgeCount, startEdge, distance, predecessor, neighbours);
    return walkBack(startEdge, targetEdge, distance, predecessor, path);
}

}  // namespace LcVertexPathSearch
