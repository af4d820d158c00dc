#pragma once

#include "objects/mesh/LcMesh.h"

#include <cstdint>
#include <vector>

// Unit-cost shortest paths over the work mesh, shared by the Bridge, Patch
// and Cut tools. Nodes settle in order of distance, then index, exactly as a
// search that picks the lowest-index unsettled node of smallest distance
// would; an equal distance never replaces a predecessor. So the predecessor
// of a reached node is the lowest-index node one step closer to the start
// that has it as a neighbour, and equal paths resolve the same way every
// time. The searches walk the vertex edge lists (the edge face lists for the
// edge variant) level by level: linear in the size of the part of the mesh
// no farther from the start than the target (all of it reached, without a
// target).
//
// The searches read the mesh and never change it. Counts name how many
// leading elements of the mesh arrays take part (the callers pass the
// current counts); elements beyond them are ignored.
namespace LcVertexPathSearch {

// Border vertex path, predecessors only: fills `predecessors` (resized to
// vertexCount) with every vertex's predecessor towards `start` over border
// edges; unreached vertices get -1 and the start its own index. An invalid
// start leaves every entry -1.
void borderPredecessors(const LcMesh& mesh, int start, std::vector<int32_t>& predecessors,
                        int vertexCount, int edgeCount);

// Border vertex path from start to target. Appends the target's
// predecessors back to and including the start to `path` (the target itself
// is not appended; callers put it in first). Returns the path length, 0 when
// start equals target, -1 when the target cannot be reached (nothing
// appended).
float shortestBorderVertexPath(const LcMesh& mesh, int start, int target, int vertexCount,
                               int edgeCount, std::vector<int32_t>& path);

// As shortestBorderVertexPath over border edges that also carry a non-zero
// scratch mark.
float shortestMarkedBorderVertexPath(const LcMesh& mesh, int start, int target,
                                     int vertexCount, int edgeCount,
                                     std::vector<int32_t>& path);

// Edge path across faces: the nodes are edges. An edge whose crossing flag
// is set has, in every face that has it as a side, one candidate: the first
// side in side order that is not the edge itself, is crossed and is not a
// cut point (`cutPointEdges` lists the edges that cut points lie on).
// Crossing flags beyond the vector's size count as clear. Result and path
// as for the vertex paths.
float shortestEdgePath(const LcMesh& mesh, int startEdge, int targetEdge, int edgeCount,
                       int faceCount, const std::vector<uint8_t>& crossed,
                       const std::vector<int32_t>& cutPointEdges, std::vector<int32_t>& path);

}  // namespace LcVertexPathSearch
