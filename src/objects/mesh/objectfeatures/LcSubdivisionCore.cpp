#include "objects/mesh/objectfeatures/LcSubdivisionCore.h"

#include "common/LcCornerGroups.h"
#include "common/LcGeometry.h"
#include "common/LcParallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

template <typename Body>
void forEachIndex(size_t count, const Body& body)
{
    if (count == 0)
        return;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, uint32_t(count), 1024),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                          for (uint32_t i = range.begin(); i != range.end(); ++i)
                              body(i);
                      });
}

Point3 positionOf(const CatmullClarkMesh::Vertex& v)
{
    return Point3(v.x, v.y, v.z);
}

// Running totals over blocks: counts[b] becomes the sum of the counts before
// block b, and the grand total is returned. The blocks are few (one per
// several thousand elements), so this stays serial.
size_t blockOffsets(std::vector<size_t>& counts)
{
    size_t total = 0;
    for (size_t& count : counts)
    {
        const size_t here = count;
        count = total;
        total += here;
    }
    return total;
}

// The sides of a face: its corners, at most four (side k runs from corner
// k to corner k + 1).
uint32_t sideCount(const CatmullClarkMesh::Face& face)
{
    return uint32_t(std::min(std::max(face.cornerCount, 0), 4));
}

// Work started beside the calling thread's own, joined by wait() or, on a
// way out by an exception, by the destructor.
class BesideWork
{
public:
    BesideWork() = default;
    BesideWork(const BesideWork&) = delete;
    BesideWork& operator=(const BesideWork&) = delete;
    ~BesideWork()
    {
        if (!started)
            return;
        try
        {
            group.wait();
        }
        catch (...)
        {
        }
    }
    template <typename Work>
    void run(Work&& work)
    {
        started = true;
        group.run(std::forward<Work>(work));
    }
    void wait()
    {
        if (!started)
            return;
        started = false;
        group.wait();
    }

private:
    tbb::task_group group;
    bool started = false;
};

}  // namespace

void LcSubdivisionCore::clear()
{
    resultFaces.clear();
    resultVertices.clear();
    resultUVs.clear();
    wireEdges.clear();
    faceNormals.clear();
    vertexNormals.clear();
    normalCounts.clear();
    sampleRecords.clear();
    usedReferenceMeshes.clear();
    resultColors.clear();
    resultFaces.shrink_to_fit();
    resultVertices.shrink_to_fit();
    resultUVs.shrink_to_fit();
    withUVs = false;
}

double LcSubdivisionCore::estimateFaces(const LcSubdivisionCage& cage, int levels)
{
    double corners = 0.0;
    for (const LcSubdivisionCage::Face& face : cage.faces)
        corners += double(face.count);
    return corners * std::pow(4.0, double(std::max(levels, 1) - 1));
}

double LcSubdivisionCore::estimateBytes(double faces)
{
    // The last level's kernel (faces, edges, vertices with their lists) and
    // the copied-out arrays beside it, about one vertex and two edges per face.
    const double perFace = double(sizeof(CatmullClarkMesh::Face)) * 3.0 +
                           double(sizeof(CatmullClarkMesh::Vertex)) * 2.0 +
                           double(sizeof(CatmullClarkMesh::Edge)) * 2.0 + 200.0;
    return faces * perFace;
}

void LcSubdivisionCore::runLevelOperation(CatmullClarkMesh& kernel, bool preview) const
{
    if (preview)
        kernel.subdivide(settings.keepMeshBorder);
    else if (!settings.compatible && withUVs)
        kernel.subdivideLevelWithUVs(settings.smoothUV, settings.keepMeshBorder, settings.keepUVBorder);
    else if (!settings.compatible)
        kernel.subdivideLevel(settings.keepMeshBorder);
    else if (withUVs)
        kernel.subdivideLevelCompatibleWithUVs(settings.smoothUV, settings.keepMeshBorder,
                                               settings.keepUVBorder);
    else
        kernel.subdivideLevelCompatible(settings.keepMeshBorder);
}

