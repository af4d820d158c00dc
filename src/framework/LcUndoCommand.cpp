/*
 * Logs undo and redo for the commands derived from it, and groups several commands into one step.
 * Commands reach the scene, interface and preferences through pointers copied from the hub when
 * the command is made.
 */
#include "framework/LcUndoCommand.h"

#include "framework/LcConnection.h"
#include "framework/LcLog.h"

#include <QDebug>

LcUndoCommand::LcUndoCommand(const QString& text, LcConnection* connection)
    : QUndoCommand(text), connection(connection), text(text)
{
    if (connection) {
        scene = connection->scene;
        interface = connection->interface;
        preferences = connection->preferences;
    }
}

LcUndoCommand::~LcUndoCommand() = default;

void LcUndoCommand::redo()
{
    if (!firstRedo)
        lcLogStatement(interface) << "Redo" << text;
}

void LcUndoCommand::undo()
{
    lcLogStatement(interface) << "Undo" << text;
    firstRedo = false;
}

LcCompoundUndoCommand::LcCompoundUndoCommand(const QString& text, LcConnection* connection)
    : LcUndoCommand(text, connection)
{
}

LcCompoundUndoCommand::~LcCompoundUndoCommand()
{
    qDeleteAll(commands);
    commands.clear();
}

void LcCompoundUndoCommand::addCommand(LcUndoCommand* command)
{
    // A child listed twice would run twice per step and be deleted twice by the destructor, so
    // repeats are dropped.
    if (command && !commands.contains(command))
        commands.append(command);
}

void LcCompoundUndoCommand::redo()
{
    for (LcUndoCommand* command : commands)
        command->redo();
}

void LcCompoundUndoCommand::undo()
{
    for (auto it = commands.crbegin(); it != commands.crend(); ++it)
        (*it)->undo();
}
