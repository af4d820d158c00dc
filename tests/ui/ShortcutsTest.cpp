// Shortcut files and the shortcut manager: reading and writing the files,
// loading folders, menu binding, keys, conflicts, saving, copy and replace.
#include "support/HubFixture.h"
#include "support/TestText.h"
#include "ui/LcShortcutFile.h"
#include "ui/LcShortcutManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Log lines without the blank the log device leaves at their end.
QStringList trimmedLog(const LcTestHub* hub)
{
    QStringList lines;
    for (const QString& line : hub->logLines())
        lines.append(line.trimmed());
    return lines;
}

// A file that cannot be opened reads as empty. Comparing the result with known non-empty text
// therefore also proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A menu group, a tool group without children and a tool group with a tool
// shortcut, in the writer's exact format.
const char* const sampleFile =
    "<?xml version=\"1.0\" ?>\n"
    "\n"
    "<group name=\"editGroup\" text=\"Edit &amp; &lt;more&gt; &quot;x&quot; &apos;y&apos;\">\n"
    "\t<shortcut name=\"undo\" text=\"Undo\" key=\"Ctrl+Z\"/>\n"
    "\t<shortcut name=\"frame\" text=\"Frame\"/>\n"
    "</group>\n"
    "\n"
    "<group name=\"EditTool\" text=\"Edit\" toolName=\"SimpleEdit\" key=\"E\">\n"
    "</group>\n"
    "\n"
    "<group name=\"DrawTool\" text=\"Draw\" toolName=\"Draw\" key=\"D\">\n"
    "\t<shortcut name=\"relax\" text=\"Relax\" key=\"Shift+R\"/>\n"
    "</group>\n";

}  // namespace

TEST(ShortcutFile, ReaderStatusAndTopLevelRules)
{
    struct Case
    {
        const char* text;
        LcShortcutFile::Status status;
        int groups;
    };
    // NotXml stands for text that does not parse, NoGroup for well-formed text without a top-level
    // "group" element; names are case-sensitive, so "Group" does not count. A parse error also
    // discards what was read so far: the unclosed group in the second case gives 0 groups.
    const Case cases[] = {
        {"", LcShortcutFile::NotXml, 0},
        {"<group name=\"a\">", LcShortcutFile::NotXml, 0},
        {"<?xml version=\"1.0\" ?><other/>", LcShortcutFile::NoGroup, 0},
        {"<Group name=\"a\"/>", LcShortcutFile::NoGroup, 0},
        // A UTF-8 lead byte cut off by the end of the file.
        {"<group name=\"a\" \xf4", LcShortcutFile::NotXml, 0},
        {"<group name=\"a\"><shortcut \xf0\x9f", LcShortcutFile::NotXml, 0},
        // Other top-level elements are passed over, without a root.
        {"<!-- c --><x/><group name=\"a\"/><Group/><group name=\"b\"/>", LcShortcutFile::Ok, 2},
    };
    for (const Case& c : cases) {
        const LcShortcutFile file = lcReadShortcutFile(QByteArray(c.text));
        EXPECT_EQ(file.status, c.status) << c.text;
        EXPECT_EQ(file.groups.size(), c.groups) << c.text;
    }
    // Of the four items inside the group, the capitalised element and the loose text are passed
    // over. A shortcut without a name is kept with an empty one, which makes two entries.
    const LcShortcutFile file = lcReadShortcutFile(
        "<group name=\"g\"><Shortcut name=\"x\"/>text<shortcut name=\"y\"/><shortcut/></group>");
    ASSERT_EQ(file.groups.size(), 1);
    ASSERT_EQ(file.groups[0].shortcuts.size(), 2);
    EXPECT_EQ(file.groups[0].shortcuts[0].name, "y");
    EXPECT_TRUE(file.groups[0].shortcuts[1].name.isEmpty());
    EXPECT_TRUE(file.groups[0].toolName.isEmpty());
}

// Reading and writing back has to give identical bytes, so this pins the tabs, blank lines and
// attribute order. It also shows that a shortcut without a key gets no key attribute and that an
// empty group keeps separate opening and closing tags.
TEST(ShortcutFile, WriterMatchesTheFormatAndRoundTripsEscapes)
{
    const LcShortcutFile file = lcReadShortcutFile(sampleFile);
    ASSERT_EQ(file.status, LcShortcutFile::Ok);
    ASSERT_EQ(file.groups.size(), 3);
    // Entities are decoded in memory; the writer has to encode all five kinds again for the next
    // check to pass.
    EXPECT_EQ(file.groups[0].text, "Edit & <more> \"x\" 'y'");
    EXPECT_EQ(lcWriteShortcutFile(file.groups), QByteArray(sampleFile));
}

