#include "objects/referencemesh/LcReferenceMeshData.h"

#include "spatial/LcBVH.h"
#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace
{

constexpr size_t kGrain = 1024;
// Up to this many incident triangles a vertex's neighbour candidates are
// checked by a plain search, above it through a hash set.
constexpr uint32_t kDirectSearchLimit = 32;
constexpr uint32_t kNoVertex = std::numeric_limits<uint32_t>::max();

// A block of plain numbers that the caller writes in full (throws
// std::bad_alloc like the vectors it replaces).
template <typename T>
std::unique_ptr<T[]> uninitializedBlock(size_t count)
{
    const size_t room = lcLargeBlockCount(count == 0 ? 1 : count, sizeof(T));
    std::unique_ptr<T[]> block(new T[room]);
    lcAdviseLargeBlock(block.get(), room * sizeof(T));
    return block;
}

// The same, null when it cannot be allocated.
template <typename T>
std::unique_ptr<T[]> uninitializedBlockOrNull(size_t count)
{
    const size_t room = lcLargeBlockCount(count == 0 ? 1 : count, sizeof(T));
    std::unique_ptr<T[]> block(new (std::nothrow) T[room]);
    lcAdviseLargeBlock(block.get(), room * sizeof(T));
    return block;
}

void normalize3(float* v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0.0f)
    {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// lo and hi of the values positions[3 v + i] (less shift[i] when given)
// over v in [1, count), folded with std::min and std::max from start[i] in vertex
// order. The runs are folded in parallel, NaN left out (std::min and
// std::max keep their first argument against a NaN), and joined in order.
void foldExtremes(const float* positions, uint32_t count, const float* start, const float* shift, float* lo,
                  float* hi)
{
    const bool shifted = shift != nullptr;
    constexpr uint32_t kRun = 65536;
    const uint32_t runs = count <= 1 ? 0 : (count - 1 + kRun - 1) / kRun;
    struct Run
    {
        float lo[3], hi[3];
        bool any[3];
    };
    std::vector<Run> results(runs);
    lcparallel::forEach(
        runs,
        [&](uint32_t r) {
            Run& run = results[r];
            const uint32_t begin = 1 + r * kRun, end = std::min<uint32_t>(count, begin + kRun);
            for (int i = 0; i < 3; ++i)
            {
                run.any[i] = false;
                float a = 0, b = 0;
                const float offset = shifted ? shift[i] : 0.0f;
                for (uint32_t v = begin; v < end; ++v)
                {
                    const float x = shifted ? positions[3 * size_t(v) + i] - offset : positions[3 * size_t(v) + i];
                    if (std::isnan(x))
                        continue;
                    if (!run.any[i])
                    {
                        a = b = x;
                        run.any[i] = true;
                        continue;
                    }
                    a = std::min(a, x);
                    b = std::max(b, x);
                }
                run.lo[i] = a;
                run.hi[i] = b;
            }
        },
        1);
    for (int i = 0; i < 3; ++i)
    {
        lo[i] = hi[i] = start[i];
        for (const Run& run : results)
            if (run.any[i])
            {
                lo[i] = std::min(lo[i], run.lo[i]);
                hi[i] = std::max(hi[i], run.hi[i]);
            }
    }
}

float distance3(const float* a, const float* b)
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

void LcReferenceMeshVertexListTable::clear()
{
    vertexCount = 0;
    incidentOffsets.reset();
    incidents.reset();
    neighbourOffsets.reset();
    neighbours.reset();
}

LcReferenceMeshData::LcReferenceMeshData(const QString& meshName, const QString& path,
                                         const LcReferenceMeshLog& meshLog)
    : log(meshLog)
{
    name = baseNameOf(meshName);
    initialName = name;
    cacheTag = makeCacheTag(name);
    filePath = path;
    fileFolder = QFileInfo(QString(path).replace('\\', '/')).absolutePath() + "/";
    logLine("File base path: " + fileFolder);
    // A file name holds 255 bytes: a long mesh name must not make the cache
    // files impossible to create. The tag alone makes the name unique.
    cacheBaseName = name.left(32) + "_" + cacheTag;
}

LcReferenceMeshData::~LcReferenceMeshData()
{
    closeCacheFiles();
    for (LcReferenceMeshGroup* group : groups)
        delete group;
}

QString LcReferenceMeshData::baseNameOf(const QString& meshName)
{
    // Names may come from Windows paths.
    return QFileInfo(QString(meshName).replace('\\', '/')).baseName();
}

QString LcReferenceMeshData::makeCacheTag(const QString& meshName)
{
    // The cache folder is shared by every running copy of the program: the
    // process id, a per-process count and a seeded random number make the
    // name this load's alone (the time and an unseeded rand() were the same
    // in two programs opening one mesh in the same second).
    static std::atomic<quint64> loads{0};
    const QString text = meshName + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                         QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
                         QString::number(++loads) + QLatin1Char('_') +
                         QString::number(QRandomGenerator::global()->generate64());
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

uint32_t LcReferenceMeshData::batchSizeFromPreference(int preference, bool* clamped)
{
    constexpr int largest = 65534;
    if (clamped)
        *clamped = preference > largest;
    if (preference <= 0)
        return 4096u;
    return uint32_t(std::min(preference, largest));
}

void LcReferenceMeshData::logLine(const QString& text) const
{
    if (log.line)
        log.line(text);
}

void LcReferenceMeshData::restartTaskTimer() const
{
    if (log.restartTaskTimer)
        log.restartTaskTimer();
}

void LcReferenceMeshData::logTaskTime() const
{
    if (log.logTaskTime)
        log.logTaskTime();
}

void LcReferenceMeshData::unitize()
{
    logLine("Unitize...");
    restartTaskTimer();
    // The box starts from the first vertex; without vertices the defaults stay.
    if (vertexCount == 0 || !positions)
    {
        logTaskTime();
        return;
    }
    const float* p = positions.get();
    // Both passes are folds of std::min and std::max from the first vertex
    // on, done in fixed runs and joined in order; each run skips NaN as the
    // fold does (a NaN only sticks as the first value), so the box is the
    // one the plain loop gives, bit for bit.
    const float first[3] = {p[0], p[1], p[2]};
    float lo[3], hi[3];
    foldExtremes(p, vertexCount, first, nullptr, lo, hi);
    for (int i = 0; i < 3; ++i)
        center[i] = (lo[i] + hi[i]) * 0.5f;
    float smallest[3], largest[3];
    const float firstOffset[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
    foldExtremes(p, vertexCount, firstOffset, center, smallest, largest);
    for (int i = 0; i < 3; ++i)
        size[i] = std::fabs(smallest[i]) + std::fabs(largest[i]);
    const float largestSize = std::max(size[0], std::max(size[1], size[2]));
    unitScale = float(2.0 / double(largestSize));
    QString text;
    QDebug(&text).noquote() << "Scale:" << unitScale << "Center:" << center[0] << center[1]
                            << center[2] << "Size:" << size[0] << size[1] << size[2];
    logLine(text);
    logTaskTime();
}

void LcReferenceMeshData::computeTriangleNormals(float* out) const
{
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, triangleCount, kGrain),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (uint32_t t = r.begin(); t != r.end(); ++t)
                          {
                              const uint32_t* c = triangles[t].cornerVertices;
                              const float* p0 = &positions[size_t(3) * c[0]];
                              const float* p1 = &positions[size_t(3) * c[1]];
                              const float* p2 = &positions[size_t(3) * c[2]];
                              float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                              float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                              normalize3(e1);
                              normalize3(e2);
                              float* n = &out[size_t(3) * t];
                              n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                              n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                              n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                              normalize3(n);
                          }
                      });
}

void LcReferenceMeshData::calculateTriangleNormals()
{
    logLine("Calculate triangle normals...");
    restartTaskTimer();
    if (!triangleNormals && triangleCount)
        triangleNormals = uninitializedBlock<float>(size_t(3) * triangleCount);
    computeTriangleNormals(triangleNormals.get());
    triangleNormalsPending = false;
    logTaskTime();
}

bool LcReferenceMeshData::computeVertexNormals(const float* faceNormals, float* out,
                                               LcIndexBlock* cornersLeft) const
{
    const size_t V = vertexCount;
    const size_t T = triangleCount;
    std::unique_ptr<uint32_t[]> counters = uninitializedBlockOrNull<uint32_t>(V);
    // The corners in one compact array, read once per run of vertices below.
    std::unique_ptr<uint32_t[]> corners = uninitializedBlockOrNull<uint32_t>(3 * T);
    if ((V && !counters) || (T && !corners))
        return false;
    lcparallel::forEach(
        T,
        [&](size_t t) {
            for (int k = 0; k < 3; ++k)
                corners[3 * t + size_t(k)] = triangles[t].cornerVertices[k];
        },
        16384);
    // Each vertex sums its triangles' normals in triangle order, so the result
    // does not depend on the threads: every run of vertices goes through all
    // corners in that order and adds only to its own vertices (whose sums
    // stay in cache).
    constexpr size_t kRuns = 8;
    const size_t runSize = (V + kRuns - 1) / kRuns;
    lcparallel::forEach(
        kRuns,
        [&](size_t r) {
            const size_t first = r * runSize, end = std::min(V, first + runSize);
            if (first >= end)
                return;
            std::fill(counters.get() + first, counters.get() + end, 0u);
            std::fill(out + 3 * first, out + 3 * end, 0.0f);
            const size_t span = end - first;
            for (size_t c = 0; c < 3 * T; ++c)
            {
                const size_t v = corners[c];
                if (v - first >= span)
                    continue;
                const float* n = &faceNormals[c / 3 * 3];
                float* s = &out[3 * v];
                s[0] += n[0];
                s[1] += n[1];
                s[2] += n[2];
                ++counters[v];
            }
        },
        1);
    if (cornersLeft)
    {
        cornersLeft->indices = std::move(corners);
        cornersLeft->count = 3 * T;
    }
    corners.reset();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, V, kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t v = r.begin(); v != r.end(); ++v)
                          {
                              if (counters[v] == 0)
                                  continue;
                              float* s = &out[3 * v];
                              for (int i = 0; i < 3; ++i)
                                  s[i] /= float(counters[v]);
                              normalize3(s);
                          }
                      });
    return true;
}

