// Welding many vertex pairs and deleting many vertices in one edit. The
// single operations compact the arrays and renumber every stored index on
// each call, so a loop over a selection costs the selection size times the
// mesh size. These forms run the single operations in the same order, on
// the same records, but let the records taken away stay in their arrays
// (out of every list and face) until the end, where each array is compacted
// once. Removing records keeps the order of the others, so every step sees
// the same elements in the same order as the loop does, and the mesh left
// is the loop's, record for record.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

#include <algorithm>
#include <utility>

namespace {

void sortDistinct(std::vector<int32_t>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

LcMesh::RecordDeferral::RecordDeferral(LcMesh& owner) : mesh(owner)
{
    ++mesh.faceDeferral;
    ++mesh.recordDeferral;
}

LcMesh::RecordDeferral::~RecordDeferral()
{
    if (--mesh.recordDeferral == 0) {
        std::vector<int32_t> edgesGone;
        std::vector<int32_t> verticesGone;
        edgesGone.swap(mesh.deferredEdges);
        verticesGone.swap(mesh.deferredVertices);
        sortDistinct(edgesGone);
        sortDistinct(verticesGone);
        // The dead faces and the edges first (no edge left names a removed
        // vertex then), then the vertices.
        if (!edgesGone.empty() || !mesh.deadFaces.empty())
            mesh.compactTogether(-1, edgesGone);
        mesh.compactVertices(verticesGone);
    }
    if (--mesh.faceDeferral == 0)
        mesh.compactDeadFaces();
}

void LcMesh::weldVertexPairs(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                             const WeldHook& before)
{
    if (pairs.empty())
        return;
    // One edit: the face searches after the first take the flagged vertices
    // from the edit's own list instead of a scan of every vertex.
    const EditScope scope(*this);
    const RecordDeferral deferral(*this);
    for (size_t i = 0; i < pairs.size(); ++i) {
        Point3 position, normal;
        const bool placed = before && before(i, position, normal);
        if (placed)
            weldVertexAtPosition(pairs[i].first, pairs[i].second, position, normal, false);
        else
            weldVertex(pairs[i].first, pairs[i].second, false);
    }
}

void LcMesh::deleteVertexList(std::vector<int32_t> list)
{
    const int n = int(vertices.size());
    list.erase(std::remove_if(list.begin(), list.end(), [n](int32_t v) { return v < 0 || v >= n; }),
               list.end());
    sortDistinct(list);
    if (list.empty())
        return;
    const EditScope scope(*this);
    const RecordDeferral deferral(*this);
    for (int32_t v : list)
        deleteVertex(v, false);
}

// The searches after each step of the welds and of the duplicate removal
// make the faces around the vertices just flagged, and most of those faces
// go again at a later step: a weld deletes every face at both its
// vertices, a duplicate's deletion every face at both its ends, and the
// seam welds of a strip touch each vertex's faces from both sides. A face
// made by search s survives exactly when no corner is flagged after s; any
// other dies unread (no search but its own made a face with its corner
// set, which holds the doomed corner too; border flags follow the lists,
// which are the same once it is gone). A surviving face's corners keep
// their edges, positions and normals after s (only the welded and
// flagged vertices change), so the same search made at the end, walking
// through no vertex flagged after s, finds the same cycles in the same
// order. Made in the order of the searches, and within one in vertex
// order, they are the loop's faces, in the loop's order. The inner-face
// rejection after each search deletes faces the end search would never
// see: with it on, the loop runs as it is.
void LcMesh::weldVertexPairsAndRemoveRepeats(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                             const WeldHook& before)
{
    if (rejectInner || faceSearchesDeferred) {
        weldVertexPairs(pairs, before);
        removeDuplicateEdges(true);
        return;
    }
    struct Deferral
    {
        explicit Deferral(LcMesh& m) : mesh(m)
        {
            mesh.faceSearchesDeferred = true;
            mesh.deferredSearchCount = 0;
        }
        ~Deferral()
        {
            mesh.faceSearchesDeferred = false;
            mesh.searchBeingMade = -1;
            mesh.lastSearchOf.clear();
        }
        LcMesh& mesh;
    } deferral(*this);
    // Flags set before the call go to the first search: the flagged
    // vertices it finds, by a scan or, inside an edit that has searched,
    // from the list.
    lastSearchOf.assign(vertices.size(), -1);
    if (pendingComplete) {
        const int size = int(vertices.size());
        for (int32_t v : pendingSearch)
            if (v >= 0 && v < size && vertices[size_t(v)].needsFaceSearch)
                lastSearchOf[size_t(v)] = 0;
    } else {
        lcmesh::forEach(vertices.size(), [this](size_t v) {
            if (vertices[v].needsFaceSearch)
                lastSearchOf[v] = 0;
        });
    }
    {
        // The welds and the duplicate removal leave their records for one
        // compaction: the removal skips the edges the welds took away (they
        // are in no list or face), and every other record keeps its order,
        // so it marks and deletes the same edges in the same order.
        const EditScope scope(*this);
        const RecordDeferral records(*this);
        weldVertexPairs(pairs, before);
        removeDuplicateEdges(true);
    }
    makeDeferredSearches();
}

void LcMesh::searchFlaggedOrDefer()
{
    if (faceSearchesDeferred)
        ++deferredSearchCount;
    else
        updateGeometry(false);
}

void LcMesh::dropSearchNotes(const std::vector<int32_t>& removed)
{
    if (lastSearchOf.empty() || removed.empty())
        return;
    lcmesh::eraseSorted(lastSearchOf, removed);
}

void LcMesh::makeDeferredSearches()
{
    faceSearchesDeferred = false;
    lastSearchOf.resize(vertices.size(), -1);
    std::vector<std::pair<int32_t, int32_t>> order;   // (search, vertex)
    for (size_t v = 0; v < lastSearchOf.size(); ++v)
        if (lastSearchOf[v] >= 0)
            order.emplace_back(lastSearchOf[v], int32_t(v));
    if (order.empty())
        return;
    // Each search checks the edge lists of the vertices it takes first.
    searchList.clear();
    for (const auto& entry : order)
        searchList.push_back(entry.second);
    rebuildFlaggedEdgeLists();
    searchList.clear();
    std::sort(order.begin(), order.end());

    int path[4] = {-1, -1, -1, -1};
    for (const auto& entry : order) {
        searchBeingMade = entry.first;
        findFaceCycles(-1, entry.second, entry.second, 0, path);
    }
    searchBeingMade = -1;
    for (const auto& entry : order) {
        Vertex& v = vertices[size_t(entry.second)];
        v.needsFaceSearch = 0;
        for (int32_t f : v.faces)
            computeFaceCenter(f);
    }
    // No flag is left that the searches did not clear.
    size_t w = 0;
    const int size = int(vertices.size());
    for (int32_t v : pendingSearch)
        if (v >= 0 && v < size && vertices[size_t(v)].needsFaceSearch)
            pendingSearch[w++] = v;
    pendingSearch.resize(w);
}