class ShortcutManagerTest : public HubFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the manager is built with its interface.
        HubFixture::SetUp();
        window = new QWidget();
        manager = new LcShortcutManager(interface, window);
        // Puts the manager past start-up, the state in which a failed load is expected to keep the
        // old set.
        manager->startingUp = false;
        // The tests use relative paths, which resolve against the current directory of the
        // process.
        QDir().mkpath("shortcuts");
    }
    void TearDown() override
    {
        // The window is the one object deleted by hand, and it goes before the base fixture takes
        // down the interface.
        delete window;
        HubFixture::TearDown();
    }
    QWidget* window = nullptr;
    LcShortcutManager* manager = nullptr;
};

// The two files define x and y twice. Text, group and file name stay with the first definition
// read, while the key follows the last: x goes from A to C, and y loses B because the later file
// gives it no key. Five definitions thus leave three shortcuts.
TEST_F(ShortcutManagerTest, FirstDefinitionKeepsTheLastKey)
{
    // Files are read smallest first: "b" (smaller) before "a".
    writeFile("shortcuts/b.xml", "<group name=\"g1\" text=\"G1\"><shortcut name=\"x\" text=\"X1\" key=\"A\"/>"
                                 "<shortcut name=\"y\" text=\"Y1\" key=\"B\"/></group>");
    writeFile("shortcuts/a.xml", "<group name=\"g2\" text=\"G2\"><shortcut name=\"x\" text=\"X2\" key=\"C\"/>"
                                 "<shortcut name=\"y\" text=\"Y2\"/><shortcut name=\"z\" key=\"Ctrl+#\"/>"
                                 "</group><!-- padding so this file is the larger one -->");
    // Text that does not parse is passed over and the load still succeeds. Compare the "bad"
    // folder in BadFileAtRunTimeKeepsTheSet, where well-formed XML without a group makes the load
    // fail.
    writeFile("shortcuts/broken.xml", "<group");
    ASSERT_TRUE(manager->loadShortcuts());
    ASSERT_EQ(manager->shortcuts.size(), 3);
    const LcShortcut* x = manager->findShortcut("x");
    EXPECT_EQ(x->text, "X1");
    EXPECT_EQ(x->groupName, "g1");
    EXPECT_EQ(x->fileName, "b.xml");
    EXPECT_EQ(x->keySequence, QKeySequence(Qt::Key_C));
    EXPECT_TRUE(manager->findShortcut("y")->keySequence.isEmpty());
    // Group g2 is kept as well, although z is the one shortcut listed under it that was new.
    EXPECT_EQ(manager->groups.size(), 2);
    EXPECT_EQ(manager->findShortcut("z")->key(), manager->findShortcut("z")->keySequence);
}

TEST_F(ShortcutManagerTest, KeysOfMenuCommandsLiveOnTheMenuAction)
{
    // The bar sits on the stack but has the window as parent. It is destroyed at the end of the
    // test and leaves its parent then, so the later delete of the window does not touch it.
    QMenuBar bar(window);
    QMenu* menu = bar.addMenu("Edit");
    QAction* undo = menu->addAction("&Undo Step");
    undo->setObjectName("undo");
    // Has to be set before loadShortcuts, which moves keys onto the actions found here. It returns
    // null for names without a menu command, such as "plain", whose shortcut then keeps its own
    // key.
    manager->menuActionLookup = [&](const QString& name) { return name == "undo" ? undo : nullptr; };
    writeFile("shortcuts/main.xml", "<group name=\"edit\" text=\"Edit\">"
                                    "<shortcut name=\"undo\" text=\"Undo\" key=\"Ctrl+Z\"/>"
                                    "<shortcut name=\"plain\" text=\"Plain\" key=\"P\"/></group>");
    ASSERT_TRUE(manager->loadShortcuts());
    LcShortcut* shortcut = manager->findShortcut("undo");
    EXPECT_EQ(undo->shortcut(), QKeySequence("Ctrl+Z"));
    EXPECT_EQ(undo->shortcutContext(), Qt::ApplicationShortcut);
    // The key is live in one place only. If action and shortcut both held Ctrl+Z, Qt would treat
    // it as ambiguous and not trigger the action.
    EXPECT_TRUE(shortcut->key().isEmpty());
    // The menu's text, with its mnemonic ampersand, replaces the "Undo" read from the file.
    EXPECT_EQ(shortcut->text, "&Undo Step");
    EXPECT_EQ(manager->findShortcut("plain")->key(), QKeySequence("P"));

    // Key clicks run the menu action.
    // Told directly: other programs on the display may hold the focus.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QSignalSpy triggered(undo, &QAction::triggered);
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // Exactly one trigger: the click must neither get lost nor run the command twice.
    EXPECT_EQ(triggered.count(), 1);

    manager->setShortcutKey("undo", "Ctrl+U");
    EXPECT_EQ(undo->shortcut(), QKeySequence("Ctrl+U"));
    manager->clearShortcutKey("undo");
    EXPECT_TRUE(undo->shortcut().isEmpty());
    // Clearing empties the stored sequence as well as the key on the action.
    EXPECT_TRUE(shortcut->keySequence.isEmpty());
    // Clearing all leaves no key on a menu action.
    manager->setShortcutKey("undo", "Ctrl+U");
    manager->clearShortcuts();
    EXPECT_TRUE(undo->shortcut().isEmpty());
    EXPECT_TRUE(manager->shortcuts.isEmpty());
    EXPECT_TRUE(manager->groups.isEmpty());
}

