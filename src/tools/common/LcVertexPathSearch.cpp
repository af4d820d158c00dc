#include "tools/common/LcVertexPathSearch.h"

#include <algorithm>
#include <limits>

namespace {

// A node's distance from the start (-1: unreached) and its predecessor,
// side by side: the search reads both for every neighbour it meets.
struct Node
{
    int32_t distance = -1;
    int32_t predecessor = -1;
};

// Breadth-first settling in (distance, index) order. Level d is settled in
// ascending index order, and each settled node offers itself as predecessor
// to neighbours that are still unreached, so the lowest-index node of level
// d next to a node of level d + 1 becomes its predecessor: the choice of a
// search that scans for the lowest-index node of smallest distance and
// improves only strictly smaller distances. That choice does not depend on
// the order a level is walked in, so the levels are walked as found (no
// sort) and a node reached twice from the same level keeps the lower
// predecessor. With a target, the search ends with the level that reaches
// it: the target's and every closer node's predecessor are final then.
//
// A level's nodes lie scattered over the mesh arrays, and reading a node's
// neighbours waits on a chain of loads (an edge, its face list, the faces).
// `prefetch(u, stage)` asks for stage 0, 1 and 2 of that chain ahead of
// time, 3 · kAhead, 2 · kAhead and kAhead nodes before u's turn, so the
// loads of several nodes are under way at once.
constexpr size_t kAhead = 4;

struct NoPrefetch
{
    void operator()(int32_t, int) const {}
};

template <typename Neighbours, typename Prefetch = NoPrefetch>
void settle(int nodeCount, int start, int target, std::vector<Node>& nodes, Neighbours&& neighbours,
            Prefetch&& prefetch = Prefetch())
{
    nodes.assign(size_t(std::max(nodeCount, 0)), Node());
    if (start < 0 || start >= nodeCount)
        return;
    nodes[size_t(start)] = Node{0, start};
    std::vector<int32_t> level{start};
    std::vector<int32_t> next;
    const bool targeted = target >= 0 && target < nodeCount;
    for (int32_t d = 0; !level.empty(); ++d) {
        if (targeted && nodes[size_t(target)].distance >= 0)
            return;
        next.clear();
        const int32_t reached = d + 1;
        const size_t count = level.size();
        for (size_t k = 0; k < std::min(count, 3 * kAhead); ++k) {
            if (k < kAhead)
                prefetch(level[k], 2);
            if (k < 2 * kAhead)
                prefetch(level[k], 1);
            prefetch(level[k], 0);
        }
        for (size_t i = 0; i < count; ++i) {
            if (i + 3 * kAhead < count)
                prefetch(level[i + 3 * kAhead], 0);
            if (i + 2 * kAhead < count)
                prefetch(level[i + 2 * kAhead], 1);
            if (i + kAhead < count)
                prefetch(level[i + kAhead], 2);
            const int32_t u = level[i];
            neighbours(u, [&](int32_t m) {
                if (m < 0 || m >= nodeCount)
                    return;
                // Every reached node lies on this level or a closer one, or
                // was reached from this level: only an unreached one
                // improves, and one reached from this level keeps the lower
                // predecessor.
                Node& node = nodes[size_t(m)];
                if (node.distance < 0) {
                    node = Node{reached, u};
                    next.push_back(m);
                } else if (node.distance == reached && u < node.predecessor) {
                    node.predecessor = u;
                }
            });
        }
        level.swap(next);
    }
}

float walkBack(int start, int target, const std::vector<Node>& nodes, std::vector<int32_t>& path)
{
    const int n = int(nodes.size());
    if (start < 0 || start >= n || target < 0 || target >= n)
        return -1.0f;
    float result = 0.0f;
    int current = target;
    while (current != start) {
        const int previous = nodes[size_t(current)].predecessor;
        if (previous < 0)
            return -1.0f;
        path.push_back(previous);
        result += float(nodes[size_t(current)].distance);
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
    std::vector<Node> nodes;
    settle(vertexCount, start, target, nodes, borderNeighbours(mesh, vertexCount, edgeCount, markedOnly));
    return walkBack(start, target, nodes, path);
}

}  // namespace

namespace LcVertexPathSearch {

void borderPredecessors(const LcMesh& mesh, int start, std::vector<int32_t>& predecessors,
                        int vertexCount, int edgeCount)
{
    vertexCount = clampCount(vertexCount, mesh.vertices.size());
    edgeCount = clampCount(edgeCount, mesh.edges.size());
    std::vector<Node> nodes;
    settle(vertexCount, start, -1, nodes, borderNeighbours(mesh, vertexCount, edgeCount, false));
    predecessors.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        predecessors[i] = nodes[i].predecessor;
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
    // The chain of loads behind an edge's candidates: the edge, its face
    // list, its faces' sides.
    auto prefetch = [&mesh, faceCount](int32_t u, int stage) {
        const LcMesh::Edge& edge = mesh.edges[size_t(u)];
        if (stage == 0) {
            __builtin_prefetch(&edge.faces);
        } else if (stage == 1) {
            __builtin_prefetch(edge.faces.data());
        } else {
            for (int32_t f : edge.faces)
                if (f >= 0 && f < faceCount)
                    __builtin_prefetch(mesh.faces[size_t(f)].edges);
        }
    };
    std::vector<Node> nodes;
    settle(edgeCount, startEdge, targetEdge, nodes, neighbours, prefetch);
    return walkBack(startEdge, targetEdge, nodes, path);
}

}  // namespace LcVertexPathSearch
