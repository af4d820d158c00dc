#pragma once

#include "objects/mesh/LcMeshUndoCommand.h"

// Reads a mesh file into a new mesh under the active reference mesh (in its
// selected group) at once and selects it. Undo deletes the mesh; a later
// redo re-creates it from the snapshot under the same id. A file that can't
// be read alerts and leaves an inert command.
class LcMeshLoadUndoCommand : public LcMeshCreateUndoCommand
{
public:
    LcMeshLoadUndoCommand(const QString& path, LcConnection* connection);

    QString path;
};
