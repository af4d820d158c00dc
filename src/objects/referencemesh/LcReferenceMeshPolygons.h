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
//
// `fill`, for a reader that starts with no triangle and an empty triangles
// file: the mesh's triangles and the groups' lists are also set from the
// same records as they are made, just as the cache read-back would set them
// from the file, so that the reader need not read the file back. Once the
// final counts are known (the mesh's and the groups' counts set to them),
// `fill->allocate` is called to make those arrays; `fill->done` then tells
// whether the arrays were filled (not on the streamed path).
struct LcTriangleArraysFill
{
    std::function<bool()> allocate;
    bool allocationFailed = false;
    bool done = false;
};
// `writeSeconds`, when given, has the time spent in the cache writes added.
bool lcWritePolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                             const std::function<bool(double)>& tick, bool& tooMany, bool streamed = false,
                             LcTriangleArraysFill* fill = nullptr, double* writeSeconds = nullptr);
