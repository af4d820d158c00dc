#pragma once

// The records and the working state of a map bake. Headless: no window, no
// scene and no OpenGL here; the bake feature owns one LcBakeState, fills its
// options from its property store and hands log lines and alerts on through
// the report callbacks.
//
// Texel grid of every buffer: texture coordinate u maps to column
// u * (width - 1) and v to row v * (height - 1); texel (x, y) has the linear
// index x + y * width and its c channels sit at c * index .. c * index + c - 1;
// row 0 is the bottom row of every written image. Empty texels of the float
// sample buffers hold kBakeEmpty until post-processing; the coverage mask
// holds one byte per texel, non-zero where the texel was sampled.

#include "common/LcLargePages.h"
#include "common/LcParallel.h"
#include "common/Point3.h"
#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct MeshBVH;

constexpr float kBakeEmpty = -1000.0f;
constexpr uint32_t kBakeNoIndex = 0xFFFFFFFFu;

// A gathered face of the bake mesh (the work mesh or a custom cage).
struct LcBakeFace
{
    int cornerCount = 0;  // 3 or 4
    int vertexIndex[4] = {0, 0, 0, 0};
    int texCoordIndex[4] = {0, 0, 0, 0};
    int normalIndex[4] = {0, 0, 0, 0};
    float faceNormal[3] = {0.0f, 0.0f, 0.0f};
};

// One self-contained triangle: a triangle of the bake mesh, or a reference
// triangle fetched at a ray hit (colour and mask are filled only for those;
// tangents, bitangents and sign only for bake triangles).
struct LcBakeTriangle
{
    float position[3][3];
    float normal[3][3];
    float color[3][3];       // 0..255
    float tangent[3][3];
    float bitangent[3][3];
    float texCoord[3][2];
    float mask[3];           // 0..1
    float sign[3];           // handedness of each corner's frame
    float faceNormal[3];
    uint32_t vertexIndex[3];
    uint32_t texCoordIndex[3];  // kBakeNoIndex: none
    int32_t faceIndex;
};

// Frees the texel buffers' memory (large blocks, see LcLargeBlocks.h).
struct LcBakeBlockFree
{
    void operator()(void* block) const noexcept;
};

// Scratch of a cage step: count copies of value, on large pages, filled by
// every thread at once (the fill is the first touch). A vector's resize
// fills on one thread: for a subdivided cage's per-vertex arrays that was
// the longest stretch without a turn of the window. Throws std::bad_alloc
// like a vector.
template <typename T>
class LcBakeFilledArray
{
public:
    LcBakeFilledArray(size_t count, T value)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        block.reset(static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T))));
        if (!block)
            throw std::bad_alloc();
        lcAdviseLargePages(block.get(), count * sizeof(T));
        T* first = block.get();
        lcparallel::forChunks(
            count, [&](size_t begin, size_t end) { std::uninitialized_fill(first + begin, first + end, value); },
            size_t(1) << 16);
    }
    T& operator[](size_t i) { return block.get()[i]; }
    const T& operator[](size_t i) const { return block.get()[i]; }

private:
    std::unique_ptr<T, LcBakeBlockFree> block;
};

// A float texel buffer of width * height texels of `channels` floats each,
// one plain allocation; a failed allocation leaves it empty (never throws).
struct LcBakeBuffer
{
    std::unique_ptr<float[], LcBakeBlockFree> data;
    int channels = 0;
    size_t texels = 0;

    bool allocate(size_t texelCount, int channelCount, float fill);
    void release()
    {
        data.reset();
        texels = 0;
        channels = 0;
    }
    explicit operator bool() const { return bool(data); }
    size_t size() const { return texels * size_t(channels); }
    float* texel(size_t index) { return data.get() + index * size_t(channels); }
    const float* texel(size_t index) const { return data.get() + index * size_t(channels); }
};

// The byte mask of sampled texels.
struct LcBakeMask
{
    std::unique_ptr<uint8_t[], LcBakeBlockFree> data;
    size_t texels = 0;

    bool allocate(size_t texelCount);  // zero-filled
    void release()
    {
        data.reset();
        texels = 0;
    }
    explicit operator bool() const { return bool(data); }
    bool covered(size_t index) const { return data[index] != 0; }
};

// Options of one bake run, read from the property store and the
// preferences when the run needs them. Lengths are in scene units.
struct LcBakeOptions
{
    bool useCustomCage = false;
    std::string cageFile;
    float cageDistance = 0.0f;

    bool subdivide = false;
    bool smoothUV = true;
    bool keepBorder = true;
    bool keepUVBorder = true;
    int subdivideLevels = 1;

    int sampleCount = 0;
    int splitMode = 0;      // 0 split1, 1 split2, 2 splitLong, 3 splitShort
    int bitangentMode = 0;  // 1: the bitangent follows v
    bool flipTangent = false;
    bool flipBitangent = false;
    bool flipNormal = false;
    bool flipTangentBitangent = false;

    bool bakeNormal = false;
    bool bakeDisplacement = false;
    bool bakeHao = false;
    bool bakeSao = false;
    bool bakeColor = false;
    bool bakeCavity = false;
    bool bakeCurvature = false;
    bool bakeTransmission = false;

    std::string normalFile, displacementFile, haoFile, saoFile, colorFile, cavityFile, curvatureFile,
        transmissionFile;

    int displacementBits = 1;  // 1: 8-bit output, 2: 32-bit float
    int saoBits = 1;
    int transmissionBits = 1;

    bool normalFlipRed = false;
    bool normalFlipGreen = false;
    bool normalSwapRedGreen = false;
    bool normalTangentSpace = true;
    int edgeExtent = 0;

