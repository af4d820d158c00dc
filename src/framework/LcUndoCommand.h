#pragma once

#include <QString>
#include <QUndoCommand>
#include <QVector>

class LcConnection;
class LcInterfaceServices;
class LcPreferences;
class LcScene;

// Root of every undoable change. Pushed through the hub onto the main
// window's undo stack, which owns it and calls redo() at once; that first
// redo stays silent. Undo logs "Undo <text>", and every redo after the first
// undo logs "Redo <text>". Commands are never merged (default id()).
class LcUndoCommand : public QUndoCommand
{
public:
    LcUndoCommand(const QString& text, LcConnection* connection);
    ~LcUndoCommand() override;

    void undo() override;
    void redo() override;

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;

    // The command's text, also shown by the undo history view.
    QString text;
    // True until the command is undone for the first time; while true, redo
    // writes no log line.
    bool firstRedo = true;
};

// One step made of several commands (a user action that changes two things
// at once). Owns its children. Redo runs them in the order they were added;
// undo runs them in reverse, so each child is undone in the state its own
// redo left behind. The compound itself logs nothing.
class LcCompoundUndoCommand : public LcUndoCommand
{
public:
    LcCompoundUndoCommand(const QString& text, LcConnection* connection);
    ~LcCompoundUndoCommand() override;

    // Appends a child and takes ownership of it; add children before the
    // compound is pushed. A null command is ignored.
    void addCommand(LcUndoCommand* command);

    void undo() override;
    void redo() override;

    QVector<LcUndoCommand*> commands;
};
