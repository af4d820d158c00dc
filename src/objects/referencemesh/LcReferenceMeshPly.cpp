#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"

#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "common/LcParallel.h"
#include "common/LcPlyParser.h"
#include "common/LcRecordBlocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>


namespace
{
// Bytes per block of the parallel reads: a block is read into its thread's
// buffer and converted while it is still in that core's cache (and the
// buffers are little fresh memory to bring in).
constexpr size_t kBlockBytes = size_t(64) << 10;
// The header is looked for in the file's first bytes only; a longer header
// leaves the file to the general way.
constexpr size_t kHeaderBytes = size_t(64) << 10;
} // namespace

int LcReferenceMeshData::readPlyTriangleMesh(FILE* file, uint64_t fileSize)
{
    using LcPly::Scalar;
    auto clock = std::chrono::steady_clock::now();
    double headerSeconds = 0, vertexSeconds = 0, triangleSeconds = 0, writeSeconds = 0;
    const int fd = ::fileno(file);
    std::vector<char> head(size_t(std::min<uint64_t>(fileSize, kHeaderBytes)));
    if (head.empty() || !lcReadAt(fd, head.data(), head.size(), 0))
        return -1;
    LcPlyParser parser;
    if (!parser.parseHeader(head.data(), head.size()) || parser.format() == LcPly::Format::Ascii)
        return -1;
    // A header that fills the bytes read may go on past them.
    const size_t headerBytes = parser.offset();
    if (headerBytes == 0 || head[headerBytes - 1] != '\n')
        return -1;
    const int vertexElement = parser.findElement("vertex");
    const int faceElement = parser.findElement("face");
    if (vertexElement < 0 || faceElement < vertexElement)
        return -1;
    const std::vector<LcPly::Element>& elements = parser.elements();
    const LcPly::Element& vertexDesc = elements[size_t(vertexElement)];
    const LcPly::Element& faceDesc = elements[size_t(faceElement)];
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
    // The faces: one list of 32-bit indices and nothing else.
    if (faceDesc.properties.size() != 1 || !faceDesc.properties[0].isList ||
        (faceDesc.properties[0].type != Scalar::Int32 && faceDesc.properties[0].type != Scalar::UInt32))
        return -1;
    const Scalar countType = faceDesc.properties[0].countType;
    if (countType == Scalar::Float32 || countType == Scalar::Float64)
        return -1;
    const size_t countBytes = LcPly::scalarSize(countType);
    const size_t faceBytes = countBytes + 3 * sizeof(uint32_t);
    // Every element up to the faces has records of one size (found from
    // its properties, read over by that size), and every record, each face
    // three indices long, must be in the file: the counts are checked
    // against the bytes left, never trusted. A file of another shape, or
    // one that ends early, goes the general way, which tells what is wrong.
    uint64_t at = headerBytes, vertexOffset = 0, vertexBytes = 0;
    for (int e = 0; e < faceElement; ++e)
    {
        const uint64_t count = elements[size_t(e)].count;
        uint64_t recordBytes = 0;
        for (const LcPly::Property& property : elements[size_t(e)].properties)
        {
            if (property.isList && count != 0)
                return -1;
            recordBytes += LcPly::scalarSize(property.type);
        }
        if (count != 0 && (recordBytes == 0 || count > (fileSize - at) / recordBytes))
            return -1;
        if (e == vertexElement)
        {
            vertexOffset = at;
            vertexBytes = recordBytes;
        }
        at += count * recordBytes;
    }
    const uint64_t faceOffset = at;
    const uint64_t V = vertexDesc.count, F = faceDesc.count;
    if (V == 0 || V > uint64_t(INT32_MAX) || F > uint64_t(UINT32_MAX) || F > (fileSize - at) / faceBytes)
        return -1;
    headerSeconds = lcLapSeconds(clock);
    size_t offsets[3];
    Scalar types[3];
    for (int k = 0; k < 3; ++k)
    {
        offsets[k] = LcPlyParser::propertyOffset(vertexDesc, xyz[k]);
        types[k] = vertexDesc.properties[size_t(xyz[k])].type;
    }
    const bool littleEndian = parser.format() == LcPly::Format::BinaryLittleEndian;
    const bool plainFloats = types[0] == Scalar::Float32 && types[1] == Scalar::Float32 &&
                             types[2] == Scalar::Float32 && littleEndian;

    // Vertices; z-up files store (x, z, y). A coordinate that is not a
    // finite number leaves the file to the general way, which drops such
    // vertices with a warning.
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
    // Nothing of a file left to the general way stays behind.
    auto dropArrays = [&] {
        positions.reset();
        mask.reset();
        vertexCount = 0;
        triangles.reset();
        triangleNormals.reset();
        triangleNormalsPending = false;
        triangleCount = 0;
        for (LcReferenceMeshGroup* group : groups)
        {
            group->triangleCount = 0;
            group->triangles.clear();
        }
        return -1;
    };
    const int a = yUp ? 1 : 2, b = yUp ? 2 : 1;
    std::atomic<bool> notFinite{false};
    const bool vertexRead = lcReadRecordBlocks(
        fd, vertexOffset, size_t(vertexBytes), V, kBlockBytes / size_t(vertexBytes),
        [&](uint64_t from, size_t n, const char* records) {
            bool bad = false;
            for (size_t i = 0; i != n; ++i)
            {
                const char* record = records + i * vertexBytes;
                float p[3];
                for (int k = 0; k < 3; ++k)
                {
                    if (plainFloats)
                        std::memcpy(&p[k], record + offsets[k], sizeof(float));
                    else
                        p[k] = float(parser.decodeScalar(record + offsets[k], types[k]));
                    bad = bad || !std::isfinite(p[k]);
                }
                float* q = &positions[3 * (from + i)];
                q[0] = p[0];
                q[1] = p[a];
                q[2] = p[b];
            }
            if (bad)
                notFinite.store(true, std::memory_order_relaxed);
            return true;
        });
    if (notFinite.load() || !vertexRead)
        return dropArrays();
    vertexSeconds = lcLapSeconds(clock);
    logLine("Done");
    hasVertexColors = false;
    colorCount = 0;

    // Triangles: each face's record gives the mesh's triangle and the
    // group's entry. A list of another length than three leaves the file to
    // the general way, wherever it comes, even after a face that names a
    // missing vertex. The cache records are made from the triangles
    // afterwards, on a thread of their own while the load goes on.
    logLine(lcLogText("Read", qulonglong(F), "faces..."));
    triangleCount = uint32_t(F);
    LcReferenceMeshGroup& world = findOrAddGroup("world");
    world.triangleCount = triangleCount;
    if (!allocateGroupTriangles() || (F != 0 && !allocateTriangleArrays(true)))
    {
        failLoad();
        return 0;
    }
    const double allocationSeconds = lcLapSeconds(clock);
    const Scalar indexType = faceDesc.properties[0].type;
    const bool byteCounts = countBytes == 1;
    std::atomic<bool> otherShape{false};
    std::atomic<uint64_t> badFace{UINT64_MAX};
    uint32_t* groupList = world.triangles.data();
    const bool faceRead = lcReadRecordBlocks(
        fd, faceOffset, faceBytes, F, kBlockBytes / faceBytes,
        [&](uint64_t first, size_t n, const char* records) {
            uint64_t firstBad = UINT64_MAX;
            for (size_t i = 0; i != n; ++i)
            {
                const char* record = records + i * faceBytes;
                if (byteCounts ? *record != 3 : parser.decodeScalar(record, countType) != 3.0)
                {
                    otherShape.store(true, std::memory_order_relaxed);
                    return false;
                }
                const char* items = record + countBytes;
                const uint64_t f = first + i;
                LcCacheTriangle r;
                r.group = 0;
                r.hasNormals = r.hasTexCoords = 0;
                bool good = true;
                for (int k = 0; k < 3; ++k)
                {
                    int64_t index;
                    if (littleEndian && indexType == Scalar::Int32)
                    {
                        int32_t raw;
                        std::memcpy(&raw, items + 4 * k, 4);
                        index = raw;
                    }
                    else if (littleEndian)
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
                    firstBad = std::min(firstBad, f);
                    continue;
                }
                lcTriangleFromRecord(r, yUp, triangles[f]);
                groupList[f] = uint32_t(f);
            }
            uint64_t seen = badFace.load(std::memory_order_relaxed);
            while (firstBad < seen && !badFace.compare_exchange_weak(seen, firstBad))
            {
            }
            return true;
        });
    triangleSeconds = lcLapSeconds(clock);
    if (otherShape.load() || !faceRead)
    {
        logLine("Done");
        return dropArrays();
    }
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
    logLine(QStringLiteral("Read time split: header %1, vertices %2, triangle arrays made %3, "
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
    uint64_t fileSize = 0;
    if (FILE* file = lcOpenRegularFile(filePath, &fileSize))
    {
        const int direct = readPlyTriangleMesh(file, fileSize);
        std::fclose(file);
        if (direct >= 0)
            return direct == 1;
    }
    LcFileBytes bytes;
    if (!bytes.open(filePath))
    {
        logLine(lcLogText("Warning:", "Couldn't open", filePath, QString::fromStdString(bytes.error())));
        noteReadProblem(QString::fromStdString(bytes.error()));
        return failLoad();
    }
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
