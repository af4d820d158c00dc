/*
 * Undo commands for reference meshes: group edits, mask edits, deletion and loading. The two edit
 * commands keep old and new values and write one set to the mesh, which they look up again each
 * time. Deletion and loading do their risky work in the constructor, a backup or a load, and mark
 * themselves inert if it fails. Both bring a mesh back under its former object id, so that other
 * commands holding that id can find it again.
 */
#include "objects/referencemesh/LcReferenceMeshUndo.h"

#include "framework/LcInterfaceServices.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

LcReferenceMeshGroupUndoCommand::LcReferenceMeshGroupUndoCommand(const QString& text,
                                                                 uint32_t id, int index,
                                                                 LcConnection* connection)
    : LcObjectUndoCommand(text, id, connection), groupIndex(index)
{
    auto* mesh = dynamic_cast<LcReferenceMesh*>(object);
    // The test index > 0 comes first, so a negative index never reaches the cast to size_t, where
    // it would become huge.
    valid = index > 0 && mesh && size_t(index) < mesh->groups.size();
    if (!valid)
        return;
    const LcReferenceMeshGroup& group = *mesh->groups[size_t(index)];
    // The new values start as copies of the old ones, so a caller sets just the fields that change
    // and redo leaves the others as they were.
    oldName = newName = group.name;
    oldVisible = newVisible = group.visible;
    oldColor = newColor = group.color;
}

void LcReferenceMeshGroupUndoCommand::apply(const QString& name, bool visible, const QColor& color)
{
    // The mesh may have been deleted and loaded again as a new object since the last call, so the
    // pointer is refreshed before use.
    if (!valid || !updateObjectPointer())
        return;
    LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Undo);
    if (auto* mesh = dynamic_cast<LcReferenceMesh*>(object))
    {
        if (!mesh->setGroupValues(groupIndex, name, visible, color))
            lcLog(interface, "Warning:", "The group no longer exists:", groupIndex);
    }
}

void LcReferenceMeshGroupUndoCommand::redo()
{
    LcObjectUndoCommand::redo();
    apply(newName, newVisible, newColor);
}

void LcReferenceMeshGroupUndoCommand::undo()
{
    LcObjectUndoCommand::undo();
    apply(oldName, oldVisible, oldColor);
}

LcReferenceMaskUndoCommand::LcReferenceMaskUndoCommand(const QString& text, uint32_t id,
                                                       LcConnection* connection)
    : LcObjectUndoCommand(text, id, connection)
{
}

void LcReferenceMaskUndoCommand::apply(bool after)
{
    if (!updateObjectPointer())
        return;
    LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Undo);
    auto* mesh = dynamic_cast<LcReferenceMesh*>(object);
    if (!mesh)
        return;
    if (mesh->scene)
        mesh->scene->makeViewportCurrent();
    // The flag picks the side of each pair: true writes the second value (after), false the first
    // (before).
    if (!mesh->applyMaskChange(pairs, after))
        lcLog(interface, "Warning:", "The mask no longer matches the mesh; nothing changed");
}

void LcReferenceMaskUndoCommand::redo()
{
    LcObjectUndoCommand::redo();
    apply(true);
}

void LcReferenceMaskUndoCommand::undo()
{
    LcObjectUndoCommand::undo();
    apply(false);
}

// ---------------------------------------------------------------------------

#include "common/LcTempFolder.h"
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshUndoCommand.h"
#include "framework/LcProperties.h"
#include "framework/LcSelectionRecord.h"

#include <QFileInfo>

// Takes everything undo needs while the mesh still exists; the deletion itself waits for redo. On
// a refusal the constructor returns early, leaving selection and savedProperties null, which the
// destructor's deletes accept.
LcReferenceMeshDeleteUndoCommand::LcReferenceMeshDeleteUndoCommand(const QString& text,
                                                                   uint32_t id,
                                                                   LcConnection* connection)
    : LcObjectDeleteUndoCommand(text, id, connection)
{
    lcLog(interface, "Create reference mesh delete undo command", qPrintable(text), id);
    auto* mesh = scene ? dynamic_cast<LcReferenceMesh*>(scene->findObject(id)) : nullptr;
    if (!mesh)
    {
        lcLog(interface, "Warning:", "Couldn't find mesh to store as undo!");
        refused = true;
        return;
    }
    meshName = mesh->name;
    filePath = mesh->filePath;
    for (LcMesh* child : qAsConst(mesh->childMeshes))
        children.push_back(new LcMeshData(child));
    backupPath = LcReferenceMesh::deleteBackupPath(lcTempFolder(), id, meshName);
    lcLog(interface, "Binary mesh backup path:", qPrintable(backupPath));
    // Never delete what undo could not bring back.
    if (backupPath.isEmpty() || !mesh->writeBinary(backupPath, false))
    {
        refused = true;
        if (interface)
            interface->alertText(QStringLiteral("Couldn't write the backup of the reference mesh; "
                                                "it was not deleted."));
        return;
    }
    wasCentral = mesh->central;
    wasVisible = mesh->visible;
    selection = scene->backupSelection();
    savedProperties = new LcProperties(nullptr);
    if (mesh->properties)
        copyProperties(savedProperties, mesh->properties);
}

