#pragma once

#include "common/Point3.h"
#include "objects/referencemesh/LcReferenceMeshTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LcBVH;
struct LcBVHLog;

// A read-only run of indices inside a shared flat array.
struct LcIndexSpan
{
    const uint32_t* first = nullptr;
    uint32_t count = 0;

    const uint32_t* begin() const { return first; }
    const uint32_t* end() const { return first + count; }
    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    uint32_t operator[](uint32_t i) const { return first[i]; }
};

// The two lists of one vertex: the vertices that share a triangle with it
// (each once) and the triangles that use it (once per corner that uses it).
struct LcReferenceMeshVertexLists
{
    LcIndexSpan neighbourVertices;
    LcIndexSpan incidentTriangles;
};

// The per-vertex lists of a whole mesh, held in two flat arrays with offsets
// (a few bytes per entry instead of two growable lists per vertex).
class LcReferenceMeshVertexListTable
{
public:
    uint32_t size() const { return vertexCount; }
    bool empty() const { return vertexCount == 0; }
    LcReferenceMeshVertexLists operator[](uint32_t v) const
    {
        return {{neighbours.data() + neighbourOffsets[v],
                 uint32_t(neighbourOffsets[v + 1] - neighbourOffsets[v])},
                {incidents.data() + incidentOffsets[v],
                 uint32_t(incidentOffsets[v + 1] - incidentOffsets[v])}};
    }
    void clear();

private:
    friend class LcReferenceMeshData;
    uint32_t vertexCount = 0;
    std::vector<uint64_t> incidentOffsets;  // vertexCount + 1
    std::vector<uint32_t> incidents;
    std::vector<uint64_t> neighbourOffsets; // vertexCount + 1
    std::vector<uint32_t> neighbours;
};

// Where the reference-mesh data sends log lines, step times and the
// out-of-memory alert; every member may be empty.
struct LcReferenceMeshLog
{
    std::function<void(const QString&)> line;
    std::function<void()> restartTaskTimer;
    std::function<void()> logTaskTime;
    std::function<void()> alertOutOfMemory;
};

// The geometry of a reference mesh and the steps that derive everything else
// from what a reader filled in: unit box and scale, triangle and vertex
// normals, statistics and the per-vertex lists, plus the queries tools use.
// The scene object LcReferenceMesh owns one; it adds the user interface,
// drawing and the load pipeline around it.
class LcReferenceMeshData
{
public:
    // name: a file name or path; the mesh is named after the part of the file
    // name before its first dot.
    LcReferenceMeshData(const QString& name, const QString& filePath,
                        const LcReferenceMeshLog& log = LcReferenceMeshLog());
    virtual ~LcReferenceMeshData();

    LcReferenceMeshData(const LcReferenceMeshData&) = delete;
    LcReferenceMeshData& operator=(const LcReferenceMeshData&) = delete;

    // File name without folder and without everything from its first dot.
    static QString baseNameOf(const QString& name);
    // 32 lower-case hex digits: MD5 of the name, the date and time and a random number.
    static QString makeCacheTag(const QString& name);
    // The batch size preference, 4096 when it reads 0 or less.
    static uint32_t batchSizeFromPreference(int preference);

    // Object box (centre and extent) and unit scale 2 / largest extent.
    // A mesh without vertices keeps the defaults.
    void unitize();
    // e1 = normalised(p1 − p0), e2 = normalised(p2 − p0), normal = normalised(e1 × e2).
    void calculateTriangleNormals();
    // Replaces the vertex normals with the average of the incident triangle
    // normals and points every corner's normal index at its vertex. When the
    // arrays cannot be allocated: alerts, clears the mesh and returns false.
    bool calculateVertexNormals();
    void calculateStats();
    // Builds incidentTriangles (sorted by triangle index) and, from those,
    // neighbourVertices; the lists do not depend on the number of threads.
    void buildVertexNeighbours();

