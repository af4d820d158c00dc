// Whole-mesh derivations that run once per import, fill or load: all edges
// from the faces, and the edge-face links with the border flags. Both are
// linear in the element counts (counting sorts instead of ordered maps and
// pair-wise scans), and their independent loops run in parallel.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

#include "framework/LcInterfaceServices.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

using lcmesh::forEach;

bool edgeJoins(const LcMesh::Edge& e, int a, int b)
{
    return (e.vertex0 == a && e.vertex1 == b) || (e.vertex0 == b && e.vertex1 == a);
}

// Calls fn(e) once for each valid edge index among the face's sides.
template <class Fn>
void forEachDistinctSideEdge(const LcMesh::Face& face, Fn&& fn)
{
    for (int s = 0; s < face.count; ++s) {
        const int e = face.edges[s];
        bool repeated = false;
        for (int t = 0; t < s; ++t)
            repeated = repeated || face.edges[t] == e;
        if (e >= 0 && !repeated)
            fn(e);
    }
}

// Counting-sort offsets: start[k] .. start[k+1] is bucket k.
void prefixSum(std::vector<uint32_t>& start)
{
    uint32_t sum = 0;
    for (uint32_t& s : start) {
        const uint32_t n = s;
        s = sum;
        sum += n;
    }
}

}  // namespace

