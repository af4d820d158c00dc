#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "spatial/LcBVH.h"
#include <QDir>
#include <QFileInfo>

#include <Eigen/Dense>
#include <nanoflann.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

// The arrays as read, kept while the render copy replaces them in the mesh.
struct LcReferenceMeshBackup
{
    uint32_t vertexCount = 0;
    std::unique_ptr<float[]> positions;
    bool hasVertexColors = false;
    uint32_t colorCount = 0;
    std::unique_ptr<uint8_t[]> colors;
    uint32_t normalCount = 0;
    std::unique_ptr<float[]> normals;
    bool hasTexCoords = false;
    uint32_t texCoordCount = 0;
    std::unique_ptr<float[]> texCoords;
    uint32_t triangleCount = 0;
    std::unique_ptr<LcReferenceMeshTriangle[]> triangles;
};

template <typename T>
bool copyArray(std::unique_ptr<T[]>& to, const std::unique_ptr<T[]>& from, uint64_t count)
{
    if (!from || count == 0)
        return true;
    to = lcTryAllocate<T>(count);
    if (!to)
        return false;
    // Large arrays are copied in parallel slices.
    lcParallelCopy(to.get(), from.get(), size_t(count) * sizeof(T));
    return true;
}

} // namespace

// Wall-clock seconds of the steps of one load, for the closing log line.
class LcLoadClock
{
public:
    void start() { begin = std::chrono::steady_clock::now(); }
    // Seconds since start() (or the previous lap) added to the named step.
    void lap(const char* step)
    {
        const auto now = std::chrono::steady_clock::now();
        add(step, std::chrono::duration<double>(now - begin).count());
        begin = now;
    }
    void add(const char* step, double seconds)
    {
        for (auto& entry : steps)
            if (entry.first == step)
            {
                entry.second += seconds;
                return;
            }
        steps.emplace_back(step, seconds);
    }
    QString text() const
    {
        double total = 0;
        QString parts;
        for (const auto& entry : steps)
        {
            total += entry.second;
            parts += QStringLiteral("%1%2 %3").arg(parts.isEmpty() ? "" : ", ")
                         .arg(QString::fromLatin1(entry.first))
                         .arg(entry.second, 0, 'f', 3);
        }
        return QStringLiteral("Load time split: %1 seconds (%2)").arg(total, 0, 'f', 3).arg(parts);
    }

private:
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    std::vector<std::pair<const char*, double>> steps;
};

