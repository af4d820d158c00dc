#pragma once

// The bake mesh: the owner mesh's faces with texture coordinates (optionally
// subdivided) with averaged normals, or a custom cage read from an OBJ file
// with its own normals; then the bake triangles.

#include "objects/mesh/objectfeatures/bake/LcBakeTypes.h"

#include <cstddef>
#include <vector>

struct LcPolygonLists;

// Rebuilds the cage: drops the geometry, triangles and buffers, gathers the
// custom cage (options.useCustomCage) or the owner mesh, builds the
// triangles and sets cageReady.
void bakeGenerateCage(LcBakeState& state, const LcBakeSourceMesh& mesh, std::vector<uint8_t>* marks = nullptr);

// Gathers the faces of `mesh` whose corners all have texture coordinates
// (and finite positions and texture coordinates, and indices in range);
// `marks`, when given, receives 1 for such a face and 0 for the others.
// Subdivides when the options ask for it and builds texCoordVertex. True
// when at least one face was gathered.
bool bakeGatherGeometry(LcBakeState& state, const LcBakeSourceMesh& mesh, std::vector<uint8_t>* marks = nullptr);

// Face normals, vertex normals (the mean of the face normals of a vertex,
// (1, 0, 0) for a vertex no face uses) and normal indices of the gathered
// owner mesh.
void bakeBuildNormals(LcBakeState& state);

// Reads options.cageFile and gathers it; true when the file was read and
// has normals and at least one valid face.
bool bakeGatherCustomCage(LcBakeState& state);
// The same from OBJ bytes in memory and from lists already read.
bool bakeGatherCustomCageBytes(LcBakeState& state, const char* data, size_t size);
bool bakeGatherCustomCageLists(LcBakeState& state, const LcPolygonLists& lists);

// Replaces faces, vertices and texture coordinates by their Catmull-Clark
// subdivision when options.subdivide is on. A level count whose result
// would not fit in memory is refused, and an allocation failure caught,
// with "Couldn't allocate enough memory!"; the bake mesh is then empty.
void bakeSubdivideMesh(LcBakeState& state);
// Faces after `levels` levels of subdivision of `faceCount` faces (a level
// count below 1 counts as 1), saturated at SIZE_MAX.
size_t bakePredictedFaces(size_t faceCount, int levels);