void LcMesh::buildEdgesFromFaces()
{
    const int vertexSize = int(vertices.size());
    const size_t faceSize = faces.size();
    edges.clear();
    forEach(size_t(vertexSize), [this](size_t v) {
        vertices[v].edges.clear();
        vertices[v].border = true;
    });
    forEach(faceSize, [this](size_t f) {
        for (int s = 0; s < 4; ++s)
            faces[f].edges[s] = -1;
    });

    auto sideValid = [vertexSize](int from, int to) {
        return from >= 0 && to >= 0 && from < vertexSize && to < vertexSize && from != to;
    };

    // The vertex-pair table: one row per `to` vertex holding the half-edges
    // (from, face) that end there, sorted by `from` and then by face. Rows
    // and keys in increasing order give the order of the edges.
    std::vector<uint32_t> rowStart(size_t(vertexSize) + 1, 0);
    for (const Face& f : faces) {
        if (f.count != 3 && f.count != 4)
            continue;
        for (int c = 0; c < f.count; ++c) {
            const int from = f.vertices[c];
            const int to = f.vertices[(c + 1) % f.count];
            if (sideValid(from, to))
                ++rowStart[size_t(to)];
        }
    }
    prefixSum(rowStart);
    std::vector<uint64_t> halfEdges(rowStart[size_t(vertexSize)]);
    {
        std::vector<uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (size_t l = 0; l < faceSize; ++l) {
            const Face& f = faces[l];
            if (f.count != 3 && f.count != 4)
                continue;
            for (int c = 0; c < f.count; ++c) {
                const int from = f.vertices[c];
                const int to = f.vertices[(c + 1) % f.count];
                if (sideValid(from, to))
                    halfEdges[fill[size_t(to)]++] = (uint64_t(uint32_t(from)) << 32) | l;
            }
        }
    }
    forEach(size_t(vertexSize), [&](size_t r) {
        std::sort(halfEdges.begin() + rowStart[r], halfEdges.begin() + rowStart[r + 1]);
    });
    auto keyOf = [&halfEdges](uint32_t i) { return int32_t(halfEdges[i] >> 32); };
    auto faceOf = [&halfEdges](uint32_t i) { return int32_t(halfEdges[i] & 0xffffffffu); };

    // Table keys: the runs of equal `from` within a row.
    std::vector<uint32_t> keyFirst;  // first half-edge of each key
    std::vector<uint32_t> rowKeyStart(size_t(vertexSize) + 1, 0);
    keyFirst.reserve(halfEdges.size() + 1);
    for (int r = 0; r < vertexSize; ++r) {
        rowKeyStart[size_t(r)] = uint32_t(keyFirst.size());
        for (uint32_t i = rowStart[size_t(r)]; i < rowStart[size_t(r) + 1]; ++i) {
            if (i == rowStart[size_t(r)] || keyOf(i) != keyOf(i - 1))
                keyFirst.push_back(i);
        }
    }
    rowKeyStart[size_t(vertexSize)] = uint32_t(keyFirst.size());
    keyFirst.push_back(uint32_t(halfEdges.size()));  // end of the last key
    const uint32_t keyCount = rowKeyStart[size_t(vertexSize)];
    auto findKey = [&](int row, int key) -> int64_t {
        uint32_t lo = rowKeyStart[size_t(row)];
        uint32_t hi = rowKeyStart[size_t(row) + 1];
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (keyOf(keyFirst[mid]) < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < rowKeyStart[size_t(row) + 1] && keyOf(keyFirst[lo]) == key)
            return lo;
        return -1;
    };

    // Edges in table order; the opposite key of each edge is processed with it.
    std::vector<int32_t> keyEdge(keyCount, -1);
    std::vector<std::pair<uint32_t, int64_t>> edgeKeys;  // (key, opposite key or -1)
    edgeKeys.reserve(keyCount / 2 + 1);
    for (int r = 0; r < vertexSize; ++r) {
        for (uint32_t g = rowKeyStart[size_t(r)]; g < rowKeyStart[size_t(r) + 1]; ++g) {
            if (keyEdge[g] >= 0)
                continue;
            const int32_t e = int32_t(edgeKeys.size());
            keyEdge[g] = e;
            const int64_t opposite = findKey(keyOf(keyFirst[g]), r);
            if (opposite >= 0)
                keyEdge[size_t(opposite)] = e;
            edgeKeys.emplace_back(g, opposite);
        }
    }

    // The records, each with its faces: the merged half-edge faces of both
    // directions, increasing and once each.
    edges.resize(edgeKeys.size());
    std::vector<int32_t> rowOfKey(keyCount);
    for (int r = 0; r < vertexSize; ++r) {
        for (uint32_t g = rowKeyStart[size_t(r)]; g < rowKeyStart[size_t(r) + 1]; ++g)
            rowOfKey[g] = r;
    }
    forEach(edges.size(), [&](size_t e) {
        Edge& edge = edges[e];
        const uint32_t g = edgeKeys[e].first;
        const int64_t o = edgeKeys[e].second;
        edge.vertex0 = keyOf(keyFirst[g]);
        edge.vertex1 = rowOfKey[g];
        uint32_t a = keyFirst[g], aEnd = keyFirst[g + 1];
        uint32_t b = o >= 0 ? keyFirst[size_t(o)] : 0;
        const uint32_t bEnd = o >= 0 ? keyFirst[size_t(o) + 1] : 0;
        edge.faces.reserve((aEnd - a) + (bEnd - b));
        while (a < aEnd || b < bEnd) {
            int32_t f;
            if (b >= bEnd || (a < aEnd && faceOf(a) <= faceOf(b)))
                f = faceOf(a++);
            else
                f = faceOf(b++);
            if (edge.faces.empty() || edge.faces.back() != f)
                edge.faces.push_back(f);
        }
        edge.border = edge.faces.size() < 2;
    });

    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());

    // Side slots: every valid side has its key, and the key its edge.
    forEach(faceSize, [&](size_t l) {
        Face& f = faces[l];
        if (f.count != 3 && f.count != 4)
            return;
        for (int c = 0; c < f.count; ++c) {
            const int from = f.vertices[c];
            const int to = f.vertices[(c + 1) % f.count];
            if (!sideValid(from, to))
                continue;
            const int64_t g = findKey(to, from);
            f.edges[c] = g >= 0 ? keyEdge[size_t(g)] : -1;
        }
    });

    // Vertex edge lists in increasing edge index, and the border rule.
    std::vector<uint32_t> vertexStart(size_t(vertexSize) + 1, 0);
    for (const Edge& e : edges) {
        ++vertexStart[size_t(e.vertex0)];
        ++vertexStart[size_t(e.vertex1)];
    }
    prefixSum(vertexStart);
    std::vector<int32_t> incident(vertexStart[size_t(vertexSize)]);
    {
        std::vector<uint32_t> fill(vertexStart.begin(), vertexStart.end() - 1);
        for (int e = 0; e < int(edges.size()); ++e) {
            incident[fill[size_t(edges[e].vertex0)]++] = e;
            incident[fill[size_t(edges[e].vertex1)]++] = e;
        }
    }
    forEach(size_t(vertexSize), [&](size_t v) {
        Vertex& vertex = vertices[v];
        vertex.edges.assign(incident.begin() + vertexStart[v], incident.begin() + vertexStart[v + 1]);
        bool border = vertex.edges.empty();
        for (int32_t e : vertex.edges)
            border = border || edges[size_t(e)].border;
        vertex.border = border;
    });
    // Edits follow an import: room to grow, so that the first new edge does
    // not move the whole exactly-full array.
    lcmesh::reserveHeadroom(edges);
    lcmesh::reserveHeadroom(faces);
    lcmesh::reserveHeadroom(vertices);
}

