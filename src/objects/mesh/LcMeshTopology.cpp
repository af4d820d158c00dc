// Face detection from drawn edges and the derived topology: face deletion
// and invalidation, normals and centres.
#include "objects/mesh/LcMesh.h"

#include "framework/LcInterfaceServices.h"

#include <QDebug>

#include "objects/mesh/LcMeshParallel.h"
#include "objects/mesh/LcMeshRenumber.h"


#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <type_traits>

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
    std::vector<int32_t> list;
    const size_t n = std::min(flagged.size(), faces.size());
    for (size_t f = 0; f < n; ++f) {
        if (flagged[f])
            list.push_back(int32_t(f));
    }
    deleteFaceList(std::move(list));
}

namespace {

// Removes the sorted faces and moves the later ones down, noting while they
// move the lowest vertex and edge they name (joined with `seed`, which holds
// what the removed faces themselves name when the lists still hold them),
// then renumbers the face lists of the vertices and edges from those on.
// edgeLostFace(e) is called for each edge whose list lost an entry (nullptr:
// none can lose one). Returns the lowest vertex and edge whose lists it may
// have renumbered.
template <class EdgeLostFace>
std::pair<size_t, size_t> eraseFacesAndRenumberLists(std::vector<LcMesh::Face>& faces,
                                                     std::vector<LcMesh::Vertex>& vertices,
                                                     std::vector<LcMesh::Edge>& edges,
                                                     const std::vector<int32_t>& removed,
                                                     const lcmesh::LowestNamed& seed, EdgeLostFace edgeLostFace)
{
    lcmesh::LowestNamed low = seed;
    const int32_t n = int32_t(faces.size());
    const int32_t first = removed.front();
    const int vertexSize = int(vertices.size());
    const int edgeSize = int(edges.size());
    std::vector<lcmesh::LowestNamed> perChunk(lcmesh::eraseChunkCount(size_t(n), removed));
    auto note = [&](const LcMesh::Face& face, size_t c) {
        perChunk[c].add(face, vertexSize, edgeSize);
    };
    const std::vector<int32_t> table = lcmesh::remapTable(removed, n);
    lcmesh::eraseSortedByChunks(faces, removed, note);
    for (const lcmesh::LowestNamed& part : perChunk)
        low.join(part);
    const size_t lowVertex = low.valid ? size_t(std::min<int32_t>(low.vertex, vertexSize)) : 0;
    const size_t lowEdge = low.valid ? size_t(std::min<int32_t>(low.edge, edgeSize)) : 0;
    lcmesh::forEach(vertices.size() - lowVertex, [&](size_t v) {
        lcmesh::renumberIndexList(vertices[lowVertex + v].faces, table, first, n);
    });
    if constexpr (std::is_same_v<EdgeLostFace, std::nullptr_t>) {
        lcmesh::forEach(edges.size() - lowEdge, [&](size_t e) {
            lcmesh::renumberIndexList(edges[lowEdge + e].faces, table, first, n);
        });
    } else {
        std::vector<char> shrank(edges.size() - lowEdge, 0);
        lcmesh::forEach(edges.size() - lowEdge, [&](size_t e) {
            shrank[e] = lcmesh::renumberIndexList(edges[lowEdge + e].faces, table, first, n);
        });
        for (size_t e = 0; e < shrank.size(); ++e) {
            if (shrank[e])
                edgeLostFace(int(lowEdge + e));
        }
    }
    return {lowVertex, lowEdge};
}

void removeValue(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

} // namespace

void LcMesh::deleteFaceList(std::vector<int32_t> removed)
{
    int n = int(faces.size());
    removed.erase(std::remove_if(removed.begin(), removed.end(),
                                 [n, this](int32_t f) {
                                     return f < 0 || f >= n || faces[f].count == kDeadFace;
                                 }),
                  removed.end());
    if (removed.empty())
        return;
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());

