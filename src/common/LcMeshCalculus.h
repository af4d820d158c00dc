#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

// Discrete operators on triangle meshes held as matrices (one row per
// vertex or triangle).

// Per triangle and corner k: half the cotangent of the angle at corner k,
// the weight of the side opposite that corner. A degenerate triangle gives 0.
void lcCotangentEntries(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& C);

// The cotangent Laplacian: L(i, j) is the sum of the half cotangents of the
// angles opposite edge ij, L(i, i) the negated sum of row i (negative
// semi-definite on a well-shaped mesh).
void lcCotangentLaplacian(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::SparseMatrix<double>& L);

// Centroid of every triangle.
void lcBarycentres(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& centres);

// Rotates every row of `vectors` by `angle` in the plane of the matching
// rows of B1 and B2 (measured from B1 towards B2); the component along the
// plane's normal is dropped, the in-plane length kept.
void lcRotateInBasis(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& vectors,
                     double angle, Eigen::MatrixXd& rotated);
