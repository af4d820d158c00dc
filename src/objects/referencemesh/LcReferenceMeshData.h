#pragma once

#include "common/Point3.h"
#include "spatial/LcReferenceMeshTypes.h"

#include <QColor>
#include <QString>

#include <cstdio>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class LcBVH;
struct LcPolygonLists;
struct LcBVHLog;
class LcLoadClock;
class LcVertexListBuild;
struct LcPolygonTrianglePlan;

// Seconds from `mark` to now, and `mark` moved to now: the steps of a read
// timed one after another for its logged time split.
inline double lcLapSeconds(std::chrono::steady_clock::time_point& mark)
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
}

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

// A block of indices that one step of a load has already touched and hands
// on to a later step instead of freeing it, so that the later step's array
// costs no fresh memory (on a dense scan the pages a load touches for the
// first time are its largest cost). Its values are whatever the first step
// left: the taker writes every entry it keeps.
struct LcIndexBlock
{
    std::unique_ptr<uint32_t[]> indices;
    size_t count = 0;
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
        return {{neighbours.get() + neighbourOffsets[v],
                 uint32_t(neighbourOffsets[v + 1] - neighbourOffsets[v])},
                {incidents.get() + incidentOffsets[v],
                 uint32_t(incidentOffsets[v + 1] - incidentOffsets[v])}};
    }
    void clear();

private:
    friend class LcReferenceMeshData;
    uint32_t vertexCount = 0;
    // Plain blocks rather than vectors: the build writes every entry, so
    // nothing is zeroed first (they run to tens of megabytes).
    std::unique_ptr<uint64_t[]> incidentOffsets;  // vertexCount + 1
    std::unique_ptr<uint32_t[]> incidents;
    std::unique_ptr<uint64_t[]> neighbourOffsets; // vertexCount + 1
    std::unique_ptr<uint32_t[]> neighbours;
};

// Where the reference-mesh data sends log lines, step times and the
// out-of-memory alert; every member may be empty.
struct LcReferenceMeshLog
{
    std::function<void(const QString&)> line;
    std::function<void()> restartTaskTimer;
    std::function<void()> logTaskTime;
    std::function<void()> alertOutOfMemory;
    // The progress display: a text and a percentage (0 hides the bar, 100
    // ends it); endProgress closes it. Each update may run the event loop.
    std::function<void(const QString&, int)> progress;
    std::function<void()> endProgress;
    // Hides the progress bar while set (background writes).
    std::function<void(bool)> setProgressSuppressed;
    // Takes (and clears) a pending Escape request.
    std::function<bool()> takeCancelRequest;
    // A message box for the user.
    std::function<void(const QString&)> alert;
    std::function<void()> setBusyCursor;
    std::function<void()> restoreCursor;
};

// One record of the triangles cache file: fourteen little-endian 32-bit
// integers, written as the memory image of this struct.
struct LcCacheTriangle
{
    uint32_t vertices[3];
    uint32_t normals[3];
    uint32_t texCoords[3];
    uint32_t group;
    uint32_t inGroupIndex;
    uint32_t inMeshIndex;
    uint32_t hasNormals;
    uint32_t hasTexCoords;
};
static_assert(sizeof(LcCacheTriangle) == 56, "cache triangle records are 56 bytes");

// The fixed-size staging buffers of an import: entries collect here and go
// to their cache file 30000 at a time.
template <typename Entry>
struct LcImportBuffer
{
    static constexpr uint32_t capacity = 30000;
    std::unique_ptr<Entry[]> entries;
    uint32_t fill = 0;
};

struct LcFloat3 { float v[3]; };
struct LcFloat2 { float v[2]; };
struct LcByte3 { uint8_t v[3]; };

struct LcImportBuffers
{
    LcImportBuffer<LcFloat3> positions;
    LcImportBuffer<LcFloat3> normals; // never filled; its count is only reset
    LcImportBuffer<LcByte3> colors;
    LcImportBuffer<LcFloat2> texCoords;
    LcImportBuffer<LcCacheTriangle> triangles;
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
    // 32 lower-case hex digits: MD5 of the name, the time, the process id, a
    // per-process count and a random number, so no two loads in any two
    // running programs share cache files.
    static QString makeCacheTag(const QString& name);
    // The batch size preference, 4096 when it reads 0 or less, at most
    // 65534 so that every local index of a batch fits 16 bits (clamped is
    // set when the preference was above that).
    static uint32_t batchSizeFromPreference(int preference, bool* clamped = nullptr);

