#pragma once

// Seamless integer-grid map of a triangle mesh cut into disks: per corner a
// (u, v) whose gradients follow the combed frame field, scaled so one unit
// of u or v spans the wanted quad edge; across every seam the two sides are
// related by u′ = R^r·u + t (R a quarter turn, r the side's mismatch, t an
// integer translation); singular vertices land on integers; every feature
// side lies on an integer line (the coordinate across it constant and
// integer). One Poisson solve with mixed-integer rounding, no stiffening.

#include "MixedIntegerSolver.h"
#include "TriangleTopology.h"

#include <Eigen/Core>

#include <array>
#include <vector>

struct LcIntegerGridMapInput
{
    Eigen::MatrixXd V;         // n × 3
    Eigen::MatrixXi F;         // m × 3
    Eigen::MatrixXd dir1, dir2;  // m × 3 combed frame field: the wanted directions of ∇u and ∇v
    Eigen::MatrixXi mismatch;  // m × 3 quarter turns across each side (used on seams)
    std::vector<char> singular;  // n
    Eigen::MatrixXi seams;     // m × 3; an edge is cut when either of its sides is flagged
    std::vector<std::array<int, 2>> featureEdges;  // {triangle, side}
    std::vector<char> validField;  // m, optional: 0 where a triangle has no target
    // m, optional: each triangle's wanted gradients are this many times the
    // gradient size (the cone-metric scale that makes a curved field
    // followable); a missing, non-finite or non-positive entry counts as 1.
    std::vector<double> faceScale;
    // Gradient size: divided by the bounding-box diagonal of V, the length
    // of the wanted gradients.
    double gradientSize = 1.0;
};

struct LcIntegerGridMapReport
{
    LcMixedIntegerReport solver;
    int cutMeshVertices = 0;
    int seamEdges = 0;
    int components = 0;
    int cutEdgeSides = 0;       // sides of edges that could not be crossed (treated as border)
    int droppedFeatureSides = 0;  // feature entries naming no triangle side
};

// Fills uv (one row per cut-mesh vertex) and uvFaces (m × 3 rows of uv) and
// returns Done; on any other status fills nothing.
LcSolveStatus lcIntegerGridMap(const LcIntegerGridMapInput& input, const LcMixedIntegerSettings& settings,
                               Eigen::MatrixXd& uv, Eigen::MatrixXi& uvFaces, LcIntegerGridMapReport* report = nullptr);
