#include "objects/referencemesh/LcReferenceMeshUndo.h"

#include "app/LcInterface.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"

LcReferenceMeshGroupUndoCommand::LcReferenceMeshGroupUndoCommand(const QString& text,
                                                                 uint32_t id, int index,
                                                                 LcConnection* connection)
    : LcObjectUndoCommand(text, id, connection), groupIndex(index)
{
    auto* mesh = dynamic_cast<LcReferenceMesh*>(object);
    valid = index > 0 && mesh && size_t(index) < mesh->groups.size();
    if (!valid)
        return;
    const LcReferenceMeshGroup& group = *mesh->groups[size_t(index)];
    oldName = newName = group.name;
    oldVisible = newVisible = group.visible;
    oldColor = newColor = group.color;
}

void LcReferenceMeshGroupUndoCommand::apply(const QString& name, bool visible, const QColor& color)
{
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
