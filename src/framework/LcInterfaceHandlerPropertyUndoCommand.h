#pragma once

#include "framework/LcUndoCommand.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>

class LcInterfaceHandler;

// One undoable change of one property of one interface handler. Undo and
// redo show the old or new value through the handler's typed setter with the
// handler's undo recording off, so nothing they set records a new step.
//
// The handler is held by a guarded pointer. A scene object is destroyed when
// it is deleted and re-created under the same id when the deletion is
// undone; for a scene object the command keeps its id as well and then acts
// on the re-created object. A command whose handler is gone and cannot be
// found again does nothing.
class LcInterfaceHandlerPropertyUndoCommand : public LcUndoCommand
{
public:
    LcInterfaceHandlerPropertyUndoCommand(const QString& text, LcInterfaceHandler* handler,
                                          const QString& propertyName, const QVariant& newValue,
                                          LcConnection* connection);
    ~LcInterfaceHandlerPropertyUndoCommand() override;

    void undo() override;
    void redo() override;

    QPointer<LcInterfaceHandler> handler;
    // Scene object id of the handler (0 when it is not a scene object).
    uint32_t objectId = 0;
    QString propertyName;
    QVariant oldValue;
    QVariant newValue;
    // False when the store had no such property at construction; such a
    // command changes nothing.
    bool valid = false;

    // The handler still alive, or the scene object of the same id; null when
    // neither exists.
    LcInterfaceHandler* findHandler() const;

private:
    void apply(const QVariant& value);
};
