// Creating meshes under reference meshes.
#include "scene/LcScene.h"

#include "framework/LcInterfaceServices.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"

// Builds a child mesh under the given reference mesh, or the active one when none is given, and
// adds it to the scene under the given id. With neither, it returns null and creates nothing.
LcMesh* LcScene::createMesh(const QString& name, LcReferenceMesh* referenceMesh, uint32_t id,
                            int groupIndex, int insertIndex)
{
    if (!referenceMesh)
        referenceMesh = activeReferenceMesh;
    if (!referenceMesh)
        return nullptr;
    LcMesh* mesh = referenceMesh->createChildMesh(name, groupIndex, insertIndex);
    mesh->setTextValue(QStringLiteral("initialName"), name);
    mesh->initialName = name;
    if (interface)
        interface->processEvent(1, nullptr);
    addObject(mesh, id);
    return mesh;
}
