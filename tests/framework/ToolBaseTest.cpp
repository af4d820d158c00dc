// The tool base: loading a tool folder (data, options form, cursor),
// activation with the tool's shortcuts, running shortcuts from real key
// presses, and the cursor shown in the viewport.
#include "SceneObjectFixture.h"

#include "framework/LcPreferences.h"
#include "framework/LcTool.h"
#include "ui/LcShortcutManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QPushButton>
#include <QTest>

namespace {

// Writes the tool hooks into the fixture's journal, which objects made by addObject share. Tests
// therefore clear it before the calls they want to compare.
class TestTool : public LcTool
{
public:
    // The target must equal the className that TestObject sets. It is assigned after the base
    // constructor has run, and hooks called during that constructor would not reach this class.
    TestTool(const QString& id, LcConnection* connection, QStringList& journal)
        : LcTool(id, "Test", connection), journal(journal)
    {
        targetClassName = "LcTestObject";
    }
    void activated() override { journal << "activated"; }
    void deactivated() override { journal << "deactivated"; }
    // Reads object, so the base has to set it before this hook and may clear it only after
    // deactivating has run.
    void activating() override { journal << "activating " + object->name; }
    void deactivating() override { journal << "deactivating " + object->name; }
    void reset() override { journal << "reset"; }
    void onBoolChanged(const QString& n, bool value) override
    {
        // The bool is formatted as a number, so unchecking gives "bool testTool_makeFaces 0".
        journal << QStringLiteral("bool %1 %2").arg(n).arg(value);
    }
    void onButtonClicked(const QString& n) override { journal << "button " + n; }
    QStringList& journal;
};

// Covers the cases the tests need: a group with a tool and a key, shortcuts with and without a
// key, and a group without a tool, whose shortcut must not end up in the tool.
const char* const shortcutFile = R"(<?xml version="1.0" ?>

<group name="testTool" text="Test Tool" toolName="TestTool" key="T">
	<shortcut name="testTool_makeFaces" text="Make Faces" key="S"/>
	<shortcut name="testTool_relax" text="Relax"/>
	<shortcut name="testTool_flip" text="Flip" key="F"/>
</group>

<group name="edit" text="Edit">
	<shortcut name="frameSelection" text="Frame Selection" key="Z"/>
</group>
)";

class ToolBaseTest : public SceneObjectFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it creates the window. The tool folder must be
        // filled before a test constructs its TestTool, since the constructor loads from it.
        SceneObjectFixture::SetUp();
        const QString source = testDataPath("tools/testtool");
        // QFile::copy doesn't create missing directories, so the path is made beforehand.
        ASSERT_TRUE(QDir(hub.path()).mkpath("tools/testtool"));
        for (const QString& file : QDir(source).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(source + "/" + file, hub.path() + "/tools/testtool/" + file));
        // The window takes ownership of its central widget, so the fixture never deletes it; the
        // cursor test reads the cursor from it.
        viewport = new QWidget();
        window->setCentralWidget(viewport);
    }

    // What the main window does when it hands the shortcuts to the tools.
    void assignShortcuts(LcShortcutManager& manager, LcTool& tool)
    {
        for (LcShortcut* shortcut : manager.shortcuts) {
            if (shortcut->toolName != tool.name)
                continue;
            // The manager lists a group as a shortcut whose name equals its group name. Its key
            // becomes the tool's selection key: here T goes to selectionKey and the other three
            // entries go to the tool's list.
            if (shortcut->name == shortcut->groupName) {
                tool.selectionKey = shortcut->keySequence;
                continue;
            }
            // Shortcuts start disabled; activate enables them and deactivate disables them again.
            shortcut->setEnabled(false);
            tool.shortcuts.append(shortcut);
        }
    }

    // A key press on the main window; window shortcuts need it active, and
    // other programs on the same display may have taken the focus.
    ::testing::AssertionResult pressKey(Qt::Key key)
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return ::testing::AssertionFailure() << "main window not active";
        QTest::keyClick(window.get(), key);
        return ::testing::AssertionSuccess();
    }

    QWidget* viewport = nullptr;
};

}  // namespace