    // Object box (centre and extent) and unit scale 2 / largest extent.
    // A mesh without vertices keeps the defaults.
    void unitize();
    // e1 = normalised(p1 − p0), e2 = normalised(p2 − p0), normal = normalised(e1 × e2).
    void calculateTriangleNormals();
    // Replaces the vertex normals with the average of the incident triangle
    // normals and points every corner's normal index at its vertex. When the
    // arrays cannot be allocated: alerts, clears the mesh and returns false.
    // With `cornersLeft`, the step's block of every triangle's corners
    // (3 × triangleCount indices) is handed there instead of freed, for the
    // per-vertex lists to take.
    bool calculateVertexNormals(LcIndexBlock* cornersLeft = nullptr);
    void calculateStats();
    // Builds incidentTriangles (sorted by triangle index) and, from those,
    // neighbourVertices; the lists do not depend on the number of threads.
    // A block of at least 3 × triangleCount indices, when given, holds the
    // incident triangles (every entry is written); otherwise one is made.
    void buildVertexNeighbours(LcIndexBlock incidentBlock = LcIndexBlock());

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

    // Prepares a cleared mesh for a second load into the same object.
    void resetLoadState();

    // --- Groups and mask -------------------------------------------------
    // The group created with this name, or a new one; group 0 once 256 exist.
    LcReferenceMeshGroup& findOrAddGroup(const QString& groupName);
    // mask := vertexCount zero bytes; false when it cannot be allocated.
    bool allocateMask();
    // hasMask from all vertices; every byte goes to the GPU copies.
    virtual void uploadAllMasks();

    // --- Mask ------------------------------------------------------------
    // mask[vertex] / 255.
    float getMaskValue(uint32_t vertex) const;
    // With toGpu the byte goes to every GPU copy of the vertex first; a
    // non-zero byte sets hasMask (nothing here clears it).
    void setVertexMask(uint32_t vertex, uint8_t value, bool toGpu);
    // The value clamped to 0..1, times 255, truncated.
    void setVertexMaskValue(uint32_t vertex, float value, bool toGpu);
    // hasMask from the listed vertices only; their bytes go to the GPU.
    void uploadVertexMasks(const std::vector<uint32_t>& vertices);
    // maskBackup := a copy of mask (false when it cannot be allocated).
    bool backupMask();
    // Whole-mesh edits; each backs the mask up first (false: nothing done).
    bool invertMask();
    // One pass: each vertex takes the truncated mean of its neighbours' old
    // bytes (0 without neighbours). Needs the per-vertex lists.
    bool blurMask();
    // Zeroes every masked vertex; hasMask from those vertices (false).
    bool clearMask();
    // The (before, after) byte of every vertex from maskBackup and mask;
    // frees maskBackup. Empty without a backup.
    std::vector<std::pair<uint8_t, uint8_t>> takeMaskChange();
    // Writes the after (redo) or before (undo) bytes with GPU writes. A
    // record of another vertex count (a reload in between) changes nothing
    // and returns false.
    bool applyMaskChange(const std::vector<std::pair<uint8_t, uint8_t>>& pairs, bool after);

    // --- Groups and colours ------------------------------------------------
    // Sets a group's name, visibility and colour; false (nothing changed)
    // for group 0 or an index past the list (a stale undo record).
    bool setGroupValues(int groupIndex, const QString& groupName, bool groupVisible,
                        const QColor& groupColor);
    // Barycentric blend of the corner colours, each channel in 0..1; white
    // without vertex colours.
    void interpolateVertexColor(uint32_t triangle, float u, float v, float rgb[3]) const;
    // The same in bytes, clamped to 0..255.
    void interpolateVertexColorBytes(uint32_t triangle, float u, float v, uint8_t rgb[3]) const;

