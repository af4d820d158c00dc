// The joins and splits of a connect inside one edit. Each single step adds
// or splits an edge, deletes the faces around its ends and searches them
// again; alone, every face deletion renumbers the face indices of the whole
// mesh and every search starts with a scan of every vertex for flags, and
// each added edge rebuilds the render data, so a ring of a few hundred
// edges cost hundreds of passes over the mesh. Here the faces deleted stay
// in the array (out of every list) until one compaction at the end, which
// keeps the order of the others, and the searches after the first take the
// flagged vertices from the edit's own list; the render data, which no step
// reads, is left to the caller. Every step sees the same elements in the
// same order, so the mesh left is the one the steps leave one by one.
#include "objects/mesh/LcMesh.h"

void LcMesh::joinAndSplitConnectedEdges(const std::vector<int32_t>& splitVertex,
                                        const std::vector<int32_t>& madeFrom, int firstNew)
{
    const EditScope scope(*this);
    const FaceDeferral deferral(*this);
    const int edgeTotal = int(splitVertex.size());
    auto join = [this](int a, int b) {
        addEdge(a, b, false, true);
        updateGeometry(false);
    };

    // The faces made while joining lie beyond the faces present now and
    // have no split side; a deleted face stays in place with no corner.
    const int faceTotal = int(faces.size());
    for (int f = 0; f < faceTotal; ++f) {
        const int n = faces[size_t(f)].count;
        int cut[4] = {-1, -1, -1, -1};
        int count = 0;
        for (int side = 0; side < n && side < 4; ++side) {
            const int e = getFaceEdge(f, side);
            if (e >= 0 && e < edgeTotal && splitVertex[size_t(e)] >= 0)
                cut[count++] = splitVertex[size_t(e)];
        }
        if (count == 4) {
            for (int s = 0; s < 4; ++s)
                join(cut[s], cut[(s + 1) % 4]);
        } else {
            for (int a = 0; a < count; ++a) {
                for (int b = a + 1; b < count; ++b)
                    join(cut[a], cut[b]);
            }
        }
    }

    for (size_t i = 0; i < madeFrom.size(); ++i) {
        const int k = firstNew + int(i);
        const int e = madeFrom[i];
        if (e < 0 || e >= int(edges.size()))
            continue;
        const int b = edges[size_t(e)].vertex1;
        invalidateVertex(b);
        invalidateVertex(k);
        splitEdgeWithVertex(e, k);
        invalidateVertex(b);
        invalidateVertex(k);
        const int added = findEdge(k, b);
        if (added >= 0)
            setEdgeSelected(added, 1);
    }
}
