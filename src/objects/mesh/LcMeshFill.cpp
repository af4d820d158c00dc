// Filling a mesh in bulk from a finished mesh: vertices and faces come with
// the source, edges are derived from the faces and normals from the
// geometry, so no face search runs.
#include "objects/mesh/LcMesh.h"

#include "app/LcInterface.h"

#include <QDebug>

#include <algorithm>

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

    auto progress = [this](const char* text, int value) {
        if (interface)
            interface->setProgress(QString::fromUtf8(text), value);
    };
    if (clear) {
        log() << "Clear mesh...";
        clearMesh();
        log() << "Done";
    }

    log() << "Add" << vertexTotal << "vertices...";
    progress("Adding vertices", 1);
    vertices.reserve(vertices.size() + size_t(vertexTotal));
    for (int i = 0; i < vertexTotal; ++i) {
        addVertexAt((*sourceVertices)[size_t(i)].position, false);
        vertices.back().needsFaceSearch = 0;
    }

    if (texCoordTotal > 0) {
        progress("Adding texture coordinates", 15);
        log() << "Add" << texCoordTotal << "texture coordinates...";
        for (int i = 0; i < texCoordTotal; ++i)
            addTexCoord((*sourceTexCoords)[size_t(i)].u, (*sourceTexCoords)[size_t(i)].v);
    }

    progress("Adding faces...", 35);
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

    progress("Creating edges", 50);
    buildEdgesFromFaces();
    log() << "Create normals...";
    progress("Creating normals", 70);
    computeNormals();
    log() << "Generate render data...";
    progress("Generating render data", 80);
    freeRenderData();
    generateRenderData();
    if (interface) {
        interface->endProgress();
        interface->logTaskTime();
    }
    return true;
}
