#include "objects/mesh/objectfeatures/LcSubdivisionCore.h"

#include "common/LcGeometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
    kernel.copyNewFacesTo(resultFaces);
    kernel.copyVerticesTo(resultVertices);
    kernel.copyUVsTo(resultUVs);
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

    auto cancel = [this]() {
        clear();
        return false;
    };

    {
        auto kernel = std::make_unique<CatmullClarkMesh>();
        log("Prepare first level...");
        log("Add vertices...");
        for (const Point3& p : cage.positions)
            kernel->addVertex(p.x, p.y, p.z, 1);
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
                for (const auto& uv : cage.texCoords)
                    kernel->addTexCoord(uv.first, uv.second);
                log("Done");
                withUVs = true;
            }
        }
        if (!withUVs)
            kernel->addTexCoord(0.0f, 0.0f);
        log("Add faces...");
        const int32_t zeros[4] = {0, 0, 0, 0};
        for (const LcSubdivisionCage::Face& face : cage.faces)
            kernel->addFace(face.count, face.vertices, withUVs ? face.texCoords : zeros, face.selected);
        log("Subdivide...");
        runLevelOperation(*kernel, preview);
        resultFaces.clear();
        resultVertices.clear();
        resultUVs.clear();
        copyOut(*kernel);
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
        if (host.progress)
            host.progress(90);
        if (!createWire())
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
    vertexNormals.grow_to_at_least(n, Point3(0.0f, 0.0f, 0.0f));
    normalCounts.grow_to_at_least(n, 0);
    // A serial sum: several faces reach each vertex, and the order stays fixed.
    for (size_t f = 0; f < resultFaces.size() && f < faceNormals.size(); ++f)
    {
        const CatmullClarkMesh::Face& face = resultFaces[f];
        for (int k = 0; k < face.cornerCount; ++k)
        {
            const int32_t v = face.vertices[k];
            if (v < 0 || size_t(v) >= n)
                continue;
            vertexNormals[size_t(v)] += faceNormals[f];
            ++normalCounts[size_t(v)];
        }
    }
    forEachIndex(n, [&](uint32_t v) {
        // A vertex no face uses keeps a zero normal.
        if (normalCounts[v] == 0)
            return;
        Point3 normal = vertexNormals[v] * (1.0f / float(normalCounts[v]));
        const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        vertexNormals[v] = length > 0.0f ? normal * (1.0f / length) : Point3(0.0f, 0.0f, 0.0f);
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
    forEachIndex(n, [&](uint32_t i) {
        CatmullClarkMesh::Vertex& vertex = resultVertices[i];
        if (settings.useSelection && vertex.mark == 0)
        {
            ++skipped;
            return;
        }
        LcSubdivisionSurfaces::Hit hit;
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
            return;
        }
        failed.push_back(i);
        vertex.referenceId = surfaces.ownerMesh;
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
    for (const CatmullClarkMesh::Vertex& v : resultVertices)
        if (v.referenceId != -1 &&
            std::find(usedReferenceMeshes.begin(), usedReferenceMeshes.end(), v.referenceId) ==
                usedReferenceMeshes.end())
            usedReferenceMeshes.push_back(v.referenceId);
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
    // The wire is the result's sides with both ends on the cage's edges, in
    // the order and direction of the first face using each. They come
    // straight from the faces: a whole edge registration of the result (a
    // kernel with its neighbour lists) cost more than the level it draws.
    const size_t faceCount = resultFaces.size();
    const size_t n = resultVertices.size();
    auto onCage = [&](int32_t v) { return v >= 0 && size_t(v) < n && resultVertices[size_t(v)].cageFlag != 0; };
    // One bit per side of each face: the sides on the cage's edges.
    std::vector<uint8_t> sides(faceCount, 0);
    forEachIndex(faceCount, [&](uint32_t f) {
        const CatmullClarkMesh::Face& face = resultFaces[f];
        const int count = std::min(std::max(face.cornerCount, 0), 4);
        uint8_t bits = 0;
        for (int k = 0; k < count; ++k)
            if (onCage(face.vertices[k]) && onCage(face.vertices[(k + 1) % count]))
                bits = uint8_t(bits | (1u << k));
        sides[f] = bits;
    });
    if (cancelled())
        return false;
    // Each side is kept once, as the first face met it; the candidates are
    // few (the cage's edges times 2^level, twice each), so this stays serial.
    // The sides seen go into an open-addressed table sized once for all
    // candidates: a node-based set allocated per side and took longer than
    // the rest of the wire.
    size_t candidates = 0;
    for (size_t f = 0; f < faceCount; ++f)
        candidates += size_t(__builtin_popcount(sides[f]));
    size_t slots = 16;
    while (slots < 2 * candidates)
        slots *= 2;
    // No side has this key: both ends of a side are valid indices.
    constexpr uint64_t kEmpty = ~uint64_t(0);
    std::vector<uint64_t> seen(slots, kEmpty);
    const size_t mask = slots - 1;
    auto firstTime = [&](uint64_t key) {
        for (size_t slot = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;; slot = (slot + 1) & mask)
        {
            if (seen[slot] == key)
                return false;
            if (seen[slot] == kEmpty)
            {
                seen[slot] = key;
                return true;
            }
        }
    };
    std::vector<WireEdge> wire;
    wire.reserve(candidates / 2 + 1);
    for (size_t f = 0; f < faceCount; ++f)
    {
        if (sides[f] == 0)
            continue;
        const CatmullClarkMesh::Face& face = resultFaces[f];
        const int count = std::min(std::max(face.cornerCount, 0), 4);
        for (int k = 0; k < count; ++k)
        {
            if (!(sides[f] & (1u << k)))
                continue;
            const int32_t a = face.vertices[k], b = face.vertices[(k + 1) % count];
            const uint64_t key = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
            if (firstTime(key))
                wire.push_back(WireEdge{a, b, 0});
        }
    }
    wireEdges.clear();
    wireEdges.grow_by(wire.begin(), wire.end());
    return true;
}
