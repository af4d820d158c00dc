#pragma once

// Close pairs of opposite cones of a cut cross field.
//
// A field of noisy curvature directions holds many cones of index +¼ with
// one of −¼ less than a quad edge away: a twist of the directions that
// turns there and back again. The integer-grid map must put both cones on
// grid points, so such a pair either lands on one point or is pulled a
// whole grid unit or two apart, and the triangles between fold. As far as
// the quads are concerned the pair is no cone at all: cancelling it leaves
// the map a small twist to take up inside one cell instead.
//
// A pair is cancelled along the shortest path of edges between its cones:
// the path becomes a seam whose transition turns by one quarter more (or
// less), which takes the index of one cone to 0 at its start and of the
// other at its end and leaves the vertices on the way as they were. Both
// cones lose their singular flag and their quarter index.

#include "CrossFieldTools.h"
#include "TriangleTopology.h"

#include <Eigen/Core>

#include <array>
#include <vector>

// Cancels the pairs of a +1 and a −1 cone (quarter index) of `cut` that lie
// within `maxUnits` grid units of each other along edges, closest pairs
// first, each cone in one pair at most; `unitsPerLength` turns lengths into
// grid units. Paths cross no border and no side in `keepSides` ({triangle,
// side}: the feature lines) and pass through no vertex of either; a cone on
// a feature line or at its end may be cancelled, one where lines meet (three
// or more line edges) or on a border stays. Updates the seams, mismatch,
// singular flags and quarter indices of `cut`. Returns the number of pairs
// cancelled; deterministic.
int lcCancelConePairs(const Eigen::MatrixXd& V, const LcTriangleTopology& topology, double unitsPerLength,
                      double maxUnits, const std::vector<std::array<int, 2>>& keepSides, LcCrossFieldCut& cut);
