#include "objects/mesh/LcMeshLoadUndoCommand.h"

#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

#include <QFileInfo>

LcMeshLoadUndoCommand::LcMeshLoadUndoCommand(const QString& filePath, LcConnection* connection)
    : LcMeshCreateUndoCommand(connection, true), path(filePath)
{
    LcReferenceMesh* active = scene ? scene->activeReferenceMesh : nullptr;
    const int group = active ? active->getSelectedGroupIndex() : 0;
    meshName = QFileInfo(path).baseName();
    LcMesh* mesh = nullptr;
    {
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Events);
        if (scene)
            mesh = scene->loadMeshUnderReferenceMesh(path, meshName, nullptr, 0, group);
    }
    if (!mesh) {
        if (interface)
            interface->alert("Error creating mesh!");
        return;
    }
    scene->selectObject(mesh);
    if (interface) {
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
    lcLog(interface, "Loaded mesh", meshName, "from file", path);
    text = QStringLiteral("Load Mesh( ") + meshName + QStringLiteral(")");
    setText(text);
    snapshot = new LcMeshData(mesh);
    objectId = mesh->objectId;
}
