/*
 * Moves meshes between FBX files and the mesh data, through an LcFbxSession in both directions.
 * Reading flattens the scene's meshes into one: their points, texture coordinates and triangles go
 * through the staging buffers into the import cache files, with indices shifted so that they count
 * across the whole scene. It leaves counts and groups behind, while the arrays are built from the
 * cache files by readCacheFiles. Writing goes straight from the arrays to one FBX mesh and leaves
 * groups out.
 */
#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshData.h"
#include "objects/referencemesh/LcReferenceMeshIO.h"

#include "common/LcFbxSession.h"
#include "common/LcPolygonSplit.h"

bool LcReferenceMeshData::readFbx()
{
    if (!writeCacheFiles())
        return false;
    std::unique_ptr<LcFbxSession> session =
        std::make_unique<LcFbxSession>(filePath, [this](const QString& line) { logLine(line); });
    findOrAddGroup("world");
    const QString text = "Reading reference mesh... (press ESC to abort)";
    progress(text, 1);
    setBusyCursor();
    restartTaskTimer();
    // The shared way out after a failure: it closes what the read opened, clears the mesh and
    // returns false, so callers can return its result directly. An empty message means the user
    // cancelled, and no reason is noted.
    auto fail = [&](const QString& message) {
        if (!message.isEmpty())
        {
            logLine(message);
            noteReadProblem(message);
        }
        session.reset();
        closeCacheFiles();
        restoreCursor();
        endProgress();
        clear();
        return false;
    };
    // Taking the request also clears it, so a true result has already run the clean-up and the
    // caller must return at once.
    auto aborted = [&]() {
        if (!takeCancelRequest())
            return false;
        fail(QString());
        return true;
    };

    // Escape reaches the import while Assimp still reads the file.
    session->setCancelCheck([this]() { return takeCancelRequest(); });
    // The private folder the owner gave the import cache.
    session->setResultFolder(cacheFolder);
    session->importFile(filePath);
    if (session->importCancelled())
        return fail(QString());
    progress(text, 30);
    std::vector<LcFbxSession::Node> nodes;
    session->collectMeshNodes(nodes);
    if (nodes.empty())
        return fail("Error: The fbx scene containes no mesh node!");
    progress(text, 60);

    // As soon as one mesh has texture coordinates, index 0 is reserved for a shared (0, 0), used
    // by corners that have none. The meshes' own coordinates then start at 1: with 4 in the first
    // mesh, they take 1 to 4 and the next mesh starts at 5.
    bool sharedCoordinate = false;
    for (const LcFbxSession::Node& node : nodes)
        if (session->getUVElement(node))
            sharedCoordinate = true;
    uint32_t texCoordBase = 0, vertexBase = 0;
    if (sharedCoordinate)
    {
        appendTexCoord(0, 0);
        ++texCoordCount;
        texCoordBase = 1;
    }
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> uvs;
    std::vector<uint32_t> split;
    static_assert(sizeof(std::array<float, 3>) == 3 * sizeof(float), "points are read as one float array");
    for (const LcFbxSession::Node& node : nodes)
    {
        const QString meshName = session->meshName(node);
        logLine(lcLogText("Loading fbx mesh", meshName));
        // Meshes of the same name share a group, so the group's triangle count may already be
        // above zero here.
        LcReferenceMeshGroup& group = findOrAddGroup(meshName);
        if (aborted())
            return false;
        session->getVertices(node, points);
        // Summed in 64 bits, since a 32-bit sum would wrap and pass the test.
        if (uint64_t(vertexCount) + points.size() > UINT32_MAX)
            return fail("Warning: Too many vertices");
        for (const auto& p : points)
            appendPosition(p[0], p[1], p[2]);
        vertexCount += uint32_t(points.size());
        if (aborted())
            return false;
        const bool withUVs = session->getUVs(node, uvs);
        if (withUVs)
        {
            for (const auto& uv : uvs)
                appendTexCoord(uv[0], uv[1]);
            texCoordCount += uint32_t(uvs.size());
        }
        if (aborted())
            return false;
        const LcFbxSession::PolygonLists lists = session->polygonLists(node);
        // Texture indices are used only when there is one for every polygon corner; otherwise this
        // mesh's corners fall back to the shared coordinate.
        const bool cornerUVs = withUVs && lists.uvCorners.size() == lists.corners.size();
        // Start of the current polygon in the flat corner lists: sizes 4, 3 give starts 0 and 4.
        size_t at = 0;
        for (const int32_t size : lists.sizes)
        {
            objFaceIndices[0].clear();
            objFaceIndices[1].clear();
            objFaceIndices[2].clear();
            const int32_t* corners = lists.corners.data() + at;
            const uint32_t cornerCount = uint32_t(size);
            for (size_t k = 0; k < cornerCount; ++k)
            {
                const int32_t v = corners[k];
                // Checked against this mesh's own points before the base is added; afterwards a
                // bad index could pass for a vertex of another mesh. The polygon split below also
                // reads points through these indices.
                if (v < 0 || size_t(v) >= points.size())
                    return fail(lcLogText("Warning:", "Invalid vertex index in fbx mesh", meshName));
                objFaceIndices[0].push_back(vertexBase + uint32_t(v));
                if (cornerUVs)
                {
                    const int32_t t = lists.uvCorners[at + k];
                    if (t < 0 || size_t(t) >= uvs.size())
                        return fail(lcLogText("Warning:", "Invalid texture index in fbx mesh", meshName));
                    objFaceIndices[1].push_back(texCoordBase + uint32_t(t));
                }
                else if (sharedCoordinate)
                    objFaceIndices[1].push_back(0);
            }
            at += cornerCount;
            // Concave polygons are cut by ear clipping, as in the other
            // readers, so no triangle leaves the face; quads and convex
            // polygons keep the fan.
            split.clear();
            // The split works on the mesh's own points and indices, but yields corner numbers
            // within the polygon, so it also fits the shifted index lists.
            if (cornerCount > 4)
                lcSplitPolygon(points.data()->data(), corners, cornerCount, split);
            // The normal list (slot 2) stays empty, and it is passed before the texture list (slot
            // 1).
            triangulatePolygon(objFaceIndices[0], objFaceIndices[2], objFaceIndices[1], group.index,
                               group.triangleCount, triangleCount, split);
        }
        vertexBase += uint32_t(points.size());
        // Advances by what was appended, even when the corners did not use these coordinates, so
        // that the next mesh's indices still match.
        if (withUVs)
            texCoordBase += uint32_t(uvs.size());
        // The append calls return nothing, so a failed write shows only in this flag, looked at
        // once per mesh.
        if (cacheWriteFailed)
            return fail("Warning: Couldn't write the cache files");
    }
    if (aborted())
        return false;
    progress(text, 80);
    hasVertexColors = false;
    hasTexCoords = texCoordCount != 0;
    session.reset();
    // The result is kept until the files are closed, so that they are closed whether or not the
    // last entries were written.
    const bool flushed = flushImportBuffers();
    closeCacheFiles();
    if (!flushed)
        return fail("Warning: Couldn't write the cache files");
    progress(text, 90);
    logLine(logCounts());
    restoreCursor();
    logTaskTime();
    // Points without faces are refused here as well as an empty scene.
    if (vertexCount == 0 || triangleCount == 0)
    {
        const QString message = vertexCount == 0 ? "The mesh has no vertices!" : "The mesh has no faces!";
        logLine(lcLogText("Warning:", message));
        alert(message);
        restoreCursor();
        endProgress();
        clear();
        return false;
    }
    restoreCursor();
    endProgress();
    return true;
}

