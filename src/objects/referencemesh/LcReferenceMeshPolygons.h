#pragma once

// Turning the polygon lists of the shared file parsers into reference-mesh
// triangles (not installed elsewhere).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

class LcReferenceMeshData;
struct LcPolygonLists;
struct LcReferenceMeshTriangle;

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

// The same triangles numbered once, for a reader that sets the mesh's
// arrays from its lists and leaves the records' writing to a thread of its
// own: the numbering of every block of faces (the first in-group number of
// each group, the first in-mesh number), the lists' groups as the mesh's.
struct LcPolygonTrianglePlan
{
    bool groupsAndTexCoords = false;
    bool byGroup = false;
    size_t faceCount = 0;
    size_t groupCount = 0;
    std::vector<uint32_t> groups; // the mesh's group of each of the lists' groups
    uint32_t world = 0;
    std::vector<uint64_t> numbers;    // per block and group
    std::vector<uint64_t> blockFirst; // per block, and the total at the end
};
// Adds the groups (as lcWritePolygonTriangles does) and numbers the
// triangles; the mesh's and the groups' triangle counts become the totals.
// For a mesh without triangles yet. False when the triangles would not fit
// 32-bit counts (`tooMany`) or the mesh already has some.
bool lcPlanPolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists, bool groupsAndTexCoords,
                            LcPolygonTrianglePlan& plan, bool& tooMany);
// Sets the mesh's triangles and the groups' lists (allocated at the planned
// counts) from the records the plan gives, in parallel: the values the
// read-back of those records would set.
void lcFillPolygonTriangles(LcReferenceMeshData& mesh, const LcPolygonLists& lists,
                            const LcPolygonTrianglePlan& plan);
// Writes the plan's records to the triangles cache file in file order, a
// block at a time on the calling thread. False when a write failed.
bool lcWritePlannedTriangleRecords(const LcPolygonLists& lists, const LcPolygonTrianglePlan& plan, FILE* file);
// The records of triangles that all belong to group 0, with neither normal
// nor texture indices and their own positions as in-group and in-mesh
// numbers, made from the mesh's triangles (corners reversed back for a
// z-up file) and written a block at a time. False when a write failed.
bool lcWriteIndexedTriangleRecords(const LcReferenceMeshTriangle* triangles, uint32_t count, bool yUp, FILE* file);