    // --- Render copy and GPU batches ------------------------------------
    // Turns the mesh into its render copy: one normal and one texture
    // coordinate per vertex, every corner's three indices equal, unused
    // vertices dropped; ancestors maps each copy vertex to the vertex it
    // came from. False (arrays unchanged or consistent) when memory ran out.
    bool optimize();
    // True when the render copy would be the arrays themselves: one normal
    // (and, with texture coordinates, one of those) per vertex, every
    // corner's indices equal, and every vertex used by a triangle. optimize
    // then leaves the arrays alone (no ancestors: each copy vertex is its
    // own), and the load takes no backup of them.
    bool arraysAreRenderCopy() const;
    // Rebuilds the per-vertex arrays from a split pass's maps (newCount
    // vertices) and unifies the corner indices.
    bool applyVertexSplits(const uint32_t* sourceVertex, const uint32_t* sourceNormal,
                           const uint32_t* sourceTexCoord, const uint32_t* passAncestor,
                           uint32_t newCount);
    bool removeOrphanVertices();
    // Folds renderVertexRefs (per render vertex) into vertexRefs (per vertex
    // of the mesh as read) through ancestors, then empties renderVertexRefs.
    void collectVertexRefs();
    // One closed batch: its slots' render vertices and its local indices
    // (three per triangle). Returning false stops the planning.
    using BatchSink = std::function<bool(LcReferenceMeshGroup& group, const uint32_t* vertices,
                                         uint32_t vertexCount, const uint16_t* indices,
                                         uint32_t triangleCount)>;
    // Cuts every group's triangles into batches of at most batchSize + 2
    // distinct vertices (a batch closes before the triangle that finds it
    // holding batchSize or more); a group without triangles gets one empty
    // batch. Records batchCount, batchTriangleCounts and, when
    // renderVertexRefs has one list per vertex, the slot of every copy.
    // False when memory ran out or the sink refused.
    bool planBatches(uint32_t batchSize, const BatchSink& sink);

    // --- Load pipeline ------------------------------------------------------
    // Reads filePath by its suffix and runs the processing steps. True when
    // the mesh is ready; on failure the mesh is cleared (an .lcr read may
    // leave nothing half-made either: it is cleared as well).
    bool load();
    bool loadFile(const QString& path);
    // The steps after a successful read: backup of the arrays as read, the
    // render copy, restore, statistics, hierarchy, per-vertex lists, mask
    // upload. Out of memory for the backup abandons the load (cleared, false).
    bool processAfterRead();
    // One alert for a read that failed (naming the file and the reason), or
    // a log line for one the user cancelled.
    void reportFailedRead();

    // --- Readers (each expects a cleared mesh) ----------------------------
    bool readObj();
    bool readOff();
    bool readPly();
    bool readStl();
    bool readFbx();
    bool readBinary();
    // Builds the arrays from the four import cache files (after OBJ and FBX).
    bool readCacheFiles();

    // --- Writers ------------------------------------------------------------
    // Picks the writer by the lower-case suffix: lcr, obj, fbx.
    bool save(const QString& path);
    // Writes through a temporary file in the target's folder and renames it
    // over the target only when every write and the close succeeded.
    bool writeBinary(const QString& path, bool showProgress);
    bool writeObj(const QString& path);
    bool writeFbx(const QString& path);

    // --- Import cache -------------------------------------------------------
    // Path of one cache file: cacheFolder + cacheBaseName + suffix.
    QString cacheFilePath(const char* suffix) const;
    bool writeCacheFiles();
    void closeCacheFiles();
    // Writes one polygon's triangles into the triangles buffer: the corner
    // triples of `split` (corner numbers 0 .. n - 1), or the fan (0, i, i + 1)
    // when `split` is empty.
    void triangulatePolygon(const std::vector<uint32_t>& vertices,
                            const std::vector<uint32_t>& normalIndices,
                            const std::vector<uint32_t>& texCoordIndices, uint32_t groupIndex,
                            uint32_t& groupTriangleCount, uint32_t& meshTriangleCount,
                            const std::vector<uint32_t>& split = {});
    // One triangle of group 0 without normal or texture indices.
    void addCacheTriangle(uint32_t a, uint32_t b, uint32_t c);
    // flush: writes the buffered records; otherwise appends the staging record.
    bool writeCacheTriangle(bool flush);
    // Appends a block of finished records after those buffered, with one
    // write; false when a write failed.
    bool writeCacheTriangles(const LcCacheTriangle* records, size_t count);
    // Appends bytes of whole records to cache file `file` (0 positions,
    // 1 texture coordinates, 2 colours) after those buffered, with one write.
    bool writeCacheBlock(int file, const void* bytes, size_t size);
    // Writes every buffer's entries to its file; false when a write failed.
    bool flushImportBuffers();
    // Hands the rest of a read's cache writes to a thread of their own, so
    // that the load goes on while the files are filled: `write` gets the
    // four open cache files (after the buffered entries, already written)
    // and returns false when a write failed. Whatever it reads must stay
    // unchanged until closeCacheFiles, which waits for it first (as do
    // clear, the next read and the destructor).
    void writeCacheInBackground(std::function<bool(FILE* const*)> write);
    // Waits for the background writes and closes the cache files. False, the
    // failure logged, when a write failed: the cache is not complete.
    bool finishCacheWrites();