LcReferenceMeshDeleteUndoCommand::~LcReferenceMeshDeleteUndoCommand()
{
    for (LcMeshData* child : children)
        delete child;
    delete selection;
    delete savedProperties;
}

void LcReferenceMeshDeleteUndoCommand::redo()
{
    // A refused command must not delete, because there is no usable backup to load.
    if (refused || !scene)
        return;
    scene->deleteObject(objectId);
    lcLog(interface, "Done");
}

// Rebuilds in dependency order: first the mesh, then its children, which need it as parent, and
// last the selection, which may refer to either.
void LcReferenceMeshDeleteUndoCommand::undo()
{
    if (refused || !scene)
        return;
    lcLog(interface, "Resurrect reference mesh", qPrintable(meshName), objectId);
    LcReferenceMesh* mesh = nullptr;
    {
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Events);
        mesh = LcReferenceMesh::loadIntoScene(connection, meshName, backupPath, objectId);
        if (mesh)
        {
            // The mesh was loaded from the temporary backup, so its path and tooltip are set back
            // to the original source file.
            mesh->filePath = filePath;
            mesh->setToolTip(filePath);
            if (wasCentral)
                scene->setCentralObject(mesh);
            for (const LcMeshData* child : children)
            {
                LcMesh* restored = scene->createMesh(child->name, mesh, child->objectId,
                                                     child->groupIndex, -1);
                // One child that cannot be recreated is skipped, and the others are still
                // restored.
                if (!restored)
                    continue;
                child->applyToMesh(restored);
                restored->writePropertiesToWidgets(child->properties);
            }
            scene->restoreSelection(selection);
            if (savedProperties)
            {
                copyProperties(mesh->properties, savedProperties);
                mesh->writePropertiesToWidgets(savedProperties);
            }
        }
    }
    if (interface)
    {
        interface->updateViews();
        interface->repaint();
    }
}

// Loads at once, because the command's text needs the resulting mesh name. Id 0 asks for a new
// object; the id it receives is kept for later redos. On failure the constructor returns before
// objectId is set, and redo and undo test it for 0.
LcReferenceMeshLoadUndoCommand::LcReferenceMeshLoadUndoCommand(const QString& filePath,
                                                               LcConnection* connection)
    : LcObjectCreateUndoCommand(connection), path(filePath)
{
    meshName = QFileInfo(path).fileName();
    LcReferenceMesh* mesh = LcReferenceMesh::loadIntoScene(connection, meshName, path, 0);
    if (!mesh)
    {
        // The load has told the user what went wrong (or logged a cancel).
        text = QStringLiteral("Failed Load Reference");
        setText(text);
        return;
    }
    select(mesh);
    objectId = mesh->objectId;
    meshName = mesh->name;
    text = QStringLiteral("Load Reference Mesh ( ") + meshName + QStringLiteral(")");
    setText(text);
    if (interface)
        interface->updateViews();
}

void LcReferenceMeshLoadUndoCommand::select(LcReferenceMesh* mesh)
{
    scene->selectReferenceMesh(mesh);
    scene->setCentralObject(mesh);
    scene->selectObject(mesh);
    if (interface)
    {
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
}

void LcReferenceMeshLoadUndoCommand::redo()
{
    // The constructor has already loaded the mesh, so the first redo only clears the flag; loading
    // here would add the mesh a second time.
    if (firstRedo || objectId == 0 || !scene)
    {
        firstRedo = false;
        return;
    }
    lcLog(interface, "Resurrect reference mesh", qPrintable(meshName));
    {
        LcInterfaceBlocker blocker(interface, LcInterfaceBlocker::Events);
        LcReferenceMesh* mesh = LcReferenceMesh::loadIntoScene(
            connection, QFileInfo(path).fileName(), path, objectId);
        if (mesh)
            select(mesh);
    }
    // select() sent this event while the blocker was still alive, so it is sent again now that the
    // blocker is gone.
    if (interface)
    {
        interface->processEvent(5, nullptr);
        interface->updateViews();
    }
}

void LcReferenceMeshLoadUndoCommand::undo()
{
    // The object is looked up first because it may already have left the scene; the earlier
    // selection is restored either way.
    if (objectId != 0 && scene && scene->findObject(objectId))
        scene->deleteObject(objectId);
    if (scene)
        scene->restoreSelection(selectionBefore);
}