    const int vertexSize = int(vertices.size());
    const int edgeSize = int(edges.size());
    if (!changeRecords.empty()) {
        for (int32_t f : removed) {
            const Face& face = faces[f];
            for (int k = 0; k < std::min(std::max(face.count, 0), 4); ++k) {
                if (face.vertices[k] >= 0 && face.vertices[k] < vertexSize)
                    noteChangedVertex(face.vertices[k]);
                if (face.edges[k] >= 0 && face.edges[k] < edgeSize)
                    noteChangedEdge(face.edges[k]);
            }
        }
    }
    // Corners and sides in range: the faces' own lists are all that name
    // them, so they can leave those lists now and the array later.
    auto wellFormed = [&](const Face& face) {
        if (face.count != 3 && face.count != 4)
            return false;
        for (int k = 0; k < face.count; ++k) {
            if (face.vertices[k] < 0 || face.vertices[k] >= vertexSize)
                return false;
            if (face.edges[k] >= edgeSize)
                return false;
        }
        return true;
    };
    if (faceDeferral > 0) {
        if (std::all_of(removed.begin(), removed.end(),
                        [&](int32_t f) { return wellFormed(faces[f]); })) {
            detachFacesForLater(removed);
            return;
        }
        // Compact what waits first, so the deletion below renumbers one
        // consistent array.
        const std::vector<int32_t> dead = takeDeadFaces();
        for (int32_t& f : removed)
            f -= lcmesh::countBelow(dead, f);
        eraseDeadFaces(dead);
        n = int(faces.size());
    }
    const int32_t first = removed.front();

    // Every list loses its references to deleted faces and is renumbered, so
    // no index ever points at the face that slid into a deleted slot.
    // Edges that lost a face may have become borders, and their ends with
    // them: keep the flags true to the lists.
    std::vector<int32_t> touchedEnds;
    auto touch = [&](int e) {
        Edge& edge = edges[e];
        edge.border = edge.faces.size() < 2;
        noteChangedEdge(e);
        if (edge.vertex0 >= 0 && edge.vertex0 < vertexSize)
            touchedEnds.push_back(edge.vertex0);
        if (edge.vertex1 >= 0 && edge.vertex1 < vertexSize)
            touchedEnds.push_back(edge.vertex1);
    };

    // The faces from the first deleted one on are few (typically faces just
    // found and invalidated again): only their corners' and sides' lists can
    // hold them, so only those lists change.
    bool local = n - first <= 256;
    for (int f = first; f < n && local; ++f)
        local = wellFormed(faces[f]);
    if (local) {
        std::vector<int32_t> lostFace;
        for (int32_t f : removed) {
            const Face& face = faces[f];
            for (int k = 0; k < face.count; ++k) {
                removeValue(vertices[face.vertices[k]].faces, f);
                const int e = face.edges[k];
                if (e < 0)
                    continue;
                std::vector<int32_t>& edgeFaces = edges[e].faces;
                const size_t before = edgeFaces.size();
                removeValue(edgeFaces, f);
                if (edgeFaces.size() != before)
                    lostFace.push_back(e);
            }
        }
        for (int f = first + 1; f < n; ++f) {
            const int32_t to = lcmesh::remapIndex(removed, f);
            if (to < 0 || to == f)
                continue;
            const Face& face = faces[f];
            for (int k = 0; k < face.count; ++k) {
                for (int32_t& x : vertices[face.vertices[k]].faces)
                    if (x == f)
                        x = to;
                noteChangedVertex(face.vertices[k]);
                const int e = face.edges[k];
                if (e < 0)
                    continue;
                for (int32_t& x : edges[e].faces)
                    if (x == f)
                        x = to;
                noteChangedEdge(e);
            }
        }
        std::sort(lostFace.begin(), lostFace.end());
        lostFace.erase(std::unique(lostFace.begin(), lostFace.end()), lostFace.end());
        for (int e : lostFace)
            touch(e);
        lcmesh::eraseSorted(faces, removed);
        noteChangedFrom(SIZE_MAX, SIZE_MAX, size_t(first));
    } else {
        // Only the corners and sides of the faces from the first deleted one
        // on can hold the indices that change: the lists of the vertices and
        // edges from the lowest of those on are renumbered, in parallel. The
        // lowest is found while the faces move, in the same sweep. A face
        // with a corner or side out of range makes it every list.
        lcmesh::LowestNamed low;
        for (int32_t f : removed)
            low.add(faces[f], vertexSize, edgeSize);
        const auto renumbered = eraseFacesAndRenumberLists(faces, vertices, edges, removed, low, touch);
        noteChangedFrom(renumbered.first, renumbered.second, size_t(first));
    }
    for (int32_t v : touchedEnds) {
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }
    faceCount = uint32_t(faces.size());
}

