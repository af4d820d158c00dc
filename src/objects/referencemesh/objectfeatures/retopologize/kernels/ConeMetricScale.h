#pragma once

// Length scale of a cross field's integer-grid map per triangle.
//
// A smooth cross field on a curved surface is not the gradient of any map:
// its lines turn with the surface, and only a surface made flat everywhere
// but at the field's singular vertices (its cones) carries a grid that
// follows it. Solved with constant-length targets, the least-squares map
// takes up that mismatch as distortion, which grows with the area each cone
// must gather: a field of a handful of cones on a ball folds its map.
//
// The flattening is the conformal one: lengths scaled by e^φ, with φ per
// vertex solving L·φ = κ − K, where L is the cotangent Laplacian (positive
// semi-definite), K the angle defect of each inner vertex and κ the cone
// angle the field asks for (a quarter turn per unit of its quarter index).
// Vertices on a border, or whose triangles form no single closed fan, keep
// φ = 0; a closed component is held at its lowest inner vertex, its right-
// hand side first made to sum to zero. Each triangle's scale is e^(¾·φ) at
// its centre (the mean of its corners): three quarters of the flattening,
// enough to keep a ball's map unfolded while the quad size on a scan swings
// less about its close pairs of cones. The scales are normalised per
// component so that the scaled area equals the area: the map keeps its
// number of cells.

#include "TriangleTopology.h"

#include <Eigen/Core>

#include <vector>

// faceScale gets one positive finite value per triangle (1 for a triangle
// without area). Returns false, with every scale 1, when the solve fails or
// the inputs do not match (quarterIndex must hold one entry per vertex).
bool lcConeMetricScale(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& topology,
                       const std::vector<int>& quarterIndex, std::vector<double>& faceScale);
