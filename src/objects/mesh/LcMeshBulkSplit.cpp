// A cut across a large mesh splits hundreds or thousands of edges, joins the
// new vertices face by face and invalidates them. Each single operation
// deletes the faces around it and renumbers every face index of the mesh,
// and its face search starts with a scan of every vertex for flags, so a
// loop of them costs the cut's size times the mesh's. Here the same
// operations run in the same order inside one edit: the faces they delete
// are left in the array (out of every list) until one compaction at the
// end, which keeps the order of the others, and the searches after the
// first take the flagged vertices from the edit's own list. Every step sees
// the same elements in the same order as the loop, so the mesh left is the
// loop's, record for record.
#include "objects/mesh/LcMesh.h"

std::vector<int32_t> LcMesh::splitEdgesAndJoin(const std::vector<EdgeSplit>& splits,
                                               const std::vector<std::pair<int32_t, int32_t>>& joins,
                                               const std::vector<int32_t>& invalidated,
                                               const JoinHook& afterJoin)
{
    std::vector<int32_t> created(splits.size(), -1);
    const EditScope scope(*this);
    const FaceDeferral deferral(*this);
    for (size_t i = 0; i < splits.size(); ++i) {
        const int edge = splits[i].edge;
        if (edge < 0 || edge >= int(edges.size()))
            continue;
        // A new vertex has no edge yet, so inserting it into the edge is
        // splitEdge: the edge keeps its index and first end, the second half
        // is appended, and the faces around are searched again.
        addVertex(splits[i].position, splits[i].normal, false);
        const int m = int(vertices.size()) - 1;
        splitEdgeWithVertex(edge, m);
        created[i] = m;
    }
    for (size_t i = 0; i < joins.size(); ++i) {
        const int edge = addEdge(joins[i].first, joins[i].second, false, true);
        if (afterJoin)
            afterJoin(i, edge);
    }
    for (int32_t v : invalidated)
        invalidateVertex(v);
    return created;
}