void LcSubdivisionCore::copyOut(CatmullClarkMesh& kernel)
{
    // The kernel is dropped right after: its arrays become the result as
    // they stand (the same records the copies made, without copying them).
    resultFaces.swap(kernel.newFaces);
    resultVertices.swap(kernel.vertices);
    resultUVs.swap(kernel.uvs);
    if (!withUVs)
    {
        // Geometry-only levels leave the texture slots without meaning; they
        // name the single (0, 0) the kernel holds.
        forEachIndex(resultFaces.size(), [&](uint32_t f) {
            CatmullClarkMesh::Face& face = resultFaces[f];
            for (int k = 0; k < 4; ++k)
                face.texCoords[k] = k < face.cornerCount ? 0 : -1;
        });
    }
}

bool LcSubdivisionCore::run(const LcSubdivisionCage& cage, bool preview)
{
    const int levels = std::max(settings.levels, 1);
    log("Init subdivision...");
    if (host.progress)
        host.progress(10);
    resultFaces.clear();
    resultVertices.clear();
    faceNormals.clear();
    vertexNormals.clear();
    wireEdges.clear();
    usedReferenceMeshes.clear();
    resultColors.clear();
    sampleRecords.clear();

    // A preview's wire reads only the last level's faces and which of its
    // vertices lie on the cage, so it is built beside that level's normals
    // and rays, which move the vertices but change neither. Its log line,
    // progress value and cancel poll stay where the wire is taken.
    BesideWork wire;
    auto startWire = [&]() {
        if (preview)
            wire.run([this]() { buildWire(false); });
    };
    auto cancel = [this, &wire]() {
        wire.wait();
        clear();
        return false;
    };

    {
        auto kernel = std::make_unique<CatmullClarkMesh>();
        log("Prepare first level...");
        log("Add vertices...");
        // The bulk forms append what the calls one by one would, written in
        // parallel.
        kernel->addVertices(cage.positions.size(), [&](size_t i, CatmullClarkMesh::Vertex& v) {
            const Point3& p = cage.positions[i];
            v.x = p.x;
            v.y = p.y;
            v.z = p.z;
            v.cageFlag = 1;
        });
        withUVs = false;
        if (!preview && settings.keepUV)
        {
            bool valid = !cage.texCoords.empty();
            for (const LcSubdivisionCage::Face& face : cage.faces)
                for (int k = 0; k < face.count && valid; ++k)
                    valid = face.texCoords[k] >= 0 && size_t(face.texCoords[k]) < cage.texCoords.size();
            if (!valid)
                log("Warning: UV's not valid!");
            else
            {
                log("Add UV's...");
                kernel->addTexCoords(cage.texCoords.size(), [&](size_t i, CatmullClarkMesh::TexCoord& t) {
                    t.u = cage.texCoords[i].first;
                    t.v = cage.texCoords[i].second;
                });
                log("Done");
                withUVs = true;
            }
        }
        if (!withUVs)
            kernel->addTexCoord(0.0f, 0.0f);
        log("Add faces...");
        const bool uvs = withUVs;
        // A face the kernel refuses is refused and counted as addFace would.
        kernel->addFaces(cage.faces.size(), [&](size_t i, CatmullClarkMesh::Face& f) {
            const LcSubdivisionCage::Face& face = cage.faces[i];
            f.cornerCount = face.count;
            for (int k = 0; k < 4; ++k)
            {
                f.vertices[k] = face.vertices[k];
                f.texCoords[k] = uvs ? face.texCoords[k] : 0;
            }
            f.tag = face.selected;
        });
        log("Subdivide...");
        runLevelOperation(*kernel, preview);
        resultFaces.clear();
        resultVertices.clear();
        resultUVs.clear();
        copyOut(*kernel);
        if (levels == 1)
            startWire();
    }
    if (settings.project)
    {
        createFaceNormals();
        createVertexNormals();
        projectVertices(levels < 2);
        log("Done");
    }
    if (cancelled())
        return cancel();

    for (int q = 1; q < levels; ++q)
    {
        if (cancelled())
            return cancel();
        if (host.progress)
            host.progress(int(double(q) / double(levels) * 80.0));
        log(QStringLiteral("Subdivide level %1").arg(q));
        auto kernel = std::make_unique<CatmullClarkMesh>();
        log("Add vertices...");
        kernel->addVertices(resultVertices.size(), [&](size_t i, CatmullClarkMesh::Vertex& v) {
            v = resultVertices[i];
        });
        if (withUVs)
        {
            log("Add UV's...");
            kernel->addTexCoords(resultUVs.size(),
                                 [&](size_t i, CatmullClarkMesh::TexCoord& t) { t = resultUVs[i]; });
            log("Done");
        }
        else
            kernel->addTexCoord(0.0f, 0.0f);
        log("Add faces...");
        const bool uvs = withUVs;
        kernel->addFaces(resultFaces.size(), [&](size_t i, CatmullClarkMesh::Face& f) {
            f = resultFaces[i];
            if (!uvs)
                for (int k = 0; k < 4; ++k)
                    f.texCoords[k] = 0;
        });
        if (cancelled())
            return cancel();
        log("Subdivide...");
        runLevelOperation(*kernel, preview);
        resultFaces.clear();
        resultVertices.clear();
        resultUVs.clear();
        if (cancelled())
            return cancel();
        log("Reindex...");
        kernel->reindex();
        log("Transfer data...");
        copyOut(*kernel);
        if (q == levels - 1)
            startWire();
        if (cancelled())
            return cancel();
        if (settings.project)
        {
            createFaceNormals();
            createVertexNormals();
            projectVertices(q == levels - 1);
        }
        kernel.reset();
        if (cancelled())
            return cancel();
        log("Done");
    }

    findUsedReferenceMeshes();
    bool anyColors = false;
    for (int32_t mesh : usedReferenceMeshes)
        anyColors = anyColors || (surfaces.hasColors && surfaces.hasColors(mesh));
    if (anyColors && settings.keepVertexColors)
        transferColors();
    if (preview)
    {
        // Joined before the progress display, which handles input.
        wire.wait();
        if (host.progress)
            host.progress(90);
        log("Create wire...");
        if (cancelled())
            return cancel();
    }
    return true;
}

