#pragma once

#include <Eigen/Core>

// Principal curvature of a triangle mesh by a least-squares quadric fit.
//
// For every vertex the vertices within `rings` rings of edge adjacency are
// expressed in a frame around the vertex's area-weighted normal, and the
// height function z = a x² + b xy + c y² + d x + e y is fitted to them. The
// shape operator of that surface at the vertex gives the two curvatures and
// their directions. The sign is that of a convex surface with outward
// normals: a sphere of radius r with outward-facing triangles has both
// curvatures +1/r. PV1 ≥ PV2 always, PD1 and PD2 are unit tangent vectors
// along them (PD1 the direction of PV1, perpendicular to PD2).
//
// A vertex with fewer than five neighbours in its rings, or without a
// normal, gets curvatures 0 and, where a normal exists, an arbitrary unit
// tangent pair; without a normal both directions are zero.
// Cost O(n · ring size²); vertices are processed in parallel, each on its
// own, so the result does not depend on the number of threads.
void lcPrincipalCurvature(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int rings, Eigen::MatrixXd& PD1,
                          Eigen::MatrixXd& PD2, Eigen::VectorXd& PV1, Eigen::VectorXd& PV2);
