#pragma once

// Turns the gathered bake mesh into self-contained bake triangles with
// tangent frames.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

// The corners (positions in the face) of the triangles a face gives under a
// split mode: 3 for a triangle (one triangle), 6 for a quad (two), 0 for any
// other corner count. Modes 2 and 3 compare the squared 3D diagonals; when
// they are exactly equal both take the diagonal 0-2. A mode outside 0..3
// splits like mode 0.
int bakeSplitCorners(const LcBakeFace& face, const std::vector<Point3>& vertices, int splitMode, int corners[6]);

// Replaces `triangles` and `uvVertices` from `faces`, `vertices`,
// `vertexNormals`, `texCoords` and `texCoordVertex`, fills the corner texture
// coordinates, then computes the tangent frames.
void bakeGenerateTriangles(LcBakeState& state);

// The corner tangents, bitangents and signs of every triangle (and the
// negated corner normals under flipNormal), from the directions in which u
// and v grow, accumulated per texture-coordinate vertex. False when the
// report's pause hook said the run was cancelled (the frames are then
// incomplete).
bool bakeGenerateTangents(LcBakeState& state);
