#pragma once

// The output graph of the remesher: the samples of the finest level are
// merged into one vertex per lattice point of the position field, and
// samples on neighbouring lattice points become the ends of an edge. Each
// vertex gets a position, a normal and a neighbour list sorted clockwise
// about its normal, which face extraction walks.

#include "Hierarchy.h"
#include "Timing.h"
#include "common/MatrixTypes.h"

#include <Eigen/Core>

#include <cstdint>
#include <set>
#include <vector>

// One entry of a neighbour list. Face extraction owns the flag bits.
struct TaggedLink
{
    uint32_t id = 0;
    uint8_t flag = 0;

    TaggedLink() = default;
    explicit TaggedLink(uint32_t id_) : id(id_), flag(0) {}

    bool used() const { return flag & 1; }
    void markUsed() { flag |= 1; }
    bool holeBorder() const { return flag & 2; }
    void markHoleBorder() { flag |= 2; }
};

using GraphAdjacency = std::vector<std::vector<TaggedLink>>;

// Outer passes of the cleanup before it gives up with a warning line.
constexpr int kMaxCleanupPasses = 100;

// Builds the graph from level 0 of the hierarchy (orientation and position
// fields, normals, adjacency, position-constraint weights and scale).
// rotation_symmetry 2, 4 or else 6 picks the orientation kernel;
// position_symmetry 4 the square lattice (no diagonal edges, diagonal
// removal in the cleanup), any other the triangular one. `extrinsic` and
// `spare_switch` have no effect. serial_mode gives the same result on any
// thread count; without it only the classification runs in parallel (its
// per-block results joined in sample order, so the outputs are the same).
// Progress text goes through `log` (see KernelLog.h).
void extract_graph(const MultiResolutionHierarchy& hierarchy, bool extrinsic,
                   int rotation_symmetry, int position_symmetry, GraphAdjacency& adjacency,
                   Eigen::MatrixXf& positions, Eigen::MatrixXf& normals,
                   const std::set<uint32_t>& crease_samples, std::set<uint32_t>& crease_vertices,
                   bool serial_mode = true, bool remove_spurious = true, bool snap_and_prune = true,
                   bool spare_switch = false, const ProgressCallback& log = ProgressCallback());

// The cleanup: snaps thin triangles (merge into a neighbour or split the
// long edge) and, for position symmetry 4, removes quad diagonals, until
// nothing changes or `max_passes` outer passes ran (then with a warning).
// `timer` times the closing line.
void snap_and_prune_graph(GraphAdjacency& adjacency, Eigen::MatrixXf& positions,
                          Eigen::MatrixXf& normals, std::set<uint32_t>& crease_vertices,
                          float scale, int position_symmetry, LapTimer& timer,
                          const ProgressCallback& log = ProgressCallback(),
                          int max_passes = kMaxCleanupPasses);

// Shortest graph normal that still carries a direction. A cleanup merge
// averages two unit normals without normalising, giving cos(a / 2) for
// normals a apart; below cos(85 deg) (normals more than 170 deg apart, as
// where two opposed sheets of a scan lie on one another) what is left is
// the rounding of the two sheets' difference, which lies in the sheets'
// plane and gives the links no clockwise order.
constexpr float kMinGraphNormalLength = 0.08715574f;

// Replaces every non-finite normal, or one shorter than
// kMinGraphNormalLength, by the normalised mean of its neighbours' usable
// normals; where that mean is as short (relative to the number of
// neighbours), by the normal of the plane fitted through the vertex and its
// neighbours, turned to their side; else by (0, 0, 1).
void repair_graph_normals(const GraphAdjacency& adjacency, const Eigen::MatrixXf& positions,
                          Eigen::MatrixXf& normals);

// Sorts every list clockwise about the vertex normal, starting at the
// direction of -s (s = c x n, c the tangent built from n). A neighbour whose
// angle is not a number sorts first; equal angles keep their order.
void orient_graph_edges(GraphAdjacency& adjacency, const Eigen::MatrixXf& positions,
                        const Eigen::MatrixXf& normals);
