/*
 * Checks the undo command classes on a real QUndoStack, with a scene and a connection but no main
 * window. Pushing a command runs its first redo; later undo and redo calls are judged by the log,
 * by a journal the test commands write, and by the names of scene objects. Object commands keep an
 * id and look their object up again at each step, so the tests delete and re-create objects
 * between steps. The stack owns the pushed commands, and a compound owns its children.
 */
#include "FrameworkFixture.h"

#include "app/LcConnection.h"
#include "framework/LcObject.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcTool.h"
#include "framework/LcUndoCommand.h"
#include "scene/LcScene.h"

#include <QUndoStack>

namespace {

// Records every undo, redo and destruction into a shared journal.
class RecordingCommand : public LcUndoCommand
{
public:
    // Keeps a reference to the caller's list, which therefore has to outlive the command, its
    // destructor included.
    RecordingCommand(const QString& text, LcConnection* connection, QStringList& journal)
        : LcUndoCommand(text, connection), journal(journal)
    {
    }
    ~RecordingCommand() override { journal << "delete " + text; }
    void redo() override
    {
        journal << "redo " + text;
        LcUndoCommand::redo();
    }
    void undo() override
    {
        journal << "undo " + text;
        LcUndoCommand::undo();
    }
    QStringList& journal;
};

// An object command that renames its object: before/after values, applied
// through the refreshed pointer.
class RenameCommand : public LcObjectUndoCommand
{
public:
    RenameCommand(uint32_t id, const QString& before, const QString& after, LcConnection* connection)
        : LcObjectUndoCommand("Rename", id, connection), before(before), after(after)
    {
    }
    void redo() override
    {
        // The lookup by id fails when no such object is in the scene. The name is then left alone,
        // but the base class step still runs.
        if (updateObjectPointer())
            object->name = after;
        LcUndoCommand::redo();
    }
    void undo() override
    {
        if (updateObjectPointer())
            object->name = before;
        LcUndoCommand::undo();
    }
    QString before, after;
};

// Tools provide their own activation hooks.
class PlainTool : public LcTool
{
public:
    using LcTool::LcTool;
    void activated() override {}
    void deactivated() override {}
};

class LcUndoCommandTest : public FrameworkFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the scene and the connection are built on its hub.
        // The log is emptied last, so a test starts without lines from the construction.
        FrameworkFixture::SetUp();
        scene = std::make_unique<LcScene>(hub.get(), nullptr);
        connection = std::make_unique<LcConnection>(scene.get(), hub.get(), nullptr);
        log.clear();
    }
    void TearDown() override
    {
        // Tears down in reverse order of dependence: the commands refer to the connection, and the
        // connection was built on the scene and the hub.
        stack.clear();
        connection.reset();
        scene.reset();
        FrameworkFixture::TearDown();
    }

    // With an id of 0 the scene assigns one itself; the first object of a test gets 1. Any other
    // id is used as given, which lets a test bring an object back under its old id.
    LcObject* addObject(const QString& name, uint32_t id = 0)
    {
        auto* object = new LcObject(name, connection.get());
        scene->addObject(object, id);
        return object;
    }

    void deleteObject(LcObject* object)
    {
        // The object leaves the scene's list before it is freed, or a later search by id would run
        // into a dead pointer.
        scene->objects.removeAll(object);
        delete object;
    }

    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> connection;
    QUndoStack stack;
};

}  // namespace

TEST_F(LcUndoCommandTest, FirstRedoIsSilentLaterStepsAreLogged)
{
    stack.push(new LcUndoCommand("Move Vertex", connection.get()));
    EXPECT_TRUE(log.isEmpty());

    stack.undo();
    stack.redo();
    stack.undo();
    // The second round shows that only the redo done by push is silent; an undo does not make the
    // next redo silent again.
    stack.redo();
    EXPECT_EQ(log, QStringList({"Undo \"Move Vertex\"", "Redo \"Move Vertex\"", "Undo \"Move Vertex\"",
                                "Redo \"Move Vertex\""}));
    EXPECT_EQ(stack.command(0)->text(), "Move Vertex");
}

TEST_F(LcUndoCommandTest, CommandsWithTheSameTextAreNeverMerged)
{
    stack.push(new LcUndoCommand("Move", connection.get()));
    stack.push(new LcUndoCommand("Move", connection.get()));
    EXPECT_EQ(stack.count(), 2);
}

