#pragma once

#include "objects/mesh/LcMesh.h"

#include <algorithm>

// The face having both edges as sides, as LcMesh::findFaceWithEdges finds
// it (the lowest index, -1 for none), looked up among the faces at one end
// of the first edge instead of in the whole face array: any such face has
// that end as a corner, and every vertex lists exactly the faces using it.
// Cost: the degree of that end. For callers that ask once per vertex of a
// long chain.
inline int lcFaceWithEdges(const LcMesh& mesh, int edgeA, int edgeB)
{
    if (edgeA < 0 || edgeA >= int(mesh.edges.size()) || edgeB < 0 || edgeB >= int(mesh.edges.size()))
        return -1;
    const int end = mesh.edges[size_t(edgeA)].vertex0;
    if (end < 0 || end >= int(mesh.vertices.size()))
        return mesh.findFaceWithEdges(edgeA, edgeB);
    int best = -1;
    for (int32_t f : mesh.vertices[size_t(end)].faces) {
        if ((best < 0 || f < best) && mesh.findEdgeInFace(edgeA, f) != 0 && mesh.findEdgeInFace(edgeB, f) != 0)
            best = f;
    }
    return best;
}