bool LcReferenceMeshData::calculateVertexNormals(LcIndexBlock* cornersLeft)
{
    logLine("Calculate vertex normals...");
    restartTaskTimer();
    const size_t V = vertexCount;
    std::unique_ptr<float[]> sums = uninitializedBlockOrNull<float>(3 * V);
    if ((V && !sums) || !computeVertexNormals(triangleNormals.get(), sums.get(), cornersLeft))
    {
        // Fails this load only; the caller reports the failed load.
        if (log.alertOutOfMemory)
            log.alertOutOfMemory();
        logLine("Couldn't allocate enough memory!");
        clear();
        return false;
    }
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, triangleCount, kGrain),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (uint32_t t = r.begin(); t != r.end(); ++t)
                          {
                              LcReferenceMeshTriangle& tri = triangles[t];
                              for (int k = 0; k < 3; ++k)
                                  tri.cornerNormals[k] = tri.cornerVertices[k];
                          }
                      });
    normals = std::move(sums);
    normalCount = vertexCount;
    logTaskTime();
    return true;
}

void LcReferenceMeshData::calculateStats()
{
    stats = LcReferenceMeshStats();
    if (triangleCount == 0)
        return;
    // Fixed runs of triangles, each summed on its own and the runs then
    // joined in order: the sums do not depend on the number of threads.
    struct Part
    {
        float boundsMin[3], boundsMax[3];
        float minArea, maxArea, minEdgeLength, maxEdgeLength, minPerimeter, maxPerimeter;
        double areaSum, perimeterSum, edgeSum;
    };
    const LcReferenceMeshStats start;
    Part initial;
    for (int i = 0; i < 3; ++i)
    {
        initial.boundsMin[i] = start.boundsMin[i];
        initial.boundsMax[i] = start.boundsMax[i];
    }
    initial.minArea = size[0] * size[1] * size[2];
    initial.maxArea = start.maxArea;
    initial.minEdgeLength = std::max(size[0], std::max(size[1], size[2]));
    initial.maxEdgeLength = start.maxEdgeLength;
    // The perimeter minimum starts above every perimeter so that it reports
    // the smallest one (a start at 0 would never move).
    initial.minPerimeter = std::numeric_limits<float>::infinity();
    initial.maxPerimeter = start.maxPerimeter;
    initial.areaSum = initial.perimeterSum = initial.edgeSum = 0.0;
    constexpr uint32_t kRun = 16384;
    const uint32_t runs = (triangleCount + kRun - 1) / kRun;
    std::vector<Part> parts(runs, initial);
    lcparallel::forEach(
        runs,
        [&](uint32_t run) {
            Part& part = parts[run];
            const uint32_t end = std::min(triangleCount, (run + 1) * kRun);
            for (uint32_t t = run * kRun; t < end; ++t)
            {
                const uint32_t* c = triangles[t].cornerVertices;
                const float* p[3] = {&positions[size_t(3) * c[0]], &positions[size_t(3) * c[1]],
                                     &positions[size_t(3) * c[2]]};
                for (const float* q : p)
                    for (int i = 0; i < 3; ++i)
                    {
                        part.boundsMin[i] = std::min(part.boundsMin[i], q[i]);
                        part.boundsMax[i] = std::max(part.boundsMax[i], q[i]);
                    }
                const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
                const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
                const float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                     e1[0] * e2[1] - e1[1] * e2[0]};
                const float area = 0.5f * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
                part.areaSum += area;
                part.minArea = std::min(part.minArea, area);
                part.maxArea = std::max(part.maxArea, area);
                float perimeter = 0.0f;
                const float lengths[3] = {distance3(p[1], p[0]), distance3(p[2], p[1]),
                                          distance3(p[2], p[0])};
                for (float len : lengths)
                {
                    if (!(len > 0.0f))
                        continue;
                    part.minEdgeLength = std::min(part.minEdgeLength, len);
                    part.maxEdgeLength = std::max(part.maxEdgeLength, len);
                    part.edgeSum += len;
                    perimeter += len;
                }
                part.minPerimeter = std::min(part.minPerimeter, perimeter);
                part.maxPerimeter = std::max(part.maxPerimeter, perimeter);
                part.perimeterSum += perimeter;
            }
        },
        1);
    Part all = initial;
    for (const Part& part : parts)
    {
        for (int i = 0; i < 3; ++i)
        {
            all.boundsMin[i] = std::min(all.boundsMin[i], part.boundsMin[i]);
            all.boundsMax[i] = std::max(all.boundsMax[i], part.boundsMax[i]);
        }
        all.minArea = std::min(all.minArea, part.minArea);
        all.maxArea = std::max(all.maxArea, part.maxArea);
        all.minEdgeLength = std::min(all.minEdgeLength, part.minEdgeLength);
        all.maxEdgeLength = std::max(all.maxEdgeLength, part.maxEdgeLength);
        all.minPerimeter = std::min(all.minPerimeter, part.minPerimeter);
        all.maxPerimeter = std::max(all.maxPerimeter, part.maxPerimeter);
        all.areaSum += part.areaSum;
        all.perimeterSum += part.perimeterSum;
        all.edgeSum += part.edgeSum;
    }
    for (int i = 0; i < 3; ++i)
    {
        stats.boundsMin[i] = all.boundsMin[i];
        stats.boundsMax[i] = all.boundsMax[i];
    }
    stats.minArea = all.minArea;
    stats.maxArea = all.maxArea;
    stats.minEdgeLength = all.minEdgeLength;
    stats.maxEdgeLength = all.maxEdgeLength;
    stats.minPerimeter = all.minPerimeter;
    stats.maxPerimeter = all.maxPerimeter;
    const double areaSum = all.areaSum, perimeterSum = all.perimeterSum, edgeSum = all.edgeSum;
    stats.totalArea = float(areaSum);
    stats.meanArea = float(areaSum / triangleCount);
    stats.meanPerimeter = float(perimeterSum / triangleCount);
    stats.meanEdgeLength = float(edgeSum / (3.0 * triangleCount));
    for (int i = 0; i < 3; ++i)
    {
        stats.meshCenter[i] = center[i];
        stats.meshSize[i] = size[i];
        stats.boundsCenter[i] = (stats.boundsMin[i] + stats.boundsMax[i]) * 0.5f;
        stats.boundsSize[i] = std::fabs(stats.boundsMax[i] - stats.boundsMin[i]);
    }
}

