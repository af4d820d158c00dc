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

#include <tbb/parallel_for.h>

#include <algorithm>
#include <utility>

namespace {

void sortDistinct(std::vector<int32_t>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// A cycle the face search closes and would make a face of once no face
// with its corners exists: the corners as its path held them (a triangle's
// fourth slot unused).
struct FaceCycle
{
    int32_t count;
    int32_t corners[4];
};

// LcMesh::findFaceCycles as deferred search `search` walks it (lastSearchOf
// and skip as the mesh holds them), up to the face made: each closed cycle
// that passes the diagonal test is appended to out instead. Reads only edge
// ends and vertex edge lists, which making faces leaves alone, so many
// starts may walk side by side. The steps and tests are the search's own,
// in the same order.
void collectFaceCycles(const LcMesh& mesh, const std::vector<int32_t>& lastSearchOf, const int* skip,
                       int previous, int current, int start, int depth, int* path, int32_t search,
                       std::vector<FaceCycle>& out)
{
    const int vertexSize = int(mesh.vertices.size());
    if (!path || current < 0 || current >= vertexSize || depth < 0)
        return;
    if (current == skip[0] || current == skip[1])
        return;
    if (search >= 0 && lastSearchOf[size_t(current)] > search)
        return;
    const int edgeSize = int(mesh.edges.size());
    for (const int32_t e : mesh.vertices[size_t(current)].edges) {
        if (e < 0 || e >= edgeSize)
            continue;
        const LcMesh::Edge& edge = mesh.edges[size_t(e)];
        int other;
        if (edge.vertex0 == current)
            other = edge.vertex1;
        else if (edge.vertex1 == current)
            other = edge.vertex0;
        else
            continue;
        if (other < 0 || other >= vertexSize)
            continue;
        if (other == previous || depth >= 4)
            continue;
        if (other != start) {
            path[depth] = current;
            if (depth + 1 < 4)
                collectFaceCycles(mesh, lastSearchOf, skip, current, other, start, depth + 1, path, search,
                                  out);
            continue;
        }
        if (depth == 3) {
            path[3] = current;
            if (mesh.findEdge(path[0], path[2]) == -1 && mesh.findEdge(path[1], path[3]) == -1)
                out.push_back(FaceCycle{4, {path[0], path[1], path[2], path[3]}});
            return;
        }
        if (depth == 2) {
            path[2] = current;
            out.push_back(FaceCycle{3, {path[0], path[1], path[2], path[3]}});
            return;
        }
    }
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
        // The dead faces, the edges and the vertices in one sweep of each
        // array.
        if (!edgesGone.empty() || !mesh.deadFaces.empty() || !verticesGone.empty())
            mesh.compactRecords(verticesGone, edgesGone, false);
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

    // The walks read only what making faces leaves alone (edge ends and
    // vertex edge lists): they run side by side, each block of starts
    // keeping its closed cycles in walk order. The faces are then made
    // from the cycles in that order, each only when no face with its
    // corners exists yet, as the walks one after another make them.
    constexpr size_t kStartsPerBlock = 256;
    std::vector<std::vector<FaceCycle>> found((order.size() + kStartsPerBlock - 1) / kStartsPerBlock);
    tbb::parallel_for(size_t(0), found.size(), [&](size_t b) {
        const size_t end = std::min(order.size(), (b + 1) * kStartsPerBlock);
        int walk[4] = {-1, -1, -1, -1};
        for (size_t i = b * kStartsPerBlock; i < end; ++i)
            collectFaceCycles(*this, lastSearchOf, faceSearchSkip, -1, order[i].second, order[i].second, 0,
                              walk, order[i].first, found[b]);
    });
    // As in updateGeometry's search: the viewport is made current for the
    // first face only, and one change notice goes out at the end, not one
    // per face.
    {
        const FaceSearchRun run(*this);
        for (const std::vector<FaceCycle>& block : found) {
            for (const FaceCycle& cycle : block) {
                if (hasFaceWithCorners(cycle.count, cycle.corners))
                    continue;
                const int32_t* c = cycle.corners;
                if (cycle.count == 4)
                    createFace(4, c[0], c[1], c[2], c[3], true);
                else
                    createFace(3, c[0], c[1], c[2], c[2], true);
            }
        }
    }
    if (faceSearchMadeFace)
        sendMeshChanged();
    faceSearchMadeFace = false;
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