    void appendPosition(float x, float y, float z);
    void appendTexCoord(float u, float v);
    void appendColor(uint8_t r, uint8_t g, uint8_t b);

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
    // The triangle normals are allocated but not computed yet (between a
    // reader and the normals step); a writer derives them itself then.
    bool triangleNormalsPending = false;
    std::vector<LcReferenceMeshGroup*> groups; // owned, at most 256
    LcReferenceMeshStats stats;
    LcReferenceMeshVertexListTable vertexLists;
    std::unique_ptr<uint32_t[]> ancestors;     // render copy, during a load only
    std::unique_ptr<int32_t[]> vertexUseCounts; // during orphan removal only
    // arraysAreRenderCopy as the load found it before the render copy
    // (1 or 0; -1: not asked), for optimize to take instead of asking again.
    int8_t knownRenderCopy = -1;
    std::vector<std::vector<LcReferenceMeshVertexRef>> vertexRefs;
    std::vector<std::vector<LcReferenceMeshVertexRef>> renderVertexRefs;
    std::unique_ptr<LcBVH> bvh;                // null between loads

    // The program's private temporary folder, ending in "/"; the owner sets
    // it (the data class knows no application services). The import cache
    // files live here.
    QString cacheFolder;
    LcImportBuffers importBuffers;
    LcCacheTriangle stagingTriangle{};
    // Positions, texture coordinates, colours, triangles; open during a read.
    FILE* cacheFiles[4] = {nullptr, nullptr, nullptr, nullptr};
    // While a cache file is being written: the temporary name it is written
    // under; closing renames it to the cache file's own name.
    QString cacheWritePaths[4];
    // Reused per polygon: vertex, texture-coordinate and normal indices.
    std::vector<uint32_t> objFaceIndices[3];
    // True while the import buffers failed to write (disk full): the read fails.
    bool cacheWriteFailed = false;
    // The background cache writes, while they run (see writeCacheInBackground),
    // and whether they failed (set by their thread, read after the join).
    std::thread cacheWriteThread;
    bool backgroundWriteFailed = false;
    // The OBJ reader's parsed lists and the numbering of their triangles,
    // from the read until the read-back sets the arrays from them (the very
    // values the cache files receive).
    std::shared_ptr<const LcPolygonLists> parsedLists;
    std::shared_ptr<const LcPolygonTrianglePlan> parsedPlan;

protected:
    // Steps of the load that belong to the scene object; empty here.
    // prepareRendering may replace the arrays by the render copy (the
    // pipeline puts the arrays as read back afterwards).
    // False when the render copy or the upload failed; the load then fails.
    virtual bool prepareRendering() { return true; }
    virtual void buildRefs() {}
    virtual void setVertexColorsWidget(bool checkedAndEnabled) {}
    // The mesh's own colour (written as group 0's colour to .lcr files).
    virtual QColor referenceColor() const;
    virtual void setReferenceColor(const QColor& color) {}
    // Point clouds: unit-length file normals, or a plane fit over the
    // nearest points oriented away from the centre.
    void calculatePointCloudNormals();
    // The normal steps' arithmetic into caller-owned arrays (3 floats per
    // triangle, 3 per vertex); false when the counters cannot be allocated.
    void computeTriangleNormals(float* out) const;
    // With `cornersLeft`, the block of corners it reads goes there.
    bool computeVertexNormals(const float* faceNormals, float* out, LcIndexBlock* cornersLeft = nullptr) const;

