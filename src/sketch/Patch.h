#pragma once

#include "common/Point3.h"
#include "sketch/LcPatchPattern.h"
#include "sketch/LcLaplaceDirect.h"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cstdint>
#include <vector>

// Per-element data of the patch mesh. Mesh points are placeholders during
// the topology stage; `position` is what the geometry stage solves and what
// reaches the output.
struct PatchTraits : public OpenMesh::DefaultTraits
{
    typedef OpenMesh::Vec3d Point;
    typedef OpenMesh::Vec3d Normal;

    VertexTraits
    {
        int32_t cornerTag = -1;
        int32_t vertexNumber = -1;
        bool fixedFlag = false;
        bool boundaryFlag = false;
        bool sideIsGeometry = false;
        int32_t sideIndex = -1;
        int32_t sidePosition = -1;
        OpenMesh::Vec3d position = OpenMesh::Vec3d(0, 0, 0);
        OpenMesh::Vec3d laplaceRhs = OpenMesh::Vec3d(0, 0, 0);
    };

    HalfedgeTraits
    {
        double halfedgeWeight = 1.0;
    };
};

typedef OpenMesh::PolyMesh_ArrayKernelT<PatchTraits> PatchMesh;

// One polygon side: its points from start corner to end corner (the last
// point of side j is the first of side j + 1).
struct LcPatchSide
{
    std::vector<Point3> points;
    uint8_t sideIsGeometry = 0;
};

struct LcPatchVertex
{
    Point3 position;
    Point3 normal = Point3(1, 0, 0);
    int32_t sideIndex = -1;
    int32_t sidePosition = -1;
    uint8_t fixedFlag = 0;
    uint8_t boundaryFlag = 0;
    uint8_t sideIsGeometry = 0;
    int32_t meshVertexIndex = -1;
};

struct LcPatchQuad
{
    int32_t vertices[4] = {-1, -1, -1, -1};
    Point3 normal = Point3(1, 0, 0);
};

// The quad patch of one polygon, built for one generation and read once.
class Patch : public PatchMesh, public patcher::LaplaceDirect<PatchMesh, Patch, 3>
{
public:
    Patch() = default;

    std::vector<LcPatchVertex> outputVertices;
    std::vector<LcPatchQuad> outputQuads;
    int32_t numSides = -1;
};

// The whole generation: checks, pattern choice (when solvePattern is set),
// topology and geometry. False, with the patch and the block untouched by
// the topology, for an odd boundary, two sides of two edges in all, an
// unusable block, side counts that do not match the block, or n outside
// 2..6.
bool generatePatchFromPattern(Patch& patch, const std::vector<LcPatchSide>& sides, LcPatchPattern& pattern,
                              bool solvePattern);

// The stages, public for the tests and the pattern stepping.
void insertEdgeLoop(Patch& patch, OpenMesh::HalfedgeHandle h);
void addPatchPadding(Patch& patch, const LcPatchPattern& pattern);
void rebuildMirroredPatch(Patch& patch);
bool placePatchInteriorVertices(Patch& patch, const std::vector<LcPatchSide>& sides, const LcPatchPattern& pattern);
