#pragma once

#include <Eigen/Core>

class QIODevice;

// Cleans a triangle mesh before a long computation: removes unreferenced
// vertices and duplicated triangles, tests edge and vertex manifoldness and
// orients every patch like its lowest-numbered triangle. Each step is
// logged as one statement on the device. Returns true when the mesh was
// already clean (nothing removed or flipped, both tests passed). Without
// triangles (on entry or after the duplicate removal) the manifold and
// orientation steps are skipped and the result is false.
bool sanitizeMesh(Eigen::MatrixXd& V, Eigen::MatrixXi& F, QIODevice* log);

// Cuts a triangle mesh along a plane: every edge crossing the plane strictly
// between its ends is split at the crossing point (longest first), with the
// one or two triangles on it, until no edge crosses. Orientation is kept;
// new vertices and triangles are appended. Edges at non-manifold vertices
// are not picked up by the first scan. An edge direction used by two or
// more triangles makes its ends non-manifold. The result does not depend on
// the number of threads. Throws std::runtime_error for a vertex index out
// of range, before changing anything.
void splitEdgesAtPlane(Eigen::MatrixXd& V, Eigen::MatrixXi& F, const Eigen::Vector3d& planePoint,
                       const Eigen::Vector3d& planeNormal);

// Whether the segment a-b crosses the plane strictly between its ends; t
// receives the distance from a, x the crossing point.
bool segmentCrossesPlane(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& planePoint,
                         const Eigen::Vector3d& planeNormal, double& t, Eigen::Vector3d& x);