    // The triangle and vertex queries expect valid indices (the callers pass
    // indices taken from the mesh itself); the lists exist after buildVertexNeighbours.
    Point3 getTriangleNormal(uint32_t triangle) const;
    void getTriangleVertices(uint32_t triangle, Point3& c0, Point3& c1, Point3& c2) const;
    // (0, 0, 0) for an index of vertexCount or more.
    Point3 getVertexPosition(uint32_t vertex) const;
    // Normalised sum of the incident triangle normals; (1, 0, 0) without any.
    Point3 getVertexNormal(uint32_t vertex) const;
    // Appends the vertex's incident triangles that the list does not hold yet.
    void getVertexAdjacency(uint32_t vertex, std::vector<uint32_t>& triangles, bool clearFirst) const;
    QString logCounts() const;

    // Replaces the hierarchy with a new one over the triangles (or, without
    // triangles, over the vertices), seeded with the statistics' box.
    void buildHierarchy(const LcBVHLog& treeLog);

    // Empties the mesh: tree, groups, per-vertex lists and every array. The
    // box, unit scale, statistics, hasMask and colour stay. The owner's
    // destructor calls it (with its own log lines) while the hooks still
    // reach the owner.
    void clear();

    // Identity and settings.
    QString name;
    QString initialName;
    QString filePath;
    QString fileFolder;
    QString cacheTag;
    QString cacheBaseName;
    bool yUp = true;
    bool showGroupColors = false;
    uint32_t batchSize = 4096;
    bool wireframe = true;
    bool active = false;
    float maskingIntensity = 0.70f;
    bool maskingShowInViewport = true;
    int32_t curvatureMode = 0;
    bool textureLoaded = false;
    bool useTexture = false;
    QString textureFilePath;
    bool hasMask = false;
    bool hasVertexColors = false;
    bool useVertexColors = true;
    bool hasTexCoords = false;
    bool boundingBox = false;
    bool contour = false;
    bool smoothShade = true;

    // Object box and unit scale, written by unitize.
    float center[3] = {0, 0, 0};
    float size[3] = {0, 0, 0};
    float unitScale = 1.0f;

    // Geometry. Arrays are single heap blocks; null means absent.
    uint32_t vertexCount = 0;
    std::unique_ptr<float[]> positions;       // 3 per vertex
    std::unique_ptr<uint8_t[]> mask;          // 1 per vertex
    std::unique_ptr<uint8_t[]> maskBackup;    // during a mask edit only
    uint32_t colorCount = 0;
    std::unique_ptr<uint8_t[]> colors;        // RGB per vertex
    uint32_t normalCount = 0;
    std::unique_ptr<float[]> normals;         // 3 per normal
    uint32_t texCoordCount = 0;
    std::unique_ptr<float[]> texCoords;       // 2 per texture coordinate
    uint32_t triangleCount = 0;
    std::unique_ptr<LcReferenceMeshTriangle[]> triangles;
    std::unique_ptr<float[]> triangleNormals; // 3 per triangle
    std::vector<LcReferenceMeshGroup*> groups; // owned, at most 256
    LcReferenceMeshStats stats;
    LcReferenceMeshVertexListTable vertexLists;
    std::unique_ptr<uint32_t[]> ancestors;     // render copy, during a load only
    std::unique_ptr<int32_t[]> vertexUseCounts; // during orphan removal only
    std::vector<std::vector<LcReferenceMeshVertexRef>> vertexRefs;
    std::vector<std::vector<LcReferenceMeshVertexRef>> renderVertexRefs;
    std::unique_ptr<LcBVH> bvh;                // null between loads

protected:
    // Steps of clear that belong to the scene object: drawing data and
    // scene-view rows. Called in clear's order.
    virtual void clearRenderData() {}
    virtual void forgetChildTreeItems() {}
    virtual void releaseOwnTreeItem() {}

    void logLine(const QString& text) const;
    void restartTaskTimer() const;
    void logTaskTime() const;

    LcReferenceMeshLog log;
};
