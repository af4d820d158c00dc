/*
 * Implements undo steps that name scene objects by id and turn the id into a pointer through the
 * scene's services when they run, since the object may have been re-created meanwhile. Steps that
 * give back an earlier selection record it in their constructor, so they must be built before the
 * scene changes. The create and delete bases have empty undo and redo for derived commands to
 * fill. Without scene services the steps change nothing in the scene.
 */
#include "framework/LcObjectUndoCommand.h"

#include "framework/LcLog.h"
#include "framework/LcObject.h"
#include "framework/LcSelectionRecord.h"
#include "framework/LcTool.h"
#include "framework/LcSceneServices.h"

#include <QDebug>

LcObjectUndoCommand::LcObjectUndoCommand(const QString& text, uint32_t objectId,
                                         LcConnection* connection)
    : LcUndoCommand(text, connection), objectId(objectId)
{
    LcSceneServices* services = lcSceneServices(scene);
    object = services ? services->findObject(objectId) : nullptr;
}

LcObjectUndoCommand::~LcObjectUndoCommand() = default;

bool LcObjectUndoCommand::updateObjectPointer()
{
    LcSceneServices* services = lcSceneServices(scene);
    object = services ? services->findObject(objectId) : nullptr;
    if (!object) {
        lcLogStatement(interface) << "Failed update object pointer!";
        return false;
    }
    return true;
}

// The object's id is taken once, here, so a tool that later moves to another object does not
// change which object the step names. A null tool, or one without an object, gives id 0.
LcToolUndoCommand::LcToolUndoCommand(const QString& text, LcTool* tool)
    : LcObjectUndoCommand(text, tool && tool->object ? tool->object->objectId : 0,
                          tool ? tool->connection : nullptr),
      tool(tool)
{
}

LcToolUndoCommand::~LcToolUndoCommand() = default;

void LcToolUndoCommand::redo()
{
    // The lookup stands first in the condition so that the pointer is refreshed even when
    // firstRedo holds back the log line.
    if (updateObjectPointer() && !firstRedo)
        lcLogStatement(interface) << "Redo" << text << "(" << object->name << ")";
}

void LcToolUndoCommand::undo()
{
    if (!updateObjectPointer())
        return;
    lcLogStatement(interface) << "Undo" << text << "(" << object->name << ")";
    // Reached only after a successful lookup; from here on a redo writes its log line.
    firstRedo = false;
}

// ---------------------------------------------------------------------------

LcObjectCreateUndoCommand::LcObjectCreateUndoCommand(LcConnection* connection)
    : LcUndoCommand(QString(), connection)
{
    LcSceneServices* services = lcSceneServices(scene);
    // Without a scene an empty record is made, so selectionBefore points to a record either way.
    selectionBefore = services ? services->backupSelection() : new LcSelectionRecord();
}

LcObjectCreateUndoCommand::~LcObjectCreateUndoCommand()
{
    delete selectionBefore;
}

void LcObjectCreateUndoCommand::undo() {}
void LcObjectCreateUndoCommand::redo() {}

LcObjectDeleteUndoCommand::LcObjectDeleteUndoCommand(const QString& text, uint32_t objectId,
                                                     LcConnection* connection)
    : LcUndoCommand(text, connection), objectId(objectId)
{
}

LcObjectDeleteUndoCommand::~LcObjectDeleteUndoCommand() = default;

void LcObjectDeleteUndoCommand::undo() {}
void LcObjectDeleteUndoCommand::redo() {}

LcObjectSelectUndoCommand::LcObjectSelectUndoCommand(const QString& text,
                                                     const LcSelectionRecord& selection,
                                                     LcConnection* connection)
    : LcUndoCommand(text, connection)
{
    LcSceneServices* services = lcSceneServices(scene);
    oldSelection = services ? services->backupSelection() : new LcSelectionRecord();
    // An own copy, because the caller's record may be gone by the time redo or undo runs.
    newSelection = new LcSelectionRecord(selection);
}

LcObjectSelectUndoCommand::~LcObjectSelectUndoCommand()
{
    delete oldSelection;
    delete newSelection;
}

void LcObjectSelectUndoCommand::redo()
{
    if (LcSceneServices* services = lcSceneServices(scene))
        services->restoreSelection(newSelection);
}

void LcObjectSelectUndoCommand::undo()
{
    if (LcSceneServices* services = lcSceneServices(scene))
        services->restoreSelection(oldSelection);
}

LcSceneCentralObjectUndoCommand::LcSceneCentralObjectUndoCommand(const QString& text,
                                                                 uint32_t oldCentralId,
                                                                 uint32_t newCentralId,
                                                                 LcConnection* connection)
    : LcUndoCommand(text, connection), oldCentralId(oldCentralId), newCentralId(newCentralId)
{
}

LcSceneCentralObjectUndoCommand::~LcSceneCentralObjectUndoCommand() = default;

void LcSceneCentralObjectUndoCommand::makeCentral(uint32_t id)
{
    // Both directions resolve the id afresh, so a central object that was deleted and re-created
    // between steps is found under its new pointer.
    LcSceneServices* services = lcSceneServices(scene);
    if (!services)
        return;
    // No central object before the step: undo goes back to none.
    services->setCentralObject(id ? services->findObject(id) : nullptr);
}

void LcSceneCentralObjectUndoCommand::redo()
{
    makeCentral(newCentralId);
}

void LcSceneCentralObjectUndoCommand::undo()
{
    makeCentral(oldCentralId);
}