void LcMesh::updateBorders(bool progress)
{
    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating borders..."), 0);

    const int vertexSize = int(vertices.size());
    const size_t edgeSize = edges.size();
    const size_t faceSize = faces.size();

    // Edges by their lower end, built from the edge array itself so that
    // stale vertex lists cannot hide a side; each row in increasing index.
    // The buckets are counted and filled in parallel, then each row sorted.
    auto lowEnd = [vertexSize](const Edge& e) -> int {
        const int lo = std::min(e.vertex0, e.vertex1);
        const int hi = std::max(e.vertex0, e.vertex1);
        return lo >= 0 && hi < vertexSize ? lo : -1;
    };
    std::vector<std::atomic<uint32_t>> rowFill(static_cast<size_t>(vertexSize));
    forEach(size_t(vertexSize), [&](size_t v) { rowFill[v].store(0, std::memory_order_relaxed); });
    forEach(edgeSize, [&](size_t i) {
        const int lo = lowEnd(edges[i]);
        if (lo >= 0)
            rowFill[size_t(lo)].fetch_add(1, std::memory_order_relaxed);
    });
    std::vector<uint32_t> rowStart(size_t(vertexSize) + 1, 0);
    for (int v = 0; v < vertexSize; ++v)
        rowStart[size_t(v)] = rowFill[size_t(v)].load(std::memory_order_relaxed);
    prefixSum(rowStart);
    forEach(size_t(vertexSize), [&](size_t v) {
        rowFill[v].store(rowStart[v], std::memory_order_relaxed);
    });
    std::vector<int32_t> byLow(rowStart[size_t(vertexSize)]);
    forEach(edgeSize, [&](size_t i) {
        const int lo = lowEnd(edges[i]);
        if (lo >= 0)
            byLow[rowFill[size_t(lo)].fetch_add(1, std::memory_order_relaxed)] = int32_t(i);
    });
    forEach(size_t(vertexSize), [&](size_t v) {
        if (rowStart[v + 1] - rowStart[v] > 1)
            std::sort(byLow.begin() + rowStart[v], byLow.begin() + rowStart[v + 1]);
    });
    std::vector<std::atomic<uint32_t>>().swap(rowFill);

    // Side slots: of the edges joining a side's corners the highest index
    // wins, as in a scan over the edge array. Several joining edges only
    // arise from duplicates written directly.
    std::atomic<bool> duplicates(false);
    forEach(faceSize, [&](size_t l) {
        Face& face = faces[l];
        if (face.count != 3 && face.count != 4)
            return;
        for (int s = 0; s < face.count; ++s) {
            const int a = face.vertices[s];
            const int b = face.vertices[(s + 1) % face.count];
            int slot = -1;
            int joining = 0;
            const int lo = std::min(a, b);
            const int hi = std::max(a, b);
            if (lo >= 0 && hi < vertexSize) {
                for (uint32_t k = rowStart[size_t(lo)]; k < rowStart[size_t(lo) + 1]; ++k) {
                    const int i = byLow[k];
                    if (edgeJoins(edges[size_t(i)], a, b)) {
                        slot = i;
                        ++joining;
                    }
                }
            }
            if (joining > 1)
                duplicates.store(true, std::memory_order_relaxed);
            face.edges[s] = slot;
        }
        if (face.count == 3)
            face.edges[3] = -1;
    });

    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating borders..."), 33);

    if (!duplicates.load()) {
        // Every side names its only edge: bucket the faces by edge in face
        // order and hand each edge its bucket.
        std::vector<uint32_t> edgeStart(edgeSize + 1, 0);
        for (const Face& face : faces) {
            if (face.count != 3 && face.count != 4)
                continue;
            forEachDistinctSideEdge(face, [&](int e) { ++edgeStart[size_t(e)]; });
        }
        prefixSum(edgeStart);
        std::vector<int32_t> linked(edgeStart[edgeSize]);
        {
            std::vector<uint32_t> fill(edgeStart.begin(), edgeStart.end() - 1);
            for (size_t l = 0; l < faceSize; ++l) {
                const Face& face = faces[l];
                if (face.count != 3 && face.count != 4)
                    continue;
                forEachDistinctSideEdge(face, [&](int e) { linked[fill[size_t(e)]++] = int32_t(l); });
            }
        }
        forEach(edgeSize, [&](size_t e) {
            Edge& edge = edges[e];
            edge.faces.assign(linked.begin() + edgeStart[e], linked.begin() + edgeStart[e + 1]);
            edge.border = edge.faces.size() < 2;
        });
    } else {
        for (Edge& e : edges)
            e.faces.clear();
        for (size_t l = 0; l < faceSize; ++l) {
            const Face& face = faces[l];
            if (face.count != 3 && face.count != 4)
                continue;
            for (int s = 0; s < face.count; ++s) {
                const int a = face.vertices[s];
                const int b = face.vertices[(s + 1) % face.count];
                const int lo = std::min(a, b);
                const int hi = std::max(a, b);
                if (lo < 0 || hi >= vertexSize)
                    continue;
                for (uint32_t k = rowStart[size_t(lo)]; k < rowStart[size_t(lo) + 1]; ++k) {
                    const int i = byLow[k];
                    if (!edgeJoins(edges[size_t(i)], a, b))
                        continue;
                    std::vector<int32_t>& list = edges[size_t(i)].faces;
                    if (list.empty() || list.back() != int32_t(l))
                        list.push_back(int32_t(l));
                }
            }
        }
        for (Edge& e : edges)
            e.border = e.faces.size() < 2;
    }

    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating borders..."), 66);

    // A vertex is a border when it has no edge or a border edge.
    std::vector<std::atomic<char>> hasEdge(static_cast<size_t>(vertexSize));
    std::vector<std::atomic<char>> hasBorderEdge(static_cast<size_t>(vertexSize));
    forEach(size_t(vertexSize), [&](size_t v) {
        hasEdge[v].store(0, std::memory_order_relaxed);
        hasBorderEdge[v].store(0, std::memory_order_relaxed);
    });
    forEach(edgeSize, [&](size_t i) {
        const Edge& e = edges[i];
        const int ends[2] = {e.vertex0, e.vertex1};
        for (int v : ends) {
            if (v < 0 || v >= vertexSize)
                continue;
            hasEdge[size_t(v)].store(1, std::memory_order_relaxed);
            if (e.border)
                hasBorderEdge[size_t(v)].store(1, std::memory_order_relaxed);
        }
    });
    forEach(size_t(vertexSize), [&](size_t v) {
        vertices[v].border = !hasEdge[v].load(std::memory_order_relaxed)
                             || hasBorderEdge[v].load(std::memory_order_relaxed);
    });

    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating borders..."), 100);
}