void LcReferenceMeshData::buildVertexNeighbours(LcIndexBlock incidentBlock)
{
    LcReferenceMeshVertexListTable& table = vertexLists;
    table.clear();
    const uint32_t V = vertexCount;
    const uint32_t T = triangleCount;
    table.vertexCount = V;
    table.incidentOffsets = uninitializedBlock<uint64_t>(size_t(V) + 1);
    table.neighbourOffsets = uninitializedBlock<uint64_t>(size_t(V) + 1);
    if (V == 0 || T == 0)
    {
        std::fill_n(table.incidentOffsets.get(), size_t(V) + 1, uint64_t(0));
        std::fill_n(table.neighbourOffsets.get(), size_t(V) + 1, uint64_t(0));
        return;
    }
    const LcReferenceMeshTriangle* tris = triangles.get();
    uint64_t* incidentOffsets = table.incidentOffsets.get();
    uint64_t* neighbourOffsets = table.neighbourOffsets.get();

    // The corners are sorted by vertex in two steps, with no atomic counter,
    // no sort of single lists and no reads of the triangles out of order.
    // First every corner goes to the bucket of its vertex (a run of 2^shift
    // consecutive vertices) with what its vertex's lists need: the
    // triangle, the vertex within the bucket and the triangle's two other
    // corners in turning order. The triangles are cut into fixed chunks;
    // each counts its corners per bucket, then writes them to their buckets
    // in chunk order, so a bucket's corners come in triangle order. Then
    // each bucket, small enough to stay in cache, is sorted by vertex
    // (stably: each vertex's triangles stay in triangle order) and yields
    // its vertices' neighbours.
    // Buckets of 1024 vertices or more, at most 2048 of them up to 2^27
    // vertices (each chunk keeps a cursor per bucket in cache while it
    // writes), and never more than 2^16 vertices, whose numbers within the
    // bucket then take two bytes.
    unsigned shift = 10;
    while (shift < 16 && (uint64_t(V - 1) >> shift) >= 2048)
        ++shift;
    const uint32_t bucketCount = uint32_t(((uint64_t(V) - 1) >> shift) + 1);
    constexpr uint32_t kChunks = 64;
    const uint32_t chunkSize = std::max<uint32_t>(16384, uint32_t((uint64_t(T) + kChunks - 1) / kChunks));
    const uint32_t chunkCount = uint32_t((uint64_t(T) + chunkSize - 1) / chunkSize);
    // Per chunk and bucket: the corners counted, then where the chunk's
    // next corner of the bucket goes.
    std::vector<uint64_t> places(size_t(chunkCount) * bucketCount, 0);
    // Both passes walk the same chunks: visit(row, t) for each triangle t
    // of a chunk, with the chunk's row of `places`.
    auto eachChunk = [&](auto&& visit) {
        lcparallel::forEach(
            chunkCount,
            [&](uint32_t c) {
                uint64_t* row = places.data() + size_t(c) * bucketCount;
                const uint32_t end = uint32_t(std::min<uint64_t>(T, uint64_t(c + 1) * chunkSize));
                for (uint32_t t = c * chunkSize; t < end; ++t)
                    visit(row, t);
            },
            1);
    };
    eachChunk([&](uint64_t* count, uint32_t t) {
        for (uint32_t v : tris[t].cornerVertices)
            ++count[v >> shift];
    });
    std::vector<uint64_t> bucketFirst(size_t(bucketCount) + 1);
    uint64_t total = 0;
    for (uint32_t b = 0; b < bucketCount; ++b)
    {
        bucketFirst[b] = total;
        for (uint32_t c = 0; c < chunkCount; ++c)
        {
            uint64_t& place = places[size_t(c) * bucketCount + b];
            const uint64_t count = place;
            place = total;
            total += count;
        }
    }
    bucketFirst[bucketCount] = total;
    // A bucket's corners take the places its vertices' incident triangles
    // will hold; their other corners take twice that, which is room enough
    // for the bucket's neighbour lists to be written over them.
    // Every place of the incident triangles is written below, so a block
    // handed on keeps none of its old values.
    if (incidentBlock.indices && incidentBlock.count >= total)
        table.incidents = std::move(incidentBlock.indices);
    else
        table.incidents = uninitializedBlock<uint32_t>(total);
    incidentBlock = LcIndexBlock();
    uint32_t* incidents = table.incidents.get();
    std::unique_ptr<uint32_t[]> others = uninitializedBlock<uint32_t>(2 * total);
    std::unique_ptr<uint16_t[]> locals = uninitializedBlock<uint16_t>(total);
    const uint32_t localMask = (1u << shift) - 1;
    eachChunk([&](uint64_t* place, uint32_t t) {
        const uint32_t* corner = tris[t].cornerVertices;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t v = corner[k];
            const uint64_t at = place[v >> shift]++;
            incidents[at] = t;
            locals[at] = uint16_t(v & localMask);
            others[2 * at] = corner[(k + 1) % 3];
            others[2 * at + 1] = corner[(k + 2) % 3];
        }
    });
    std::vector<uint64_t>().swap(places);

    // Per thread, for the bucket at hand: its triangles as they came, its
    // other corners in vertex order, where each vertex's corners begin
    // (then end), and the hash set of a long list.
    struct Scratch
    {
        std::vector<uint32_t> triangle, other, first, seen;
    };
    tbb::enumerable_thread_specific<Scratch> scratches;
    std::vector<uint64_t> neighbourFirst(size_t(bucketCount) + 1, 0);
    lcparallel::forEach(
        bucketCount,
        [&](uint32_t b) {
            Scratch& s = scratches.local();
            const uint32_t firstVertex = b << shift;
            const uint32_t span =
                uint32_t(std::min<uint64_t>(V, uint64_t(firstVertex) + (uint64_t(1) << shift)) - firstVertex);
            const uint64_t begin = bucketFirst[b];
            const size_t n = size_t(bucketFirst[b + 1] - begin);
            uint32_t* list = incidents + begin;
            const uint16_t* local = locals.get() + begin;
            uint32_t* other = others.get() + 2 * begin;
            s.first.assign(size_t(span) + 1, 0);
            for (size_t i = 0; i < n; ++i)
                ++s.first[local[i] + 1];
            for (uint32_t j = 0; j < span; ++j)
            {
                s.first[j + 1] += s.first[j];
                incidentOffsets[firstVertex + j] = begin + s.first[j];
            }
            s.triangle.assign(list, list + n);
            s.other.resize(2 * n);
            for (size_t i = 0; i < n; ++i)
            {
                const uint32_t slot = s.first[local[i]]++;
                list[slot] = s.triangle[i];
                s.other[2 * size_t(slot)] = other[2 * i];
                s.other[2 * size_t(slot) + 1] = other[2 * i + 1];
            }
            // s.first[j] is now where vertex j's corners end. Each vertex's
            // neighbours in the order its triangles meet them, each once,
            // written over the bucket's room: short lists are searched
            // directly; a long one (a fan's centre, a big polygon's first
            // corner) uses a hash set so that the work stays linear in the
            // vertex's valence.
            uint64_t written = 0;
            uint32_t from = 0;
            for (uint32_t j = 0; j < span; ++j)
            {
                const uint32_t to = s.first[j];
                const uint32_t corners = to - from;
                const uint32_t* candidates = s.other.data() + 2 * size_t(from);
                uint32_t* mine = other + written;
                uint32_t count = 0;
                if (corners <= kDirectSearchLimit)
                {
                    for (uint32_t i = 0; i < 2 * corners; ++i)
                    {
                        const uint32_t w = candidates[i];
                        if (std::find(mine, mine + count, w) == mine + count)
                            mine[count++] = w;
                    }
                }
                else
                {
                    size_t slots = 16;
                    while (slots < 4 * size_t(corners))
                        slots *= 2;
                    s.seen.assign(slots, kNoVertex);
                    const uint32_t hashMask = uint32_t(slots - 1);
                    for (uint32_t i = 0; i < 2 * corners; ++i)
                    {
                        const uint32_t w = candidates[i];
                        uint32_t slot = (w * 2654435761u) & hashMask;
                        while (s.seen[slot] != kNoVertex && s.seen[slot] != w)
                            slot = (slot + 1) & hashMask;
                        if (s.seen[slot] == w)
                            continue;
                        s.seen[slot] = w;
                        mine[count++] = w;
                    }
                }
                // The count for now; the offset once every bucket is done.
                neighbourOffsets[firstVertex + j] = count;
                written += count;
                from = to;
            }
            neighbourFirst[b + 1] = written;
        },
        1);
    locals.reset();
    for (uint32_t b = 0; b < bucketCount; ++b)
        neighbourFirst[b + 1] += neighbourFirst[b];
    const uint64_t neighbourTotal = neighbourFirst[bucketCount];
    incidentOffsets[V] = total;
    neighbourOffsets[V] = neighbourTotal;
    lcparallel::forEach(
        bucketCount,
        [&](uint32_t b) {
            const uint32_t firstVertex = b << shift;
            const uint32_t end = uint32_t(std::min<uint64_t>(V, uint64_t(firstVertex) + (uint64_t(1) << shift)));
            uint64_t offset = neighbourFirst[b];
            for (uint32_t v = firstVertex; v < end; ++v)
            {
                const uint64_t count = neighbourOffsets[v];
                neighbourOffsets[v] = offset;
                offset += count;
            }
        },
        1);
    // The neighbour lists move to the front of the room they were written
    // in, which then holds them: a block of their own would be as much
    // fresh memory as the lists themselves. Bucket b moves from 2 ×
    // bucketFirst[b] down to neighbourFirst[b] ≤ that, so no bucket's lists
    // land on those of a later bucket that have not moved yet. The buckets
    // move in waves: all of a wave's lists land before the first of them
    // begins, so that a wave's moves share no byte and run in parallel
    // (the places roughly double from one wave to the next); a bucket whose
    // lists would land on their own old place moves alone.
    uint32_t* room = others.get();
    for (uint32_t first = 0; first < bucketCount;)
    {
        const uint64_t from = 2 * bucketFirst[first];
        uint32_t end = first;
        while (end < bucketCount && neighbourFirst[end + 1] <= from)
            ++end;
        if (end == first)
        {
            std::memmove(room + neighbourFirst[first], room + from,
                         sizeof(uint32_t) * size_t(neighbourFirst[first + 1] - neighbourFirst[first]));
            ++first;
            continue;
        }
        lcparallel::forEach(
            end - first,
            [&](uint32_t i) {
                const uint32_t b = first + i;
                std::memcpy(room + neighbourFirst[b], room + 2 * bucketFirst[b],
                            sizeof(uint32_t) * size_t(neighbourFirst[b + 1] - neighbourFirst[b]));
            },
            1);
        first = end;
    }
    // The room past the lists goes back to the system.
    lcReleaseTail(room, sizeof(uint32_t) * size_t(neighbourTotal), sizeof(uint32_t) * 2 * size_t(total));
    table.neighbours = std::move(others);
}

