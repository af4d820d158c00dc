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

#include <algorithm>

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
