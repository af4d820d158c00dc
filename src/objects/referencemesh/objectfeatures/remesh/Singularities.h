#pragma once

// Singularities of the fields on the finest level: triangles around which
// the orientation field comes back turned by a non-zero multiple of its
// symmetry angle, and the moves that shift an orientation or a position
// singularity to an edge-adjacent triangle by editing the link codes of the
// shared edge (4-fold orientations, square lattice).

#include "Adjacency.h"
#include "Hierarchy.h"

#include <cstdint>
#include <map>

// Face index -> index residue of every singular face of level 0.
using SingularityMap = std::map<uint32_t, uint32_t>;

// Clears `singularities` and fills it with the faces whose residue (sum of
// the orientation index steps around the face, modulo the symmetry) is 1
// for symmetry 2, 1 or 3 for 4, and 1 or 5 for 6. Symmetry other than 2, 4
// or 6: std::runtime_error "Unknown rotational symmetry!". Faces naming a
// vertex that does not exist are skipped. The map is the same on any thread
// count.
void compute_orientation_singularities(const MultiResolutionHierarchy& hierarchy,
                                       SingularityMap& singularities, bool extrinsic,
                                       int orientation_symmetry);

// The first link of vertex i towards j; std::runtime_error
// "search_adjacency: failure!" when there is none.
Link& search_adjacency(const AdjacencyMatrix& adjacency, uint32_t i, uint32_t j);

// Moves the orientation singularity of face `from` into the edge-adjacent
// face `to` by changing the turn codes of their shared edge. Its steps go to
// `log` as log texts. False (with a warning line) when `from` is not
// singular. Throws, before changing anything, "move_orientation_singularity:
// invalid argument" when the faces do not share exactly two vertices and
// "search_adjacency: failure!" when an edge has no link.
bool move_orientation_singularity(MultiResolutionHierarchy& hierarchy, uint32_t from, uint32_t to,
                                  const ProgressCallback& log = ProgressCallback());

// The same for a unit position singularity with the lattice offsets. False
// (with a warning line) when `from` is not singular or its index is not a
// unit vector. Throws, before changing anything, "Internal error!" when the
// faces do not share exactly two corners, "search_adjacency: failure!" and
// "Non-symmetry detected!" when the shared edge's two links disagree.
bool move_position_singularity(MultiResolutionHierarchy& hierarchy, uint32_t from, uint32_t to,
                               const ProgressCallback& log = ProgressCallback());
