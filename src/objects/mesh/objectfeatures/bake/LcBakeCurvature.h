#pragma once

// The curvature work mesh of the bake: the reference geometry decimated to
// a chosen size, with one smoothed, normalised curvature value per vertex
// and a hierarchy the curvature rays are cast into.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <Eigen/Core>

#include <vector>

// Builds the work mesh from the gathered reference triangles V (n × 3) and
// F (m × 3): decimated to detail × 1000 triangles (a detail below 1 counts
// as 1), principal curvature over `rings` rings, the value of `type`
// (0 mean, 1 minimal, 2 maximal, anything else mean), `smooth` smoothing
// passes, normalised to [0, 1]. An empty mesh leaves no work mesh (every
// curvature ray then misses).
void bakeInitCurvatureMesh(LcBakeState& state, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int detail,
                           int rings, int smooth, int type, const LcBakeReport& report);

// One smoothing pass: each vertex takes the mean of the other corners of
// its triangles (each triangle counting both); a vertex no triangle uses
// keeps its value.
void bakeSmoothVertexValues(std::vector<double>& values, const std::vector<int>& faces);

// Maps the values linearly onto [0, 1]. Values whose spread is below 1%
// of their magnitude (a sphere, a plane) carry nothing but estimator
// noise, which stretching would blow up to the full range: they all
// become 0.5, as do non-finite values.
void bakeNormalizeToUnitRange(std::vector<double>& values);
