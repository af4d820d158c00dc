#pragma once

#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <vector>

// Renumbers faces breadth first over shared edges (each component seeded at
// its lowest face) and vertices in the order the new faces first use them;
// unused vertices are dropped. The first per-vertex matrix holds positions
// and fixes the vertex count. Throws std::runtime_error
// "reorder_mesh: inconsistent input!" when the matrices do not fit, before
// anything is changed.
void reorder_mesh(MatrixXu& F, std::vector<Eigen::MatrixXf>& V, std::vector<Eigen::MatrixXf>& F_V,
                  const ProgressCallback& progress = ProgressCallback());
