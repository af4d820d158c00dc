// Keyboard shortcuts in the real main window: plain, tool and tool-select
// keys pressed under Xvfb, and the Keyboard Shortcuts dialog driven through
// its tree, key edit and buttons.
#include "app/LcInterface.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/TestText.h"
#include "ui/LcShortcutManager.h"
#include "ui/LcToolBar.h"
#include "ui/Zovidiz.h"

#include <QDialog>
#include <QDir>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <memory>

namespace {

// Two tools share a tool key (allowed: only the active tool's fires); one
// command has no menu action, so its key reaches the window's slot.
const char* const testShortcuts =
    "<?xml version=\"1.0\" ?>\n"
    "\n"
    "<group name=\"viewGroup\" text=\"View\">\n"
    "\t<shortcut name=\"plainCommand\" text=\"Plain\" key=\"F6\"/>\n"
    "\t<shortcut name=\"undo\" text=\"Undo\" key=\"Ctrl+Z\"/>\n"
    "\t<shortcut name=\"redo\" text=\"Redo\" key=\"Ctrl+Shift+Z\"/>\n"
    "</group>\n"
    "\n"
    "<group name=\"SimpleEditTool\" text=\"Edit\" toolName=\"SimpleEdit\" key=\"E\">\n"
    "\t<shortcut name=\"relax\" text=\"Relax\" key=\"Shift+R\"/>\n"
    "</group>\n"
    "\n"
    "<group name=\"DrawTool\" text=\"Draw\" toolName=\"Draw\" key=\"D\">\n"
    "\t<shortcut name=\"smooth\" text=\"Smooth\" key=\"Shift+R\"/>\n"
    "</group>\n";

QStringList trimmedLog(const LcTestHub* hub)
{
    QStringList lines;
    for (const QString& line : hub->logLines())
        lines.append(line.trimmed());
    return lines;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// name=key of every shortcut, in order.
QStringList keyTable(const LcShortcutManager* manager)
{
    QStringList table;
    for (const LcShortcut* s : manager->shortcuts)
        table.append(s->name + "=" + LcShortcutManager::keyText(s->keySequence) + "@" +
                     QString::number(s->key().isEmpty() ? 0 : 1));
    return table;
}

class ShortcutsWindowTest : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        QDir().mkpath("shortcuts");
        QDir().mkpath("defaults/shortcuts");
        writeFile("shortcuts/test.xml", testShortcuts);
        writeFile("defaults/shortcuts/test.xml", testShortcuts);
        QDir().mkpath("ui");
        ASSERT_TRUE(QFile::copy(ZV_DATA_DIR "/ui/shortcuts.ui", "ui/shortcuts.ui"));
        window.reset(new Zovidiz(hub->path(), hub->path(), true));
        window->show();
        window->assignToolShortcuts();
        manager = window->shortcutManager;
        auto* reference = new LcReferenceMesh("head", window->connection);
        window->scene->addObject(reference, 0);
        window->scene->setActiveReferenceMesh(reference, true);
        window->interface->exec("createMesh");
    }
    void TearDown() override
    {
        window->close();
        window.reset();
        HubFixture::TearDown();
    }

    // Window shortcuts need the window active. Other test programs share
    // the display and may take the focus at any time, so the application is
    // told directly, and the key follows at once.
    ::testing::AssertionResult press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QApplication::setActiveWindow(window.get());
        if (QApplication::activeWindow() != window.get())
            return ::testing::AssertionFailure() << "main window not active";
        QTest::keyClick(window.get(), Qt::Key(key), modifiers);
        return ::testing::AssertionSuccess();
    }
    QString activeTool() const
    {
        LcTool* tool = window->extensionManager->activeTool;
        return tool ? tool->name : QString();
    }
    int logCount(const QString& text) const { return trimmedLog(hub).filter(text).size(); }

    std::unique_ptr<Zovidiz> window;
    LcShortcutManager* manager = nullptr;
};

// The dialog's parts, found by name.
struct ShortcutsDialog
{
    explicit ShortcutsDialog(QDialog* dialog)
        : tree(dialog->findChild<QTreeWidget*>("treeWidget")),
          key(dialog->findChild<QKeySequenceEdit*>("key")),
          dialog(dialog)
    {
    }
    QTreeWidgetItem* row(const QString& name) const
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole).toString() == name)
                return *it;
        }
        return nullptr;
    }
    void choose(const QString& name) const
    {
        ASSERT_TRUE(row(name)) << name.toStdString();
        Q_EMIT tree->itemClicked(row(name), 0); }
    void click(const QString& button) const { dialog->findChild<QPushButton*>(button)->click(); }
    void assign(const QString& name, const char* keyText) const
    {
        choose(name);
        key->setKeySequence(QKeySequence(keyText));
        click("assign");
    }
    QTreeWidget* tree;
    QKeySequenceEdit* key;
    QDialog* dialog;
};

}  // namespace

