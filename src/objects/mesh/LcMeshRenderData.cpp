// Render-data upkeep of the mesh. The drawing arrays themselves are not
// built yet; what the element operations rely on is: counters recounted,
// face centres and face normals refreshed, and the valid flag.
#include "objects/mesh/LcMesh.h"

#include "objects/mesh/LcMeshParallel.h"

void LcMesh::generateRenderData()
{
    vertexCount = uint32_t(vertices.size());
    edgeCount = uint32_t(edges.size());
    faceCount = uint32_t(faces.size());
    texCoordCount = uint32_t(texCoords.size());
    // Each face writes only its own centre and normal: one parallel pass.
    lcmesh::forEach(faces.size(), [this](size_t f) {
        computeFaceCenter(int(f));
        updateFaceNormal(int(f), false);
    });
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
