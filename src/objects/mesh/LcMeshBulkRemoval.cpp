// Removing many elements of one kind at once. The single-element operations
// compact an array and renumber every stored index per call, so a loop over
// a selection costs the selection size times the mesh size; these forms
// work out which faces, edges and vertices the loop would take away and
// which vertices it would flag for the face search, then compact each array
// once. The mesh they leave is the one the loop leaves, record for record.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

#include <algorithm>

namespace {

// The list without indices outside [0, n), sorted, without repeats.
void keepValidSorted(std::vector<int32_t>& list, int n)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [n](int32_t i) { return i < 0 || i >= n; }),
               list.end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

void removeValue(std::vector<int32_t>& list, int32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

void LcMesh::deleteFaces(std::vector<int32_t> list)
{
    const EditScope scope(*this);
    deleteFaceList(std::move(list));
}

void LcMesh::deleteEdges(std::vector<int32_t> list)
{
    const EditScope scope(*this);
    keepValidSorted(list, int(edges.size()));
    if (list.empty())
        return;
    // The faces leave the array in the sweeps that remove the edges.
    const FaceDeferral deferral(*this);
    const int nv = int(vertices.size());

    // Deleting an edge takes every face of both its ends and flags the ends;
    // an edge deleted later cannot bring a face back, so the union is taken.
    std::vector<char> isEnd(size_t(nv), 0);
    std::vector<int32_t> ends;
    for (int32_t e : list) {
        Edge& edge = edges[size_t(e)];
        edge.faces.clear();
        for (int v : {edge.vertex0, edge.vertex1}) {
            if (v < 0 || v >= nv)
                continue;
            removeValue(vertices[size_t(v)].edges, e);
            if (!isEnd[size_t(v)]) {
                isEnd[size_t(v)] = 1;
                ends.push_back(v);
            }
        }
    }
    std::vector<int32_t> doomed, around;
    for (int32_t v : ends) {
        collectFacesOfVertex(v, around);
        doomed.insert(doomed.end(), around.begin(), around.end());
    }
    deleteFaceList(std::move(doomed));
    compactEdges(list);
    for (int32_t v : ends) {
        flagForSearch(v);
        vertices[size_t(v)].border = vertexBorderByRule(v);
    }
}

void LcMesh::removeVertices(std::vector<int32_t> list)
{
    const EditScope scope(*this);
    const int nv = int(vertices.size());
    keepValidSorted(list, nv);
    if (list.empty())
        return;

    // Walk the removals in order on the unchanged arrays: an element already
    // taken by an earlier removal is skipped, as it would be gone by then.
    std::vector<char> deadFace(faces.size(), 0), deadEdge(edges.size(), 0);
    std::vector<char> flagged(size_t(nv), 0), isEnd(size_t(nv), 0);
    std::vector<int32_t> doomedFaces, doomedEdges, around;
    auto doom = [&](int32_t f) {
        if (!deadFace[size_t(f)]) {
            deadFace[size_t(f)] = 1;
            doomedFaces.push_back(f);
        }
    };
    for (int32_t v : list) {
        // The faces still at the vertex go, their corners flagged.
        collectFacesOfVertex(v, around);
        for (int32_t f : around) {
            if (deadFace[size_t(f)])
                continue;
            const Face& face = faces[size_t(f)];
            for (int k = 0; k < face.count && k < 4; ++k) {
                const int c = face.vertices[k];
                if (c >= 0 && c < nv)
                    flagged[size_t(c)] = 1;
            }
            doom(f);
        }
        // Then each edge still there, with every face of both its ends.
        for (int32_t e : edgesEndingAt(v)) {
            if (deadEdge[size_t(e)])
                continue;
            deadEdge[size_t(e)] = 1;
            doomedEdges.push_back(e);
            for (int end : {edges[size_t(e)].vertex0, edges[size_t(e)].vertex1}) {
                if (end < 0 || end >= nv)
                    continue;
                flagged[size_t(end)] = 1;
                isEnd[size_t(end)] = 1;
                collectFacesOfVertex(end, around);
                for (int32_t f : around)
                    doom(f);
            }
        }
    }

    for (int32_t v : list)
        vertices[size_t(v)].faces.clear();
    // The faces leave the array in the sweeps that remove the edges.
    const FaceDeferral deferral(*this);
    deleteFaceList(std::move(doomedFaces));
    for (int32_t e : doomedEdges) {
        Edge& edge = edges[size_t(e)];
        edge.faces.clear();
        for (int end : {edge.vertex0, edge.vertex1}) {
            if (end >= 0 && end < nv)
                removeValue(vertices[size_t(end)].edges, e);
        }
    }
    std::sort(doomedEdges.begin(), doomedEdges.end());
    compactEdges(doomedEdges);
    compactVertices(list);

    // The survivors keep their flags and the ends their border rule, under
    // their new indices.
    size_t j = 0;
    for (int32_t old = 0; old < nv; ++old) {
        if (j < list.size() && list[j] == old) {
            ++j;
            continue;
        }
        if (!flagged[size_t(old)])
            continue;
        const int32_t now = old - int32_t(j);
        flagForSearch(now);
        if (isEnd[size_t(old)])
            vertices[size_t(now)].border = vertexBorderByRule(now);
    }
}

void LcMesh::compactVertices(const std::vector<int32_t>& removed)
{
    if (removed.empty())
        return;
    const int32_t first = removed.front();
    const int32_t n = int32_t(vertices.size());
    {
        size_t w = 0;
        for (int32_t v : pendingSearch) {
            const int32_t to = v < first || v >= n ? v : lcmesh::remapIndex(removed, v);
            if (to >= 0)
                pendingSearch[w++] = to;
        }
        pendingSearch.resize(w);
    }
    if (size_t(first) + removed.size() != vertices.size()) {
        const std::vector<int32_t> table = lcmesh::remapTable(removed, n);
        auto remap = [&](int32_t v) {
            return v < first || v >= n ? v : table[size_t(v - first)];
        };
        lcmesh::forEach(edges.size(), [&](size_t i) {
            Edge& e = edges[i];
            e.vertex0 = remap(e.vertex0);
            e.vertex1 = remap(e.vertex1);
        });
        lcmesh::forEach(faces.size(), [&](size_t i) {
            Face& f = faces[i];
            for (int k = 0; k < f.count && k < 4; ++k)
                f.vertices[k] = remap(f.vertices[k]);
        });
    }
    lcmesh::eraseSorted(vertices, removed);
    vertexCount = uint32_t(vertices.size());
    dropSearchNotes(removed);
}
