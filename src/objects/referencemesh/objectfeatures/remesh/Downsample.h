#pragma once

#include "Adjacency.h"
#include "common/MatrixTypes.h"

#include <Eigen/Core>

// One coarser level of the hierarchy: links ranked by normal agreement and
// area imbalance, vertices merged pairwise along the best links by a greedy
// matching, unmatched vertices carried over, coarse links summed from the
// fine ones. Coarse vertices 0 .. P-1 are the pairs in the order chosen.
// Links from a vertex to itself are ignored. Scores that are NaN (zero areas,
// zero normals) rank last and infinite ones first.
AdjacencyMatrix downsample_graph(const AdjacencyMatrix& adj, const Eigen::MatrixXf& V,
                                 const Eigen::MatrixXf& N, const Eigen::VectorXf& A,
                                 Eigen::MatrixXf& V_p, Eigen::MatrixXf& N_p,
                                 Eigen::VectorXf& A_p, MatrixXu& to_upper, VectorXu& to_lower,
                                 bool deterministic,
                                 const ProgressCallback& progress = ProgressCallback());