TEST_F(ShortcutManagerTest, ConflictsFollowTheToolRules)
{
    // The keys in play are undo Ctrl+Z, relax Shift+R for Draw and smooth Shift+S for Other, plus
    // the select keys E, D and O. The select keys are looked up under the name of their group,
    // such as "EditTool".
    writeFile("shortcuts/s.xml", sampleFile);
    writeFile("shortcuts/t.xml", "<group name=\"OtherTool\" text=\"Other\" toolName=\"Other\" key=\"O\">"
                                 "<shortcut name=\"smooth\" text=\"Smooth\" key=\"Shift+S\"/></group>");
    ASSERT_TRUE(manager->loadShortcuts());
    struct Case
    {
        const char* name;
        const char* key;
        const char* conflict;  // empty: none
    };
    // Shortcuts of different tools may share a key, and may reuse another tool's select key. An
    // empty key never conflicts, although "frame" has none either, and an unknown name gives no
    // conflict even for a key that is taken.
    const Case cases[] = {
        {"relax", "Shift+S", ""},       // tool against another tool's shortcut
        {"relax", "O", ""},             // tool against another tool's select key
        {"relax", "Ctrl+Z", "undo"},    // tool against a menu or plain shortcut
        {"DrawTool", "Shift+S", "smooth"},  // tool-select against a tool shortcut
        {"DrawTool", "E", "EditTool"},
        {"undo", "Shift+R", "relax"},   // no tool: every other one
        {"undo", "Ctrl+Z", ""},         // its own key
        {"undo", "", ""},
        {"missing", "Ctrl+Z", ""},
    };
    for (const Case& c : cases) {
        // Fresh on each pass, so a name found earlier cannot satisfy a later check.
        QString other;
        // The first character of conflict is the terminating zero when the string is empty, so
        // this compares the result with "a conflict is expected".
        EXPECT_EQ(manager->findKeyConflict(c.name, c.key, other), *c.conflict != 0) << c.name << " " << c.key;
        if (*c.conflict)
            EXPECT_EQ(other, c.conflict) << c.name;
    }
}

TEST_F(ShortcutManagerTest, SaveWritesTheFileNamesOfTheShortcuts)
{
    writeFile("shortcuts/s.xml", sampleFile);
    // A file of groups only: no shortcut names it, so no save writes it.
    writeFile("shortcuts/empty.xml", "<group name=\"lonely\" text=\"Lonely\"></group>");
    ASSERT_TRUE(manager->loadShortcuts());
    // The target folder has to exist beforehand; the last part of this test shows that saving into
    // a missing one fails.
    QDir().mkpath("out");
    ASSERT_TRUE(manager->saveShortcuts("out/"));
    // Tool-select entries count as shortcuts for saving but are written as groups, so the output
    // has no extra lines for them.
    EXPECT_EQ(readAll("out/s.xml"), QByteArray(sampleFile));
    EXPECT_FALSE(QFile::exists("out/empty.xml"));
    EXPECT_EQ(trimmedLog(hub).last(), "Done");

    // The tool-select key travels as the group's key; texts of menu
    // shortcuts come from the menu.
    manager->setShortcutKey("EditTool", "F5");
    ASSERT_TRUE(manager->saveShortcuts("out/"));
    // The closing tag right after the opening one shows that the new key did not become a child
    // shortcut.
    EXPECT_TRUE(readAll("out/s.xml").contains("toolName=\"SimpleEdit\" key=\"F5\">\n</group>"));

    // An unwritable folder: an error, no "Done", false.
    hub->clearLogFile();
    EXPECT_FALSE(manager->saveShortcuts("missing/folder/"));
    const QStringList lines = trimmedLog(hub);
    EXPECT_TRUE(lines.contains("Error: Couldn't open file for writing!")) << lines.join("\n").toStdString();
    EXPECT_FALSE(lines.contains("Done"));
}

