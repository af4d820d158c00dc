#pragma once

#include "framework/LcObjectUndoCommand.h"

#include <cstdint>
#include <vector>

class LcScene;

// The visibility of one reference mesh, its groups and its meshes, by
// position in the group list and the child list.
struct LcVisibilityRecord
{
    uint32_t referenceMeshId = 0;
    bool visible = true;
    std::vector<bool> groupBits;
    std::vector<bool> meshBits;
};

// The records of every reference mesh of the scene, in the scene's order.
std::vector<LcVisibilityRecord> lcRecordVisibility(LcScene* scene);
// Puts the recorded flags back; reference meshes that are gone and
// positions past the current groups or meshes are skipped.
void lcRestoreVisibility(LcScene* scene, const std::vector<LcVisibilityRecord>& records);

// Hides everything but one mesh, or one reference mesh (or one of its
// groups), which a reference mesh also makes the central object. Flags are
// written directly: no application events, no repaint (the window repaints
// when the undo stack moves). Undo restores every flag and the previous
// central object.
class LcIsolateUndoCommand : public LcObjectUndoCommand
{
public:
    LcIsolateUndoCommand(const QString& text, uint32_t objectId, int groupIndex,
                         LcConnection* connection);
    void undo() override;
    void redo() override;

    bool isReferenceMesh = false;
    uint8_t groupIndex = 0;
    uint32_t previousCentralId = 0;
    std::vector<LcVisibilityRecord> records;
};

// Shows every reference mesh, group and mesh; undo restores the flags.
class LcShowAllUndoCommand : public LcUndoCommand
{
public:
    LcShowAllUndoCommand(const QString& text, LcConnection* connection);
    void undo() override;
    void redo() override;

    std::vector<LcVisibilityRecord> records;
};
