#pragma once

#include "framework/LcUndoCommand.h"

#include <QList>

struct LcSymmetryPlane;

// One edit of the scene's symmetry planes: copies of the planes before (the
// scene's backup list when the command is made) and after (its current
// list). Undo and redo replace the scene's planes and restore the active
// plane from the copies' selected flags.
class LcSymmetryPlanesUndoCommand : public LcUndoCommand
{
public:
    LcSymmetryPlanesUndoCommand(const QString& text, LcConnection* connection);
    ~LcSymmetryPlanesUndoCommand() override;

    void undo() override;
    void redo() override;

    QList<LcSymmetryPlane*> before;  // owned
    QList<LcSymmetryPlane*> after;   // owned

private:
    void restore(const QList<LcSymmetryPlane*>& planes);
};