Point3 LcReferenceMeshData::getTriangleNormal(uint32_t triangle) const
{
    const float* n = &triangleNormals[size_t(3) * triangle];
    return Point3(n[0], n[1], n[2]);
}

void LcReferenceMeshData::getTriangleVertices(uint32_t triangle, Point3& c0, Point3& c1,
                                              Point3& c2) const
{
    const uint32_t* c = triangles[triangle].cornerVertices;
    c0 = getVertexPosition(c[0]);
    c1 = getVertexPosition(c[1]);
    c2 = getVertexPosition(c[2]);
}

Point3 LcReferenceMeshData::getVertexPosition(uint32_t vertex) const
{
    if (vertex >= vertexCount || !positions)
        return Point3(0, 0, 0);
    const float* p = &positions[size_t(3) * vertex];
    return Point3(p[0], p[1], p[2]);
}

Point3 LcReferenceMeshData::getVertexNormal(uint32_t vertex) const
{
    const LcIndexSpan list = vertexLists[vertex].incidentTriangles;
    if (list.empty())
        return Point3(1, 0, 0);
    Point3 sum;
    for (uint32_t t : list)
        sum += getTriangleNormal(t);
    sum.normalize();
    return sum;
}

void LcReferenceMeshData::getVertexAdjacency(uint32_t vertex, std::vector<uint32_t>& result,
                                             bool clearFirst) const
{
    if (clearFirst)
        result.clear();
    for (uint32_t t : vertexLists[vertex].incidentTriangles)
        if (std::find(result.begin(), result.end(), t) == result.end())
            result.push_back(t);
}

