// Taking elements away and rewiring them: deleting faces, edges and
// vertices, dissolving two-edge vertices, removing duplicate edges,
// splitting edges and welding or merging vertices. Every operation compacts
// the arrays at once and renumbers every stored index.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"
#include "objects/mesh/LcMeshRenumber.h"

#include "framework/LcInterfaceServices.h"
#include "scene/LcScene.h"

#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <tuple>

namespace {

void removeValue(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void insertSortedOnce(std::vector<int32_t>& list, int32_t value)
{
    auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it == list.end() || *it != value)
        list.insert(it, value);
}

void addOnce(std::vector<int32_t>& list, int32_t value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

int otherEnd(const LcMesh::Edge& e, int v)
{
    return e.vertex0 == v ? e.vertex1 : e.vertex0;
}

}  // namespace

void LcMesh::relinkEdgeEnd(int edge, int oldEnd, int newEnd)
{
    const int size = int(vertices.size());
    if (oldEnd >= 0 && oldEnd < size)
        removeValue(vertices[oldEnd].edges, edge);
    if (newEnd >= 0 && newEnd < size)
        insertSortedOnce(vertices[newEnd].edges, edge);
}

void LcMesh::deleteFace(int face)
{
    if (face < 0 || face >= int(faces.size())) {
        log() << "Invalid face to delete, aborting...\n";
        return;
    }
    deleteFaceList({face});
}

void LcMesh::deleteEdge(int edge, bool rebuild)
{
    const EditScope scope(*this);
    if (edge < 0 || edge >= int(edges.size())) {
        log() << "Invalid edge, aborting...\n";
        return;
    }
    // The edge's faces leave the array in the sweeps that remove the edge.
    const FaceDeferral deferral(*this);
    const int a = edges[edge].vertex0;
    const int b = edges[edge].vertex1;
    detachEdge(edge);
    compactEdges({edge});
    finishEdgeDeletion(a, b, rebuild);
}

void LcMesh::detachEdge(int edge)
{
    const int a = edges[edge].vertex0;
    const int b = edges[edge].vertex1;
    const int size = int(vertices.size());
    edges[edge].faces.clear();
    if (a >= 0 && a < size)
        removeValue(vertices[a].edges, edge);
    if (b >= 0 && b < size)
        removeValue(vertices[b].edges, edge);

    // The faces having the edge as a side go with it, and the two ends are
    // invalidated after the edge is gone. Every such face has both ends as
    // corners, so the faces of the ends are all there is to delete, in one
    // pass; the flags and borders are those of the steps done one by one.
    std::vector<int32_t> doomed, around;
    for (int v : {a, b}) {
        if (v < 0 || v >= size)
            continue;
        collectFacesOfVertex(v, around);
        doomed.insert(doomed.end(), around.begin(), around.end());
    }
    deleteFaceList(std::move(doomed));
}

void LcMesh::compactEdges(const std::vector<int32_t>& removed)
{
    if (removed.empty())
        return;
    compactTogether(-1, removed);
}

void LcMesh::finishEdgeDeletion(int a, int b, bool rebuild)
{
    const int size = int(vertices.size());
    for (int v : {a, b}) {
        if (v < 0 || v >= size)
            continue;
        flagForSearch(v);
        vertices[v].border = vertexBorderByRule(v);
    }
    if (rebuild)
        searchFlaggedOrDefer();
}

void LcMesh::eraseVertexRecord(int vertex, const std::vector<int32_t>& removedEdges)
{
    // No face may keep a corner that would slide onto the next vertex.
    const FaceDeferral deferral(*this);
    deleteFacesOfVertex(vertex);
    compactTogether(vertex, removedEdges);
}

void LcMesh::compactTogether(int vertex, const std::vector<int32_t>& removedEdges)
{
    if (recordDeferral > 0) {
        // A bulk operation runs: the records wait for its one compaction.
        if (vertex >= 0) {
            deferredVertices.push_back(vertex);
            if (clearEdgeMarksOnErase) {
                clearEdgeMarksOnErase = false;
                lcmesh::forEach(edges.size(), [this](size_t e) { edges[e].mark = 0; });
            }
        }
        deferredEdges.insert(deferredEdges.end(), removedEdges.begin(), removedEdges.end());
        return;
    }
    compactRecords(vertex >= 0 ? std::vector<int32_t>{vertex} : std::vector<int32_t>(), removedEdges, true);
}

void LcMesh::compactRecords(const std::vector<int32_t>& removedVertices, const std::vector<int32_t>& removedEdges,
                            bool finishingWeld)
{
    // The detached edges and the faces deleted since the edit began leave
    // with the vertex (when one is given): each array is swept once,
    // renumbering face, edge and vertex indices together (the result of
    // compacting the faces after each deletion, then the edges, then
    // removing the vertex). Nothing to renumber for the edges or faces when
    // only the last ones go.
    const bool eraseVertex = !removedVertices.empty();
    // One vertex moves the later ones down by one; several, through a table
    // (a removed one, which nothing may name, maps to -1).
    const bool oneVertex = removedVertices.size() == 1;
    const int32_t vertexSize = int32_t(vertices.size());
    const int32_t firstVertex = eraseVertex ? removedVertices.front() : vertexSize;
    const std::vector<int32_t> vertexTable =
        eraseVertex && !oneVertex ? lcmesh::remapTable(removedVertices, vertexSize) : std::vector<int32_t>();
    auto remapVertex = [&](int32_t v) {
        if (oneVertex)
            return v > firstVertex ? v - 1 : v;
        return v < firstVertex || v >= vertexSize ? v : vertexTable[size_t(v - firstVertex)];
    };
    const std::vector<int32_t> deadList = takeDeadFaces();
    const int32_t faceSize = int32_t(faces.size());
    const bool renumberFaces =
        !deadList.empty() && size_t(deadList.front()) + deadList.size() != faces.size();
    const int32_t firstFace = deadList.empty() ? faceSize : deadList.front();
    const std::vector<int32_t> faceTable =
        renumberFaces ? lcmesh::remapTable(deadList, faceSize) : std::vector<int32_t>();
    auto renumberFaceList = [&](std::vector<int32_t>& list) {
        lcmesh::renumberIndexList(list, faceTable, firstFace, faceSize);
    };

    const int32_t edgeSize = int32_t(edges.size());
    const int32_t firstEdge = removedEdges.empty() ? edgeSize : removedEdges.front();
    const bool renumberEdges =
        !removedEdges.empty() && size_t(firstEdge) + removedEdges.size() != edges.size();
    const std::vector<int32_t> table =
        renumberEdges ? lcmesh::remapTable(removedEdges, edgeSize) : std::vector<int32_t>();
    auto remapEdge = [&](int32_t e) {
        return e < firstEdge || e >= edgeSize ? e : table[size_t(e - firstEdge)];
    };

    // The faces first: every corner above the vertex and every side above
    // the first removed edge changes, anywhere in the array. The faces that
    // move name the only edges whose face lists change, and, with the edges
    // that move, the only vertices whose lists change: the lowest of those
    // is noted while they move, so the edge and vertex sweeps below skip
    // the records under it. A name out of range makes it every record.
    //
    // A bulk removal from arrays small enough that each sweep runs on one
    // thread sweeps the three side by side instead, every edge and vertex
    // list included: a list below the lowest named holds no index that
    // changes (no list names a removed record), so renumbering it leaves it
    // as it is, and the arrays come out the same.
    const size_t bulk = removedVertices.size() + removedEdges.size() + deadList.size();
    const bool sideBySide = bulk >= 64 && faces.size() < 4 * lcmesh::kParallelGrain
                            && edges.size() < 4 * lcmesh::kParallelGrain
                            && vertices.size() < 4 * lcmesh::kParallelGrain;
    std::vector<lcmesh::LowestNamed> faceLows(lcmesh::eraseChunkCount(faces.size(), deadList));
    auto fixFace = [&](Face& f, size_t chunk) {
        // A face that moves: note what it names, before renumbering.
        if (chunk != SIZE_MAX)
            faceLows[chunk].add(f, vertexSize, edgeSize);
        for (int k = 0; k < f.count && k < 4; ++k) {
            if (eraseVertex)
                f.vertices[k] = remapVertex(f.vertices[k]);
            if (renumberEdges && f.edges[k] >= firstEdge)
                f.edges[k] = remapEdge(f.edges[k]);
        }
    };
    auto faceSweep = [&]() {
        // The faces below the first dead one change only when corners or
        // sides are renumbered.
        const size_t below = deadList.empty() ? faces.size() : size_t(deadList.front());
        if (eraseVertex || renumberEdges)
            lcmesh::forEach(below, [&](size_t i) { fixFace(faces[i], SIZE_MAX); });
        lcmesh::eraseSortedByChunks(faces, deadList, fixFace);
    };
    lcmesh::LowestNamed fromFaces;
    // The edges whose face lists change: those the moving faces name.
    size_t faceListsFrom = renumberFaces ? 0 : size_t(edgeSize);
    auto edgesNamed = [&]() {
        for (const lcmesh::LowestNamed& low : faceLows)
            fromFaces.join(low);
        if (renumberFaces)
            faceListsFrom = fromFaces.valid ? size_t(std::min(fromFaces.edge, edgeSize)) : 0;
    };

    // A finishing weld's mark clearing rides on its vertex removal only.
    const bool clearMarks = oneVertex && finishingWeld && clearEdgeMarksOnErase;
    if (oneVertex && finishingWeld)
        clearEdgeMarksOnErase = false;
    std::vector<lcmesh::LowestNamed> edgeLows(lcmesh::eraseChunkCount(edges.size(), removedEdges));
    auto fixEdge = [&](Edge& e, bool faceList, size_t chunk) {
        if (faceList)
            renumberFaceList(e.faces);
        if (chunk != SIZE_MAX) {
            edgeLows[chunk].addVertex(e.vertex0, vertexSize);
            edgeLows[chunk].addVertex(e.vertex1, vertexSize);
        }
        if (eraseVertex) {
            e.vertex0 = remapVertex(e.vertex0);
            e.vertex1 = remapVertex(e.vertex1);
        }
        if (clearMarks)
            e.mark = 0;
    };
    auto edgeSweep = [&]() {
        // The edges below the first removed one change only when their ends
        // or marks do, or their face lists from the lowest one named on.
        const size_t below = removedEdges.empty() ? edges.size() : size_t(removedEdges.front());
        const size_t edgeFrom = eraseVertex || clearMarks ? 0 : std::min(faceListsFrom, below);
        lcmesh::forEach(below - edgeFrom, [&](size_t i) {
            fixEdge(edges[edgeFrom + i], edgeFrom + i >= faceListsFrom, SIZE_MAX);
        });
        // The edges that move lie above the first removed one: their face
        // lists are renumbered whenever any list from there on may change.
        const bool movingLists = faceListsFrom < size_t(edgeSize);
        auto fixMoving = [&](Edge& e, size_t chunk) { fixEdge(e, movingLists, chunk); };
        lcmesh::eraseSortedByChunks(edges, removedEdges, fixMoving);
    };

    // The vertices: lists renumbered from the lowest one named above (the
    // removed vertex itself is the lowest that moves).
    auto fixVertex = [&](Vertex& v) {
        if (renumberEdges)
            lcmesh::renumberIndexList(v.edges, table, firstEdge, edgeSize);
        if (renumberFaces)
            renumberFaceList(v.faces);
    };
    auto vertexSweep = [&](size_t from) {
        if (!eraseVertex) {
            if (renumberEdges || renumberFaces)
                lcmesh::forEach(vertices.size() - from, [&](size_t i) { fixVertex(vertices[from + i]); });
        } else if (renumberEdges || renumberFaces) {
            from = std::min(from, size_t(firstVertex));
            lcmesh::eraseSortedAndFixFrom(vertices, removedVertices, from, fixVertex);
        } else {
            lcmesh::eraseSorted(vertices, removedVertices);
        }
    };
    if (sideBySide) {
        tbb::parallel_invoke(faceSweep, edgeSweep, [&]() { vertexSweep(0); });
    } else {
        faceSweep();
        edgesNamed();
        edgeSweep();
        lcmesh::LowestNamed fromEdges = fromFaces;
        for (const lcmesh::LowestNamed& low : edgeLows)
            fromEdges.join(low);
        vertexSweep(fromEdges.valid ? size_t(std::min(fromEdges.vertex, vertexSize)) : size_t(0));
    }
    faceCount = uint32_t(faces.size());
    edgeCount = uint32_t(edges.size());
    if (!eraseVertex)
        return;
    dropSearchNotes(removedVertices);
    vertexCount = uint32_t(vertices.size());
    {
        size_t w = 0;
        for (int32_t v : pendingSearch) {
            if (oneVertex) {
                if (v != firstVertex)
                    pendingSearch[w++] = v > firstVertex ? v - 1 : v;
            } else {
                const int32_t to = v < firstVertex || v >= vertexSize ? v : lcmesh::remapIndex(removedVertices, v);
                if (to >= 0)
                    pendingSearch[w++] = to;
            }
        }
        pendingSearch.resize(w);
    }
}

void LcMesh::deleteVertex(int vertex, bool rebuild)
{
    const EditScope scope(*this);
    if (vertex < 0 || vertex >= int(vertexCount) || vertex >= int(vertices.size())) {
        log() << "Invalid vertex, aborting...\n";
        return;
    }
    // The faces deleted on the way leave with the vertex record.
    const FaceDeferral deferral(*this);

    // A weld's detached edges wait for this removal only when the vertex has
    // no edge left; otherwise they go first, as deleteEdge would have done.
    if (!detachedForErase.empty() && !edgesEndingAt(vertex).empty()) {
        compactEdges(detachedForErase);
        detachedForErase.clear();
    }

    // The vertex's edge list is kept (the face search would rebuild it from
    // the same edges before its next use): it names the edges ending here,
    // in index order, without a scan of the edge array.
    std::vector<int32_t> atVertex = edgesEndingAt(vertex);
    std::vector<int32_t> ends;
    for (int e : atVertex) {
        ends.push_back(edges[e].vertex0);
        ends.push_back(edges[e].vertex1);
    }
    // Faces using the vertex go first, then both ends of every edge here
    // are invalidated; the vertex is one of those ends, so with edges it is
    // one deletion of all their faces.
    if (ends.empty())
        deleteFacesOfVertex(vertex);
    else
        invalidateVertices(ends);
    vertices[vertex].faces.clear();

    if (atVertex.size() == 2) {
        const int e1 = atVertex[0];
        const int e2 = atVertex[1];
        const int c = otherEnd(edges[e2], vertex);
        const int d = otherEnd(edges[e1], vertex);
        // e1 < e2, so deleting e2 leaves e1 where it is.
        deleteEdge(e2, rebuild);
        if (c == d || c == vertex || d == vertex || findEdge(d, c) != -1) {
            // d and c are joined already (or are one vertex, or one of the
            // edges was a self edge): retargeting would make a duplicate or
            // a self edge, so the path goes.
            deleteEdge(e1, rebuild);
            invalidateVertex(c);
            invalidateVertex(d);
        } else {
            Edge& keep = edges[e1];
            if (keep.vertex0 == vertex)
                keep.vertex0 = c;
            else
                keep.vertex1 = c;
            relinkEdgeEnd(e1, vertex, c);
            invalidateVertex(c);
            invalidateVertex(d);
        }
        eraseVertexRecord(vertex);
    } else {
        std::vector<int32_t> gone = deleteEdgesAtVertex(vertex, rebuild);
        if (!detachedForErase.empty()) {
            // A weld's detached edges leave with this vertex too.
            gone.insert(gone.end(), detachedForErase.begin(), detachedForErase.end());
            detachedForErase.clear();
            std::sort(gone.begin(), gone.end());
            gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        }
        eraseVertexRecord(vertex, gone);
    }
    if (rebuild)
        searchFlaggedOrDefer();
}

std::pair<int, int> LcMesh::detachEdgeKeepingRecord(int edge, bool rebuild,
                                                    std::vector<int32_t>& detached)
{
    const int a = edges[edge].vertex0;
    const int b = edges[edge].vertex1;
    detachEdge(edge);
    edges[edge].vertex0 = -1;
    edges[edge].vertex1 = -1;
    detached.push_back(edge);
    finishEdgeDeletion(a, b, rebuild);
    return {a, b};
}

// Deletes every edge ending at the vertex, lowest index first, and asks for
// a face search around both ends of each. The records stay in the array,
// out of every list and face, for the vertex removal to take with it; the
// sorted list of them is returned.
std::vector<int32_t> LcMesh::deleteEdgesAtVertex(int vertex, bool rebuild)
{
    // The edges are deleted one by one, with the face searches in between
    // when asked, but the records leave the array together at the end: the
    // detached ones are out of every list and face, and removing records
    // keeps the order of the others, so every step sees the same edges in
    // the same order as with a compaction after each, and the end result is
    // the same. One renumbering pass instead of one per edge.
    std::vector<int32_t> detached;
    for (;;) {
        const std::vector<int32_t> at = edgesEndingAt(vertex);
        if (at.empty())
            break;
        const std::pair<int, int> ends = detachEdgeKeepingRecord(at.front(), rebuild, detached);
        invalidateVertices({ends.first, ends.second});
    }
    std::sort(detached.begin(), detached.end());
    return detached;
}

std::vector<int32_t> LcMesh::edgesEndingAt(int vertex) const
{
    // The vertex's own list, checked; every operation keeps it exact.
    std::vector<int32_t> at;
    const int edgeSize = int(edges.size());
    for (int32_t e : vertices[vertex].edges) {
        if (e >= 0 && e < edgeSize && (edges[e].vertex0 == vertex || edges[e].vertex1 == vertex))
            at.push_back(e);
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

void LcMesh::removeVertex(int vertex, bool rebuild)
{
    const EditScope scope(*this);
    if (vertex < 0 || vertex >= int(vertexCount) || vertex >= int(vertices.size())) {
        log() << "Invalid vertex, aborting...\n";
        return;
    }
    // The faces deleted on the way leave with the vertex record.
    const FaceDeferral deferral(*this);
    std::vector<int32_t> around;
    collectFacesOfVertex(vertex, around);
    for (int32_t f : around) {
        const Face& face = faces[f];
        for (int k = 0; k < face.count && k < 4; ++k) {
            const int v = face.vertices[k];
            if (v >= 0 && v < int(vertices.size()))
                flagForSearch(v);
        }
    }
    deleteListedFaces(around);
    vertices[vertex].faces.clear();

    eraseVertexRecord(vertex, deleteEdgesAtVertex(vertex, rebuild));
    if (rebuild)
        updateGeometry(false);
}

void LcMesh::deleteSelectedEdges()
{
    for (Vertex& v : vertices)
        v.mark = 0;

    bool deleted = true;
    while (deleted) {
        deleted = false;
        for (int e = 0; e < int(edges.size()); ++e) {
            if (!edges[e].selected)
                continue;
            const int a = edges[e].vertex0;
            const int b = edges[e].vertex1;
            if (a >= 0 && a < int(vertices.size()))
                vertices[a].mark = 1;
            if (b >= 0 && b < int(vertices.size()))
                vertices[b].mark = 1;
            deleteEdge(e, true);
            deleted = true;
        }
    }

    bool found = true;
    while (found) {
        found = false;
        for (int v = 0; v < int(vertices.size()); ++v) {
            if (!vertices[v].mark)
                continue;
            found = true;
            vertices[v].mark = 0;
            int count = 0;
            for (const Edge& e : edges) {
                if (e.vertex0 == v || e.vertex1 == v)
                    ++count;
            }
            if (count <= 2)
                deleteVertex(v, true);
        }
    }

    generateRenderData();
    if (interface)
        interface->repaint();
}

namespace {

// Clears every edge mark, then marks the self edges and, over each pair of
// ends, every edge but the one with the highest index: what the duplicate
// removal deletes. The edges listed in `waitingEdges` (taken away by a bulk
// edit that holds their records for its compaction) are out of every list
// and face already: they repeat nothing and are not repeated.
void markRepeatedEdges(std::vector<LcMesh::Edge>& edges, const std::vector<int32_t>* waitingEdges)
{
    const size_t n = edges.size();
    std::vector<char> gone;
    if (waitingEdges && !waitingEdges->empty()) {
        gone.assign(n, 0);
        for (int32_t e : *waitingEdges)
            if (e >= 0 && e < int32_t(n))
                gone[size_t(e)] = 1;
    }
    // The lower end of every edge that can repeat another (-1 for the rest),
    // and its higher end: one parallel pass over the wide records, which
    // also clears their marks and marks the self edges.
    std::vector<int32_t> low(n), high(n);
    lcmesh::forEach(n, [&](size_t i) {
        LcMesh::Edge& e = edges[i];
        e.mark = 0;
        low[i] = -1;
        if (!gone.empty() && gone[i])
            return;
        if (e.vertex0 == e.vertex1) {
            e.mark = 1;
            return;
        }
        // An end that names no vertex (negative) is noted as -2.
        low[i] = std::min(e.vertex0, e.vertex1) < 0 ? -2 : std::min(e.vertex0, e.vertex1);
        high[i] = std::max(e.vertex0, e.vertex1);
    });
    // Repeats share their lower end: the edges are bucketed by it, each
    // bucket in index order, and within a bucket every edge but the last of
    // each higher end is marked. Buckets are few edges each (the valence of
    // a vertex), so this is linear where a sort of all pairs is not. Ends
    // that name no vertex (negative) keep the sort of all pairs, and so do
    // lower ends far beyond the edge count, whose buckets would outweigh it.
    int32_t top = -1;
    bool negative = false;
    for (size_t i = 0; i < n; ++i) {
        negative = negative || low[i] == -2;
        top = std::max(top, low[i]);
    }
    if (negative || size_t(top) + 1 > 4 * n + 65536) {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> pairs;
        for (size_t i = 0; i < n; ++i) {
            if (low[i] == -1)
                continue;
            const LcMesh::Edge& e = edges[i];
            pairs.emplace_back(std::min(e.vertex0, e.vertex1), high[i], int32_t(i));
        }
        tbb::parallel_sort(pairs.begin(), pairs.end());
        for (size_t k = 0; k + 1 < pairs.size(); ++k) {
            if (std::get<0>(pairs[k]) == std::get<0>(pairs[k + 1])
                && std::get<1>(pairs[k]) == std::get<1>(pairs[k + 1]))
                edges[size_t(std::get<2>(pairs[k]))].mark = 1;
        }
        return;
    }
    const size_t buckets = size_t(top + 1);
    std::vector<int32_t> start(buckets + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (low[i] >= 0)
            ++start[size_t(low[i]) + 1];
    for (size_t b = 0; b < buckets; ++b)
        start[b + 1] += start[b];
    std::vector<int32_t> members(static_cast<size_t>(start[buckets]));
    {
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n; ++i)
            if (low[i] >= 0)
                members[size_t(fill[size_t(low[i])]++)] = int32_t(i);
    }
    lcmesh::forEach(buckets, [&](size_t b) {
        const int32_t* first = members.data() + start[b];
        const size_t count = size_t(start[b + 1] - start[b]);
        if (count < 2)
            return;
        if (count <= 32) {
            for (size_t k = 0; k + 1 < count; ++k) {
                const int32_t h = high[size_t(first[k])];
                for (size_t j = k + 1; j < count; ++j)
                    if (high[size_t(first[j])] == h) {
                        edges[size_t(first[k])].mark = 1;
                        break;
                    }
            }
            return;
        }
        std::vector<std::pair<int32_t, int32_t>> byHigh(count);
        for (size_t k = 0; k < count; ++k)
            byHigh[k] = {high[size_t(first[k])], first[k]};
        std::sort(byHigh.begin(), byHigh.end());
        for (size_t k = 0; k + 1 < count; ++k)
            if (byHigh[k].first == byHigh[k + 1].first)
                edges[size_t(byHigh[k].second)].mark = 1;
    });
}

}  // namespace

void LcMesh::removeDuplicateEdges(bool rebuild)
{
    markRepeatedEdges(edges, recordDeferral > 0 ? &deferredEdges : nullptr);

    {
        // The marked edges go in index order, each with its face search, as
        // one deletion after another would take them; their records leave
        // the array together at the end, so the index visited next is the
        // next record, not the one that slid into a deleted slot.
        const EditScope scope(*this);
        const RecordDeferral deferral(*this);
        const int count = int(edges.size());
        for (int i = 0; i < count; ++i) {
            if (edges[i].mark)
                deleteEdge(i, true);
        }
    }
    if (rebuild)
        searchFlaggedOrDefer();
}

void LcMesh::splitEdgeWithVertex(int edge, int vertex)
{
    const EditScope scope(*this);
    const int size = int(vertices.size());
    if (edge < 0 || edge >= int(edges.size())) {
        log() << "Invalid edge, aborting...\n";
        return;
    }
    if (vertex < 0 || vertex >= size || vertex == edges[edge].vertex0
        || vertex == edges[edge].vertex1) {
        log() << "Invalid vertex, aborting...\n";
        return;
    }

    std::vector<int32_t> collected;
    for (int32_t f : edges[edge].faces) {
        if (f < 0 || f >= int(faces.size()))
            continue;
        const Face& face = faces[f];
        for (int k = 0; k < face.count && k < 4; ++k)
            addOnce(collected, face.vertices[k]);
    }

    const int first = edges[edge].vertex0;
    const int second = edges[edge].vertex1;
    if (findEdge(first, vertex) != -1) {
        // The first end is joined to the vertex already: retargeting would
        // duplicate that edge, so the existing one serves and this one goes.
        deleteEdge(edge, false);
    } else {
        edges[edge].vertex1 = vertex;
        relinkEdgeEnd(edge, second, vertex);
    }
    // The new edge's ends are invalidated with the rest, in one pass: no
    // search runs in between, so it is the same as invalidating them first.
    addEdge(vertex, second, false, false);

    addOnce(collected, vertex);
    addOnce(collected, second);
    addOnce(collected, first);
    std::vector<int32_t> order = {vertex, second};
    order.insert(order.end(), collected.begin(), collected.end());
    invalidateVertices(order);
    updateGeometry(false);
}

void LcMesh::splitEdge(int edge, const Point3& position, const Point3& normal, bool renderData)
{
    const EditScope scope(*this);
    if (edge < 0 || edge >= int(edges.size())) {
        log() << "Invalid edge, aborting...\n";
        return;
    }
    const std::vector<int32_t> edgeFaces = edges[edge].faces;
    std::vector<int32_t> collected;
    for (int32_t f : edgeFaces) {
        if (f < 0 || f >= int(faces.size()))
            continue;
        const Face& face = faces[f];
        for (int k = 0; k < face.count && k < 4; ++k)
            addOnce(collected, face.vertices[k]);
    }

    if (renderData) {
        addVertex(position, normal, true);
    } else {
        addVertex(position, normal, false);
        updateGeometry(false);
    }
    const int m = int(vertices.size()) - 1;
    const int first = edges[edge].vertex0;
    const int second = edges[edge].vertex1;
    edges[edge].vertex1 = m;
    relinkEdgeEnd(edge, second, m);
    // The new edge's ends are invalidated with the rest, in one pass.
    addEdge(m, second, false, false);

    std::vector<int32_t> order = {m, second, m, second, first};
    order.insert(order.end(), collected.begin(), collected.end());
    invalidateVertices(order);
    updateGeometry(false);
}

void LcMesh::weldVertex(int a, int b, bool finish)
{
    weldInto(a, b, nullptr, nullptr, finish);
}

void LcMesh::weldVertexAtPosition(int a, int b, const Point3& position, const Point3& normal,
                                  bool finish)
{
    weldInto(a, b, &position, &normal, finish);
}

void LcMesh::weldInto(int a, int b, const Point3* position, const Point3* normal, bool finish)
{
    const EditScope scope(*this);
    const int size = int(vertices.size());
    if (a < 0 || b < 0 || a >= size || b >= size || a == b) {
        log() << "Invalid vertex, aborting...\n";
        return;
    }

    bool removed = false;
    {
        // The faces deleted until the vertex removal leave with its record.
        const FaceDeferral deferral(*this);
        // Every edge between the two goes (one, unless duplicates slipped in):
        // a left-over one would become a self edge at b. Each is deleted as
        // deleteEdge does, but its record stays, out of every list and face,
        // until the removal of a takes it out in the same sweeps.
        std::vector<int32_t> detached;
        for (int e = findEdge(a, b); e != -1; e = findEdge(a, b))
            detachEdgeKeepingRecord(e, true, detached);
        std::sort(detached.begin(), detached.end());
        invalidateVertices({a, b});

        // Every edge at a moves to b, in index order; a and b have no faces
        // left, so invalidating them after each move is invalidating them once.
        const std::vector<int32_t> moving = edgesEndingAt(a);
        std::vector<int32_t>& into = vertices[b].edges;
        if (moving.size() > 8 && std::is_sorted(into.begin(), into.end())
            && std::adjacent_find(into.begin(), into.end()) == into.end()) {
            // A vertex gathering many edges (a merge welds one vertex into
            // the next over and over): the lists change once, not once per
            // edge, to what the moves one by one leave (a's list without
            // them; b's, sorted and distinct, with them).
            for (int e : moving) {
                Edge& edge = edges[e];
                if (edge.vertex0 == a)
                    edge.vertex0 = b;
                else
                    edge.vertex1 = b;
            }
            std::vector<int32_t>& from = vertices[a].edges;
            from.erase(std::remove_if(from.begin(), from.end(),
                                      [&](int32_t e) {
                                          return std::binary_search(moving.begin(), moving.end(), e);
                                      }),
                       from.end());
            std::vector<int32_t> joined;
            joined.reserve(into.size() + moving.size());
            std::set_union(into.begin(), into.end(), moving.begin(), moving.end(),
                           std::back_inserter(joined));
            into.swap(joined);
        } else {
            for (int e : moving) {
                Edge& edge = edges[e];
                if (edge.vertex0 == a)
                    edge.vertex0 = b;
                else if (edge.vertex1 == a)
                    edge.vertex1 = b;
                else
                    continue;
                relinkEdgeEnd(e, a, b);
            }
        }
        invalidateVertices({a, b});

        if (position && normal) {
            vertices[b].position = *position;
            vertices[b].normal = *normal;
        }
        invalidateVertex(b);
        // Nothing between the vertex removal and the duplicate removal reads or
        // writes edge marks, so the removal's edge pass clears them.
        clearEdgeMarksOnErase = finish;
        const size_t before = vertices.size();
        detachedForErase.swap(detached);
        deleteVertex(a, true);
        if (!detachedForErase.empty()) {  // not consumed: the removal was refused
            compactEdges(detachedForErase);
            detachedForErase.clear();
        }
        removed = vertices.size() < before;
    }
    if (clearEdgeMarksOnErase)  // not consumed: the removal was refused
        lcmesh::forEach(edges.size(), [this](size_t e) { edges[e].mark = 0; });
    clearEdgeMarksOnErase = false;

    if (finish) {
        // A weld can only repeat edges at the kept vertex: with none there
        // the mesh has none (one edge per pair holds before every edit), and
        // the duplicate removal would only clear the edge marks (done) and
        // search faces around no flagged vertex.
        const int kept = removed && a < b ? b - 1 : b;
        if (hasRepeatedEdgeAt(kept) || (!removed && hasRepeatedEdgeAt(a)))
            removeDuplicateEdges(true);
        else
            updateGeometry(false);
        generateRenderData();
    }
    sendMeshChanged();
}

bool LcMesh::hasRepeatedEdgeAt(int vertex) const
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return false;
    std::vector<int32_t> others;
    for (int32_t e : vertices[vertex].edges) {
        if (e < 0 || e >= int(edges.size()))
            continue;
        const Edge& edge = edges[e];
        if (edge.vertex0 == edge.vertex1)
            return true;
        others.push_back(edge.vertex0 == vertex ? edge.vertex1 : edge.vertex0);
    }
    std::sort(others.begin(), others.end());
    return std::adjacent_find(others.begin(), others.end()) != others.end();
}

int LcMesh::weldSelectedPair()
{
    const int n = std::min(int(vertexCount), int(vertices.size()));
    int first = -1;
    int second = -1;
    for (int v = 0; v < n; ++v) {
        if (!vertices[v].selected)
            continue;
        if (first < 0) {
            first = v;
        } else {
            second = v;
            break;
        }
    }
    if (second < 0) {
        sendMeshChanged();
        return 0;
    }
    weldVertex(first, second, true);
    return second + 1;
}

void LcMesh::mergeVertices(int a, int b, int mode, bool finish)
{
    const int size = int(vertices.size());
    if (a < 0 || b < 0 || a >= size || b >= size || a == b || mode < 1 || mode > 3) {
        log() << "Invalid vertex, aborting...\n";
        return;
    }

    Point3 position;
    Point3 normal;
    if (mode == 1) {
        position = vertices[a].position;
        normal = vertices[a].normal;
    } else if (mode == 2) {
        position = vertices[b].position;
        normal = vertices[b].normal;
    } else {
        // Without a reference surface to land on, the midpoint keeps the
        // surviving vertex's own normal.
        position = (vertices[a].position + vertices[b].position) * 0.5f;
        normal = vertices[b].normal;
    }

    for (Vertex& v : vertices)
        v.mark = 0;
    vertices[b].mark = 1;

    weldVertex(a, b, true);

    if (mode == 3 && scene) {
        Point3 closest;
        Point3 closestNormal;
        int meshIndex = -1;
        uint32_t triangle = 0;
        if (scene->closestPointOnReferenceMeshes(position, closest, closestNormal, meshIndex,
                                                 triangle, true, 1, -1.0f)) {
            position = closest;
            normal = closestNormal;
        }
    }

    for (Vertex& v : vertices) {
        if (v.mark) {
            v.position = position;
            v.normal = normal;
        }
    }

    if (finish) {
        removeDuplicateEdges(true);
        generateRenderData();
    }
    sendMeshChanged();
}
