// Undo and redo through the hub and the main window's undo stack, with the
// factory preferences in the data folder.
#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcPreferences.h"
#include "framework/LcUndoCommand.h"
#include "support/HubFixture.h"
#include "ui/Zovidiz.h"

#include <QUndoStack>

#include <memory>

namespace {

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
