// Loading an editable mesh from a file and writing it back out.

#include "objects/mesh/LcMesh.h"

#include "framework/LcInterfaceServices.h"
#include "common/LcTempFolder.h"
#include "common/LcFbxSession.h"
#include "common/LcFileBytes.h"
#include "common/LcGeometry.h"
#include "common/LcPolygonSplit.h"
#include "common/LcMeshFiles.h"
#include "common/LcMeshMatrixOps.h"
#include "common/LcStlReader.h"
#include "common/LcUtils.h"
#include "scene/LcScene.h"

#include <QDebug>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>

namespace
{
// Splits every face of more than four corners into triangles in its own
// winding (the splitter shared with reference meshes); returns how many
// faces were split.
size_t splitLargePolygons(LcPolygonLists& mesh)
{
    // Counting first lets the common case return without copying anything, and gives the sizes to
    // reserve.
    size_t large = 0;
    for (size_t f = 0; f < mesh.faceCount(); ++f)
        large += mesh.faceSize(f) > 4;
    if (large == 0)
        return 0;
    const bool withTex = !mesh.cornerTexCoords.empty();
    LcPolygonLists out;
    // Splitting adds no points, so positions and texture coordinates move over whole and the
    // corner indices stay valid. From here on the splitter has to read out.positions, since the
    // source list is empty.
    out.positions.swap(mesh.positions);
    out.texCoords.swap(mesh.texCoords);
    out.faceStarts.reserve(mesh.faceStarts.size() + 3 * large);
    out.corners.reserve(mesh.corners.size() + 2 * large);
    if (withTex)
        out.cornerTexCoords.reserve(out.corners.capacity());
    std::vector<uint32_t> triangles;
    // Copies a corner together with its texture index, so both lists keep one entry per corner.
    auto addCorner = [&](uint32_t at) {
        out.corners.push_back(mesh.corners[at]);
        if (withTex)
            out.cornerTexCoords.push_back(mesh.cornerTexCoords[at]);
    };
    for (size_t f = 0; f < mesh.faceCount(); ++f)
    {
        const uint32_t begin = mesh.faceStarts[f], n = mesh.faceSize(f);
        if (n <= 4)
        {
            for (uint32_t k = 0; k < n; ++k)
                addCorner(begin + k);
            // The corner total closes this face and is at the same time the start of the next one.
            out.faceStarts.push_back(uint32_t(out.corners.size()));
            continue;
        }
        triangles.clear();
        lcSplitPolygon(out.positions.data(), &mesh.corners[begin], n, triangles);
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            // The splitter's indices count from the polygon's first corner: with begin = 12, the
            // triangle 0, 2, 3 takes corners 12, 14 and 15.
            for (int c = 0; c < 3; ++c)
                addCorner(begin + triangles[t + size_t(c)]);
            out.faceStarts.push_back(uint32_t(out.corners.size()));
        }
    }
    out.warnings.swap(mesh.warnings);
    mesh.clear();
    mesh = std::move(out);
    return large;
}

// From a Z-up file into a Y-up scene and back: (x, y, z) <-> (x, z, y) and
// every face reversed, so faces keep facing outwards.
void swapAxes(LcPolygonLists& mesh)
{
    // Swapping two axes mirrors the mesh, which would turn the faces inside out, so the order of
    // corners is reversed below. Point (1, 2, 3) becomes (1, 3, 2) and face 4, 5, 6 becomes 6, 5,
    // 4. Doing it twice restores the start.
    for (size_t i = 0; i < mesh.positions.size(); i += 3)
        std::swap(mesh.positions[i + 1], mesh.positions[i + 2]);
    for (size_t f = 0; f < mesh.faceCount(); ++f)
    {
        std::reverse(mesh.corners.begin() + mesh.faceStarts[f], mesh.corners.begin() + mesh.faceStarts[f + 1]);
        // Texture indices are matched to corners by place, so they are reversed over the same
        // range.
        if (!mesh.cornerTexCoords.empty())
            std::reverse(mesh.cornerTexCoords.begin() + mesh.faceStarts[f],
                         mesh.cornerTexCoords.begin() + mesh.faceStarts[f + 1]);
    }
}

} // namespace