// The per-vertex lists built beside the load's later steps. They depend on
// the triangles' corners alone, which are final once the read is done: the
// steps after it change positions, normals and normal indices, or (the
// render copy) replace the arrays, which waits for the lists first.
class LcVertexListBuild
{
public:
    explicit LcVertexListBuild(LcReferenceMeshData& mesh) : mesh(mesh) {}
    // A load left by an exception still waits for the lists, whose own
    // failure then adds nothing.
    ~LcVertexListBuild()
    {
        try
        {
            wait();
        }
        catch (...)
        {
        }
    }
    // `incidentBlock`: a block an earlier step leaves for the lists (see
    // LcReferenceMeshData::buildVertexNeighbours), or none.
    void start(LcIndexBlock incidentBlock = LcIndexBlock())
    {
        running = true;
        block = std::move(incidentBlock);
        group.run([this] {
            const auto begin = std::chrono::steady_clock::now();
            mesh.buildVertexNeighbours(std::move(block));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
    }
    bool started() const { return running; }
    void wait()
    {
        if (running)
        {
            running = false;
            group.wait();
        }
    }
    double seconds = 0;

private:
    LcReferenceMeshData& mesh;
    LcIndexBlock block;
    tbb::task_group group;
    bool running = false;
};

namespace
{

// A point-cloud view for the k-d tree.
struct CloudAdaptor
{
    const float* points;
    uint32_t count;
    size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(uint32_t i, size_t d) const { return points[size_t(3) * i + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

} // namespace

bool LcReferenceMeshData::loadFile(const QString& path)
{
    filePath = path;
    return load();
}

bool LcReferenceMeshData::load()
{
    clear();
    LcLoadClock clock;
    clock.start();
    const QString suffix = lcLowerSuffix(filePath);
    bool result = false;
    reading = true;
    readProblem.clear();
    readCancelled = false;
    if (suffix == "obj" || suffix == "fbx")
    {
        result = suffix == "obj" ? readObj() : readFbx();
        if (result)
            result = readCacheFiles();
    }
    else if (suffix == "ply")
        result = readPly();
    else if (suffix == "off")
        result = readOff();
    else if (suffix == "stl")
        result = readStl();
    else if (suffix == "lcr")
    {
        result = readBinary();
        if (result)
            unitize();
    }
    else
    {
        logLine(lcLogText("Error:", "Invalid reference mesh file format:", suffix));
        alert("Invalid reference mesh file format: " + suffix);
    }
    clock.lap("read");
    // The vertex normals' block of corners, which the per-vertex lists then
    // take for their incident triangles: its pages are in already.
    LcIndexBlock corners;
    if (result && suffix != "lcr")
    {
        unitize();
        if (triangleCount != 0)
        {
            calculateTriangleNormals();
            result = calculateVertexNormals(&corners);
        }
        else
            calculatePointCloudNormals();
    }
    clock.lap("normals");
    // The lists need only the corners, which the steps below leave alone.
    LcVertexListBuild lists(*this);
    if (result)
        lists.start(std::move(corners));
    // A failed read leaves no cache to wait for (a cleared mesh has closed
    // its files); after a good one the cache files are still being written,
    // and processAfterRead waits for them once the mesh is built.
    restoreCursor();
    endProgress();
    reading = false;
    if (!result)
    {
        reportFailedRead();
        return false;
    }
    return processAfterRead(&clock, lists.started() ? &lists : nullptr);
}

void LcReferenceMeshData::reportFailedRead()
{
    const QString file = QDir::toNativeSeparators(filePath);
    if (readCancelled)
    {
        logLine(lcLogText("Loading cancelled:", file));
        return;
    }
    QString reason = readProblem;
    if (reason.isEmpty())
        reason = QFileInfo(filePath).isReadable() ? QStringLiteral("The file could not be read.")
                                                  : QStringLiteral("The file can't be opened.");
    logLine(lcLogText("Warning:", "Couldn't load", file, ":", reason));
    alert(QStringLiteral("Couldn't load the reference mesh\n%1\n\n%2").arg(file, reason));
}

bool LcReferenceMeshData::processAfterRead()
{
    return processAfterRead(nullptr, nullptr);
}

bool LcReferenceMeshData::processAfterRead(LcLoadClock* outerClock, LcVertexListBuild* earlyLists)
{
    LcLoadClock ownClock;
    LcLoadClock& clock = outerClock ? *outerClock : ownClock;
    clock.start();
    const QString processing = "Processing mesh...";
    progress(processing, 20);
    logLine("Backup data...");
    restartTaskTimer();
    // The render copy replaces the arrays only when it differs from them;
    // when it is the arrays themselves (optimize leaves them alone) there
    // is nothing to keep aside, and a dense scan saves copying its largest
    // arrays.
    const bool keepArrays = arraysAreRenderCopy();
    knownRenderCopy = keepArrays ? 1 : 0;
    // Lists started before this step read the triangles that the render
    // copy replaces (and the backup then brings back): they end first. Any
    // failure below clears the mesh, the lists too, so they end first then
    // as well.
    LcVertexListBuild ownLists(*this);
    LcVertexListBuild& lists = earlyLists ? *earlyLists : ownLists;
    // The cache files written beside the read must be complete before the
    // load can report success (a failure of writes that ran in place, for
    // want of a thread, counts too). They go to the disk straight, at the
    // disk's pace, so they are waited for only once the hierarchy and the
    // lists are built, or before the render copy when it replaces the
    // arrays they may read.
    auto cacheWritten = [&] {
        if (!cacheWriteThread.joinable() && !backgroundWriteFailed)
            return true;
        const bool written = finishCacheWrites();
        clock.lap("waiting for cache writes");
        if (written)
            return true;
        lists.wait();
        clear();
        if (readProblem.isEmpty())
            readProblem = QStringLiteral("Couldn't write the cache files");
        endProgress();
        reportFailedRead();
        return false;
    };
    if (!keepArrays)
    {
        lists.wait();
        clock.lap("backup and render copy");
        if (!cacheWritten())
            return false;
    }
    LcReferenceMeshBackup backup;
    backup.vertexCount = vertexCount;
    backup.hasVertexColors = hasVertexColors;
    backup.colorCount = colorCount;
    backup.normalCount = normalCount;
    backup.hasTexCoords = hasTexCoords;
    backup.texCoordCount = texCoordCount;
    backup.triangleCount = triangleCount;
    const bool copied =
        keepArrays ||
        (copyArray(backup.positions, positions, uint64_t(3) * vertexCount) &&
         (!hasVertexColors || copyArray(backup.colors, colors, uint64_t(3) * colorCount)) &&
         copyArray(backup.normals, normals, uint64_t(3) * normalCount) &&
         (!hasTexCoords || copyArray(backup.texCoords, texCoords, uint64_t(2) * texCoordCount)) &&
         copyArray(backup.triangles, triangles, triangleCount));
    logTaskTime();
    if (!copied)
    {
        // Going on without the arrays as read would leave counts without
        // arrays behind them: the load is abandoned.
        lists.wait();
        alertOutOfMemory();
        clear();
        endProgress();
        return false;
    }

    progress(processing, 30);
    const bool prepared = prepareRendering();
    knownRenderCopy = -1;

    logLine("Restore data...");
    restartTaskTimer();
    if (!keepArrays)
    {
        positions = std::move(backup.positions);
        vertexCount = backup.vertexCount;
        colors = std::move(backup.colors);
        colorCount = backup.colorCount;
        hasVertexColors = backup.hasVertexColors;
        normals = std::move(backup.normals);
        normalCount = backup.normalCount;
        texCoords = std::move(backup.texCoords);
        texCoordCount = backup.texCoordCount;
        hasTexCoords = backup.hasTexCoords;
        triangles = std::move(backup.triangles);
        triangleCount = backup.triangleCount;
    }
    logTaskTime();
    if (!prepared)
    {
        // Nothing may be drawn from half-filled buffers: the load fails.
        lists.wait();
        alertOutOfMemory();
        clear();
        endProgress();
        return false;
    }
    clock.lap("backup and render copy");
    // The per-vertex lists depend on the triangles as read alone: they are
    // built beside the steps below, which only read the same arrays (unless
    // they already are).
    if (!lists.started())
        lists.start();
    logLine(logCounts());
    buildRefs();
    clock.lap("references");

    logLine("Calculate stats...");
    restartTaskTimer();
    calculateStats();
    logTaskTime();
    clock.lap("statistics");
    progress(processing, 90);
    endProgress();

    buildHierarchy(LcBVHLog{log.line, log.restartTaskTimer, log.logTaskTime});
    clock.lap("hierarchy");
    // A render copy that is the arrays themselves has no table behind its
    // ancestors; the log tells of their end all the same.
    if (ancestors || keepArrays)
    {
        logLine("Free ancestors...");
        ancestors.reset();
        logLine("Done");
    }
    logLine("Build vertex neighbours");
    restartTaskTimer();
    lists.wait();
    logTaskTime();
    clock.lap("waiting for vertex neighbours");
    if (!cacheWritten())
        return false;
    useVertexColors = hasVertexColors;
    setVertexColorsWidget(hasVertexColors);
    logLine("Upload mask...");
    uploadAllMasks();
    clock.lap("mask upload");
    logLine(clock.text() +
            QStringLiteral("; vertex neighbours %1 seconds beside them").arg(lists.seconds, 0, 'f', 3));
    return true;
}

void LcReferenceMeshData::calculatePointCloudNormals()
{
    const uint32_t V = vertexCount;
    if (V == 0 || !positions)
        return;
    if (normals && normalCount == V)
    {
        logLine("Normalize file normals...");
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, V, 1024),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t v = r.begin(); v != r.end(); ++v)
                              {
                                  float* n = &normals[size_t(3) * v];
                                  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                                  if (len > 0 && std::isfinite(len))
                                      for (int i = 0; i < 3; ++i)
                                          n[i] /= len;
                                  else
                                      n[0] = 1, n[1] = n[2] = 0;
                              }
                          });
        return;
    }
    logLine("Estimate point cloud normals...");
    restartTaskTimer();
    std::unique_ptr<float[]> result = lcTryAllocate<float>(uint64_t(3) * V);
    if (!result)
    {
        alertOutOfMemory();
        return;
    }
    double centre[3] = {0, 0, 0};
    for (uint32_t v = 0; v < V; ++v)
        for (int i = 0; i < 3; ++i)
            centre[i] += positions[size_t(3) * v + i];
    for (double& c : centre)
        c /= V;
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<
        nanoflann::L2_Simple_Adaptor<float, CloudAdaptor>, CloudAdaptor, 3, uint32_t>;
    const CloudAdaptor cloud{positions.get(), V};
    Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    constexpr uint32_t K = 12;
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(0, V, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
            uint32_t found[K];
            float distances[K];
            for (uint32_t v = r.begin(); v != r.end(); ++v)
            {
                const float* p = &positions[size_t(3) * v];
                const size_t n = tree.knnSearch(p, K, found, distances);
                Eigen::Vector3d mean = Eigen::Vector3d::Zero();
                for (size_t i = 0; i < n; ++i)
                    mean += Eigen::Vector3f(&positions[size_t(3) * found[i]]).cast<double>();
                mean /= double(std::max<size_t>(n, 1));
                Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
                for (size_t i = 0; i < n; ++i)
                {
                    const Eigen::Vector3d d =
                        Eigen::Vector3f(&positions[size_t(3) * found[i]]).cast<double>() - mean;
                    cov += d * d.transpose();
                }
                Eigen::Vector3d normal(1, 0, 0);
                if (n >= 3)
                {
                    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
                    solver.computeDirect(cov);
                    normal = solver.eigenvectors().col(0);
                    if (!normal.allFinite() || normal.norm() == 0)
                        normal = Eigen::Vector3d(1, 0, 0);
                }
                const Eigen::Vector3d out(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]);
                if (normal.dot(out) < 0)
                    normal = -normal;
                normal.normalize();
                float* q = &result[size_t(3) * v];
                q[0] = float(normal.x());
                q[1] = float(normal.y());
                q[2] = float(normal.z());
            }
        });
    normals = std::move(result);
    normalCount = V;
    logTaskTime();
}