void LcSubdivisionCore::createFaceNormals()
{
    log("Create face normals...");
    if (resultVertices.empty())
    {
        log("Warning: No vertices, aborting...");
        return;
    }
    if (resultFaces.empty())
    {
        log("Warning: No faces, aborting...");
        return;
    }
    faceNormals.clear();
    faceNormals.grow_to_at_least(resultFaces.size(), Point3(1.0f, 0.0f, 0.0f));
    const size_t vertexTotal = resultVertices.size();
    forEachIndex(resultFaces.size(), [&](uint32_t f) {
        const CatmullClarkMesh::Face& face = resultFaces[f];
        for (int k = 0; k < face.cornerCount; ++k)
            if (face.vertices[k] < 0 || size_t(face.vertices[k]) >= vertexTotal)
                return;
        auto p = [&](int k) { return positionOf(resultVertices[size_t(face.vertices[k])]); };
        faceNormals[f] = face.cornerCount == 4 ? quadNormal(p(0), p(1), p(2), p(3))
                                               : triangleNormal(p(0), p(1), p(2));
    });
    log("Done");
}

void LcSubdivisionCore::createVertexNormals()
{
    log("Create vertex normals...");
    vertexNormals.clear();
    normalCounts.clear();
    if (faceNormals.empty())
    {
        log("Warning: No face normals, aborting...");
        return;
    }
    if (resultFaces.empty())
    {
        log("Warning: No faces, aborting...");
        return;
    }
    if (resultVertices.empty())
    {
        log("Warning: No vertices, aborting...");
        return;
    }
    const size_t n = resultVertices.size();
    const size_t faceCount = std::min(resultFaces.size(), faceNormals.size());
    vertexNormals.grow_to_at_least(n, Point3(0.0f, 0.0f, 0.0f));
    normalCounts.grow_to_at_least(n, 0);
    // Each vertex sums the normals of its faces in face order, as one pass
    // over the faces would, so the sums come out the same bit for bit
    // whatever the threads.
    constexpr size_t kBlock = 4096;
    const size_t blocks = (faceCount + kBlock - 1) / kBlock;
    auto forCorners = [&](size_t b, const auto& visit) {
        for (size_t f = b * kBlock, end = std::min(faceCount, (b + 1) * kBlock); f != end; ++f)
        {
            const CatmullClarkMesh::Face& face = resultFaces[f];
            for (int k = 0; k < face.cornerCount; ++k)
            {
                const int32_t v = face.vertices[k];
                if (v >= 0 && size_t(v) < n)
                    visit(uint32_t(f), uint32_t(v));
            }
        }
    };
    const LcCornersByVertexGroup groups(n, blocks, forCorners);
    groups.forEachGroup([&](size_t g) {
        for (const LcVertexCorner* corner = groups.begin(g); corner != groups.end(g); ++corner)
        {
            vertexNormals[corner->vertex] += faceNormals[corner->face];
            ++normalCounts[corner->vertex];
        }
        for (size_t v = groups.firstVertex(g); v != groups.endVertex(g); ++v)
        {
            // A vertex no face uses keeps a zero normal.
            if (normalCounts[v] == 0)
                continue;
            const Point3 normal = vertexNormals[v] * (1.0f / float(normalCounts[v]));
            const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            vertexNormals[v] = length > 0.0f ? normal * (1.0f / length) : Point3(0.0f, 0.0f, 0.0f);
        }
    });
    log("Done");
}

