#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"
#include "common/LcPlyParser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Faces per block: the file's pages of a block go back once it is done.
constexpr size_t kFaceBlock = 65536;
} // namespace

int LcReferenceMeshData::readPlyTriangleMesh(const LcFileBytes& bytes)
{
    using LcPly::Scalar;
    auto clock = std::chrono::steady_clock::now();
    double headerSeconds = 0, vertexSeconds = 0, triangleSeconds = 0, writeSeconds = 0;
    const char* data = bytes.data();
    const size_t size = bytes.size();
    LcPlyParser parser;
    if (!parser.parseHeader(data, size) || parser.format() == LcPly::Format::Ascii)
        return -1;
    const int vertexElement = parser.findElement("vertex");
    const int faceElement = parser.findElement("face");
    if (vertexElement < 0 || faceElement < vertexElement)
        return -1;
    const LcPly::Element& vertexDesc = parser.elements()[size_t(vertexElement)];
    const LcPly::Element& faceDesc = parser.elements()[size_t(faceElement)];
    int xyz[3];
    for (int k = 0; k < 3; ++k)
    {
        xyz[k] = vertexDesc.findProperty(std::string(1, char('x' + k)));
        if (xyz[k] < 0)
            return -1;
    }
    // Colours and normals are stored: the general way reads them.
    for (const char* name : {"red", "green", "blue", "nx", "ny", "nz"})
        if (vertexDesc.findProperty(name) >= 0)
            return -1;
    if (faceDesc.findProperty("vertex_indices") < 0 && faceDesc.findProperty("vertex_index") < 0)
        return -1;
    const char* vertexRecords = nullptr;
    const char* faceRecords = nullptr;
    uint64_t V = 0, F = 0;
    size_t vertexBytes = 0, faceBytes = 0;
    if (!parser.beginElement(vertexElement) || !parser.takeFixedRecords(vertexRecords, V, vertexBytes) ||
        V == 0 || V > uint64_t(INT32_MAX) || !parser.beginElement(faceElement) ||
        !parser.takeTriangleLists(faceRecords, F, faceBytes) || F > uint64_t(UINT32_MAX))
        return -1;
    // The shape check has read every face's length field: those pages go
    // now and come back block by block below.
    bytes.release(size_t(faceRecords - data), size_t(F) * faceBytes);
    headerSeconds = lcLapSeconds(clock);
    size_t offsets[3];
    Scalar types[3];
    for (int k = 0; k < 3; ++k)
    {
        offsets[k] = LcPlyParser::propertyOffset(vertexDesc, xyz[k]);
        types[k] = vertexDesc.properties[size_t(xyz[k])].type;
    }
    const bool plainFloats = types[0] == Scalar::Float32 && types[1] == Scalar::Float32 &&
                             types[2] == Scalar::Float32 && parser.format() == LcPly::Format::BinaryLittleEndian;

    // Vertices straight from their records; z-up files store (x, z, y).
    // A coordinate that is not a finite number leaves the file to the
    // general way, which drops such vertices with a warning.
    logLine(lcLogText("Alloc", qulonglong(V), "vertices..."));
    vertexCount = uint32_t(V);
    positions = lcTryAllocate<float>(uint64_t(3) * V);
    if (!positions || !allocateMask())
    {
        alertOutOfMemory();
        logLine("FAILED");
        failLoad();
        return 0;
    }
    logLine("Done");
    logLine(lcLogText("Read", qulonglong(V), "vertices..."));
    const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
    std::atomic<bool> notFinite{false};
    lcparallel::forChunks(
        size_t(V),
        [&](size_t from, size_t to) {
            bool bad = false;
            for (size_t v = from; v != to; ++v)
            {
                const char* record = vertexRecords + v * vertexBytes;
                float p[3];
                for (int k = 0; k < 3; ++k)
                {
                    if (plainFloats)
                        std::memcpy(&p[k], record + offsets[k], sizeof(float));
                    else
                        p[k] = float(parser.decodeScalar(record + offsets[k], types[k]));
                    bad = bad || !std::isfinite(p[k]);
                }
                float* q = &positions[3 * v];
                q[0] = p[0];
                q[1] = p[a];
                q[2] = p[b];
            }
            if (bad)
                notFinite.store(true, std::memory_order_relaxed);
        },
        16384);
    if (notFinite.load())
    {
        positions.reset();
        mask.reset();
        vertexCount = 0;
        return -1;
    }
    bytes.release(size_t(vertexRecords - data), size_t(V) * vertexBytes);
    vertexSeconds = lcLapSeconds(clock);
    logLine("Done");
    hasVertexColors = false;
    colorCount = 0;

    // Triangles: each face's record gives the mesh's triangle and the
    // group's entry, block by block (the file's pages go back as each block
    // is done). The cache records are made from the triangles afterwards,
    // on a thread of their own while the load goes on.
    logLine(lcLogText("Read", qulonglong(F), "faces..."));
    triangleCount = uint32_t(F);
    LcReferenceMeshGroup& world = findOrAddGroup("world");
    world.triangleCount = triangleCount;
    if (!allocateGroupTriangles() || (F != 0 && !allocateTriangleArrays()))
    {
        failLoad();
        return 0;
    }
    const double allocationSeconds = lcLapSeconds(clock);
    const bool indicesAsIs = parser.format() == LcPly::Format::BinaryLittleEndian;
    const Scalar indexType = faceDesc.properties[0].type;
    const size_t countBytes = faceBytes - 3 * sizeof(uint32_t);
    std::atomic<uint64_t> badFace{UINT64_MAX};
    uint32_t* groupList = world.triangles.data();
    for (uint64_t first = 0; first < F && badFace.load() == UINT64_MAX; first += kFaceBlock)
    {
        const size_t n = size_t(std::min<uint64_t>(kFaceBlock, F - first));
        lcparallel::forChunks(
            n,
            [&](size_t from, size_t to) {
                for (size_t i = from; i != to; ++i)
                {
                    const uint64_t f = first + i;
                    const char* items = faceRecords + f * faceBytes + countBytes;
                    LcCacheTriangle r;
                    r.group = 0;
                    r.hasNormals = r.hasTexCoords = 0;
                    bool good = true;
                    for (int k = 0; k < 3; ++k)
                    {
                        int64_t index;
                        if (indicesAsIs && indexType == Scalar::Int32)
                        {
                            int32_t raw;
                            std::memcpy(&raw, items + 4 * k, 4);
                            index = raw;
                        }
                        else if (indicesAsIs)
                        {
                            uint32_t raw;
                            std::memcpy(&raw, items + 4 * k, 4);
                            index = raw;
                        }
                        else
                            index = int64_t(parser.decodeScalar(items + 4 * k, indexType));
                        good = good && index >= 0 && uint64_t(index) < V;
                        r.vertices[k] = uint32_t(index);
                    }
                    if (!good)
                    {
                        uint64_t seen = badFace.load(std::memory_order_relaxed);
                        while (f < seen && !badFace.compare_exchange_weak(seen, f))
                        {
                        }
                        continue;
                    }
                    lcTriangleFromRecord(r, yUp, triangles[f]);
                    groupList[f] = uint32_t(f);
                }
            },
            4096);
        bytes.release(size_t(faceRecords - data) + size_t(first) * faceBytes, n * faceBytes);
    }
    triangleSeconds = lcLapSeconds(clock);
    if (badFace.load() != UINT64_MAX)
    {
        const std::string error = "face " + std::to_string(badFace.load()) + " refers to a missing vertex";
        logLine(lcLogText("Warning:", "Couldn't read", filePath, QString::fromStdString(error)));
        noteReadProblem(lcLogText("Not a readable PLY file:", QString::fromStdString(error)));
        failLoad();
        return 0;
    }
    logLine("Done");
    if (!flushImportBuffers())
    {
        logLine("Warning: Couldn't write the cache files");
        failLoad();
        return 0;
    }
    // The records hold the file's corner order, the triangles that of the
    // mesh (reversed for a z-up file); the normal steps after the read
    // change only the triangles' normal indices, never their corners.
    const LcReferenceMeshTriangle* made = triangles.get();
    const uint32_t count = triangleCount;
    const bool upright = yUp;
    writeCacheInBackground([made, count, upright](FILE* const* files) {
        return lcWriteIndexedTriangleRecords(made, count, upright, files[3]);
    });
    writeSeconds = lcLapSeconds(clock);
    // Where the read's time goes.
    logLine(QStringLiteral("Read time split: header and face check %1, vertices %2, triangle arrays made %3, "
                           "triangles %4, cache writes started %5 seconds (written beside the load)")
                .arg(headerSeconds, 0, 'f', 3)
                .arg(vertexSeconds, 0, 'f', 3)
                .arg(allocationSeconds, 0, 'f', 3)
                .arg(triangleSeconds, 0, 'f', 3)
                .arg(writeSeconds, 0, 'f', 3));
    logLine(logCounts());
    logTaskTime();
    restoreCursor();
    return 1;
}

bool LcReferenceMeshData::readPly()
{
    logLine(lcLogText("Read ", filePath, "(", cacheBaseName, ")"));
    progress("Reading reference mesh...", 1);
    restartTaskTimer();
    setBusyCursor();
    if (!writeCacheFiles())
        return false;
    findOrAddGroup("world");
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Warning:", "Couldn't open", filePath, QString::fromStdString(bytes.error())));
        noteReadProblem(QString::fromStdString(bytes.error()));
        return failLoad();
    }
    const int direct = readPlyTriangleMesh(bytes);
    if (direct >= 0)
        return direct == 1;
    LcPolygonLists lists;
    std::string error;
    if (!lcReadPly(bytes.data(), bytes.size(), lists, error))
    {
        logLine(lcLogText("Warning:", "Couldn't read", filePath, QString::fromStdString(error)));
        noteReadProblem(lcLogText("Not a readable PLY file:", QString::fromStdString(error)));
        return failLoad();
    }
    bytes.close();
    logLine("Done");
    return storeIndexedLists(lists, QString());
}
