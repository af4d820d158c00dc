// Handing freshly loaded geometry to an existing reference mesh.
#include "objects/referencemesh/LcReferenceMesh.h"

#include "spatial/LcBVH.h"

#include <utility>

void LcReferenceMesh::swapGeometry(LcReferenceMesh& other)
{
    using std::swap;
    // The group rows belong to the old groups; the scene view makes new
    // ones for the groups that arrive.
    forgetChildTreeItems();
    other.forgetChildTreeItems();

    swap(vertexCount, other.vertexCount);
    swap(positions, other.positions);
    swap(mask, other.mask);
    swap(maskBackup, other.maskBackup);
    swap(colorCount, other.colorCount);
    swap(colors, other.colors);
    swap(normalCount, other.normalCount);
    swap(normals, other.normals);
    swap(texCoordCount, other.texCoordCount);
    swap(texCoords, other.texCoords);
    swap(triangleCount, other.triangleCount);
    swap(triangles, other.triangles);
    swap(triangleNormals, other.triangleNormals);
    // The groups carry their GPU batches and the vertex references point
    // into them; the hierarchy holds the arrays and the group list by
    // address, so all of them move together.
    swap(groups, other.groups);
    swap(vertexRefs, other.vertexRefs);
    swap(renderVertexRefs, other.renderVertexRefs);
    swap(bvh, other.bvh);
    swap(stats, other.stats);
    swap(vertexLists, other.vertexLists);
    swap(ancestors, other.ancestors);
    swap(vertexUseCounts, other.vertexUseCounts);
    swap(hasMask, other.hasMask);
    swap(hasVertexColors, other.hasVertexColors);
    swap(useVertexColors, other.useVertexColors);
    swap(hasTexCoords, other.hasTexCoords);
    swap(showGroupColors, other.showGroupColors);
    swap(cacheTag, other.cacheTag);
    swap(cacheBaseName, other.cacheBaseName);
    swap(gpuBytes, other.gpuBytes);
    for (int a = 0; a < 3; ++a)
    {
        swap(center[a], other.center[a]);
        swap(size[a], other.size[a]);
        swap(boxCenter[a], other.boxCenter[a]);
        swap(boxSize[a], other.boxSize[a]);
    }
    swap(LcReferenceMeshData::unitScale, other.LcReferenceMeshData::unitScale);
    swap(LcObject::unitScale, other.LcObject::unitScale);
    guideDirections.clear();
    other.guideDirections.clear();
    setVertexColorsWidget(hasVertexColors);
}
