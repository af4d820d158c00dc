#pragma once

// Greedy colouring of one level's graph into phases: sets of vertices of
// which no two are linked, in either direction: a link that only one of its
// ends lists separates them too. Phase c holds the vertices of colour c in
// increasing order.

#include "Adjacency.h"
#include "common/MatrixTypes.h"

#include <cstdint>
#include <vector>

using Phases = std::vector<std::vector<uint32_t>>;

// Parallel; the colours depend on thread timing. At most 254 colours:
// throws std::runtime_error "Ran out of colors during graph coloring! The
// input mesh is very likely corrupt." beyond, leaving `phases` empty.
void generate_graph_coloring(const AdjacencyMatrix& adj, uint32_t size, Phases& phases,
                             const ProgressCallback& progress = ProgressCallback());

// The phases of a sequential greedy pass over a fixed shuffled order (the
// same graph gives the same phases everywhere, on any thread count),
// computed in parallel rounds. No colour limit.
void generate_graph_coloring_deterministic(const AdjacencyMatrix& adj, uint32_t size,
                                           Phases& phases,
                                           const ProgressCallback& progress = ProgressCallback());