    // Log helpers for the readers.
    void progress(const QString& text, int percent) const;
    void endProgress() const;
    bool takeCancelRequest() const;
    void alert(const QString& text) const;
    void alertOutOfMemory() const;
    // While reading: keeps a reader's log line (its tag removed) as the
    // reason the one failure alert gives, unless a reason is known already.
    void noteReadProblem(const QString& logText) const;
    void setBusyCursor() const;
    void restoreCursor() const;
    // Closes the input, cache files, cursor and progress and clears the mesh.
    void abortRead(FILE* input);
    bool readTriangleCache(const char* failLine);
    // The end of the OFF and PLY readers, with the cache files open: stores
    // the vertices (and their colours and normals) of the shared parser's
    // lists, streams the triangles through the cache and sets the arrays
    // from the same records as they are written (reading them back from the
    // file only where the records are not numbered ahead).
    // readingLine empty: "Read", the triangle count and "triangles...".
    // On failure the load is failed (failLoad) and false returned.
    bool storeIndexedLists(LcPolygonLists& lists, const QString& readingLine);
    // The PLY reader's way for the usual binary triangle mesh (x, y and z
    // and no colours or normals stored; faces all of three 32-bit indices):
    // the vertices and triangles go from the file's bytes straight into the
    // mesh's arrays, and the cache records are made from them. The records
    // are read from every thread in blocks, each into a buffer of the
    // thread's own and converted there (the file is never mapped). Other
    // elements before the faces are read over when their records have a
    // fixed size. 1 when the mesh was read, 0 when the read failed
    // (failLoad done), -1 when the file is of another kind or could not be
    // read this way and nothing was changed.
    int readPlyTriangleMesh(FILE* file, uint64_t fileSize);
    // The rest of an .lcr file after its groups, from `offset` of the open
    // file: the blocks of the given counts (their size already checked
    // against the file), each read from all threads at once.
    bool readBlocks(int fd, uint64_t offset, FILE* file, uint32_t V, uint32_t N, uint32_t U, uint32_t T,
                    uint32_t G);
    // processAfterRead adding its steps' times to the load's clock; with
    // `lists`, the per-vertex lists are already being built beside it.
    bool processAfterRead(LcLoadClock* clock, LcVertexListBuild* lists);
    bool allocateGroupTriangles();
    // The end of a streaming reader: with the cache files written and
    // closed, gives the single group every triangle, allocates the arrays and
    // reads the triangles back from their cache file. Logs what failed and
    // returns false, leaving the rest of the clean-up to failLoad.
    bool readBackTriangles(const QString& readingLine);
    // Allocates triangles and triangleNormals for triangleCount; logs and
    // alerts and returns false when out of memory. `writtenInParallel`: the
    // caller sets every triangle from all threads (see
    // lcAllocateUnsetTriangles).
    bool allocateTriangleArrays(bool writtenInParallel = false);
    // Alerts that the file failed to load, closes what the load opened and
    // clears the mesh. Returns false, for the reader to return.
    bool failLoad();

protected:
    // Steps of clear that belong to the scene object: drawing data and
    // scene-view rows. Called in clear's order.
    virtual void clearRenderData() {}
    // Writes one mask byte into one GPU copy of a vertex; empty here.
    virtual void writeMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value)
    {
        (void)place;
        (void)value;
    }
    // A run of mask writes: each byte is staged, and the flush sends them
    // to the GPU copies. The scene object gathers the staged bytes of a batch
    // into one upload; here each goes through writeMaskByte.
    virtual void stageMaskByte(const LcReferenceMeshVertexRef& place, uint8_t value)
    {
        writeMaskByte(place, value);
    }
    virtual void flushMaskBytes() {}
    virtual void forgetChildTreeItems() {}
    virtual void releaseOwnTreeItem() {}

    void logLine(const QString& text) const;
    void restartTaskTimer() const;
    void logTaskTime() const;

    LcReferenceMeshLog log;

private:
    // While a file is read, the readers' alerts are collected here instead
    // of shown, so a failed load ends in one alert that names the file and
    // the first thing found wrong; a cancel (Escape) ends in a log line only.
    bool reading = false;
    mutable QString readProblem;
    mutable bool readCancelled = false;
};