void LcMesh::detachFacesForLater(const std::vector<int32_t>& sortedFaces)
{
    // What the immediate deletion does to the lists, without the move: the
    // faces leave their corners' lists and the lists of their sides, named
    // by slot or found by corner pair (a flipped face's slots are rotated),
    // and the edges that lost a face get their border flags, as do their
    // ends.
    std::vector<int32_t> lostFace;
    auto leaveEdge = [&](int e, int32_t f) {
        std::vector<int32_t>& list = edges[e].faces;
        const size_t before = list.size();
        removeValue(list, f);
        if (list.size() != before)
            lostFace.push_back(e);
    };
    for (int32_t f : sortedFaces) {
        Face& face = faces[f];
        for (int k = 0; k < face.count; ++k)
            removeValue(vertices[face.vertices[k]].faces, f);
        for (int k = 0; k < face.count; ++k) {
            const int slot = face.edges[k];
            if (slot >= 0)
                leaveEdge(slot, f);
            const int byCorners =
                findEdge(face.vertices[k], face.vertices[(k + 1) % face.count]);
            if (byCorners >= 0 && byCorners != slot)
                leaveEdge(byCorners, f);
        }
        face.count = kDeadFace;
        noteChangedFace(f);
        deadFaces.push_back(f);
    }
    std::sort(lostFace.begin(), lostFace.end());
    lostFace.erase(std::unique(lostFace.begin(), lostFace.end()), lostFace.end());
    const int vertexSize = int(vertices.size());
    std::vector<int32_t> ends;
    for (int e : lostFace) {
        Edge& edge = edges[e];
        edge.border = edge.faces.size() < 2;
        noteChangedEdge(e);
        for (int v : {edge.vertex0, edge.vertex1})
            if (v >= 0 && v < vertexSize)
                ends.push_back(v);
    }
    for (int32_t v : ends) {
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }
}

std::vector<int32_t> LcMesh::takeDeadFaces()
{
    std::vector<int32_t> dead;
    dead.swap(deadFaces);
    std::sort(dead.begin(), dead.end());
    dead.erase(std::unique(dead.begin(), dead.end()), dead.end());
    return dead;
}

void LcMesh::compactDeadFaces()
{
    eraseDeadFaces(takeDeadFaces());
}

void LcMesh::eraseDeadFaces(const std::vector<int32_t>& dead)
{
    if (dead.empty())
        return;
    // No list names a dead face: only the lists naming the faces that move
    // change, found while they move; none when only the last faces go.
    if (size_t(dead.front()) + dead.size() == faces.size()) {
        lcmesh::eraseSorted(faces, dead);
        noteChangedFrom(SIZE_MAX, SIZE_MAX, size_t(dead.front()));
    } else {
        const auto renumbered =
            eraseFacesAndRenumberLists(faces, vertices, edges, dead, lcmesh::LowestNamed(), nullptr);
        noteChangedFrom(renumbered.first, renumbered.second, size_t(dead.front()));
    }
    faceCount = uint32_t(faces.size());
}

void LcMesh::deleteListedFaces(const std::vector<int32_t>& list)
{
    if (list.empty())
        return;
    deleteFaceList(list);
}

void LcMesh::deleteFacesOfVertex(int vertex)
{
    std::vector<int32_t> around;
    collectFacesOfVertex(vertex, around);
    deleteListedFaces(around);
}

void LcMesh::invalidateVertices(const std::vector<int32_t>& list)
{
    const int size = int(vertices.size());
    std::vector<int32_t> all, around;
    for (int32_t v : list) {
        if (v < 0 || v >= size)
            continue;
        collectFacesOfVertex(v, around);
        all.insert(all.end(), around.begin(), around.end());
    }
    deleteFaceList(std::move(all));
    for (int32_t v : list) {
        if (v < 0 || v >= size)
            continue;
        flagForSearch(v);
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }
}

void LcMesh::invalidateVertex(int vertex)
{
    if (vertex < 0 || vertex >= int(vertices.size()))
        return;
    deleteFacesOfVertex(vertex);
    flagForSearch(vertex);
    vertices[vertex].border = vertexBorderByRule(vertex);
    noteChangedVertex(vertex);
}

void LcMesh::flagForSearch(int vertex)
{
    vertices[vertex].needsFaceSearch = 1;
    noteChangedVertex(vertex);
    pendingSearch.push_back(vertex);
    if (faceSearchesDeferred) {
        if (lastSearchOf.size() < vertices.size())
            lastSearchOf.resize(vertices.size(), -1);
        lastSearchOf[size_t(vertex)] = deferredSearchCount;
    }
}

