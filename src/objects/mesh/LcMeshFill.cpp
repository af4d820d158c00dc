// Filling a mesh in bulk from a finished mesh: vertices and faces come with
// the source, edges are derived from the faces and normals from the
// geometry, so no face search runs.
#include "objects/mesh/LcMesh.h"

#include "framework/LcInterfaceServices.h"
#include "common/LcEigenMesh.h"

#include <QDebug>

#include <algorithm>

namespace {

void fillProgress(LcInterfaceServices* hub, const char* text, int value)
{
    if (hub)
        hub->setProgress(QString::fromUtf8(text), value);
}

}  // namespace

// What every bulk fill checks before it changes anything: something to add
// of both kinds (a warning names what is missing); then its task timer starts.
bool LcMesh::startFill(int64_t vertexTotal, int64_t faceTotal)
{
    if (vertexTotal <= 0) {
        log() << "Warning:" << "No vertices to add!";
        return false;
    }
    if (faceTotal <= 0) {
        log() << "Warning:" << "No faces to add!";
        return false;
    }
    if (interface)
        interface->restartTaskTimer();
    return true;
}

// The steps every bulk fill ends with once its faces are in: edges from the
// faces, normals, render data, then the progress and task time are closed.
void LcMesh::finishFill()
{
    fillProgress(interface, "Creating edges", 50);
    buildEdgesFromFaces();
    log() << "Create normals...";
    fillProgress(interface, "Creating normals", 70);
    computeNormals();
    log() << "Generate render data...";
    fillProgress(interface, "Generating render data", 80);
    freeRenderData();
    generateRenderData();
    if (interface) {
        interface->endProgress();
        interface->logTaskTime();
    }
}

bool LcMesh::fillFromMesh(int vertexTotal, int texCoordTotal, int faceTotal,
                          const LcMesh* vertexSource, const LcMesh* texCoordSource,
                          const LcMesh* faceSource, bool clear)
{
    log() << "Fill mesh...";
    // The counts never exceed what the sources hold.
    vertexTotal = vertexSource ? std::min(vertexTotal, int(vertexSource->vertices.size())) : 0;
    texCoordTotal =
        texCoordSource ? std::min(texCoordTotal, int(texCoordSource->texCoords.size())) : 0;
    faceTotal = faceSource ? std::min(faceTotal, int(faceSource->faces.size())) : 0;
    if (!startFill(vertexTotal, faceTotal))
        return false;

    // A fill from the mesh itself reads from a copy: clearing comes first.
    std::vector<Vertex> ownVertices;
    std::vector<TexCoord> ownTexCoords;
    std::vector<Face> ownFaces;
    const std::vector<Vertex>* sourceVertices = &vertexSource->vertices;
    const std::vector<TexCoord>* sourceTexCoords =
        texCoordSource ? &texCoordSource->texCoords : nullptr;
    const std::vector<Face>* sourceFaces = &faceSource->faces;
    if (vertexSource == this) {
        ownVertices = vertices;
        sourceVertices = &ownVertices;
    }
    if (texCoordSource == this) {
        ownTexCoords = texCoords;
        sourceTexCoords = &ownTexCoords;
    }
    if (faceSource == this) {
        ownFaces = faces;
        sourceFaces = &ownFaces;
    }

    if (clear) {
        log() << "Clear mesh...";
        clearMesh();
        log() << "Done";
    }

    log() << "Add" << vertexTotal << "vertices...";
    fillProgress(interface, "Adding vertices", 1);
    vertices.reserve(vertices.size() + size_t(vertexTotal));
    for (int i = 0; i < vertexTotal; ++i) {
        addVertexAt((*sourceVertices)[size_t(i)].position, false);
        vertices.back().needsFaceSearch = 0;
    }

    if (texCoordTotal > 0) {
        fillProgress(interface, "Adding texture coordinates", 15);
        log() << "Add" << texCoordTotal << "texture coordinates...";
        for (int i = 0; i < texCoordTotal; ++i)
            addTexCoord((*sourceTexCoords)[size_t(i)].u, (*sourceTexCoords)[size_t(i)].v);
    }

    fillProgress(interface, "Adding faces...", 35);
    log() << "Add" << faceTotal << "faces...";
    faces.reserve(faces.size() + size_t(faceTotal));
    for (int i = 0; i < faceTotal; ++i) {
        const Face& source = (*sourceFaces)[size_t(i)];
        const int count = source.count == 3 ? 3 : 4;
        const int index = addFace(count, source.vertices[0], source.vertices[1],
                                  source.vertices[2], source.vertices[3]);
        if (index < 0 || texCoordTotal <= 0)
            continue;
        Face& face = faces[size_t(index)];
        for (int k = 0; k < face.count; ++k) {
            const int t = source.texCoords[k];
            face.texCoords[k] = t >= 0 && t < int(texCoordCount) ? t : -1;
        }
    }

    finishFill();
    return true;
}