bool LcReferenceMeshData::writeFbx(const QString& path)
{
    LcAtomicFileWriter target;
    if (!target.open(path))
    {
        logLine(lcLogText("Error:", "There was an error exporting the fbx scene."));
        alert("There was an error exporting the fbx scene!");
        return false;
    }
    // The session writes the file itself by name, so it is given the temporary path instead of the
    // target's.
    const QString temporary = target.releaseTemporaryPath();
    bool written = false;
    {
        LcFbxSession session(path, [this](const QString& line) { logLine(line); });
        LcFbxWriterMesh& mesh = session.addMesh((name + "_node").toStdString(), name.toStdString());
        mesh.controlPoints.assign(positions.get(), positions.get() + size_t(3) * vertexCount);
        mesh.polygonSizes.assign(triangleCount, 3);
        mesh.polygonVertices.resize(size_t(3) * triangleCount);
        // Without texture coordinates both the set and its indices stay empty.
        const bool withUVs = hasTexCoords && texCoords && texCoordCount;
        if (withUVs)
        {
            mesh.uvSetName = "UVSet1";
            mesh.uvs.assign(texCoords.get(), texCoords.get() + size_t(2) * texCoordCount);
            mesh.uvIndices.resize(size_t(3) * triangleCount);
        }
        for (uint32_t t = 0; t < triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
            {
                // Both index lists share one layout, three entries per triangle: corner 1 of
                // triangle 2 is entry 7.
                mesh.polygonVertices[size_t(3) * t + k] = int32_t(triangles[t].cornerVertices[k]);
                if (withUVs)
                    mesh.uvIndices[size_t(3) * t + k] = int32_t(triangles[t].cornerTexCoords[k]);
            }
        written = session.exportFile(temporary);
    }
    // Reached only after the session's scope has ended, and told of a failed export too, which
    // ends in the same alert.
    if (!target.commitWrittenElsewhere(written))
    {
        logLine(lcLogText("Error:", "There was an error exporting the fbx scene."));
        alert("There was an error exporting the fbx scene!");
        return false;
    }
    return true;
}
