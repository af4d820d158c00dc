/*
 * Swaps the scene's whole list of symmetry planes for copied snapshots. Both snapshots are taken
 * in the constructor, so the edit must already be in the scene's current list when the command is
 * made. Undo and redo then share one restore step that differs only in the snapshot it gets.
 */
#include "scene/LcSymmetryPlanesUndoCommand.h"

#include "framework/LcInterfaceServices.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlane.h"

namespace
{
QList<LcSymmetryPlane*> copyPlanes(const QList<LcSymmetryPlane*>& planes)
{
    QList<LcSymmetryPlane*> out;
    for (const LcSymmetryPlane* plane : planes)
        out.append(new LcSymmetryPlane(*plane));
    return out;
}
}  // namespace

LcSymmetryPlanesUndoCommand::LcSymmetryPlanesUndoCommand(const QString& text,
                                                         LcConnection* connection)
    : LcUndoCommand(text, connection)
{
    if (!scene)
        return;
    before = copyPlanes(scene->symmetryPlanesBackup);
    after = copyPlanes(scene->symmetryPlanes);
}

LcSymmetryPlanesUndoCommand::~LcSymmetryPlanesUndoCommand()
{
    qDeleteAll(before);
    qDeleteAll(after);
}

void LcSymmetryPlanesUndoCommand::restore(const QList<LcSymmetryPlane*>& planes)
{
    if (!scene)
        return;
    // The active plane pointer refers to an element of this list, so it dangles from here until it
    // is reset below.
    qDeleteAll(scene->symmetryPlanes);
    // The scene gets fresh copies because the next restore deletes them, while the snapshots must
    // last for further undo and redo.
    scene->symmetryPlanes = copyPlanes(planes);
    scene->activeSymmetryPlane = nullptr;
    for (LcSymmetryPlane* plane : scene->symmetryPlanes)
    {
        if (plane->selected)
        {
            scene->activeSymmetryPlane = plane;
            break;
        }
    }
    // With no plane flagged as selected, the first one is selected by name; an empty list leaves
    // the pointer null.
    if (!scene->activeSymmetryPlane && !scene->symmetryPlanes.isEmpty())
        scene->selectSymmetryPlane(scene->symmetryPlanes.first()->name);
    if (interface)
        interface->repaint();
}

void LcSymmetryPlanesUndoCommand::redo()
{
    LcUndoCommand::redo();
    restore(after);
}

void LcSymmetryPlanesUndoCommand::undo()
{
    LcUndoCommand::undo();
    restore(before);
}