TEST_F(ShortcutsWindowTest, KeysReachTheirCommandsAndTools)
{
    ASSERT_EQ(activeTool(), "SimpleEdit");
    EXPECT_EQ(window->toolBar->findButton("SimpleEdit")->toolTip(), "Edit\n( E )");
    // A plain shortcut reaches the window's slot.
    ASSERT_TRUE(press(Qt::Key_F6));
    EXPECT_EQ(logCount("Shortcut \"plainCommand\""), 1);
    // Only the active tool's shortcut fires.
    ASSERT_TRUE(press(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_EQ(logCount("\"relax\""), 3);  // two lines of the window, one of the tool
    EXPECT_EQ(logCount("\"smooth\""), 0);
    // A tool-select key selects its tool, and the keys follow the tool.
    ASSERT_TRUE(press(Qt::Key_D));
    EXPECT_EQ(activeTool(), "Draw");
    ASSERT_TRUE(press(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_EQ(logCount("\"smooth\""), 3);
    EXPECT_EQ(logCount("\"relax\""), 3);
    // A cleared key, set again, fires again.
    manager->clearShortcutKey("plainCommand");
    ASSERT_TRUE(press(Qt::Key_F6));
    EXPECT_EQ(logCount("Shortcut \"plainCommand\""), 1);
    manager->setShortcutKey("plainCommand", "F7");
    ASSERT_TRUE(press(Qt::Key_F7));
    EXPECT_EQ(logCount("Shortcut \"plainCommand\""), 2);
}

TEST_F(ShortcutsWindowTest, ConflictThenOkMovesTheKeyAndSaves)
{
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        ShortcutsDialog d(dialog);
        EXPECT_TRUE(d.tree && d.key);
        if (!d.tree || !d.key)
            return 0;
        EXPECT_EQ(d.tree->topLevelItemCount(), 3);
        // A group row without a shortcut of its own cannot be chosen.
        EXPECT_FALSE(d.tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
        EXPECT_EQ(d.row("DrawTool"), d.tree->topLevelItem(2));
        // Declined first: both keep their keys.
        hub->dialogs.answerQuestion(false);
        d.assign("redo", "Ctrl+Z");
        EXPECT_EQ(manager->findShortcut("redo")->keySequence, QKeySequence("Ctrl+Shift+Z"));
        hub->dialogs.answerQuestion(true);
        d.assign("redo", "Ctrl+Z");
        EXPECT_EQ(d.row("redo")->text(1), QKeySequence("Ctrl+Z").toString(QKeySequence::NativeText));
        EXPECT_TRUE(d.row("undo")->text(1).isEmpty());
        return 1;
    });
    window->interface->exec("hotkeys");
    const auto questions = hub->dialogs.callsOf("question");
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[1].text, "Duplicate shortcut found: Undo. Overwrite?");
    EXPECT_EQ(manager->findShortcut("redo")->keySequence, QKeySequence("Ctrl+Z"));
    EXPECT_TRUE(manager->findShortcut("undo")->keySequence.isEmpty());
    const QByteArray saved = readAll("shortcuts/test.xml");
    EXPECT_TRUE(saved.contains("<shortcut name=\"undo\" text=\"Undo\"/>")) << saved.constData();
    EXPECT_TRUE(saved.contains("<shortcut name=\"redo\" text=\"Redo\" key=\"Ctrl+Z\"/>"));
}

TEST_F(ShortcutsWindowTest, CancelRestoresEveryShortcutAndToolKeysStillWork)
{
    const QStringList before = keyTable(manager);
    writeFile("defaults/shortcuts/test.xml",
              QByteArray(testShortcuts).replace("key=\"E\"", "key=\"F9\""));
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        ShortcutsDialog d(dialog);
        EXPECT_TRUE(d.tree && d.key);
        if (!d.tree || !d.key)
            return 0;
        d.assign("relax", "Ctrl+R");
        d.choose("plainCommand");
        d.click("clear");
        EXPECT_TRUE(manager->findShortcut("plainCommand")->keySequence.isEmpty());
        // The factory files replace every shortcut while the dialog is open.
        d.click("shortcuts_restoreDefaults");
        EXPECT_EQ(manager->findShortcut("SimpleEditTool")->keySequence, QKeySequence("F9"));
        EXPECT_EQ(d.row("SimpleEditTool")->text(1), "F9");
        // "restoreDefault" gives back the key of the opening, not the factory one.
        d.choose("SimpleEditTool");
        d.click("restoreDefault");
        EXPECT_EQ(manager->findShortcut("SimpleEditTool")->keySequence, QKeySequence("E"));
        d.assign("DrawTool", "Ctrl+D");
        return 0;
    });
    window->interface->exec("hotkeys");
    EXPECT_EQ(keyTable(manager), before);
    EXPECT_EQ(readAll("shortcuts/test.xml"), QByteArray(testShortcuts));
    // The tools hold the rebuilt shortcuts: keys work, none dangles.
    hub->clearLogFile();
    ASSERT_TRUE(press(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_EQ(logCount("\"relax\""), 3);
    ASSERT_TRUE(press(Qt::Key_D));
    EXPECT_EQ(activeTool(), "Draw");
    ASSERT_TRUE(press(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_EQ(logCount("\"smooth\""), 3);
}

TEST_F(ShortcutsWindowTest, BadDefaultsLeaveTheSetAndToolKeysWork)
{
    const QStringList before = keyTable(manager);
    writeFile("defaults/shortcuts/zz.xml", "<?xml version=\"1.0\" ?><shortcuts/>");
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        ShortcutsDialog(dialog).click("shortcuts_restoreDefaults");
        EXPECT_EQ(keyTable(manager), before);
        return 0;
    });
    window->interface->exec("hotkeys");
    EXPECT_EQ(keyTable(manager), before);
    EXPECT_FALSE(window->isSessionEnded());
    EXPECT_EQ(hub->dialogs.callsOf("message").size(), 1);
    // Restore the defaults for real, then press a tool key.
    writeFile("defaults/shortcuts/zz.xml", "<group name=\"extra\" text=\"Extra\"/>");
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        ShortcutsDialog(dialog).click("shortcuts_restoreDefaults");
        return 1;
    });
    window->interface->exec("hotkeys");
    hub->clearLogFile();
    ASSERT_TRUE(press(Qt::Key_R, Qt::ShiftModifier));
    EXPECT_EQ(logCount("\"relax\""), 3);
}
