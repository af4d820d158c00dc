#pragma once

// Singular vertices of a per-triangle direction field seen as a cross field
// (four directions a quarter turn apart): for every interior edge the
// transport angle between the two triangles' frames and the field's jump
// across the edge in whole quarter turns (the mismatch) are summed with the
// angle defect into an index per vertex; a vertex with an index of
// magnitude above 1e-4 is singular. Vertices on border edges get index 0.
// An edge of three or more triangles joins only its first two (lowest
// triangles first); the others' sides there are border edges.
//
// The transport, the mismatch and the index are those of the cross-field
// tools (one computation for the whole retopology, with their conventions:
// a cube corner has index +1/4 and the indices sum to the Euler
// characteristic); this class runs them on one field and keeps the per-edge
// view and the geometric checks of the working state's singularity step.

#include "TriangleTopology.h"

#include <Eigen/Core>

#include <functional>
#include <vector>

class FieldSingularities
{
public:
    // Receives a failed geometric check: the expected condition as text and
    // the source location. The computation goes on after it.
    using AssertionReport = std::function<void(const char* expected, const char* file, int line)>;

    AssertionReport reportInterface;
    Eigen::MatrixXd meshVertices;     // n × 3
    Eigen::MatrixXi meshFaces;        // m × 3
    Eigen::MatrixXd fieldDirections;  // m × 3
    std::vector<int> singularList;    // result, increasing

    Eigen::MatrixXi edgeVertices, faceEdges, edgeFaces;
    Eigen::VectorXd vertexIndex;
    Eigen::MatrixXd faceNormals;
    Eigen::VectorXd transportAngles;
    Eigen::VectorXi edgeMismatch;
    std::vector<Eigen::Matrix<double, 2, 3>> faceFrames;
    std::vector<char> borderEdges;

    // The whole computation. False (and an empty result) when the triangles
    // name vertices that do not exist.
    bool run();
    void computeFaceMismatch();
    void computeEdgeMismatch();
    void computeVertexIndices();
    double angleInFaceFrame(int face, const Eigen::RowVector3d& direction) const;

private:
    void check(bool condition, const char* expected, int line) const;
    // The cross-field tools' per-side arrays the three steps share.
    LcTriangleTopology topology;
    Eigen::MatrixXd sideTransport, sideResidual;
    Eigen::MatrixXi sideMismatch;
    // The side of edgeFaces(e, 0) on edge e.
    int sideOf(int e) const;
};
