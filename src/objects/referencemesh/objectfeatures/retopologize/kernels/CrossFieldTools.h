#pragma once

// Cross-field tools of the parametrisation: bisectors of a frame field,
// combing, integer mismatch, singular vertices and the cut graph that makes
// every component a topological disk with every singular vertex on its cut.
//
// Conventions. Angles are measured in each triangle's local frame (B1, B2)
// counter-clockwise about its normal B3. A direction is carried across an
// edge by unfolding the neighbour into the triangle's plane (rotation about
// the shared edge). The mismatch r of side k of triangle f with neighbour g is
// the number of counter-clockwise quarter turns (0..3) that take the carried
// combed direction of f onto the combed direction of g; 0 on a border.

#include "TriangleTopology.h"

#include <Eigen/Core>

#include <vector>

// Angle (radians) of every row of D in the local frame of its triangle; a
// zero or non-finite row gets 0 and a 0 in `valid`.
void lcFieldAngles(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& D,
                   std::vector<double>& angles, std::vector<char>& valid);

// The cross of angle bisectors of the frame (D1, D2) per triangle: BIS1 halves
// the counter-clockwise angle from D1 to the one of ±D2 that lies within a
// half turn of it, BIS2 = B3 × BIS1. Triangles without a valid frame get BIS1
// = B1.
void lcFrameBisectors(const Eigen::MatrixXd& B1, const Eigen::MatrixXd& B2, const Eigen::MatrixXd& B3,
                      const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2, Eigen::MatrixXd& BIS1,
                      Eigen::MatrixXd& BIS2);

// Angle added to a direction's local angle when it is carried from triangle
// f across side k into the neighbour (0 on a border), per triangle side.
void lcTransportAngles(const Eigen::MatrixXd& V, const LcTriangleTopology& topology, const Eigen::MatrixXd& B1,
                       const Eigen::MatrixXd& B2, Eigen::MatrixXd& transport);

// Combs a cross field given by the angle of one of its directions per
// triangle: breadth-first from the lowest triangle of each component, across
// shared edges that are not flagged in `blocked` (m × 3, may be empty), each
// reached triangle turns its direction by the quarter turns that bring it
// nearest to the carried direction of the triangle it was reached from.
// `rotation` receives those quarter turns (0..3) per triangle, `treeSide` 1
// on both sides of every edge the walk crossed.
void lcCombCrossField(const LcTriangleTopology& topology, const Eigen::MatrixXd& transport,
                      const std::vector<double>& angles, const Eigen::MatrixXi& blocked, std::vector<int>& rotation,
                      Eigen::MatrixXi& treeSide);

// Mismatch of the combed angles per triangle side (see above) and the
// residual angle (the carried-to-actual turn less the mismatch's quarter
// turns, in [-π/4, π/4]).
void lcCrossFieldMismatch(const LcTriangleTopology& topology, const Eigen::MatrixXd& transport,
                          const std::vector<double>& combedAngles, Eigen::MatrixXi& mismatch,
                          Eigen::MatrixXd& residual);

// Sum of the corner angles around vertex v and of the residual turns
// (m × 3, may be null) of the sides met on the way round, when v is an inner
// vertex whose triangles form one closed fan; false (sums 0) otherwise.
bool lcClosedFanAngles(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& topology, int v,
                       const Eigen::MatrixXd* residual, double& angleSum, double& turn);

// Index of the cross field at every vertex in quarter turns: (angle defect +
// the residual turns of the field around the vertex) / (π/2), rounded. Border
// vertices and vertices whose triangles do not form one closed fan get 0.
// `singular` is 1 where the index is not 0.
void lcCrossFieldSingularities(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                               const LcTriangleTopology& topology, const Eigen::MatrixXd& residual,
                               std::vector<int>& quarterIndex, std::vector<char>& singular);

// Cut graph: the shared edges that the combing walk did not cross (a tree
// side is 1 in `treeSide`), pruned edge by edge at free ends that are neither
// singular nor on a border. Every singular vertex stays on the cut; each
// component cut along `seams` and its borders is a topological disk.
// `seams` gets 1 on both sides of every cut edge.
void lcCutGraph(const LcTriangleTopology& topology, const Eigen::MatrixXi& treeSide,
                const std::vector<char>& singular, Eigen::MatrixXi& seams);

// Everything above in the order the parametrisation needs it.
struct LcCrossFieldCut
{
    Eigen::MatrixXd bis1, bis2;   // combed bisector cross field, m × 3
    Eigen::MatrixXd dir1, dir2;   // frame field combed along it, m × 3
    Eigen::MatrixXi mismatch;     // m × 3, 0 on every side that is not a seam
    std::vector<int> quarterIndex;  // n
    std::vector<char> singular;     // n
    Eigen::MatrixXi seams;        // m × 3
    std::vector<char> validField; // m
};

// Bisectors, combing, mismatch, singular vertices, cut graph; then the
// bisectors are combed again inside the cut mesh (so the mismatch vanishes
// off the seams) and the frame field is combed along them.
void lcCutCrossField(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const LcTriangleTopology& topology,
                     const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2, LcCrossFieldCut& cut);

// Corners of the cut mesh: corners of one vertex joined through shared edges
// that are not seams get one row; rows are numbered vertex by vertex, in the
// order of each vertex's triangles. `cornerRow` is m × 3, `rowVertex` the
// mesh vertex of every row. Returns the number of rows.
int lcCutMeshCorners(const Eigen::MatrixXi& F, const LcTriangleTopology& topology, const Eigen::MatrixXi& seams,
                     Eigen::MatrixXi& cornerRow, std::vector<int>& rowVertex);