    int searchMethod = 0;
    bool searchBothWays = false;
    float searchDistance = 0.0f;
    int mapWidth = 512;
    int mapHeight = 512;
    int colorType = 0;  // 0 group colours, 1 vertex colours, 2 texture, 3 mask

    int saoSamples = 0, saoSpread = 0;
    float saoHalfSpread = 0.0f;
    int saoNormalize = 0, saoSkylight = 0, saoSkylightLambertian = 0;
    float saoSearchDistance = 0.0f;
    int transmissionSamples = 0, transmissionSpread = 0;
    float transmissionHalfSpread = 0.0f;
    bool transmissionNormalize = false;
    float transmissionSearchDistance = 0.0f;
    int haoQuality = 0, haoSkylightCoverage = 0;
    int haoSkylight = 0, haoSkylightLambertian = 0, haoNormalize = 0;

    // Lifts the origins of the occlusion and transmission rays off the
    // surface and is their smallest accepted distance (scene units; the
    // feature sets 0.4 thousandths of the view unit).
    float occlusionOffset = 0.0004f;
};

// The owner mesh as the bake reads it: positions, texture coordinates and
// faces of three or four corners (texture index -1: none).
struct LcBakeSourceFace
{
    int cornerCount = 0;
    int vertexIndex[4] = {0, 0, 0, 0};
    int texCoordIndex[4] = {-1, -1, -1, -1};
};

struct LcBakeSourceMesh
{
    std::vector<Point3> positions;
    std::vector<float> texCoords;  // u, v per texture coordinate
    std::vector<LcBakeSourceFace> faces;
};

// Where the bake's log lines, alerts and panel texts go. Any callback may be
// empty. A warning is logged as "Warning: " followed by the text and shown
// as an alert with the text.
struct LcBakeReport
{
    std::function<void(const std::string&)> log;
    std::function<void(const std::string&)> alert;
    std::function<void(const std::string& key, const std::string& text)> setText;
    // Closes a progress bar the caller opened (a custom cage that fails).
    std::function<void()> endProgress;
    // Long work on the caller's thread calls this between chunks, so that
    // the window gets its turns; true once the run has been cancelled.
    std::function<bool()> pause;

    void line(const std::string& text) const
    {
        if (log)
            log(text);
    }
    void warning(const std::string& text) const
    {
        line("Warning: " + text);
        if (alert)
            alert(text);
    }
    bool yieldCancelled() const { return pause && pause(); }
    // For a long serial loop: asks the pause hook at every kTurnItems-th
    // item (16k items of any geometry step take about a millisecond).
    static constexpr size_t kTurnItems = 16384;
    bool turnCancelled(size_t item) const { return item % kTurnItems == 0 && yieldCancelled(); }
    // For a long data-parallel pass whose items each write only their own
    // records: body(i) for every i in [0, count), with a pause hook in
    // slices with a look at it after each. False once the run has been
    // cancelled (the pass is then incomplete).
    template <typename Body>
    bool forEachWithTurns(size_t count, const Body& body) const
    {
        if (!pause)
        {
            lcparallel::forEach(count, body);
            return true;
        }
        return lcparallel::forEachInSlices(count, size_t(1) << 17, body, [this] { return yieldCancelled(); });
    }
};

// The working state of the bake: options, the gathered geometry, the bake
// triangles and the texel buffers.
struct LcBakeState
{
    LcBakeOptions options;
    LcBakeReport report;

    // Geometry of the bake mesh.
    std::vector<LcBakeFace> faces;
    std::vector<Point3> vertices;
    std::vector<Point3> vertexNormals;
    std::vector<float> texCoords;     // u, v per texture coordinate
    std::vector<int> texCoordVertex;  // vertex of each texture coordinate
    std::vector<LcBakeTriangle> triangles;
    std::vector<Point3> uvVertices;   // position of each texture coordinate's vertex
    bool cageReady = false;

    // Curvature work mesh.
    std::vector<double> curvatureVertices;  // #V x 3
    std::vector<int> curvatureFaces;        // #F x 3
    std::vector<double> curvatureDir1, curvatureDir2, curvatureMax, curvatureMin, curvature;
    float curvatureRadius = 0.0f;
    float curvatureSmooth = 0.0f;
    int curvatureType = 0;
    // The hierarchy over the curvature work mesh (none: every curvature ray
    // misses).
    std::shared_ptr<MeshBVH> curvatureBvh;

    // One colour-map image per source mesh for the texture colour type
    // (status LcTgaStatusNoImage where a source has none).
    std::vector<LcBakeTgaRead> referenceImages;

    // Sub-texel sample offsets: (dx, dy, dx, dy) per sample.
    std::vector<float> sampleOffsets;

    // Direction sets.
    std::vector<Point3> aoDirections;
    std::vector<std::vector<Point3>> saoDirections, transmissionDirections;
    std::vector<std::vector<float>> saoWeights, transmissionWeights;

    // Texel buffers (empty between runs).
    LcBakeMask coverageMask;
    LcBakeBuffer normalMap;        // 3
    LcBakeBuffer cavityBuffer;     // 1
    LcBakeBuffer displacementMap;  // 1
    LcBakeBuffer colorMap;         // 3
    LcBakeBuffer haoPositions;     // 4
    LcBakeBuffer haoNormals;       // 4
    LcBakeBuffer saoMap;           // 1
    LcBakeBuffer curvatureMap;     // 1
    LcBakeBuffer transmissionMap;  // 1
    LcBakeBuffer cavityMap;        // 1, made by post-processing

    size_t texelCount() const { return size_t(options.mapWidth) * size_t(options.mapHeight); }
    // Drops the geometry, the triangles and every buffer.
    void releaseGeometry();
    void freeBuffers();
};
