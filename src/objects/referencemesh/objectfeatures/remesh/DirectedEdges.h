#pragma once

// Directed-edge structure of a face matrix: edge deg*f + i runs from corner i
// to corner (i + 1) mod deg of face f. V2E holds one outgoing edge per vertex,
// E2E the opposite of every edge (INVALID on a border or where the pairing is
// ambiguous), and one boundary and one non-manifold byte per vertex.

#include "Adjacency.h"
#include "common/MatrixTypes.h"

#include <Eigen/Core>

inline uint32_t dedge_next_3(uint32_t e) { return e % 3 == 2 ? e - 2 : e + 1; }
inline uint32_t dedge_prev_3(uint32_t e) { return e % 3 == 0 ? e + 2 : e - 1; }

// Only the column count of V is used. Deterministic: the same result on any
// number of threads. Throws std::runtime_error "Mesh data contains an
// out-of-bounds vertex reference!" for a corner not below the vertex count.
void build_directed_edges(const MatrixXu& F, const Eigen::MatrixXf& V, VectorXu& V2E,
                          VectorXu& E2E, VectorXb& boundary, VectorXb& nonmanifold,
                          const ProgressCallback& progress = ProgressCallback(),
                          bool quiet = true);

// The uniform level-0 adjacency of a triangle mesh (F with 3 rows): every
// manifold vertex lists its neighbours around its fan with weight 1;
// non-manifold and unused vertices get empty lists.
AdjacencyMatrix generate_adjacency_matrix(const MatrixXu& F, const VectorXu& V2E,
                                          const VectorXu& E2E, const VectorXb& nonmanifold,
                                          const ProgressCallback& progress = ProgressCallback());
