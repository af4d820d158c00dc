#pragma once

// Vertex normals of the remesher's input: the angle-weighted mean of the
// face normals around each vertex, or, with creases, of one sector of the fan
// bounded by edges whose faces meet at more than the crease angle.

#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <cstdint>
#include <set>

// Polynomial arc cosine: 1.5707288 at 0, 0 at 1, 3.1415927 at -1.
float approx_acos(float x);

void generate_smooth_normals(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                             const VectorXu& E2E, const VectorXb& nonmanifold,
                             Eigen::MatrixXf& N,
                             const ProgressCallback& progress = ProgressCallback());

// Fills `creases` with every vertex whose sector walk ended at a crease.
void generate_crease_normals(const MatrixXu& F, const Eigen::MatrixXf& V, const VectorXu& V2E,
                             const VectorXu& E2E, VectorXb boundary, const VectorXb& nonmanifold,
                             float crease_angle, Eigen::MatrixXf& N, std::set<uint32_t>& creases,
                             const ProgressCallback& progress = ProgressCallback());
