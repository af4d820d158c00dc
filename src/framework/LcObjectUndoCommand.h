#pragma once

#include "framework/LcUndoCommand.h"

#include <cstdint>

class LcObject;
class LcTool;

// A command bound to one scene object by its id. Undo and redo of other
// commands may delete and re-create the object under the same id, so derived
// undo()/redo() call updateObjectPointer() before touching `object`.
class LcObjectUndoCommand : public LcUndoCommand
{
public:
    // Looks the object up at once; `object` stays null (and the scene logs a
    // warning) when there is no object with the id.
    LcObjectUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection);
    ~LcObjectUndoCommand() override;

    // Finds the object again by id; false (logs "Failed update object
    // pointer!") when the scene has no such object.
    bool updateObjectPointer();

    uint32_t objectId = 0;
    // The object as last found; not owned, valid only until the next step.
    LcObject* object = nullptr;
};

// An object command for the tool's current object that remembers the tool.
// Its log lines name the object: "Undo <text> ( <object name> )".
class LcToolUndoCommand : public LcObjectUndoCommand
{
public:
    // The tool must have a current object (it has one while active).
    LcToolUndoCommand(const QString& text, LcTool* tool);
    ~LcToolUndoCommand() override;

    void undo() override;
    void redo() override;

    // The tool that made the command; tools live as long as the application.
    LcTool* tool = nullptr;
};

struct LcSelectionRecord;

// Base of the commands that bring an object into the scene (the mesh and
// reference-mesh create and load commands). It keeps the scene's selection
// from before the command, which the derived undo gives back to the scene.
// Its own undo and redo do nothing.
class LcObjectCreateUndoCommand : public LcUndoCommand
{
public:
    explicit LcObjectCreateUndoCommand(LcConnection* connection);
    ~LcObjectCreateUndoCommand() override;

    void undo() override;
    void redo() override;

    // The id of the object the command creates; 0 until the derived command knows it.
    uint32_t objectId = 0;
    // The scene's selection when the command was built (owned).
    LcSelectionRecord* selectionBefore = nullptr;
};

// Base of the commands that take an object out of the scene. Its own undo
// and redo do nothing.
class LcObjectDeleteUndoCommand : public LcUndoCommand
{
public:
    LcObjectDeleteUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection);
    ~LcObjectDeleteUndoCommand() override;

    void undo() override;
    void redo() override;

    uint32_t objectId = 0;
};

// Switches the scene between two selections. Writes no log lines.
class LcObjectSelectUndoCommand : public LcUndoCommand
{
public:
    // The old selection is the scene's at construction; the new one is a
    // copy of the given record.
    LcObjectSelectUndoCommand(const QString& text, const LcSelectionRecord& newSelection,
                              LcConnection* connection);
    ~LcObjectSelectUndoCommand() override;

    void undo() override;
    void redo() override;

    LcSelectionRecord* oldSelection = nullptr;  // owned
    LcSelectionRecord* newSelection = nullptr;  // owned
};

// Switches the scene's central object. Id 0, or an id that is no longer in
// the scene, leaves the scene without a central object. Writes no log lines.
class LcSceneCentralObjectUndoCommand : public LcUndoCommand
{
public:
    LcSceneCentralObjectUndoCommand(const QString& text, uint32_t oldCentralId,
                                    uint32_t newCentralId, LcConnection* connection);
    ~LcSceneCentralObjectUndoCommand() override;

    void undo() override;
    void redo() override;

    // 0 when the scene had no central object.
    uint32_t oldCentralId = 0;
    uint32_t newCentralId = 0;

private:
    void makeCentral(uint32_t id);
};