void LcSubdivisionCore::projectVertices(bool last)
{
    log(last ? "Project vertices and sample colors..." : "Project vertices...");
    const size_t n = resultVertices.size();
    log(QStringLiteral("Verts %1 normals: %2").arg(n).arg(vertexNormals.size()));
    if (last)
    {
        sampleRecords.clear();
        sampleRecords.grow_to_at_least(n, SampleRecord());
        log(QStringLiteral("Grabbed bary %1 %2").arg(sampleRecords.size()).arg(n));
    }
    const bool haveNormals = vertexNormals.size() == n && normalCounts.size() == n;
    if (settings.useSelection)
    {
        // Serial, and a selected face wins over an unselected neighbour.
        for (size_t v = 0; v < n; ++v)
            resultVertices[v].mark = 0;
        for (const CatmullClarkMesh::Face& face : resultFaces)
            for (int k = 0; k < face.cornerCount; ++k)
                if (face.vertices[k] >= 0 && size_t(face.vertices[k]) < n)
                {
                    int32_t& mark = resultVertices[size_t(face.vertices[k])].mark;
                    mark = std::max(mark, face.tag != 0 ? 1 : 0);
                }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float tMin = settings.useMaxDistance ? -settings.maxDistance : -inf;
    const float tMax = settings.useMaxDistance ? settings.maxDistance : inf;
    tbb::concurrent_vector<uint32_t> failed;
    std::atomic<uint32_t> skipped{0};
    // Whether vertex i landed (moved onto the hit, its normal the hit's).
    auto project = [&](uint32_t i, LcSubdivisionSurfaces::Hit& hit) {
        CatmullClarkMesh::Vertex& vertex = resultVertices[i];
        if (settings.useSelection && vertex.mark == 0)
        {
            ++skipped;
            return false;
        }
        // A vertex without a normal (no face uses it) has no ray to cast.
        const bool hasNormal = haveNormals && normalCounts[i] > 0;
        if (hasNormal && surfaces.ray && surfaces.ray(positionOf(vertex), vertexNormals[i], tMin, tMax, hit))
        {
            vertex.x = hit.point.x;
            vertex.y = hit.point.y;
            vertex.z = hit.point.z;
            vertexNormals[i] = hit.normal;
            vertex.referenceId = hit.mesh;
            if (last)
                sampleRecords[i] = SampleRecord{hit.v, hit.u, int32_t(hit.triangle)};
            return true;
        }
        failed.push_back(i);
        vertex.referenceId = surfaces.ownerMesh;
        return false;
    };
    if (!surfaces.hitNormal)
        forEachIndex(n, [&](uint32_t i) {
            LcSubdivisionSurfaces::Hit hit;
            project(i, hit);
        });
    else if (n > 0)
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, uint32_t(n), 1024),
                          [&](const tbb::blocked_range<uint32_t>& range) {
                              constexpr uint32_t kRun = 32;
                              int32_t meshes[kRun];
                              uint32_t triangles[kRun];
                              bool landed[kRun];
                              for (uint32_t begin = range.begin(); begin < range.end(); begin += kRun)
                              {
                                  const uint32_t count = std::min(kRun, range.end() - begin);
                                  for (uint32_t k = 0; k < count; ++k)
                                  {
                                      LcSubdivisionSurfaces::Hit hit;
                                      landed[k] = project(begin + k, hit);
                                      meshes[k] = hit.mesh;
                                      triangles[k] = hit.triangle;
                                  }
                                  for (uint32_t k = 0; k < count; ++k)
                                      if (landed[k])
                                          surfaces.hitNormal(meshes[k], triangles[k], vertexNormals[begin + k]);
                              }
                          });
    const size_t projected = n - skipped.load() - failed.size();
    log(QStringLiteral("Projected %1 vertices out of %2 failed %3").arg(projected).arg(n).arg(failed.size()));
    if (settings.conformOnRayMiss && !failed.empty())
    {
        log("Conform failed projected vertices...");
        forEachIndex(failed.size(), [&](uint32_t k) {
            const uint32_t i = failed[k];
            CatmullClarkMesh::Vertex& vertex = resultVertices[i];
            LcSubdivisionSurfaces::Hit hit;
            if (!surfaces.closest || !surfaces.closest(positionOf(vertex), hit))
                return;
            vertex.x = hit.point.x;
            vertex.y = hit.point.y;
            vertex.z = hit.point.z;
            if (haveNormals)
                vertexNormals[i] = hit.normal;
            vertex.referenceId = hit.mesh;
            if (!last || !surfaces.triangle)
                return;
            Point3 c[3];
            if (!surfaces.triangle(hit.mesh, hit.triangle, c))
                return;
            // The barycentric point: the line through the found point along
            // the reversed triangle normal, met with the triangle.
            const Point3 dir = triangleNormal(c[0], c[1], c[2]) * -1.0f;
            const Point3 e1 = c[1] - c[0], e2 = c[2] - c[0];
            const Point3 pv = dir.cross(e2);
            const float det = e1.dot(pv);
            if (det == 0.0f)
                return;
            const float inv = 1.0f / det;
            const Point3 tv = hit.point - c[0];
            const float u = tv.dot(pv) * inv;
            const Point3 qv = tv.cross(e1);
            const float v = dir.dot(qv) * inv;
            sampleRecords[i] = SampleRecord{v, u, int32_t(hit.triangle)};
        });
    }
    log("Done");
}

