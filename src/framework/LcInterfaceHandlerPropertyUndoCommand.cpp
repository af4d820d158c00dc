/*
 * Captures a property's old value when built and later writes the old or the new value back
 * through the handler. Undo and redo both go through apply, which looks for a live handler first
 * and stops when there is none. The command has to be built before the new value reaches the
 * store, or both values would be equal and undo would change nothing.
 */
#include "framework/LcInterfaceHandlerPropertyUndoCommand.h"

#include "framework/LcInterfaceHandler.h"
#include "framework/LcObject.h"
#include "framework/LcSceneServices.h"

LcInterfaceHandlerPropertyUndoCommand::LcInterfaceHandlerPropertyUndoCommand(
    const QString& text, LcInterfaceHandler* handler, const QString& propertyName,
    const QVariant& newValue, LcConnection* connection)
    : LcUndoCommand(text, connection), handler(handler), propertyName(propertyName),
      newValue(newValue)
{
    if (handler) {
        oldValue = getPropertyValue(handler->properties, propertyName);
        if (const auto* object = qobject_cast<const LcObject*>(static_cast<QObject*>(handler)))
            objectId = object->objectId;
    }
    valid = oldValue.isValid();
}

LcInterfaceHandlerPropertyUndoCommand::~LcInterfaceHandlerPropertyUndoCommand() = default;

LcInterfaceHandler* LcInterfaceHandlerPropertyUndoCommand::findHandler() const
{
    if (handler)
        return handler;
    LcSceneServices* services = lcSceneServices(scene);
    if (objectId == 0 || !services)
        return nullptr;
    LcObject* object = services->findObject(objectId);
    return qobject_cast<LcInterfaceHandler*>(static_cast<QObject*>(object));
}

void LcInterfaceHandlerPropertyUndoCommand::apply(const QVariant& value)
{
    if (!valid)
        return;
    LcInterfaceHandler* target = findHandler();
    if (!target)
        return;
    // Stores a re-created object in the guarded pointer, so the next undo or redo finds it without
    // a lookup by id.
    handler = target;
    // The widgets set here run their slots; none of that may record a step
    // while the stack is running this one.
    const bool wasRecording = target->undoRecording;
    target->undoRecording = false;
    target->applyPropertyValue(propertyName, value);
    // Slots run by the new value may destroy the handler, so the guarded pointer is tested again
    // instead of using target.
    if (handler)
        handler->undoRecording = wasRecording;
}

void LcInterfaceHandlerPropertyUndoCommand::redo()
{
    LcUndoCommand::redo();
    apply(newValue);
}

void LcInterfaceHandlerPropertyUndoCommand::undo()
{
    LcUndoCommand::undo();
    apply(oldValue);
}
