#pragma once

#include "common/MatrixTypes.h"

#include <Eigen/Core>

// Splits the longest edge at its midpoint, with its one or two triangles,
// until no edge is longer than max_length; existing vertices keep their
// indices, new ones are appended, and the four directed-edge arrays (from
// build_directed_edges on the same F and V) stay consistent. Edges with a
// non-manifold end are never split. A max_length that is not finite and
// positive splits nothing.
void subdivide(MatrixXu& F, Eigen::MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
               VectorXb& nonmanifold, float max_length, bool deterministic,
               const ProgressCallback& progress = ProgressCallback());