TEST_F(ShortcutManagerTest, FactoryFilesLoadSaveAndLoadUnchanged)
{
    // QFile::copy creates no folders, so the target is made first.
    QDir().mkpath("defaults/shortcuts");
    const QStringList names = QDir(ZV_DATA_DIR "/defaults/shortcuts").entryList(QDir::Files);
    // With an empty list the loops below would check nothing and the test would pass.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names)
        QFile::copy(ZV_DATA_DIR "/defaults/shortcuts/" + name, "defaults/shortcuts/" + name);
    ASSERT_TRUE(manager->loadShortcuts("defaults/shortcuts/"));
    // Without an argument the save goes to "shortcuts/", the folder compared below.
    ASSERT_TRUE(manager->saveShortcuts());
    for (const QString& name : names) {
        EXPECT_EQ(readAll("shortcuts/" + name), readAll("defaults/shortcuts/" + name)) << name.toStdString();
        // The installed working set must match the defaults as well, byte for byte.
        EXPECT_EQ(readAll(ZV_DATA_DIR "/shortcuts/" + name), readAll("shortcuts/" + name)) << name.toStdString();
    }
}

TEST_F(ShortcutManagerTest, BadFileAtRunTimeKeepsTheSet)
{
    writeFile("shortcuts/s.xml", sampleFile);
    ASSERT_TRUE(manager->loadShortcuts());
    const int count = manager->shortcuts.size();
    // A QPointer turns null when its object is deleted. The check below thus proves that the same
    // object survived, not that an equal one was rebuilt after the failure.
    QPointer<LcShortcut> kept = manager->shortcuts.first();
    QDir().mkpath("bad");
    writeFile("bad/a.xml", sampleFile);
    // Well-formed but without a group, which is enough to fail the whole load even though a.xml
    // beside it is valid.
    writeFile("bad/b.xml", "<?xml version=\"1.0\" ?><groups/>");
    EXPECT_FALSE(manager->loadShortcuts("bad/"));
    EXPECT_EQ(manager->shortcuts.size(), count);
    EXPECT_FALSE(kept.isNull());
    // One message for the whole load, not one per file.
    ASSERT_EQ(hub->dialogs.callsOf("message").size(), 1);
    EXPECT_EQ(hub->dialogs.callsOf("message")[0].text, "Error loading shortcuts!");
    EXPECT_TRUE(trimmedLog(hub).contains("Error loading shortcuts!"));
}

TEST_F(ShortcutManagerTest, CopyThenReplaceRestoresEveryKey)
{
    writeFile("shortcuts/s.xml", sampleFile);
    ASSERT_TRUE(manager->loadShortcuts());
    // The test owns the copies and deletes them with qDeleteAll; the manager's own shortcuts stay
    // usable afterwards.
    QList<LcShortcut*> copies;
    QVector<LcShortcutGroup> groupCopies;
    manager->copyShortcuts(copies, groupCopies);
    ASSERT_EQ(copies.size(), manager->shortcuts.size());
    EXPECT_TRUE(copies[0]->key().isEmpty());  // a record, never a live key

    // A replaced key, a cleared key and a replaced tool key: each kind of change has to be undone.
    manager->setShortcutKey("EditTool", "F2");
    manager->clearShortcutKey("undo");
    manager->setShortcutKey("relax", "Ctrl+R");
    manager->replaceShortcuts(copies, groupCopies);
    EXPECT_EQ(manager->findShortcut("EditTool")->keySequence, QKeySequence("E"));
    EXPECT_EQ(manager->findShortcut("undo")->key(), QKeySequence("Ctrl+Z"));
    EXPECT_EQ(manager->findShortcut("relax")->keySequence, QKeySequence("Shift+R"));
    EXPECT_EQ(manager->findShortcut("relax")->toolName, "Draw");
    EXPECT_EQ(manager->groups.size(), 3);
    QDir().mkpath("out");
    ASSERT_TRUE(manager->saveShortcuts("out/"));
    // Identical bytes show that texts, groups, tool names and order came back along with the keys.
    EXPECT_EQ(readAll("out/s.xml"), QByteArray(sampleFile));

    // A key changed, then copied and put back: the newer key stays.
    manager->setShortcutKey("EditTool", "F3");
    // Frees the objects but leaves their old pointers in the list. The test relies on
    // copyShortcuts to replace the list's contents, since the final qDeleteAll runs over the same
    // list.
    qDeleteAll(copies);
    manager->copyShortcuts(copies, groupCopies);
    manager->setShortcutKey("EditTool", "F4");
    manager->replaceShortcuts(copies, groupCopies);
    // The sequence E, F3, F4 tells the outcomes apart: F3 is the copied state, E would be the
    // file's key and F4 the key set after copying.
    EXPECT_EQ(manager->findShortcut("EditTool")->keySequence, QKeySequence("F3"));
    qDeleteAll(copies);
}
