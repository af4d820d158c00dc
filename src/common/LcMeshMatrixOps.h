#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <vector>

// Small mesh operations on matrices (one row per vertex or triangle), each
// one function with the semantics the mesh features rely on.

using LcVertexMatrix = Eigen::MatrixXd;  // n × 3 positions
using LcFaceMatrix = Eigen::MatrixXi;    // f × 3 vertex rows

// Merges exactly equal positions (x, y, z compared as values, so 0 and -0
// merge; NaN coordinates never merge). `unique` receives the distinct
// positions in order of first occurrence, `map` for every input row the row
// of its merged position.
void lcMergeExactDuplicates(const float* xyz, size_t count, std::vector<float>& unique, std::vector<int32_t>& map);
void lcMergeExactDuplicates(const LcVertexMatrix& V, LcVertexMatrix& unique, std::vector<int32_t>& map);

// Drops vertices no triangle names; the kept ones keep their order and the
// triangles are renumbered (order and corner order kept). Returns the
// number of removed vertices.
size_t lcRemoveUnreferenced(LcVertexMatrix& V, LcFaceMatrix& F);

// The open borders of a triangle mesh as closed vertex loops. A border side
// is a triangle side (corner j to j + 1) whose unordered vertex pair no other
// triangle side has; the loops walk the border sides in the triangles'
// winding, each side once, starting from the first unused border side in
// triangle order and taking the first unused side out of each reached
// vertex, so bow-ties and repeated sides still give loops that end. Faces
// naming a vertex outside 0 … vertexCount − 1 (when vertexCount ≥ 0) are
// skipped. A closed mesh has no loop.
std::vector<std::vector<int32_t>> boundaryLoops(const LcFaceMatrix& F, int64_t vertexCount = -1);

// Triangles on the same three vertices form a group. A group of one keeps
// its triangle; in a larger group, when one orientation (corner orders that
// are rotations of each other) has exactly one more triangle than the other,
// its lowest-numbered triangle stays, otherwise the whole group goes. The
// kept triangles come out sorted by their sorted vertex indices. `kept`
// receives their original rows.
void lcResolveDuplicatedFaces(const LcFaceMatrix& F, LcFaceMatrix& result, std::vector<int32_t>& kept);

// Every vertex index below 1 + the largest index is used by at least one
// triangle, and the triangles around it form one fan (connected through
// edges at that vertex). `vertexOk` receives the flag per tested index.
bool lcIsVertexManifold(const LcFaceMatrix& F, std::vector<char>* vertexOk = nullptr);

// No unordered vertex pair is the side of three or more triangle sides.
bool isEdgeManifold(const LcFaceMatrix& F);

// Orients every patch (triangles joined across edges that exactly two
// triangles share) like its lowest-numbered triangle, by a breadth-first
// walk. `component` receives the patch number per triangle.
void lcBfsOrient(const LcFaceMatrix& F, LcFaceMatrix& oriented, std::vector<int32_t>* component = nullptr);

// Unit face normals; a triangle whose edge cross product is exactly zero
// gets (0, 0, 0).
void lcPerFaceNormals(const LcVertexMatrix& V, const LcFaceMatrix& F, Eigen::MatrixXd& FN);
// Area-weighted vertex normals from face normals, unit length; a vertex with
// a zero sum (or unused) gets (0, 0, 0).
void lcPerVertexNormals(const LcVertexMatrix& V, const LcFaceMatrix& F, const Eigen::MatrixXd& FN,
                        Eigen::MatrixXd& N);

// For every triangle and side j (corner j to j + 1), the triangle across it,
// or -1. At an edge with more than two triangles the neighbour is the next
// triangle on that edge in triangle order (cyclically), so the result is
// deterministic.
void lcTriangleAdjacency(const LcFaceMatrix& F, Eigen::MatrixXi& TT);

// Concatenation: the added faces are shifted by the vertex count before the call.
void appendMesh(LcVertexMatrix& V, LcFaceMatrix& F, const LcVertexMatrix& moreV, const LcFaceMatrix& moreF);
void appendMeshWithMask(LcVertexMatrix& V, Eigen::VectorXd& mask, LcFaceMatrix& F, const LcVertexMatrix& moreV,
                        const Eigen::VectorXd& moreMask, const LcFaceMatrix& moreF);

// (v - lo) / |hi - lo|; all values equal (or none) give 0 everywhere.
void normalizeToUnitRange(Eigen::VectorXd& values);

// Gives `value` to every triangle within `rings` side-steps of a triangle
// tagged `key` (key triangles keep their tag; -1 on entry counts as already
// reached). Returns how many triangles got `value`.
int clearFaceTagsAround(int key, int value, const LcFaceMatrix& F, std::vector<int32_t>& tags, int rings);
