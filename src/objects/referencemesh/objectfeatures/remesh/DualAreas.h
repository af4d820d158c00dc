#pragma once

#include "common/MatrixTypes.h"

#include <Eigen/Core>

// Per vertex the area of its barycentric dual cell (a third of each adjacent
// triangle); 0 for unused and non-manifold vertices. A is resized to the
// vertex count.
void compute_dual_vertex_areas(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                               const VectorXu& E2E, const VectorXb& nonmanifold,
                               Eigen::VectorXf& A,
                               const ProgressCallback& progress = ProgressCallback());
