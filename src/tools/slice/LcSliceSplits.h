#pragma once

#include "common/Point3.h"

#include <cstdint>
#include <vector>

class LcMesh;

// One crossing of a cut: the edge it lies on and the new vertex's place.
struct LcSliceSplit
{
    int32_t edge = -1;
    Point3 position;
    Point3 normal;
};

// Splits every listed edge at its crossing, in list order, leaving exactly
// the records that LcMesh::splitEdge called once per entry leaves, but
// without the render data rebuild each of those calls makes: a cut across a
// large mesh would otherwise rebuild all of it once per crossed edge. The
// caller rebuilds the render data once afterwards. Returns, per entry, the
// index of its new vertex (-1 for an edge out of range, which is skipped).
std::vector<int32_t> lcSplitEdgesAtCrossings(LcMesh& mesh, const std::vector<LcSliceSplit>& splits);
