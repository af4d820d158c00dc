// Loading a reference mesh under a given id (scene files, undo commands).
#include "scene/LcScene.h"

#include "app/LcInterface.h"
#include "objects/referencemesh/LcReferenceMesh.h"

LcReferenceMesh* LcScene::loadReferenceMeshWithId(const QString& meshName, const QString& path,
                                                  uint32_t id)
{
    if (interface) {
        // An Escape pressed before this load must not abort it.
        interface->clearCancelRequest();
        interface->restartExecTimer();
    }
    LcReferenceMesh* mesh = connection ? LcReferenceMesh::loadIntoScene(connection, meshName, path, id)
                                       : nullptr;
    if (mesh && interface)
        interface->logExecTime();
    if (!mesh)
        lcLog(interface, "Didn't read reference mesh (", path, ")");
    if (interface) {
        interface->processEvent(2, nullptr);
        interface->processEvent(1, nullptr);
        interface->updateViews();
    }
    return mesh;
}
