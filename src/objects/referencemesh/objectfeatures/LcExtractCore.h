#pragma once

// The computation of the extract feature on matrices, without the scene:
// the mask filter, the compaction into a piece and the border smoothing.

#include "common/LcMeshMatrixOps.h"
#include "common/Point3.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <vector>

// The rows of F whose three corners all carry a mask value of at least the
// threshold, in their order. A corner index outside M drops its triangle.
LcFaceMatrix lcFilterMaskedFaces(const LcFaceMatrix& F, const Eigen::VectorXd& M, double threshold);

// Smooths every border loop of the piece in one simultaneous step (each
// border vertex moves by t towards the midpoint of its two loop neighbours,
// computed from the unsmoothed positions), then lays each border vertex onto
// the surface point that `closest` finds for it (kept smoothed when it finds
// none). Loop entries outside NV are skipped.
void lcSmoothBorderLoops(LcVertexMatrix& NV, const std::vector<std::vector<int32_t>>& loops, float t,
                         const std::function<bool(const Point3& point, Point3& closest)>& closest);
