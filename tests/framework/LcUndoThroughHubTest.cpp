// Undo and redo through the hub and the main window's undo stack, with the
// factory preferences in the data folder.
#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcObject.h"
#include "framework/LcObjectUndoCommand.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QUndoStack>

#include <memory>

namespace {

// Renames its object through the pointer it refreshes by id at every step,
// and notes which of the hub's switches were set while it ran.
class RenameCommand : public LcObjectUndoCommand
{
public:
    RenameCommand(uint32_t id, const QString& before, const QString& after, LcConnection* connection,
                  QStringList& journal)
        : LcObjectUndoCommand("Rename", id, connection), before(before), after(after), journal(journal)
    {
    }
    void redo() override
    {
        note("redo");
        if (updateObjectPointer())
            object->name = after;
        LcUndoCommand::redo();
    }
    void undo() override
    {
        note("undo");
        if (updateObjectPointer())
            object->name = before;
        LcUndoCommand::undo();
    }
    void note(const QString& step)
    {
        journal << QString("%1 repaint %2 views %3")
                       .arg(step)
                       .arg(interface->isRepaintBlocked())
                       .arg(interface->isUpdateViewsBlocked());
    }
    QString before, after;
    QStringList& journal;
};

class LcUndoThroughHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString factory = QString::fromUtf8(ZV_DATA_DIR) + "/preferences";
        QDir(hub.path()).mkdir("preferences");
        for (const QString& file : QDir(factory).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(factory + "/" + file, hub.path() + "/preferences/" + file));
        window = std::make_unique<Zovidiz>(hub.path(), hub.path(), true);
        hub.clearLogFile();
    }

    void TearDown() override { window.reset(); }

    QStringList undoLines() const
    {
        QStringList lines;
        for (const QString& line : hub.logLines()) {
            if (line.startsWith("Undo ") || line.startsWith("Redo "))
                lines << line.trimmed();
        }
        return lines;
    }

    LcTestHub hub;
    std::unique_ptr<Zovidiz> window;
};

}  // namespace

TEST_F(LcUndoThroughHubTest, UndoAndRedoAreLoggedThroughTheHub)
{
    LcInterface* interface = window->interface;
    LcConnection* connection = window->connection;
    interface->pushUndoCommand(new LcUndoCommand("Create Vertex", connection));
    auto* compound = new LcCompoundUndoCommand("Patch", connection);
    compound->addCommand(new LcUndoCommand("Patch Mesh", connection));
    compound->addCommand(new LcUndoCommand("Patch Lines", connection));
    interface->pushUndoCommand(compound);
    EXPECT_EQ(window->undoStack->count(), 2);
    EXPECT_TRUE(undoLines().isEmpty());

    interface->undo();
    interface->undo();
    interface->redo();
    EXPECT_EQ(undoLines(), QStringList({"Undo \"Patch Lines\"", "Undo \"Patch Mesh\"",
                                        "Undo \"Create Vertex\"", "Redo \"Create Vertex\""}));
    EXPECT_EQ(window->undoStack->index(), 1);
}

TEST_F(LcUndoThroughHubTest, BlockedPushIsDroppedAndFactoryUndoLimitHolds)
{
    LcInterface* interface = window->interface;
    interface->setUndoBlocked(true);
    interface->pushUndoCommand(new LcUndoCommand("Ignored", window->connection));
    interface->setUndoBlocked(false);
    EXPECT_EQ(window->undoStack->count(), 0);

    // The factory files set undoLevels to 50.
    EXPECT_EQ(window->globalPreferences->getInt("undoLevels"), 50);
    for (int i = 0; i < 60; ++i)
        interface->pushUndoCommand(new LcUndoCommand(QString("Step %1").arg(i), window->connection));
    EXPECT_EQ(window->undoStack->count(), 50);
    EXPECT_EQ(window->undoStack->command(0)->text(), "Step 10");
}

TEST_F(LcUndoThroughHubTest, ObjectCommandFollowsItsObjectAcrossRecreationUnderTheSameId)
{
    LcInterface* interface = window->interface;
    LcConnection* connection = window->connection;
    ASSERT_NE(connection->scene, nullptr);
    LcScene* scene = connection->scene;
    // Above the ids of the camera presets the window creates.
    scene->addObject(new LcObject("Head", connection), 70);

    QStringList journal;
    interface->pushUndoCommand(new RenameCommand(70, "Head", "Skull", connection, journal));
    EXPECT_EQ(scene->findObject(70)->name, "Skull");

    // The object is deleted and made again under the same id (as undoing
    // and redoing its deletion does): the command finds the new instance.
    LcObject* old = scene->findObject(70);
    scene->objects.removeAll(old);
    delete old;
    auto* recreated = new LcObject("Skull", connection);
    scene->addObject(recreated, 70);

    interface->undo();
    EXPECT_EQ(recreated->name, "Head");
    interface->redo();
    EXPECT_EQ(recreated->name, "Skull");
    EXPECT_EQ(undoLines(), QStringList({"Undo \"Rename\"", "Redo \"Rename\""}));

    // The push runs unblocked; undo and redo run with repaint and panel
    // refresh blocked and give both back afterwards.
    EXPECT_EQ(journal, QStringList({"redo repaint 0 views 0", "undo repaint 1 views 1",
                                    "redo repaint 1 views 1"}));
    EXPECT_FALSE(interface->isRepaintBlocked());
    EXPECT_FALSE(interface->isUpdateViewsBlocked());

    // Gone for good: the step is skipped with the message.
    scene->objects.removeAll(recreated);
    delete recreated;
    hub.clearLogFile();
    interface->undo();
    EXPECT_TRUE(hub.logText().contains("Failed update object pointer!"));
}
