#pragma once

// Smoothest 4-fold direction field on a triangle mesh with hard constraints:
// every triangle carries one complex number u = z⁴ in its local frame (z the
// representative direction), neighbours are compared after transport across
// their shared edge, and the quadratic energy Σ |u_j − ρ_ij u_i|² over the
// interior edges is minimised with the constrained triangles held fixed (the
// power-field formulation of globally optimal direction fields). One sparse
// symmetric solve; the result does not depend on the number of threads.
// An edge of three or more triangles joins only its first two (lowest
// triangles first); the others meet a border there.

#include <Eigen/Core>

#include <vector>

struct CrossFieldResult
{
    Eigen::MatrixXd directions;  // m × 3, unit representative per triangle (zero on a triangle without area)
    // Components (triangles joined through interior edges) that had no usable
    // constraint: each got its lowest triangle fixed along that triangle's first side.
    int unconstrainedComponents = 0;
    bool solved = false;  // false: the factorisation failed (directions are the constraints' or the first sides)
};

// V n × 3, F m × 3 (valid indices), constrained triangles with their wanted
// directions (rows of `constraintDirections`, projected into the triangle's
// plane; a constraint without an in-plane part is ignored; out-of-range
// triangle indices are ignored; later entries win).
CrossFieldResult lcDesignCrossField(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                    const std::vector<int>& constrainedFaces,
                                    const Eigen::MatrixXd& constraintDirections);