TEST_F(ToolBaseTest, LoadsDataFormAndCursorFromItsFolder)
{
    clearLog();
    TestTool tool("TestTool", connection, journal);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("Init tool \"TestTool\""));
    EXPECT_TRUE(lines.contains("Load tool ui: \"tools/testtool/main.ui\" ..."));
    EXPECT_EQ(lines.last(), "Done");
    EXPECT_TRUE(lines.filter("Warning").isEmpty());
    EXPECT_TRUE(lines.filter("Error").isEmpty());

    EXPECT_EQ(tool.className, "LcTool");
    EXPECT_EQ(tool.friendlyName, "Zovidiz Tool");
    EXPECT_EQ(tool.lowerId, "testtool");
    EXPECT_EQ(tool.getDisplayName(), "Test");
    EXPECT_FALSE(tool.active);
    EXPECT_EQ(tool.object, nullptr);
    // As the parent, the tool deletes its preferences along with itself.
    EXPECT_EQ(tool.toolPreferences->parent(), &tool);
    EXPECT_EQ(tool.cursorHotX, 7);
    EXPECT_EQ(tool.cursorHotY, 9);
    ASSERT_NE(tool.ownCursor, nullptr);
    EXPECT_EQ(tool.cursor, tool.ownCursor);
    EXPECT_EQ(tool.ownCursor->pixmap().size(), QSize(16, 16));
    EXPECT_EQ(tool.ownCursor->hotSpot(), QPoint(7, 9));

    // The store starts with the values designed into the form.
    ASSERT_NE(tool.findWidget("testTool_makeFaces"), nullptr);
    EXPECT_TRUE(tool.getBoolProperty("testTool_makeFaces"));
    EXPECT_EQ(tool.getIntProperty("testTool_steps"), 3);

    // Panel changes of a tool are never undo steps.
    EXPECT_FALSE(tool.undoRecording);
    // This property marks a widget whose changes are recorded as undo steps. Setting it shows that
    // the tool's undoRecording of false wins: the click changes the stored value from true to
    // false, yet the stack stays empty.
    tool.findWidget("testTool_makeFaces")->setProperty("undo", true);
    auto* makeFaces = qobject_cast<QCheckBox*>(tool.findWidget("testTool_makeFaces"));
    makeFaces->click();
    EXPECT_FALSE(tool.getBoolProperty("testTool_makeFaces"));
    EXPECT_EQ(stack->count(), 0);
}

TEST_F(ToolBaseTest, OptionsPanelOffersNoContextMenu)
{
    TestTool tool("TestTool", connection, journal);
    tool.optionsWidget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tool.optionsWidget));
    EXPECT_NE(tool.optionsWidget->contextMenuPolicy(), Qt::CustomContextMenu);
    // The policy alone doesn't show that no menu opens, so a real event is sent too. sendEvent
    // delivers it before returning, and the popup can be checked right away.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), tool.optionsWidget->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(tool.optionsWidget, &event);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(ToolBaseTest, MissingFolderGivesAToolWithAnEmptyPanel)
{
    clearLog();
    // The id is lowered for the folder name, so "Ghost" looks in tools/ghost/, which SetUp doesn't
    // create.
    TestTool tool("Ghost", connection, journal);
    const QStringList lines = logLines();
    // One line says so; nothing is an error or a warning, and no cursor is
    // made from a missing image.
    EXPECT_EQ(lines.filter("tools/ghost/").size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter("Error").isEmpty()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter("Warning").isEmpty()) << lines.join("\n").toStdString();
    EXPECT_EQ(tool.cursor, nullptr);
    EXPECT_EQ(tool.cursorHotX, 0);
    EXPECT_EQ(tool.cursorHotY, 0);
    ASSERT_NE(tool.optionsWidget, nullptr);
    EXPECT_TRUE(tool.boundWidgets.isEmpty());
    EXPECT_EQ(lines.last(), "Done");
}

