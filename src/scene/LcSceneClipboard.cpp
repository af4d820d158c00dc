// The scene's geometry clipboard: copy, cut and paste on a mesh, logged.
#include "scene/LcScene.h"

#include "objects/mesh/LcMesh.h"
#include "scene/LcGeometryClipboard.h"

#include <QDebug>

namespace {

void logCounts(QDebug out, const LcMeshElements& elements)
{
    out << elements.vertices.size() << elements.texCoords.size() << elements.edges.size()
        << elements.faces.size();
}

}  // namespace

bool LcScene::copyGeometry(LcMesh* mesh)
{
    if (!mesh)
        mesh = activeMesh.data();
    // A mesh given by the caller wins over the active one; with neither there is nothing to copy
    // and the clipboard stays untouched.
    if (!mesh)
        return false;
    copyMeshSelection(*mesh, clipboard);
    logCounts(mesh->log() << "Copied geometry to clipboard", clipboard);
    return !meshElementsEmpty(clipboard);
}

bool LcScene::cutGeometry(LcMesh* mesh)
{
    if (!mesh)
        mesh = activeMesh.data();
    if (!mesh)
        return false;
    copyMeshSelection(*mesh, clipboard);
    // The copy has to come first, since this removes the very elements it reads.
    deleteMeshSelection(*mesh);
    logCounts(mesh->log() << "Cut geometry to clipboard", clipboard);
    mesh->updateGeometry(false);
    // The render data still describes the mesh with the cut elements, so it is dropped and built
    // again from the updated geometry.
    mesh->freeRenderData();
    mesh->generateRenderData();
    return !meshElementsEmpty(clipboard);
}

bool LcScene::pasteGeometry(LcMesh* mesh)
{
    if (!mesh)
        mesh = activeMesh.data();
    // An empty clipboard ends here, before anything is logged or the mesh is touched.
    if (!mesh || meshElementsEmpty(clipboard))
        return false;
    logCounts(mesh->log() << "Paste geometry to" << mesh->getName() << mesh->objectId, clipboard);
    return pasteMeshElements(clipboard, *mesh);
}