bool LcMesh::fillFromEigenMesh(int vertexTotal, int texCoordTotal, int faceTotal,
                               const LcEigenMesh* vertexSource, const LcEigenMesh* faceSource,
                               bool clear)
{
    log() << "Fill mesh...";
    vertexTotal = vertexSource ? std::min<int64_t>(vertexTotal, vertexSource->V.rows()) : 0;
    faceTotal = faceSource ? int(std::min<int64_t>(faceTotal, int64_t(std::min<size_t>(
                                                                  faceSource->numFaces,
                                                                  faceSource->cornerCounts.size()))))
                           : 0;
    if (!startFill(vertexTotal, faceTotal))
        return false;

    if (clear) {
        log() << "Clear mesh...";
        clearMesh();
        log() << "Done";
    }

    log() << "Add" << vertexTotal << "vertices...";
    fillProgress(interface, "Adding vertices", 1);
    // Corners refer to the source's vertex numbers, offset by what the mesh
    // already held.
    const int base = int(vertices.size());
    vertices.reserve(vertices.size() + size_t(vertexTotal));
    Point3 position;
    for (int i = 0; i < vertexTotal; ++i) {
        vertexSource->copyVertexTo(uint32_t(i), position);
        addVertexAt(position, false);
        vertices.back().needsFaceSearch = 0;
    }

    if (texCoordTotal > 0) {
        fillProgress(interface, "Adding texture coordinates", 15);
        log() << "Add" << texCoordTotal << "texture coordinates...";
        for (int i = 0; i < texCoordTotal; ++i)
            addTexCoord(0.0f, 0.0f);
    }

    fillProgress(interface, "Adding faces...", 35);
    log() << "Add" << faceTotal << "faces...";
    faces.reserve(faces.size() + size_t(faceTotal));
    std::vector<int32_t> corners;
    int truncatedCount = 0, skippedCount = 0;
    for (int i = 0; i < faceTotal; ++i) {
        faceSource->getFaceVertices(uint32_t(i), corners);
        if (corners.size() < 3)
            continue;  // an empty slot of the matrix mesh
        // Only the corners the new face keeps must address added vertices.
        const size_t kept = std::min<size_t>(corners.size(), 4);
        const bool inRange = std::all_of(corners.begin(), corners.begin() + std::ptrdiff_t(kept),
                                         [&](int32_t v) { return v >= 0 && v < vertexTotal; });
        if (!inRange) {
            ++skippedCount;
            continue;
        }
        // A face record holds three or four corners: a longer list becomes
        // the quad of its first four, and the warning says how often.
        truncatedCount += corners.size() > 4;
        addFace(int(kept), base + corners[0], base + corners[1], base + corners[2],
                kept == 4 ? base + corners[3] : -1);
    }
    if (truncatedCount > 0)
        log() << "Warning:" << truncatedCount
              << "faces with more than four corners kept their first four";
    if (skippedCount > 0)
        log() << "Warning:" << skippedCount << "faces with a corner out of range skipped";

    finishFill();
    return true;
}