void LcSubdivisionCore::findUsedReferenceMeshes()
{
    log("Find used reference meshes...");
    usedReferenceMeshes.clear();
    // The meshes in the order the vertices first name them: each block of
    // vertices lists the meshes it names in its own order of first
    // appearance, and the blocks' lists are then joined in block order.
    constexpr size_t kBlock = 16384;
    const size_t n = resultVertices.size();
    std::vector<std::vector<int32_t>> named((n + kBlock - 1) / kBlock);
    auto addNew = [](std::vector<int32_t>& list, int32_t id) {
        if (std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    };
    lcparallel::forEach(
        named.size(),
        [&](size_t b) {
            int32_t last = -1;
            for (size_t v = b * kBlock, end = std::min(n, (b + 1) * kBlock); v != end; ++v)
            {
                const int32_t id = resultVertices[v].referenceId;
                // Neighbouring vertices mostly lie on the same mesh.
                if (id != -1 && id != last)
                {
                    addNew(named[b], id);
                    last = id;
                }
            }
        },
        1);
    std::vector<int32_t> used;
    for (const std::vector<int32_t>& list : named)
        for (int32_t id : list)
            addNew(used, id);
    usedReferenceMeshes.grow_by(used.begin(), used.end());
    log(QStringLiteral("Projected to %1 reference meshes").arg(usedReferenceMeshes.size()));
    log("Done");
}

void LcSubdivisionCore::transferColors()
{
    log("Transfer colors...");
    const size_t n = resultVertices.size();
    resultColors.clear();
    resultColors.grow_to_at_least(n * 4, 1.0f);
    forEachIndex(n, [&](uint32_t i) {
        const CatmullClarkMesh::Vertex& vertex = resultVertices[i];
        // A vertex never landed on a surface has nothing to sample: white.
        if (vertex.referenceId < 0 || i >= sampleRecords.size() || sampleRecords[i].triangle < 0 ||
            !surfaces.color)
            return;
        const SampleRecord& record = sampleRecords[i];
        float rgb[3] = {1.0f, 1.0f, 1.0f};
        if (surfaces.color(vertex.referenceId, uint32_t(record.triangle), record.u, record.v, rgb))
            for (int c = 0; c < 3; ++c)
                resultColors[size_t(i) * 4 + size_t(c)] = rgb[c];
    });
    log("Done");
}

bool LcSubdivisionCore::createWire()
{
    log("Create wire...");
    return buildWire(true);
}

bool LcSubdivisionCore::buildWire(bool pollCancel)
{
    // The wire is the result's sides with both ends on the cage's edges, in
    // the order and direction of the first face using each. They come
    // straight from the faces: a whole edge registration of the result (a
    // kernel with its neighbour lists) cost more than the level it draws.
    //
    // The candidates (sides on the cage's edges) are numbered in face order
    // and dealt by a hash of their side into groups; every group is then
    // gone through on its own, in candidate order, keeping the first of
    // each side. A side always falls into the same group, so the kept ones
    // are those of one pass over all faces, whatever the threads.
    const size_t faceCount = resultFaces.size();
    const size_t n = resultVertices.size();
    auto onCage = [&](int32_t v) { return v >= 0 && size_t(v) < n && resultVertices[size_t(v)].cageFlag != 0; };
    auto keyOf = [](int32_t a, int32_t b) {
        return (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
    };
    auto hashOf = [](uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 32; };
    constexpr size_t kGroups = 64;
    auto groupOf = [&](uint64_t key) { return size_t(hashOf(key) >> 26) & (kGroups - 1); };
    constexpr size_t kBlock = 4096;
    const size_t blocks = (faceCount + kBlock - 1) / kBlock;
    // One bit per side of each face: the sides on the cage's edges; and per
    // block, its candidates in each group.
    std::vector<uint8_t> sides(faceCount, 0);
    std::vector<uint32_t> groupCounts(blocks * kGroups, 0);
    lcparallel::forEach(
        blocks,
        [&](size_t b) {
            uint32_t* counts = groupCounts.data() + b * kGroups;
            for (size_t f = b * kBlock, end = std::min(faceCount, (b + 1) * kBlock); f != end; ++f)
            {
                const CatmullClarkMesh::Face& face = resultFaces[f];
                const int count = int(sideCount(face));
                uint8_t bits = 0;
                for (int k = 0; k < count; ++k)
                {
                    const int32_t a = face.vertices[k], e = face.vertices[(k + 1) % count];
                    if (onCage(a) && onCage(e))
                    {
                        bits = uint8_t(bits | (1u << k));
                        ++counts[groupOf(keyOf(a, e))];
                    }
                }
                sides[f] = bits;
            }
        },
        1);
    if (pollCancel && cancelled())
        return false;
    // Where each block's candidates start in the numbering, and where each
    // block writes into each group (groups one after the other, each in
    // block order).
    std::vector<size_t> blockStart(blocks, 0);
    for (size_t b = 0; b < blocks; ++b)
        for (size_t g = 0; g < kGroups; ++g)
            blockStart[b] += groupCounts[b * kGroups + g];
    const size_t candidates = blockOffsets(blockStart);
    std::vector<size_t> groupStart(kGroups + 1, 0);
    std::vector<size_t> writeAt(blocks * kGroups, 0);
    {
        size_t at = 0;
        for (size_t g = 0; g < kGroups; ++g)
        {
            groupStart[g] = at;
            for (size_t b = 0; b < blocks; ++b)
            {
                writeAt[b * kGroups + g] = at;
                at += groupCounts[b * kGroups + g];
            }
        }
        groupStart[kGroups] = at;
    }
    struct Candidate
    {
        uint64_t key;
        uint32_t number;
    };
    std::unique_ptr<Candidate[]> dealt(new Candidate[std::max<size_t>(candidates, 1)]);
    // body(face, side, candidate) for every candidate of a block, in order.
    auto forCandidates = [&](size_t b, const auto& body) {
        uint32_t c = uint32_t(blockStart[b]);
        for (size_t f = b * kBlock, end = std::min(faceCount, (b + 1) * kBlock); f != end; ++f)
        {
            if (sides[f] == 0)
                continue;
            const int count = int(sideCount(resultFaces[f]));
            for (int k = 0; k < count; ++k)
                if (sides[f] & (1u << k))
                    body(f, k, c++);
        }
    };
    lcparallel::forEach(
        blocks,
        [&](size_t b) {
            size_t* at = writeAt.data() + b * kGroups;
            forCandidates(b, [&](size_t f, int k, uint32_t c) {
                const CatmullClarkMesh::Face& face = resultFaces[f];
                const int count = int(sideCount(face));
                const uint64_t key = keyOf(face.vertices[k], face.vertices[(k + 1) % count]);
                dealt[at[groupOf(key)]++] = Candidate{key, c};
            });
        },
        1);
    if (pollCancel && cancelled())
        return false;
    // Each group keeps the first candidate of each side in an open-addressed
    // table of its own, sized once for its candidates.
    std::unique_ptr<uint8_t[]> keep(new uint8_t[std::max<size_t>(candidates, 1)]);
    // No side has this key: both ends of a side are valid indices.
    constexpr uint64_t kEmpty = ~uint64_t(0);
    lcparallel::forEach(
        kGroups,
        [&](size_t g) {
            const size_t begin = groupStart[g], end = groupStart[g + 1];
            size_t slots = 16;
            while (slots < 2 * (end - begin))
                slots *= 2;
            std::vector<uint64_t> seen(slots, kEmpty);
            const size_t mask = slots - 1;
            for (size_t i = begin; i != end; ++i)
            {
                const uint64_t key = dealt[i].key;
                uint8_t firstTime = 0;
                for (size_t slot = size_t(hashOf(key)) & mask;; slot = (slot + 1) & mask)
                {
                    if (seen[slot] == key)
                        break;
                    if (seen[slot] == kEmpty)
                    {
                        seen[slot] = key;
                        firstTime = 1;
                        break;
                    }
                }
                keep[dealt[i].number] = firstTime;
            }
        },
        1);
    dealt.reset();
    if (pollCancel && cancelled())
        return false;
    // The kept sides, counted per block, then written in candidate order.
    std::vector<size_t> keptStart(blocks, 0);
    lcparallel::forEach(
        blocks,
        [&](size_t b) {
            const size_t begin = blockStart[b], end = b + 1 < blocks ? blockStart[b + 1] : candidates;
            size_t kept = 0;
            for (size_t c = begin; c != end; ++c)
                kept += keep[c];
            keptStart[b] = kept;
        },
        1);
    const size_t kept = blockOffsets(keptStart);
    wireEdges.clear();
    wireEdges.grow_to_at_least(kept);
    lcparallel::forEach(
        blocks,
        [&](size_t b) {
            size_t at = keptStart[b];
            forCandidates(b, [&](size_t f, int k, uint32_t c) {
                if (!keep[c])
                    return;
                const CatmullClarkMesh::Face& face = resultFaces[f];
                const int count = int(sideCount(face));
                wireEdges[at++] = WireEdge{face.vertices[k], face.vertices[(k + 1) % count], 0};
            });
        },
        1);
    return true;
}