TEST_F(LcUndoCommandTest, CompoundRedoesInOrderAndUndoesInReverse)
{
    QStringList journal;
    auto* compound = new LcCompoundUndoCommand("Patch", connection.get());
    compound->addCommand(new RecordingCommand("A", connection.get(), journal));
    compound->addCommand(new RecordingCommand("B", connection.get(), journal));
    // A null child is ignored: the journal after the push holds A and B alone.
    compound->addCommand(nullptr);
    stack.push(compound);
    EXPECT_EQ(journal, QStringList({"redo A", "redo B"}));

    journal.clear();
    stack.undo();
    EXPECT_EQ(journal, QStringList({"undo B", "undo A"}));
    // The compound logs nothing of its own; each child logs as its class does.
    EXPECT_EQ(log, QStringList({"Undo \"B\"", "Undo \"A\""}));

    journal.clear();
    stack.redo();
    EXPECT_EQ(journal, QStringList({"redo A", "redo B"}));

    journal.clear();
    // The stack is a member of the fixture and outlives the local journal, so the commands have to
    // be destroyed here, before the journal goes out of scope.
    stack.clear();
    EXPECT_EQ(journal, QStringList({"delete A", "delete B"}));
}

TEST_F(LcUndoCommandTest, CompoundUndoRestoresStateWhenChildrenTouchTheSameValue)
{
    // Two renames of one object in one step: only the reverse undo order
    // brings back the original name.
    LcObject* object = addObject("original");
    auto* compound = new LcCompoundUndoCommand("Rename Twice", connection.get());
    compound->addCommand(new RenameCommand(object->objectId, "original", "first", connection.get()));
    compound->addCommand(new RenameCommand(object->objectId, "first", "second", connection.get()));
    stack.push(compound);
    EXPECT_EQ(object->name, "second");
    // Undo runs second to first, then first to original. In forward order the last write would be
    // "first".
    stack.undo();
    EXPECT_EQ(object->name, "original");
    stack.redo();
    EXPECT_EQ(object->name, "second");
}

TEST_F(LcUndoCommandTest, ObjectCommandFindsARecreatedObjectById)
{
    LcObject* first = addObject("mesh");
    const uint32_t id = first->objectId;
    auto* command = new RenameCommand(id, "mesh", "renamed", connection.get());
    EXPECT_EQ(command->object, first);
    stack.push(command);
    EXPECT_EQ(first->name, "renamed");

    // Another step deletes the object and re-creates it under the same id.
    deleteObject(first);
    // The pointer the command took at construction no longer serves; the next step finds the new
    // instance through the id.
    LcObject* second = addObject("renamed", id);
    stack.undo();
    EXPECT_EQ(command->object, second);
    EXPECT_EQ(second->name, "mesh");
    stack.redo();
    EXPECT_EQ(second->name, "renamed");
}

TEST_F(LcUndoCommandTest, ObjectCommandForAnUnknownIdTriesAgainLater)
{
    log.clear();
    auto* command = new RenameCommand(42, "a", "b", connection.get());
    EXPECT_EQ(command->object, nullptr);
    // The constructor already tries the lookup, so the warning appears before the command is
    // pushed.
    EXPECT_EQ(log, QStringList({"Warning: Can't find object with id 42"}));
    stack.push(command);  // redo finds nothing and changes nothing

    LcObject* late = addObject("a", 42);
    stack.undo();
    stack.redo();
    EXPECT_EQ(command->object, late);
    EXPECT_EQ(late->name, "b");
}

TEST_F(LcUndoCommandTest, ToolCommandNamesItsObjectAndSkipsAMissingOne)
{
    LcObject* object = addObject("Body");
    PlainTool tool("Edit", "Edit", connection.get());
    // The tool needs its object before the command is built, since the command takes its id from
    // there.
    tool.object = object;

    auto* command = new LcToolUndoCommand("Move Vertex", &tool);
    EXPECT_EQ(command->objectId, object->objectId);
    EXPECT_EQ(command->tool, &tool);
    stack.push(command);
    log.clear();
    stack.undo();
    stack.redo();
    EXPECT_EQ(log, QStringList({"Undo \"Move Vertex\" ( \"Body\" )", "Redo \"Move Vertex\" ( \"Body\" )"}));

    // A command whose object is gone logs only the failed lookup.
    auto* orphan = new LcToolUndoCommand("Extrude", &tool);
    stack.push(orphan);
    deleteObject(object);
    log.clear();
    stack.undo();
    // A step that finds no object leaves firstRedo untouched, so the flag is still true after the
    // push and the skipped undo.
    EXPECT_TRUE(orphan->firstRedo);
    stack.redo();
    // Each skipped step gives two lines, one from the search and one from the command, and no Undo
    // or Redo line.
    EXPECT_EQ(log, QStringList({"Warning: Can't find object with id 1", "Failed update object pointer!",
                                "Warning: Can't find object with id 1", "Failed update object pointer!"}));
}
