// Reading mesh files into new meshes under reference meshes.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"

#include <QFileInfo>

// Creates a child mesh under a reference mesh, adds it to the scene and only then reads the file
// into it, so a failed read has to take the new mesh out again. loadMesh is the entry for a bare
// path: it takes the active reference mesh and its selected group, then selects the result. Both
// return null on failure.
LcMesh* LcScene::loadMeshUnderReferenceMesh(const QString& path, const QString& name,
                                            LcReferenceMesh* referenceMesh, uint32_t id,
                                            int groupIndex, int* outIndex)
{
    if (!referenceMesh)
        referenceMesh = activeReferenceMesh;
    if (!referenceMesh) {
        lcLog(interface, "No active reference mesh to load a mesh under!");
        return nullptr;
    }
    LcMesh* mesh = referenceMesh->createChildMesh(name, groupIndex, -1);
    addObject(mesh, id);
    if (!mesh->loadFromFile(path, true)) {
        lcLog(interface, "Warning:", "Couldn't load mesh!");
        // Already registered by addObject, so the mesh is removed through the scene by its id.
        deleteObject(mesh->objectId);
        return nullptr;
    }
    mesh->setTextValue(QStringLiteral("initialName"), name);
    mesh->initialName = name;
    if (outIndex)
        *outIndex = int(referenceMesh->childMeshes.size()) - 1;
    if (interface)
        interface->processEvent(1, nullptr);
    return mesh;
}

LcMesh* LcScene::loadMesh(const QString& path)
{
    LcReferenceMesh* parent = activeReferenceMesh;
    if (!parent)
        return nullptr;
    const QString name = QFileInfo(path).baseName();
    const int group = parent->getSelectedGroupIndex();
    LcMesh* mesh = nullptr;
    {
        // Holds back the loader's own event; the block ends before selectObject and event 5 below,
        // which therefore run unblocked.
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Events);
        mesh = loadMeshUnderReferenceMesh(path, name, parent, 0, group);
    }
    if (mesh) {
        selectObject(mesh);
        if (interface)
            interface->processEvent(5, nullptr);
        lcLog(interface, "Loaded mesh", name, "from file", path);
    }
    if (interface)
        interface->updateViews();
    return mesh;
}
