#include "tools/slice/LcSliceSplits.h"

#include "objects/mesh/LcMesh.h"

std::vector<int32_t> lcSplitEdgesAtCrossings(LcMesh& mesh, const std::vector<LcSliceSplit>& splits)
{
    std::vector<int32_t> created(splits.size(), -1);
    for (size_t i = 0; i < splits.size(); ++i) {
        const int edge = splits[i].edge;
        if (edge < 0 || edge >= int(mesh.edges.size()))
            continue;
        // A new vertex has no edge yet, so inserting it into the edge does
        // what splitEdge does: the edge keeps its index and first end, the
        // second half is appended, and the faces around are searched again.
        // Only splitEdge's own rebuild of all render data is left out.
        mesh.addVertex(splits[i].position, splits[i].normal, false);
        const int m = int(mesh.vertices.size()) - 1;
        mesh.splitEdgeWithVertex(edge, m);
        created[i] = m;
    }
    return created;
}
