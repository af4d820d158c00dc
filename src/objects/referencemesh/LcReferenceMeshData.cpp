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

bool LcReferenceMeshData::computeVertexNormals(const float* faceNormals, float* out) const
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

bool LcReferenceMeshData::calculateVertexNormals()
{
    logLine("Calculate vertex normals...");
    restartTaskTimer();
    const size_t V = vertexCount;
    std::unique_ptr<float[]> sums = uninitializedBlockOrNull<float>(3 * V);
    if ((V && !sums) || !computeVertexNormals(triangleNormals.get(), sums.get()))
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

void LcReferenceMeshData::buildVertexNeighbours()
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

    // Incident triangles: count, place with one atomic cursor per vertex, then
    // sort each list so that the result does not depend on the scheduling.
    std::unique_ptr<std::atomic<uint32_t>[]> cursor = uninitializedBlock<std::atomic<uint32_t>>(V);
    lcparallel::forEach(V, [&](uint32_t v) { cursor[v].store(0, std::memory_order_relaxed); });
    const LcReferenceMeshTriangle* tris = triangles.get();
    lcparallel::forEach(T, [&](uint32_t t) {
        for (uint32_t v : tris[t].cornerVertices)
            cursor[v].fetch_add(1, std::memory_order_relaxed);
    });
    uint64_t* incidentOffsets = table.incidentOffsets.get();
    uint64_t total = 0;
    for (uint32_t v = 0; v < V; ++v)
    {
        incidentOffsets[v] = total;
        total += cursor[v].load(std::memory_order_relaxed);
    }
    incidentOffsets[V] = total;
    lcparallel::forEach(V, [&](uint32_t v) { cursor[v].store(0, std::memory_order_relaxed); });
    table.incidents = uninitializedBlock<uint32_t>(total);
    uint32_t* incidents = table.incidents.get();
    lcparallel::forEach(T, [&](uint32_t t) {
        for (uint32_t v : tris[t].cornerVertices)
        {
            const uint32_t slot = cursor[v].fetch_add(1, std::memory_order_relaxed);
            incidents[incidentOffsets[v] + slot] = t;
        }
    });
    cursor.reset();

    // Neighbours: each vertex's list is written by one task only, from its
    // finished triangle list, so every neighbour is entered exactly once.
    // Candidates go to a slot of twice the incident count, then get packed.
    // Short lists are searched directly; a long one (a fan's centre, a big
    // polygon's first corner) uses a hash set so that the work stays linear
    // in the vertex's valence.
    std::unique_ptr<uint32_t[]> candidates = uninitializedBlock<uint32_t>(2 * total);
    std::unique_ptr<uint32_t[]> counts = uninitializedBlock<uint32_t>(V);
    tbb::enumerable_thread_specific<std::vector<uint32_t>> hashScratch;
    lcparallel::forEach(V, [&](uint32_t v) {
        uint32_t* list = incidents + incidentOffsets[v];
        const uint32_t n = uint32_t(incidentOffsets[v + 1] - incidentOffsets[v]);
        std::sort(list, list + n);
        uint32_t* out = candidates.get() + 2 * incidentOffsets[v];
        uint32_t count = 0;
        std::vector<uint32_t>* seen = nullptr;
        uint32_t hashMask = 0;
        if (n > kDirectSearchLimit)
        {
            seen = &hashScratch.local();
            size_t slots = 16;
            while (slots < 4 * size_t(n))
                slots *= 2;
            seen->assign(slots, kNoVertex);
            hashMask = uint32_t(slots - 1);
        }
        auto add = [&](uint32_t w) {
            if (!seen)
            {
                if (std::find(out, out + count, w) == out + count)
                    out[count++] = w;
                return;
            }
            uint32_t slot = (w * 2654435761u) & hashMask;
            while ((*seen)[slot] != kNoVertex)
            {
                if ((*seen)[slot] == w)
                    return;
                slot = (slot + 1) & hashMask;
            }
            (*seen)[slot] = w;
            out[count++] = w;
        };
        for (uint32_t i = 0; i < n; ++i)
        {
            // A triangle that uses the vertex twice is listed twice;
            // its corners are visited once.
            if (i > 0 && list[i] == list[i - 1])
                continue;
            const uint32_t* c = tris[list[i]].cornerVertices;
            for (int k = 0; k < 3; ++k)
                if (c[k] == v)
                {
                    add(c[(k + 1) % 3]);
                    add(c[(k + 2) % 3]);
                }
        }
        counts[v] = count;
    });
    uint64_t* neighbourOffsets = table.neighbourOffsets.get();
    uint64_t neighbourTotal = 0;
    for (uint32_t v = 0; v < V; ++v)
    {
        neighbourOffsets[v] = neighbourTotal;
        neighbourTotal += counts[v];
    }
    neighbourOffsets[V] = neighbourTotal;
    table.neighbours = uninitializedBlock<uint32_t>(neighbourTotal);
    uint32_t* neighbours = table.neighbours.get();
    lcparallel::forEach(V, [&](uint32_t v) {
        std::copy_n(candidates.get() + 2 * incidentOffsets[v], counts[v],
                    neighbours + neighbourOffsets[v]);
    });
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
