#pragma once

// Turning the polygon lists of the shared file parsers into reference-mesh
// triangles (not installed elsewhere).

#include <cstddef>
#include <functional>

class LcReferenceMeshData;
struct LcPolygonLists;

// Writes the faces of `lists` as triangle records to the import cache:
// faces of three and four corners as fans, larger ones through the shared
// polygon splitter; faces of fewer than three corners give none. With
// `groupsAndTexCoords` every face goes to its OBJ group and keeps its texture
// indices; otherwise all go to group 0 without them. `tick` is called every
// few thousand faces with the share done (0 .. 1) and stops the writing when
// it returns false. False when the writing was stopped, the triangles would
// not fit 32-bit counts or a cache write failed (`tooMany` tells which).
// The records are numbered first and then made with their numbers by every
// thread, a wave of blocks at a time, each block written in one piece; with
// `streamed` set they are made in blocks and numbered one by one as the
// blocks are written. Both give the same bytes.
bool lcWritePolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                             const std::function<bool(double)>& tick, bool& tooMany, bool streamed = false);