TEST_F(ToolBaseTest, WorksOnlyOnItsTargetClass)
{
    TestTool tool("TestTool", connection, journal);
    LcObject plain("Plain", connection);
    TestObject target("Body", connection);
    EXPECT_TRUE(tool.canWorkOn(&target));
    EXPECT_FALSE(tool.canWorkOn(&plain));
    EXPECT_FALSE(tool.canWorkOn(nullptr));
    // The class name has to match exactly and inheritance doesn't count: TestObject derives from
    // LcObject but is refused once the target is "LcObject".
    tool.targetClassName = "LcObject";
    EXPECT_TRUE(tool.canWorkOn(&plain));
    EXPECT_FALSE(tool.canWorkOn(&target));
}

TEST_F(ToolBaseTest, ActivationLivensShortcutsAndShowsTheirKeysInTips)
{
    QDir(hub.path()).mkdir("shortcuts");
    {
        // The inner block closes the file, and so flushes it, before the manager reads it.
        QFile file(hub.path() + "/shortcuts/tools.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(shortcutFile);
    }
    LcShortcutManager manager(interface, window.get());
    manager.loadShortcuts();
    TestTool tool("TestTool", connection, journal);
    assignShortcuts(manager, tool);
    ASSERT_EQ(tool.shortcuts.size(), 3);
    EXPECT_EQ(tool.selectionKey, QKeySequence("T"));
    for (const LcShortcut* shortcut : tool.shortcuts)
        EXPECT_FALSE(shortcut->isEnabled());

    TestObject* body = addObject("Body");
    QWidget* makeFaces = tool.findWidget("testTool_makeFaces");
    QWidget* relax = tool.findWidget("testTool_relax");
    clearLog();
    journal.clear();
    tool.activate(body);
    // The exact list also shows that activate doesn't call the activated hook, and that reset
    // comes after activating.
    EXPECT_EQ(journal, QStringList({"activating Body", "reset"}));
    EXPECT_TRUE(tool.active);
    EXPECT_EQ(tool.object, body);
    EXPECT_TRUE(logLines().contains("\"Test\" \"Body\" activate"));
    // The key goes on a second line below the form's own tip; deactivate has to give back the
    // plain tip.
    EXPECT_EQ(makeFaces->toolTip(), "Make faces\n( S )");
    EXPECT_EQ(relax->toolTip(), "Relax the selection");  // no key, no second line
    EXPECT_TRUE(manager.findShortcut("testTool_makeFaces")->isEnabled());
    EXPECT_EQ(manager.findShortcut("testTool_makeFaces")->key(), QKeySequence("S"));

    journal.clear();
    tool.deactivate();
    EXPECT_EQ(journal, QStringList({"deactivating Body"}));
    EXPECT_FALSE(tool.active);
    EXPECT_EQ(tool.object, nullptr);
    EXPECT_EQ(makeFaces->toolTip(), "Make faces");
    EXPECT_EQ(relax->toolTip(), "Relax the selection");
    // An inactive shortcut loses its live key as well as being disabled, while keySequence keeps
    // the stored one.
    for (const LcShortcut* shortcut : tool.shortcuts) {
        EXPECT_FALSE(shortcut->isEnabled());
        EXPECT_TRUE(shortcut->key().isEmpty());
    }
    // The stored key comes back on the next activation.
    EXPECT_EQ(manager.findShortcut("testTool_makeFaces")->keySequence, QKeySequence("S"));
}

TEST_F(ToolBaseTest, KeyPressesRunTheActiveToolsShortcuts)
{
    QDir(hub.path()).mkdir("shortcuts");
    {
        QFile file(hub.path() + "/shortcuts/tools.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(shortcutFile);
    }
    LcShortcutManager manager(interface, window.get());
    manager.loadShortcuts();
    TestTool tool("TestTool", connection, journal);
    assignShortcuts(manager, tool);
    // The main window's routing of a tool shortcut to the active tool.
    for (LcShortcut* shortcut : tool.shortcuts)
        QObject::connect(shortcut, &QShortcut::activated,
                         [&tool, shortcut] { tool.activateShortcut(shortcut->name); });

    // The window must be visible before pressKey can make it active.
    window->show();
    auto* makeFaces = qobject_cast<QCheckBox*>(tool.findWidget("testTool_makeFaces"));
    ASSERT_TRUE(makeFaces->isChecked());

    TestObject* body = addObject("Body");
    tool.activate(body);
    journal.clear();
    clearLog();
    // The check box starts checked, so S toggles it to false and the bool hook records 0. F
    // belongs to a button, which has no state to toggle and only reports the click.
    ASSERT_TRUE(pressKey(Qt::Key_S));
    EXPECT_FALSE(tool.getBoolProperty("testTool_makeFaces"));
    EXPECT_FALSE(makeFaces->isChecked());
    ASSERT_TRUE(pressKey(Qt::Key_F));
    EXPECT_EQ(journal, QStringList({"bool testTool_makeFaces 0", "button testTool_flip"}));
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("Tool shortcut \"TestTool\" \"testTool_makeFaces\""));
    EXPECT_TRUE(lines.contains("Toggle bool false"));

    // Inactive, the tool's keys do nothing.
    tool.deactivate();
    journal.clear();
    // The property is still false from the first press. Had the key run again, it would be true
    // and the journal would not be empty.
    ASSERT_TRUE(pressKey(Qt::Key_S));
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_FALSE(tool.getBoolProperty("testTool_makeFaces"));
}

TEST_F(ToolBaseTest, PieMenuCommandsActLikeThePanel)
{
    TestTool tool("TestTool", connection, journal);
    auto* makeFaces = qobject_cast<QCheckBox*>(tool.findWidget("testTool_makeFaces"));
    journal.clear();
    // The tool was never activated here, so these commands don't depend on it. The value given
    // differs from the form's checked state, so the change reaches the hook.
    tool.pieMenuCheckCommand("testTool_makeFaces", false);
    tool.pieMenuCommand("testTool_relax");
    EXPECT_FALSE(makeFaces->isChecked());
    EXPECT_FALSE(tool.getBoolProperty("testTool_makeFaces"));
    EXPECT_EQ(journal, QStringList({"bool testTool_makeFaces 0", "button testTool_relax"}));
}

TEST_F(ToolBaseTest, NullCursorShowsTheToolsOwnCursorAgain)
{
    TestTool tool("TestTool", connection, journal);
    QCursor cross(Qt::CrossCursor);
    // The tool keeps the pointer it is given, so the cursor has to live for as long as the tool
    // uses it.
    tool.setCursor(&cross);
    EXPECT_EQ(tool.cursor, &cross);
    EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor);

    tool.setCursor(nullptr);
    EXPECT_EQ(tool.cursor, tool.ownCursor);
    // Qt reports BitmapCursor for a cursor made from an image, and the hot spot tells that it is
    // the tool's own.
    EXPECT_EQ(viewport->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(viewport->cursor().hotSpot(), QPoint(7, 9));
}

TEST_F(ToolBaseTest, LengthsConvertThroughTheScene)
{
    TestTool tool("TestTool", connection, journal);
    TestObject* body = addObject("Body");
    // The lengths are divided by the central object's scale: 2 / 4 = 0.5. With the flag set they
    // are also divided by 1000: 2000 / 1000 / 4 = 0.5. The object must be central for this, but
    // the tool needn't be active.
    body->unitScale = 4.0f;
    scene->setCentralObject(body);
    EXPECT_FLOAT_EQ(tool.viewToSceneLength(2.0f, false), 0.5f);
    EXPECT_FLOAT_EQ(tool.viewToSceneLength(2000.0f, true), 0.5f);
}