void LcMesh::rebuildFlaggedEdgeLists()
{
    // The edge lists of the vertices about to be searched: every element
    // operation keeps them exact, so they are only checked here (entries
    // that no longer end at the vertex dropped, increasing, no repeats)
    // rather than rebuilt from a scan of the whole edge array. Callers that
    // rewire edge ends directly keep the lists with them (relinking) or
    // relink all edges (linkEdgesToVertices).
    const int edgeSize = int(edges.size());
    for (int32_t i : searchList) {
        std::vector<int32_t>& list = vertices[i].edges;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](int32_t e) {
                                      return e < 0 || e >= edgeSize
                                             || (edges[e].vertex0 != i && edges[e].vertex1 != i);
                                  }),
                   list.end());
        if (!std::is_sorted(list.begin(), list.end())) {
            std::sort(list.begin(), list.end());
        }
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
}

bool LcMesh::updateGeometry(bool progress)
{
    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating geometry..."), 0);
    float last = 0.0f;

    // The flagged vertices in index order: inside an edit that has searched
    // once, the ones its operations flagged since; otherwise found in one
    // parallel pass over all vertices.
    if (pendingComplete) {
        searchList.clear();
        const int size = int(vertices.size());
        for (int32_t v : pendingSearch)
            if (v >= 0 && v < size && vertices[v].needsFaceSearch)
                searchList.push_back(v);
        std::sort(searchList.begin(), searchList.end());
        searchList.erase(std::unique(searchList.begin(), searchList.end()), searchList.end());
    } else {
        const size_t n = vertices.size();
        const size_t chunk = 1 << 14;
        const size_t chunks = (n + chunk - 1) / chunk;
        std::vector<std::vector<int32_t>> found(chunks);
        lcmesh::forEach(chunks, [&](size_t c) {
            const size_t end = std::min(n, (c + 1) * chunk);
            for (size_t i = c * chunk; i < end; ++i)
                if (vertices[i].needsFaceSearch)
                    found[c].push_back(int32_t(i));
        });
        searchList.clear();
        for (const auto& part : found)
            searchList.insert(searchList.end(), part.begin(), part.end());
    }
    rebuildFlaggedEdgeLists();

    int path[4] = {-1, -1, -1, -1};
    const int firstNewFace = int(faces.size());
    const auto search = [&] {
        const FaceSearchRun run(*this);
        for (int32_t i : searchList) {
            const float p = float(i) * 100.0f / float(vertexCount ? vertexCount : 1);
            if (p - last > 5.0f) {
                if (progress && interface) {
                    interface->setProgress(QStringLiteral("Updating geometry..."), int(p));
                    // Showing progress may draw in another context.
                    faceSearchContextReady = false;
                }
                last = p;
            }
            if (i != faceSearchSkip[0] && i != faceSearchSkip[1])
                findFaceCycles(-1, i, i, 0, path);
            vertices[i].needsFaceSearch = 0;
            // Its edge list was checked above, its flag cleared here.
            noteChangedVertex(i);
        }
    };
    search();
    if (faceSearchMadeFace)
        sendMeshChanged();
    if (progress && interface)
        interface->setProgress(QStringLiteral("Updating geometry..."), 100);

    if (rejectInner) {
        // Take every mark before the first deletion: deleting one inner face
        // must not save a neighbour that was inner when the search ended.
        const int faceSize = int(faces.size());
        const int edgeSize = int(edges.size());
        // Every side shared by three or more faces; the first side that is
        // not settles it, so most faces read one edge, not all of theirs.
        auto inner = [&](int f) {
            const Face& face = faces[f];
            if (face.count <= 0 || face.count > 4)
                return false;
            for (int s = 0; s < face.count; ++s) {
                const int e = face.edges[s];
                if (e < 0 || e >= edgeSize || edges[e].faces.size() < 3)
                    return false;
            }
            return true;
        };
        std::vector<int32_t> marked;
        if (searchedInEdit) {
            // Inside an edit whose last search left no inner face, only the
            // mesh's own operations ran since: deletions only lower the
            // counts, so a face can only have become inner through a side
            // that a face made by this search joined. Those faces are all
            // there is to look at.
            for (int f = firstNewFace; f < faceSize; ++f) {
                const Face& made = faces[f];
                for (int s = 0; s < made.count && s < 4; ++s) {
                    const int e = made.edges[s];
                    if (e < 0 || e >= edgeSize)
                        continue;
                    for (int32_t g : edges[e].faces)
                        if (g >= 0 && g < faceSize && inner(g))
                            marked.push_back(g);
                }
            }
        } else {
            std::vector<char> flagged(size_t(faceSize), 0);
            lcmesh::forEach(size_t(faceSize), [&](size_t f) { flagged[f] = inner(int(f)); });
            for (int f = 0; f < faceSize; ++f)
                if (flagged[size_t(f)])
                    marked.push_back(f);
        }
        if (!marked.empty())
            deleteFaceList(std::move(marked));
    }

    // Centres of the faces the search made or passed; the rest are kept by
    // generateRenderData, which follows every edit.
    for (int32_t i : searchList) {
        for (int32_t f : vertices[i].faces) {
            computeFaceCenter(f);
            noteChangedFace(f);
        }
    }
    for (int f = firstNewFace; f < int(faces.size()); ++f)
        computeFaceCenter(f);
    searchList.clear();
    // Every flag is now clear; within an edit, the operations' own list
    // names every flag set from here on.
    pendingSearch.clear();
    pendingComplete = editDepth > 0;
    searchedInEdit = editDepth > 0;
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
    // Every cycle through a skipped vertex would make a face that is
    // deleted again unread.
    if (current == faceSearchSkip[0] || current == faceSearchSkip[1])
        return;
    // A vertex a later deferred search takes loses every face made here
    // before anything reads it.
    if (searchBeingMade >= 0 && lastSearchOf[size_t(current)] > searchBeingMade)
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
        flagForSearch(v);
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }
}

