#pragma once

#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <functional>

// Splits the longest edge at its midpoint, with its one or two triangles,
// until no edge is longer than max_length; existing vertices keep their
// indices, new ones are appended, and the four directed-edge arrays (from
// build_directed_edges on the same F and V) stay consistent. Edges with a
// non-manifold end are never split. A max_length that is not finite and
// positive splits nothing.
//
// A stray vertex far off can ask for tens of millions of splits, seconds of
// a loop that reports nothing, and for a sliver far more triangles than its
// length suggests (each split there lands beside a vertex already on the
// line, so the count grows with the square of length over max_length).
// `stop`, when given, is asked every few thousand splits with the face
// count so far; a true answer ends the splitting there with the arrays
// consistent (some edges still too long). Returns false when `stop` ended
// it, true when no edge is left to split.
bool subdivide(MatrixXu& F, Eigen::MatrixXf& V, VectorXu& V2E, VectorXu& E2E, VectorXb& boundary,
               VectorXb& nonmanifold, float max_length, bool deterministic,
               const ProgressCallback& progress = ProgressCallback(),
               const std::function<bool(uint32_t faces)>& stop = std::function<bool(uint32_t)>());