bool LcReferenceMeshData::save(const QString& path)
{
    logLine(lcLogText("Save reference mesh", name, "to", path));
    const QString suffix = lcLowerSuffix(path);
    bool result = false;
    if (suffix == "lcr")
        result = writeBinary(path, true);
    else if (suffix == "obj")
        result = writeObj(path);
    else if (suffix == "fbx")
        result = writeFbx(path);
    restoreCursor();
    endProgress();
    return result;
}

bool LcReferenceMeshData::writeObj(const QString& path)
{
    LcAtomicFileWriter out;
    if (!out.open(path))
        return false;
    for (uint32_t v = 0; v < vertexCount && out.ok(); ++v)
    {
        const float* p = &positions[size_t(3) * v];
        out.printf("v %lf %lf %lf\n", double(p[0]), double(p[1]), double(p[2]));
    }
    if (hasTexCoords && texCoords)
    {
        for (uint32_t t = 0; t < texCoordCount && out.ok(); ++t)
            out.printf("vt %lf %lf\n", double(texCoords[size_t(2) * t]),
                       double(texCoords[size_t(2) * t + 1]));
        for (uint32_t t = 0; t < triangleCount && out.ok(); ++t)
        {
            const LcReferenceMeshTriangle& tri = triangles[t];
            out.printf("f %u/%u %u/%u %u/%u\n", tri.cornerVertices[0] + 1,
                       tri.cornerTexCoords[0] + 1, tri.cornerVertices[1] + 1,
                       tri.cornerTexCoords[1] + 1, tri.cornerVertices[2] + 1,
                       tri.cornerTexCoords[2] + 1);
        }
    }
    else
        for (uint32_t t = 0; t < triangleCount && out.ok(); ++t)
        {
            const uint32_t* c = triangles[t].cornerVertices;
            out.printf("f %u %u %u\n", c[0] + 1, c[1] + 1, c[2] + 1);
        }
    return out.commit();
}
