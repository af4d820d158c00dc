#pragma once

// Edge topology, vertex–triangle adjacency and local triangle frames of a
// triangle mesh given as matrices (one row per vertex or triangle, -1 for
// none). One copy serves the cross-field and parametrisation kernels.

#include <Eigen/Core>

#include <vector>

// Side k of triangle f runs from corner k to corner (k + 1) mod 3.
//
// Edges: one row per manifold edge, rows sorted by (low vertex, high vertex).
// `edgeVertices`(e) = (low, high); `edgeFaces`(e, 0) is the triangle in which
// the edge runs low → high, `edgeFaces`(e, 1) the one in which it runs
// high → low, -1 where there is none (border).
//
// An edge that cannot carry a field across it is cut: every triangle side on
// it becomes a border edge of its own (rows sorted by (low, high, triangle,
// side)). That is an edge whose two triangles run it the same way (opposite
// orientations), and by default an edge of three or more triangle sides.
// With `LcNonManifoldEdges::PairFirstTwo` such an edge keeps one row for the
// first two of its sides in sort order (lowest triangle first), when those
// are two triangles running it opposite ways, and only the others become
// border rows after it.
// Cut edges are counted in `cutEdgeSides`, deterministically.
enum class LcNonManifoldEdges
{
    CutAll,        // every side of an edge of three or more is a border
    PairFirstTwo,  // the first two sides in sort order stay neighbours
};

struct LcTriangleTopology
{
    Eigen::MatrixXi edgeVertices;  // E × 2, low then high vertex
    Eigen::MatrixXi faceEdges;     // m × 3, the edge of side k
    Eigen::MatrixXi edgeFaces;     // E × 2, see above
    Eigen::MatrixXi faceAdjacency; // m × 3, the triangle across side k, -1 on a border
    Eigen::MatrixXi faceAdjacencySide; // m × 3, the side of that triangle on the edge, -1 on a border

    // Triangles around each vertex in increasing order, with the corner the
    // vertex holds: those of vertex v are entries
    // [vertexTriangleStart[v], vertexTriangleStart[v + 1]).
    std::vector<int> vertexTriangleStart;  // n + 1
    std::vector<int> vertexTriangles;
    std::vector<int> vertexTriangleCorners;

    std::vector<char> borderVertices;  // n: 1 on a border edge (cut sides included)
    std::vector<int> faceComponent;    // m: connected through shared (uncut) edges, numbered by lowest triangle
    int componentCount = 0;
    int cutEdgeSides = 0;  // triangle sides made border because their edge was cut
    int nonManifoldEdges = 0;  // edges with three or more triangle sides
    int misorientedEdges = 0;  // edges whose two sides (with pairing: first two) run the same way

    int edgeCount() const { return int(edgeVertices.rows()); }
    bool isBorderEdge(int e) const { return edgeFaces(e, 0) < 0 || edgeFaces(e, 1) < 0; }
};

// Builds the topology of F (m × 3) over n vertices. Returns false (and fills
// nothing) when a corner is negative or not below n. O(m log m).
bool lcBuildTriangleTopology(const Eigen::MatrixXi& F, int n, LcTriangleTopology& topology,
                             LcNonManifoldEdges nonManifold = LcNonManifoldEdges::CutAll);

// Local frame of every triangle: B1 along its first side (corner 0 → 1),
// B3 its unit normal, B2 = B3 × B1. A triangle without area gets B3 = 0 and
// B2 = 0 (B1 too when its first side has no length). Face normals are the
// common per-face normals of the code base.
void lcLocalBasis(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& B1, Eigen::MatrixXd& B2,
                  Eigen::MatrixXd& B3);
