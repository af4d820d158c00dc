// Filling an LcMesh from the flat record arrays of the subdivision kernel.

#include "objects/mesh/LcMesh.h"

#include "framework/LcInterfaceServices.h"

#include <QDebug>

bool LcMesh::fillFromArrays(int32_t vertexTotal, int32_t texCoordTotal, int32_t faceTotal,
                            const CatmullClarkMesh::Vertex* vertexArray,
                            const CatmullClarkMesh::TexCoord* texCoordArray,
                            const CatmullClarkMesh::Face* faceArray, bool clearFirst)
{
    log() << "Fill mesh...";
    if (!startFill(vertexArray ? vertexTotal : 0, faceArray ? faceTotal : 0))
        return false;
    if (texCoordTotal < 0 || !texCoordArray)
        texCoordTotal = 0;
    if (clearFirst)
    {
        log() << "Clear mesh...";
        clearMesh();
        freeRenderData();
        log() << "Done";
    }

    // Indices of the records refer to the elements added by this call.
    const int32_t vertexBase = int32_t(vertices.size());
    const int32_t texCoordBase = int32_t(texCoords.size());

    log() << "Add" << vertexTotal << "vertices...";
    if (interface)
        interface->setProgress("Adding vertices", 1);
    vertices.reserve(size_t(vertexBase) + size_t(vertexTotal));
    for (int32_t i = 0; i < vertexTotal; ++i)
    {
        const CatmullClarkMesh::Vertex& v = vertexArray[i];
        addVertexAt(Point3(v.x, v.y, v.z), false);
        // The given faces are the only faces around the vertex.
        vertices.back().needsFaceSearch = 0;
    }

    if (texCoordTotal != 0)
    {
        if (interface)
            interface->setProgress("Adding texture coordinates", 15);
        log() << "Add" << texCoordTotal << "texture coordinates...";
        texCoords.reserve(size_t(texCoordBase) + size_t(texCoordTotal));
        for (int32_t i = 0; i < texCoordTotal; ++i)
            addTexCoord(texCoordArray[i].u, texCoordArray[i].v);
    }

    if (interface)
        interface->setProgress("Adding faces...", 35);
    log() << "Add" << faceTotal << "faces...";
    faces.reserve(faces.size() + size_t(faceTotal));
    auto vertexOf = [&](int32_t index) {
        return index >= 0 && index < vertexTotal ? vertexBase + index : -1;
    };
    for (int32_t i = 0; i < faceTotal; ++i)
    {
        const CatmullClarkMesh::Face& record = faceArray[i];
        const int count = record.cornerCount;
        // The kernel makes only triangles and quads; anything else is refused
        // by addFace's own check.
        const int corners = count == 3 ? 3 : (count == 4 ? 4 : 0);
        const size_t before = faces.size();
        addFace(count == 3 ? 3 : (count == 4 ? 4 : count), vertexOf(record.vertices[0]),
                vertexOf(record.vertices[1]), vertexOf(record.vertices[2]),
                count == 3 ? -1 : vertexOf(record.vertices[3]));
        // Texture indices only for a face that was actually added.
        if (texCoordTotal == 0 || faces.size() == before)
            continue;
        const int32_t face = int32_t(faces.size() - 1);
        for (int k = 0; k < corners; ++k)
        {
            const int32_t t = record.texCoords[k];
            if (t >= 0 && t < texCoordTotal)
                setFaceTexCoord(face, k, texCoordBase + t);
        }
    }

    finishFill();
    return true;
}