// Reads into plain polygon lists, mends and splits the faces there, and only then replaces the
// mesh and builds edges, normals and render data. Returns false for an unknown format, a cancelled
// import or a file without vertices, in each case before the mesh is touched. Each exit also ends
// the progress display.
bool LcMesh::loadFromFile(const QString& path, bool clearBackups)
{
    const QString suffix = fileSuffixLower(path).toLower();
    log() << "Read file " << path;
    if (interface)
        interface->setProgress("Reading file", 1);
    static const char* known[] = {"obj", "fbx", "off", "ply", "stl"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* s) { return suffix == QLatin1String(s); }))
    {
        log() << "Error:" << "Invalid mesh file format:" << suffix;
        if (interface)
        {
            interface->endProgress();
            interface->alertText("Invalid mesh file format: " + suffix);
        }
        return false;
    }

    // Everything is read into temporaries first: a file that fails leaves
    // the mesh as it was.
    LcPolygonLists lists;
    std::string error;
    bool ok = false;
    QString failure = "Failed to load the file!";
    if (suffix == "fbx")
    {
        LcFbxSession session(path, [this](const QString& line) { log().noquote() << line; });
        // Escape reaches the import while Assimp still reads the file.
        session.setCancelCheck([this]() { return interface && interface->takeCancelRequest(); });
        session.setResultFolder(lcTempFolder());
        session.importFile(path);
        // Cancelling is the user's own choice, so it ends without an error message.
        if (session.importCancelled())
        {
            if (interface)
                interface->endProgress();
            return false;
        }
        std::vector<LcFbxSession::Node> nodes;
        if (!session.collectMeshNodes(nodes))
            failure = "There was an error parsing the fbx scene!";
        else if (nodes.empty())
            failure = "The fbx scene containes no mesh node!";
        else
        {
            std::vector<std::array<float, 3>> points;
            std::vector<std::array<float, 2>> uvs;
            std::vector<std::vector<int32_t>> polygons, uvIndices;
            bool anyUVs = false;
            for (const auto& node : nodes)
            {
                // Each node counts its vertices and texture coordinates from zero, so its indices
                // are raised by what the lists held before it. If the first node has 8 vertices,
                // index 0 of the second becomes 8. The bases must be read before the node's points
                // are appended.
                const int32_t vertexBase = int32_t(lists.vertexCount());
                const int32_t uvBase = int32_t(lists.texCoordCount());
                session.getVertices(node, points);
                for (const auto& p : points)
                    lists.positions.insert(lists.positions.end(), p.begin(), p.end());
                const bool hasUVs = session.getUVs(node, uvs);
                for (const auto& uv : uvs)
                    lists.texCoords.insert(lists.texCoords.end(), uv.begin(), uv.end());
                session.getPolygons(node, polygons, uvIndices);
                // The first node with texture coordinates fills in -1 for the corners already
                // stored. After 24 corners without any, the list starts with 24 times -1, and from
                // then on each corner adds one entry, so both lists stay equally long.
                if (hasUVs && !anyUVs)
                {
                    lists.cornerTexCoords.assign(lists.corners.size(), -1);
                    anyUVs = true;
                }
                for (size_t p = 0; p < polygons.size(); ++p)
                {
                    for (size_t c = 0; c < polygons[p].size(); ++c)
                    {
                        lists.corners.push_back(vertexBase + polygons[p][c]);
                        if (anyUVs)
                            lists.cornerTexCoords.push_back(hasUVs ? uvBase + uvIndices[p][c] : -1);
                    }
                    lists.faceStarts.push_back(uint32_t(lists.corners.size()));
                }
            }
            ok = true;
        }
    }
    else
    {
        ok = lcReadPolygonFile(path, lists, error);
        log() << "Done";
    }
    // A file that was read without error but holds no vertices counts as failed, so it cannot
    // replace the mesh with an empty one.
    if (ok && lists.vertexCount() == 0)
    {
        ok = false;
        error = "the file holds no vertices";
    }
    if (!ok)
    {
        if (!error.empty())
            log() << "Error:" << QString::fromStdString(error) << path;
        log() << "Error:" << failure;
        if (interface)
        {
            interface->endProgress();
            interface->alert("Failed to load the file!");
        }
        return false;
    }

    for (const std::string& warning : lists.warnings)
        log() << "Warning:" << QString::fromStdString(warning);
    // A face naming a vertex twice would give an edge from the vertex to
    // itself and a face listed twice at one vertex: cut it into its loops.
    const LcRepeatedCornerCounts repeats = lcSplitRepeatedCorners(lists);
    if (repeats.mended > 0)
        log() << "Warning:" << qulonglong(repeats.mended) << "faces name a vertex more than once; repeated corners dropped";
    if (repeats.skipped > 0)
        log() << "Warning:" << qulonglong(repeats.skipped)
              << "faces left with fewer than three distinct corners were skipped";
    // Runs after the repeated corners are gone, so the splitter works on the mended faces.
    const size_t split = splitLargePolygons(lists);
    if (split > 0)
        log() << "Warning:" << "Split" << qulonglong(split) << "faces of more than four corners into triangles";
    // The axes are swapped last, on the final faces, and only for a Z-up scene. Without a scene
    // the coordinates are taken as they stand.
    if (scene && !scene->yUp)
        swapAxes(lists);

    // Replace the mesh.
    vertices.clear();
    edges.clear();
    faces.clear();
    texCoords.clear();
    if (clearBackups)
    {
        clearGeometryBackup();
    }
    // The counters are kept apart from the arrays, so they have to be reset along with them.
    vertexCount = edgeCount = faceCount = texCoordCount = 0;
    freeRenderData();
    filePath = path;
    // This path was given to the call and not read from a scene file, so a later export back to it
    // does not ask first.
    filePathFromScene = false;

    log() << "Add" << qulonglong(lists.vertexCount()) << "vertices...";
    if (interface)
        interface->setProgress("Adding vertices", 10);
    vertices.reserve(lists.vertexCount());
    for (size_t v = 0; v < lists.vertexCount(); ++v)
    {
        const float* p = &lists.positions[3 * v];
        addVertexAt(Point3(p[0], p[1], p[2]), false);
        // The faces come from the file below, so the new vertices need no search for them.
        vertices.back().needsFaceSearch = 0;
    }
    log() << "Done";
    const bool applyTex = lists.texCoordCount() > 0 && !lists.cornerTexCoords.empty();
    // Only these two formats fill the texture array. For the others it stays empty, texTotal is 0,
    // and the range check below turns each texture index into -1.
    if (lists.texCoordCount() > 0 && (suffix == "obj" || suffix == "fbx"))
    {
        log() << "Add" << qulonglong(lists.texCoordCount()) << "texture coordinates...";
        texCoords.reserve(lists.texCoordCount());
        for (size_t t = 0; t < lists.texCoordCount(); ++t)
            addTexCoord(lists.texCoords[2 * t], lists.texCoords[2 * t + 1]);
        log() << "Done";
    }
    log() << "Add" << qulonglong(lists.faceCount()) << "faces...";
    if (interface)
        interface->setProgress("Adding faces", 15);
    // The faces are filled in bulk, as addFace would add them one by one
    // (corners linked, centre computed), without an event per face. The
    // readers have checked every index.
    std::vector<uint32_t> kept;
    // Faces with other than three or four corners are left out. Listing the kept ones first gives
    // each its final index, so the parallel loop can fill the array with each task writing only
    // its own faces.
    kept.reserve(lists.faceCount());
    for (size_t f = 0; f < lists.faceCount(); ++f)
        if (lists.faceSize(f) == 3 || lists.faceSize(f) == 4)
            kept.push_back(uint32_t(f));
    faces.resize(kept.size());
    const int texTotal = int(texCoords.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, kept.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
        {
            const size_t f = kept[i];
            const uint32_t n = lists.faceSize(f);
            const int32_t* c = &lists.corners[lists.faceStarts[f]];
            Face& face = faces[i];
            face.count = int32_t(n);
            // A triangle repeats its third corner in the fourth slot: 7, 8, 9 is stored as 7, 8,
            // 9, 9. Code that walks the corners must therefore stop at count.
            for (uint32_t k = 0; k < 4; ++k)
                face.vertices[k] = k < n ? c[k] : c[2];
            if (applyTex && lists.faceHasTexCoords(f))
            {
                const int32_t* t = &lists.cornerTexCoords[lists.faceStarts[f]];
                // An index outside the texture array becomes -1, which the exports treat as a
                // corner without texture coordinates.
                for (uint32_t k = 0; k < n; ++k)
                    face.texCoords[k] = t[k] >= 0 && t[k] < texTotal ? t[k] : -1;
            }
        }
    });
    // The uses are counted first so that each vertex's face list is allocated once at its full
    // size, instead of growing while it is filled.
    std::vector<uint32_t> uses(vertices.size(), 0);
    // Visits each vertex of a face once, even if it is named twice, so no vertex lists the same
    // face two times. Counting and filling share this walk and therefore agree on the numbers.
    auto forEachDistinctCorner = [&](size_t i, auto&& visit) {
        const Face& face = faces[i];
        for (int k = 0; k < face.count; ++k)
        {
            bool repeated = false;
            for (int j = 0; j < k; ++j)
                repeated = repeated || face.vertices[j] == face.vertices[k];
            if (!repeated)
                visit(face.vertices[k]);
        }
    };
    for (size_t i = 0; i < faces.size(); ++i)
        forEachDistinctCorner(i, [&](int32_t v) { ++uses[size_t(v)]; });
    for (size_t v = 0; v < vertices.size(); ++v)
        vertices[v].faces.reserve(uses[v]);
    // Runs in one thread because several faces append to the same vertex. Going through the faces
    // in order also leaves each list ascending.
    for (size_t i = 0; i < faces.size(); ++i)
        forEachDistinctCorner(i, [&](int32_t v) { vertices[size_t(v)].faces.push_back(int32_t(i)); });
    faceCount = uint32_t(faces.size());
    tbb::parallel_for(tbb::blocked_range<int>(0, int(faces.size()), 4096), [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i)
            computeFaceCenter(i);  // face normals come with computeNormals below
    });
    if (scene)
        projectFaceCentersToScreen(true);
    sendMeshChanged();
    log() << "Done";
    lists.clear();  // the reader's temporaries go before the topology build

    vertexCount = uint32_t(vertices.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    struct Step
    {
        const char* logText;
        const char* progressText;
        int progress;
    };
    // Each step restarts the task timer and stepDone logs it, so the two must be called in pairs
    // for the times to belong to one step.
    auto step = [&](const Step& s) {
        log() << s.logText;
        if (interface)
        {
            interface->setProgress(s.progressText, s.progress);
            interface->restartTaskTimer();
        }
    };
    auto stepDone = [&]() {
        if (interface)
            interface->logTaskTime();
    };
    // The order matters from here: edges are built from the faces stored above, and the render
    // data comes last, when edges, borders and normals are complete.
    step({"Create edges...", "Creating edges", 20});
    buildEdgesFromFaces();
    log() << "Created" << edgeCount << "edges.";
    stepDone();
    step({"Update faces...", "Update faces", 30});
    updateBorders();
    stepDone();
    step({"Create normals...", "Creating normals", 50});
    computeNormals();
    stepDone();
    step({"Generate render data...", "Generating render data", 80});
    freeRenderData();
    generateRenderData();
    stepDone();
    if (interface)
        interface->endProgress();
    return true;
}

