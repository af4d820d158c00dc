// Render-data upkeep of the mesh. The drawing arrays themselves are not
// built yet; what the element operations rely on is: counters recounted,
// face centres and face normals refreshed, and the valid flag.
#include "objects/mesh/LcMesh.h"

void LcMesh::generateRenderData()
{
    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    updateFaceCenters();
    for (int f = 0; f < int(faces.size()); ++f)
        updateFaceNormal(f, false);
    freeRenderData();
    renderDataValid = true;
}

void LcMesh::freeRenderData()
{
    renderDataValid = false;
}

void LcMesh::refreshRenderPositions()
{
    updateFaceCenters();
}
