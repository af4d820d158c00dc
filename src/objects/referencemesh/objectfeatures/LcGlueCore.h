#pragma once

// The glue feature's steps before and after the volume on matrices: caps
// for the open borders and the estimate of a run's volume.

#include "common/LcMeshMatrixOps.h"

#include <array>
#include <cstdint>
#include <vector>

struct LcGlueCaps
{
    // Cap triangles as vertex triples (indices into V, or into the added
    // centres below, numbered from V's row count on).
    std::vector<std::array<uint32_t, 3>> triangles;
    // Centres of the loops capped by a fan, appended after V's rows.
    std::vector<std::array<double, 3>> centres;
    // Loops the polygon splitter could not split (vertex counts).
    std::vector<size_t> failed;
    // Loops capped by a fan around their centre (vertex counts).
    std::vector<size_t> fans;
};

// Loops longer than this get a fan around their centroid: the polygon
// splitter's recursion is too slow and too deep for them.
constexpr size_t lcGlueFanLoopSize = 1000;

// One cap per loop, wound against the loop (the loops follow the faces'
// winding, so the caps face the same way as the faces around them). Loops
// of fewer than three vertices add nothing; loop entries outside V are
// dropped from their loop.
LcGlueCaps lcGlueCapLoops(const LcVertexMatrix& V, const std::vector<std::vector<int32_t>>& loops);

// The surface area of the triangles (entries outside V skipped).
double lcGlueSurfaceArea(const LcVertexMatrix& V, const LcFaceMatrix& F);

// The bytes a run at the voxel size is expected to need: the narrow band
// holds about 2 · half width voxels across the surface, area / s² of them
// per layer.
double lcGlueEstimateBytes(double area, double voxelSize, int halfWidth);