// Writes back to the mesh's own file if reusePath is set and the format can be written, and
// otherwise asks for a file. Returns false if the user declines or cancels, if there is no
// interface to ask with, or if the export fails.
bool LcMesh::exportWithDialog(bool reusePath)
{
    if (reusePath && !filePath.isEmpty()) {
        // Only the formats this mesh writes are written back; a mesh loaded
        // from any other format is saved where the user chooses.
        const QString suffix = fileSuffixLower(filePath).toLower();
        if (suffix == "obj" || suffix == "fbx") {
            // A path from a scene file may point anywhere the file says:
            // overwrite it only once the user agreed.
            if (filePathFromScene) {
                // Declining ends the export without opening the file dialog. Without an interface
                // nobody can agree, so nothing is written.
                if (!interface ||
                    !interface->question(QStringLiteral("Export the mesh back to %1?").arg(filePath)))
                    return false;
                // The agreement holds from now on: later exports to this path do not ask again.
                filePathFromScene = false;
            }
            return exportToFile(filePath);
        }
    }
    QString chosen;
    if (!interface || !interface->getSaveFileName(chosen, "Export Mesh", QString(), "Obj Files (*.obj);;Fbx Files (*.fbx)"))
        return false;
    return exportToFile(chosen);
}

// Picks the format by the suffix alone and writes from the element arrays. The path is remembered
// only after the whole file was written, so a failed export keeps the former one. An unknown
// suffix is reported before any file is opened.
bool LcMesh::exportToFile(const QString& path)
{
    const QString suffix = fileSuffixLower(path).toLower();
    // Without a scene the mesh counts as Y-up and is written unchanged. Otherwise the swap done on
    // loading is undone here: y and z change places and the corners run backwards.
    const bool yUp = !scene || scene->yUp;
    auto cannotWrite = [&]() {
        log() << "Error:" << "Cannot open file for writing!" << path;
        if (interface)
            interface->alert("Cannot open file for writing!");
        return false;
    };
    if (suffix == "obj")
    {
        std::FILE* file = lcOpenRegularForWrite(path.toUtf8().toStdString(), "w");
        if (!file)
            return cannotWrite();
        // fprintf takes its decimal sign from the locale, and a comma would make the numbers
        // unreadable for OBJ readers. The scope has to last until the final number is written.
        LcCLocaleScope cLocale;
        std::fputs("#  \n#  \n#  Created in Zovidiz 3\n#  https://zovidiz.example/\n#  \n\n", file);
        for (const Vertex& v : vertices)
        {
            const Point3& p = v.position;
            std::fprintf(file, "v %f %f %f\n", p.x, yUp ? p.y : p.z, yUp ? p.z : p.y);
        }
        for (const TexCoord& t : texCoords)
            std::fprintf(file, "vt %f %f\n", t.u, t.v);
        for (const Face& f : faces)
        {
            if (f.count != 3 && f.count != 4)
                continue;
            // A face is written with texture indices only if each of its corners has one. A single
            // -1 makes the whole face plain, since it would otherwise come out as index 0, which
            // OBJ does not allow.
            bool textured = !texCoords.empty();
            for (int k = 0; k < f.count; ++k)
                textured = textured && f.texCoords[k] >= 0;
            std::fputc('f', file);
            for (int i = 0; i < f.count; ++i)
            {
                // For a quad in a Z-up scene, i = 0, 1, 2, 3 gives k = 3, 2, 1, 0. The same k
                // picks the vertex and the texture index, so they stay paired.
                const int k = yUp ? i : f.count - 1 - i;
                // OBJ counts from 1, the arrays from 0, so vertex 0 is written as 1.
                if (textured)
                    std::fprintf(file, " %d/%d", f.vertices[k] + 1, f.texCoords[k] + 1);
                else
                    std::fprintf(file, " %d", f.vertices[k] + 1);
            }
            std::fputc('\n', file);
        }
        std::fputc('\n', file);
        // Output is buffered, so an error such as a full disk may show up only when the file is
        // finished. It is reported like a file that could not be opened.
        if (!lcFinishWrite(file))
            return cannotWrite();
        filePath = path;
        filePathFromScene = false;
        return true;
    }
    if (suffix == "fbx")
    {
        LcFbxSession session(path, [this](const QString& line) { log().noquote() << line; });
        LcFbxWriterMesh& mesh = session.addMesh((name + "_node").toStdString(), name.toStdString());
        log() << "Add" << vertexCount << "vertices...";
        mesh.controlPoints.reserve(vertices.size() * 3);
        // Z-up scenes are written back in the file's Y-up frame, so loading
        // the file again gives the same mesh.
        for (const Vertex& v : vertices)
            mesh.controlPoints.insert(mesh.controlPoints.end(),
                                      {v.position.x, yUp ? v.position.y : v.position.z, yUp ? v.position.z : v.position.y});
        const bool withUVs = !texCoords.empty();
        size_t missingUVs = 0;
        for (const Face& f : faces)
        {
            // The mesh holds the same faces as an OBJ export would: those with three or four
            // corners.
            if (f.count != 3 && f.count != 4)
                continue;
            mesh.polygonSizes.push_back(f.count);
            for (int i = 0; i < f.count; ++i)
            {
                const int k = yUp ? i : f.count - 1 - i;
                mesh.polygonVertices.push_back(f.vertices[k]);
                if (withUVs)
                {
                    // The texture indices must match the polygon corners one to one, so a corner
                    // without one cannot be left out as in OBJ. It is counted for the warning and
                    // given index 0, which exists because withUVs means the array is not empty.
                    missingUVs += f.texCoords[k] < 0;
                    mesh.uvIndices.push_back(std::max(f.texCoords[k], 0));
                }
            }
        }
        if (withUVs)
        {
            for (const TexCoord& t : texCoords)
                mesh.uvs.insert(mesh.uvs.end(), {t.u, t.v});
            if (missingUVs > 0)
                log() << "Warning:" << qulonglong(missingUVs) << "face corners without texture coordinates use the first one";
        }
        if (!session.exportFile(path))
        {
            log() << "Error:" << "There was an error exporting the fbx scene." << path;
            if (interface)
                interface->alert("There was an error exporting the fbx scene!");
            return false;
        }
        filePath = path;
        filePathFromScene = false;
        return true;
    }
    log() << "Error:" << "Invalid mesh file format:" << suffix;
    if (interface)
        interface->alertText("Invalid mesh file format: " + suffix);
    return false;
}
