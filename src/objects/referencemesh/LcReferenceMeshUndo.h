#pragma once

#include "framework/LcObjectUndoCommand.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// A change of one triangle group's name, visibility or colour. Group 0 (the
// mesh itself) makes the command inert; a group index that no longer exists
// (a reload in between) changes nothing.
class LcReferenceMeshGroupUndoCommand : public LcObjectUndoCommand
{
public:
    LcReferenceMeshGroupUndoCommand(const QString& text, uint32_t objectId, int groupIndex,
                                    LcConnection* connection);
    void undo() override;
    void redo() override;

    int groupIndex = 0;
    bool valid = false;
    QString oldName, newName;
    bool oldVisible = true, newVisible = true;
    QColor oldColor, newColor;

private:
    void apply(const QString& name, bool visible, const QColor& color);
};

// A whole-mesh mask edit: (before, after) per vertex. A record whose length
// is not the mesh's vertex count (a reload in between) changes nothing.
class LcReferenceMaskUndoCommand : public LcObjectUndoCommand
{
public:
    LcReferenceMaskUndoCommand(const QString& text, uint32_t objectId, LcConnection* connection);
    void undo() override;
    void redo() override;

    std::vector<std::pair<uint8_t, uint8_t>> pairs;

private:
    void apply(bool after);
};

class LcMeshData;
class LcProperties;
class LcReferenceMesh;
struct LcSelectionRecord;

// Deleting a reference mesh: the mesh is written to a temporary .lcr in the
// program's private temporary folder first; undo loads it back under the
// same id with its name, properties, selection and source path. When that
// copy cannot be written the command refuses to delete (`refused`).
class LcReferenceMeshDeleteUndoCommand : public LcObjectDeleteUndoCommand
{
public:
    LcReferenceMeshDeleteUndoCommand(const QString& text, uint32_t objectId,
                                     LcConnection* connection);
    ~LcReferenceMeshDeleteUndoCommand() override;
    void undo() override;
    void redo() override;

    bool refused = false;
    QString backupPath;
    QString meshName;
    QString filePath;
    bool wasCentral = false;
    bool wasVisible = true;
    LcSelectionRecord* selection = nullptr;
    LcProperties* savedProperties = nullptr;
    // One snapshot per child mesh, in the child list's order (owned).
    std::vector<LcMeshData*> children;
};

// Loading a reference mesh; redo after undo loads the file again under the
// same id. A failed load leaves the inert command "Failed Load Reference".
class LcReferenceMeshLoadUndoCommand : public LcObjectCreateUndoCommand
{
public:
    LcReferenceMeshLoadUndoCommand(const QString& path, LcConnection* connection);
    void undo() override;
    void redo() override;

    QString path;
    QString meshName;

private:
    // Active, central and selected, then event 5 and the views.
    void select(LcReferenceMesh* mesh);
    bool firstRedo = true;
};