void LcMesh::rebuildFacesAt(std::vector<int32_t> vertexList)
{
    searchFacesAt(std::move(vertexList));
    generateRenderData();
}

void LcMesh::searchFacesAt(std::vector<int32_t> vertexList)
{
    // Only the listed vertices are searched: every other flag is cleared.
    // From here on each flag is set through flagForSearch, which lists it,
    // so the search takes the list instead of a pass over every vertex.
    const EditScope scope(*this);
    // Most flags are clear already: reading them leaves those records'
    // memory clean, where writing every one would not.
    // The few set are then cleared one by one, so that a change recording
    // notes them.
    std::atomic<bool> anyFlagged{false};
    lcmesh::forEach(vertices.size(), [&](size_t v) {
        if (vertices[v].needsFaceSearch != 0)
            anyFlagged.store(true, std::memory_order_relaxed);
    });
    if (anyFlagged.load()) {
        const std::vector<int32_t> flagged =
            lcmesh::indicesWhere(vertices.size(), [this](size_t v) { return vertices[v].needsFaceSearch != 0; });
        for (int32_t v : flagged) {
            vertices[size_t(v)].needsFaceSearch = 0;
            noteChangedVertex(v);
        }
    }
    pendingSearch.clear();
    pendingComplete = true;
    const int size = int(vertices.size());
    vertexList.erase(std::remove_if(vertexList.begin(), vertexList.end(),
                                    [size](int32_t v) { return v < 0 || v >= size; }),
                     vertexList.end());
    std::sort(vertexList.begin(), vertexList.end());
    vertexList.erase(std::unique(vertexList.begin(), vertexList.end()), vertexList.end());
    // As invalidateChosen does for a marked array: all faces around the
    // vertices go at once, then each vertex, in index order, is flagged and
    // gets its border flag.
    std::vector<int32_t> doomed, around;
    for (int32_t v : vertexList) {
        collectFacesOfVertex(v, around);
        doomed.insert(doomed.end(), around.begin(), around.end());
    }
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    if (!doomed.empty())
        deleteFaceList(std::move(doomed));
    for (int32_t v : vertexList) {
        flagForSearch(v);
        vertices[v].border = vertexBorderByRule(v);
        noteChangedVertex(v);
    }
    updateGeometry(false);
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
    // Each face writes only its own normal, then each vertex only its own
    // from its faces' normals: the serial passes' values, in parallel.
    noteChangedFrom(0, SIZE_MAX, 0);
    lcmesh::forEach(faces.size(), [this](size_t f) { computeFaceNormal(int(f)); });
    lcmesh::forEach(vertices.size(), [this](size_t i) {
        Vertex& v = vertices[i];
        Point3 sum;
        int n = 0;
        for (int32_t f : v.faces) {
            if (f < 0 || f >= int(faces.size()))
                continue;
            sum += faces[f].normal;
            ++n;
        }
        if (n == 0)
            return;
        sum /= float(n);
        sum.normalize();
        v.normal = sum;
    });
}

void LcMesh::updateFaceNormal(int index, bool orient)
{
    if (index < 0 || index >= int(faces.size()))
        return;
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
    // The geometric normal only decides the winding.
    if (orient && faceGeometricNormal(index).dot(m) < 0.0f)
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
    // Each face writes only its own centre.
    lcmesh::forEach(faces.size(), [this](size_t f) { computeFaceCenter(int(f)); });
}