QString LcReferenceMeshData::logCounts() const
{
    return QString::asprintf(
        "numVertices: %d, numVertexNormals: %d, numVertexColors: %d, numTexCoords: %d, "
        "numTriangles: %d",
        int(vertexCount), int(normalCount), int(colorCount), int(texCoordCount),
        int(triangleCount));
}

void LcReferenceMeshData::buildHierarchy(const LcBVHLog& treeLog)
{
    logLine("Build acceleration structure...");
    const float bounds[6] = {stats.boundsMin[0], stats.boundsMin[1], stats.boundsMin[2],
                             stats.boundsMax[0], stats.boundsMax[1], stats.boundsMax[2]};
    // A vertex tree reads one normal per vertex for its disks; a mesh with
    // fewer normals (a file's own count) keeps its vertices as points.
    const float* vertexNormals = normalCount >= vertexCount ? normals.get() : nullptr;
    bvh = std::make_unique<LcBVH>(treeLog, triangleCount, vertexCount, triangles.get(),
                                  positions.get(), vertexNormals, groups, bounds);
    bvh->build();
}

void LcReferenceMeshData::clear()
{
    // Background cache writes may still read the arrays: they end first.
    if (cacheWriteThread.joinable())
        closeCacheFiles();
    parsedLists.reset();
    parsedPlan.reset();
    logLine("Clear render data...");
    clearRenderData();
    logLine("Clear refs...");
    std::vector<std::vector<LcReferenceMeshVertexRef>>().swap(vertexRefs);
    std::vector<std::vector<LcReferenceMeshVertexRef>>().swap(renderVertexRefs);
    if (bvh)
    {
        logLine("Clear bvh...");
        bvh.reset();
    }
    forgetChildTreeItems();
    logLine("Clear groups...");
    for (LcReferenceMeshGroup* group : groups)
        delete group;
    groups.clear();
    releaseOwnTreeItem();
    logLine("Clear ancestors...");
    ancestors.reset();
    logLine("Clear triangles per vertex...");
    vertexUseCounts.reset();
    logLine("Clear vertex neighbours...");
    vertexLists.clear();
    logLine("Clear vertices...");
    positions.reset();
    vertexCount = 0;
    logLine("Clear mask...");
    mask.reset();
    maskBackup.reset();
    logLine("Clear vertex colors...");
    colors.reset();
    colorCount = 0;
    hasVertexColors = false;
    logLine("Clear vertex normals...");
    normals.reset();
    normalCount = 0;
    logLine("Clear triangle normals...");
    triangleNormals.reset();
    triangleNormalsPending = false;
    logLine("Clear texture coordinates...");
    texCoords.reset();
    texCoordCount = 0;
    hasTexCoords = false;
    logLine("Clear triangles...");
    triangles.reset();
    triangleCount = 0;
}
