#pragma once

// The subdivision preview's computation without the window: the level loop
// over the Catmull-Clark kernel, the projection of every level onto the
// reference surfaces through a query seam, the colour sampling and the cage
// wire. The feature (LcMeshSubdivision) feeds it the work mesh and turns its
// arrays into the preview, a new mesh or a file.

#include "common/Point3.h"
#include "objects/mesh/objectfeatures/subdivision/CatmullClarkMesh.h"

#include <tbb/concurrent_vector.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The work mesh as the cage of a run.
struct LcSubdivisionCage
{
    struct Face
    {
        int32_t count = 0;
        int32_t vertices[4] = {-1, -1, -1, -1};
        int32_t texCoords[4] = {-1, -1, -1, -1};
        int32_t selected = 0;
    };
    std::vector<Point3> positions;
    std::vector<std::pair<float, float>> texCoords;
    std::vector<Face> faces;
};

// What the projection asks of the reference surfaces. Each query must be
// safe to call from several threads at once.
struct LcSubdivisionSurfaces
{
    struct Hit
    {
        Point3 point;
        Point3 normal;
        int32_t mesh = -1;
        uint32_t triangle = 0;
        float u = 0.0f;
        float v = 0.0f;
    };
    // Nearest hit (smallest |t|) of the line origin + t · direction with t in
    // [tMin, tMax], either side of a triangle, over the visible meshes.
    std::function<bool(const Point3& origin, const Point3& direction, float tMin, float tMax, Hit& hit)> ray;
    // Optional: the normal of a hit of `ray` on a mesh's triangle (false:
    // the hit keeps the normal `ray` gave it). With it set, `ray` need not
    // look the normal up: the projection casts a run of rays, then looks
    // their normals up together, so that those memory reads overlap
    // instead of each ending its ray.
    std::function<bool(int32_t mesh, uint32_t triangle, Point3& normal)> hitNormal;
    // Nearest surface point over the visible meshes (no distance limit).
    std::function<bool(const Point3& point, Hit& hit)> closest;
    // The corners of a triangle of a mesh.
    std::function<bool(int32_t mesh, uint32_t triangle, Point3 corners[3])> triangle;
    // The colour (0..1) of a mesh at a triangle's barycentric point; false
    // when that mesh has no colours or does not show them.
    std::function<bool(int32_t mesh, uint32_t triangle, float u, float v, float rgb[3])> color;
    // Whether a mesh has vertex colours and shows them.
    std::function<bool(int32_t mesh)> hasColors;
    // The mesh the work mesh lies under (-1: none).
    int32_t ownerMesh = -1;
};

// Log lines, progress and the cancel poll of a run; any may be empty.
struct LcSubdivisionHost
{
    std::function<void(const QString&)> log;
    std::function<void(int)> progress;
    std::function<bool()> takeCancel;
};

struct LcSubdivisionSettings
{
    int levels = 1;
    bool compatible = false;
    bool smoothUV = true;
    bool keepVertexColors = false;
    bool keepMeshBorder = true;
    bool keepUVBorder = true;
    bool project = false;
    bool keepUV = false;
    bool conformOnRayMiss = false;
    bool useSelection = false;
    bool useMaxDistance = false;
    float maxDistance = 0.0f;
};

class LcSubdivisionCore
{
public:
    struct SampleRecord
    {
        float v = 0.0f;
        float u = 0.0f;
        // -1 until a projection of the last level lands the vertex.
        int32_t triangle = -1;
    };
    struct WireEdge
    {
        int32_t end0 = 0, end1 = 0, unused = 0;
    };

    // Faces of a run above this are refused before any work.
    static constexpr double maximumFaces = 50.0e6;

    // A level's result: the kernel's own arrays, taken over when the level
    // is done (no copy).
    std::vector<CatmullClarkMesh::Face> resultFaces;
    std::vector<CatmullClarkMesh::Vertex> resultVertices;
    std::vector<CatmullClarkMesh::TexCoord> resultUVs;
    tbb::concurrent_vector<WireEdge> wireEdges;
    tbb::concurrent_vector<Point3> faceNormals;
    tbb::concurrent_vector<Point3> vertexNormals;
    tbb::concurrent_vector<int32_t> normalCounts;
    tbb::concurrent_vector<SampleRecord> sampleRecords;
    tbb::concurrent_vector<int32_t> usedReferenceMeshes;
    tbb::concurrent_vector<float> resultColors;  // 4 per vertex
    // Whether the last run carried texture coordinates.
    bool withUVs = false;

    LcSubdivisionSettings settings;
    LcSubdivisionSurfaces surfaces;
    LcSubdivisionHost host;

    void clear();
    // Faces and bytes a run of the cage would make at its last level.
    static double estimateFaces(const LcSubdivisionCage& cage, int levels);
    static double estimateBytes(double faces);

    // The level loop (levels, projection, used meshes, colours; the wire
    // for a preview). False when cancelled: the arrays are then empty.
    bool run(const LcSubdivisionCage& cage, bool preview);

    void createFaceNormals();
    void createVertexNormals();
    void projectVertices(bool last);
    void findUsedReferenceMeshes();
    void transferColors();
    // The result edges along the cage's edges; false when cancelled.
    bool createWire();

private:
    void log(const QString& text) const
    {
        if (host.log)
            host.log(text);
    }
    bool cancelled() const { return host.takeCancel && host.takeCancel(); }
    void runLevelOperation(CatmullClarkMesh& kernel, bool preview) const;
    // The wire's edges into wireEdges; polls the cancel request between its
    // passes only when asked (a wire built beside other work must not).
    bool buildWire(bool pollCancel);
    void copyOut(CatmullClarkMesh& kernel);
};
