// Menu files: the reader on its own, the menu bar and entry tree built from
// it, and the errors that end the start-up.
#include "common/LcUtils.h"
#include "support/HubFixture.h"
#include "ui/LcActionDummy.h"
#include "ui/LcMenuBuilder.h"
#include "ui/LcMenuReader.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>
#include <memory>

namespace
{
// Edit and View menus with the cases a hand-edited file holds.
const char* const mainMenu = R"(<?xml version="1.0"?>
<!-- hand-edited -->
<menu name="file" text="&amp;File">
  <menuitem name="openScene" text="Open..." buttonText="Open" toolTip="Open a scene file"/>
  <menuseparator/>
  <menu name="recent" text="Recent">
    <!-- a comment first does not hide the items -->
    <MenuItem name="clearRecent" text="Clear"/>
  </menu>
  <menu name="emptySub" text="Nothing"/>
  <menuwidget name="unknown" text="ignored"/>
  <menucheckitem name="showGrid" text="Grid"/>
  <menucheckitem name="meshWire" text="Wire" target="mesh"/>
  <menuradioitem name="navMaya" text="Maya" group="navigation"/>
  <menuradioitem name="loose" text="Loose" group=""/>
</menu>
<Menu name="capital" text="Not a menu"/>
<menu name="view" text="View" buttonText="V" toolTip="Views">
  <menuradioitem name="navBlender" text="Blender" group="navigation"/>
</menu>
<menu name="file" text="Second File">
  <menuitem name="saveScene" text="Save"/>
</menu>
)";

// The builder works on the bar through a pointer, so TearDown destroys it while the bar, a plain
// member, still exists. It also goes before the base fixture, whose interface it was given.
class MenuTest : public HubFixture
{
protected:
    QMenuBar bar;
    std::unique_ptr<LcMenuBuilder> menus;

    void SetUp() override
    {
        HubFixture::SetUp();
        menus = std::make_unique<LcMenuBuilder>(interface, &bar, nullptr);
    }
    void TearDown() override
    {
        menus.reset();
        HubFixture::TearDown();
    }

    // Object names in list order, so one comparison checks content, order and count together.
    static QStringList names(const QList<QAction*>& actions)
    {
        QStringList out;
        for (const QAction* action : actions)
            out << action->objectName();
        return out;
    }
};

// Creates missing folders first, since opening a file for writing does not. The file is closed
// when it leaves scope, so its bytes are on disk before a loader reads them. A failed ASSERT_TRUE
// returns from this helper only, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
}  // namespace

TEST(MenuReader, ErrorsAndTopLevelRules)
{
    // Text that does not parse is told apart from text that parses but holds no menu. At the top
    // level the element name is case-sensitive, so "Menu" alone gives NoMenu. Several top-level
    // elements are allowed, and foreign ones are passed over: the last row holds three elements
    // and yields two menus.
    struct Case
    {
        QByteArray text;
        LcMenuFile::Status status;
        int menus;
    } cases[] = {
        {"", LcMenuFile::NotXml, 0},
        {"<menu name='a'>", LcMenuFile::NotXml, 0},
        {"<menu><menuitem></menu>", LcMenuFile::NotXml, 0},
        {"<Menu name='a'/>", LcMenuFile::NoMenu, 0},
        {"<!-- only a comment -->", LcMenuFile::NoMenu, 0},
        {"<other/><menu name='a'/><menu name='b'/>", LcMenuFile::Ok, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        const LcMenuFile file = lcReadMenuFile(c.text);
        EXPECT_EQ(file.status, c.status);
        EXPECT_EQ(int(file.menus.size()), c.menus);
        // The error text is empty exactly when the status is Ok, so callers may test either.
        EXPECT_EQ(file.error.isEmpty(), c.status == LcMenuFile::Ok);
    }
    // Each failure has its own fixed message: the first for text that is no XML, the second for
    // XML without a menu.
    EXPECT_EQ(lcReadMenuFile("x").error, QString("Failed to load menu file."));
    EXPECT_EQ(lcReadMenuFile("<x/>").error, QString("Error loading menu!"));
}

TEST(MenuReader, DefaultsPerElement)
{
    const LcMenuFile file = lcReadMenuFile(mainMenu);
    ASSERT_EQ(file.status, LcMenuFile::Ok);
    // "file", "view" and the second "file". The reader keeps menus of the same name apart; merging
    // their items is left to the builder.
    ASSERT_EQ(file.menus.size(), 3u);
    const LcMenuNode& fileMenu = file.menus[0];
    EXPECT_EQ(fileMenu.buttonText, QString("&File"));  // top level: text for both
    EXPECT_EQ(fileMenu.toolTip, QString("&File"));
    EXPECT_EQ(file.menus[1].buttonText, QString("V"));
    // In order: openScene, the separator, recent, emptySub, showGrid, meshWire, navMaya and loose.
    // The indices below count the separator as a child.
    ASSERT_EQ(fileMenu.children.size(), 8u);  // the unknown element is gone
    // An item without a target attribute gets "global"; meshWire at index 5 names its own.
    EXPECT_EQ(fileMenu.children[0].target, QString("global"));
    EXPECT_EQ(fileMenu.children[1].kind, LcMenuNode::Separator);
    const LcMenuNode& recent = fileMenu.children[2];
    EXPECT_EQ(recent.buttonText, QString("Recent"));
    EXPECT_TRUE(recent.toolTip.isEmpty());  // submenus keep an empty tool tip
    ASSERT_EQ(recent.children.size(), 1u);
    // Below the top level "MenuItem" is read like "menuitem", unlike "Menu" at the top level.
    EXPECT_EQ(recent.children[0].name, QString("clearRecent"));
    // The reader only marks the empty submenu; the error about it is logged when the menus are
    // built.
    EXPECT_TRUE(fileMenu.children[3].childless);
    EXPECT_EQ(fileMenu.children[5].target, QString("mesh"));
}

TEST_F(MenuTest, BuildsMenusActionsGroupsAndEntries)
{
    writeFile("menubar/main.xml", mainMenu);
    QStringList paths;
    listFilePaths("menubar", paths);
    ASSERT_TRUE(menus->loadMenus(paths));
    // Runs after loadMenus, because it gathers the actions of menus that must already exist.
    menus->collectMenuActions();

    // "Menu" is no menu; the second "file" menu stays empty: its item went to the first.
    QStringList titles;
    for (QAction* action : bar.actions())
        titles << action->menu()->objectName();
    EXPECT_EQ(titles, QStringList({"file", "view", "file"}));
    // The order follows the built menus, not the file. Items of a submenu stand where the submenu
    // stands, and saveScene comes before navBlender because it was put into the first "file" menu,
    // ahead of "view".
    EXPECT_EQ(names(menus->menuActions),
              QStringList({"openScene", "clearRecent", "showGrid", "meshWire", "navMaya", "loose",
                           "saveScene", "navBlender"}));
    EXPECT_EQ(menus->getMenuAction("actionSeparatorIgnored"), nullptr);
    // A submenu is no action here, even when it is empty; it is reached through findMenu instead.
    EXPECT_EQ(menus->getMenuAction("emptySub"), nullptr);

    QAction* open = menus->getMenuAction("openScene");
    EXPECT_EQ(open->toolTip(), QString("Open"));  // the button text, for shelves
    EXPECT_EQ(open->property("target").toString(), QString("global"));
    QAction* wire = menus->getMenuAction("meshWire");
    EXPECT_TRUE(wire->isCheckable());
    EXPECT_FALSE(wire->isChecked());
    EXPECT_EQ(wire->property("target").toString(), QString("mesh"));

    // One exclusive group across menus; an empty group name makes a plain check item.
    ASSERT_EQ(menus->actionGroups.size(), 1);
    QAction* maya = menus->getMenuAction("navMaya");
    QAction* blender = menus->getMenuAction("navBlender");
    EXPECT_EQ(maya->actionGroup(), blender->actionGroup());
    // Triggering the second must clear the first, which works only if the shared group is
    // exclusive.
    maya->trigger();
    blender->trigger();
    EXPECT_FALSE(maya->isChecked());
    EXPECT_TRUE(blender->isChecked());
    EXPECT_EQ(menus->getMenuAction("loose")->actionGroup(), nullptr);
    EXPECT_TRUE(menus->getMenuAction("loose")->isCheckable());

    // The empty submenu is still created, and the problem is reported in the log without making
    // loadMenus fail.
    EXPECT_TRUE(menus->findMenu("emptySub")->actions().isEmpty());
    EXPECT_TRUE(hub->logText().contains("Error: Couldn't find first child of xml element \"emptySub\""));

    // The entry tree mirrors the menus.
    ASSERT_EQ(menus->rootEntries.size(), 3);
    LcActionDummy* fileEntry = menus->rootEntries[0];
    EXPECT_EQ(fileEntry->children.size(), 9);  // 8 from the first file menu, "saveScene" from the second
    LcActionDummy* openEntry = menus->findMenuEntry("openScene");
    ASSERT_NE(openEntry, nullptr);
    EXPECT_EQ(openEntry->buttonText, QString("Open"));
    // The entry keeps the tool tip from the file, while the action of the same name shows the
    // button text "Open" instead.
    EXPECT_EQ(openEntry->toolTip, QString("Open a scene file"));
    // Items do not fall back to their text for a missing tool tip, as top-level menus do.
    EXPECT_TRUE(menus->findMenuEntry("showGrid")->toolTip.isEmpty());
    EXPECT_TRUE(menus->findMenuEntry("navBlender")->grouped);
    EXPECT_EQ(menus->findMenuEntry("separatorCommand"), nullptr);  // separators are passed over
    EXPECT_EQ(menus->findMenuEntry("clearRecent")->parentEntry, menus->findMenuEntry("recent"));
}

TEST_F(MenuTest, EntryTreeBecomesADropDownMenu)
{
    writeFile("menubar/main.xml", mainMenu);
    ASSERT_TRUE(menus->loadMenus({"menubar/main.xml"}));
    // The state is set on the entry before the menu is built, and has to arrive at the new action.
    // No collectMenuActions is needed here: loadMenus alone makes the entry tree.
    menus->findMenuEntry("showGrid")->checked = true;

    QList<QAction*> dropDown;
    // Built without a parent widget, so the unique_ptr is the owner. The actions are appended to
    // dropDown as they are made.
    std::unique_ptr<QMenu> menu(menus->findMenuEntry("file")->buildMenu(dropDown, nullptr));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QString("&File"));
    // An entry without children is an action, also the empty submenu.
    EXPECT_EQ(names(dropDown), QStringList({"openScene", "clearRecent", "emptySub", "showGrid",
                                            "meshWire", "navMaya", "loose", "saveScene"}));
    EXPECT_TRUE(dropDown[3]->isChecked());
    // The menu's own action list does count separators and submenus: openScene is 0, the separator
    // 1 and "Recent" 2.
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    EXPECT_EQ(menu->actions()[2]->menu()->title(), QString("Recent"));
    // An entry without children has no menu to offer and gives null, so callers must check the
    // result.
    EXPECT_EQ(menus->findMenuEntry("openScene")->buildMenu(dropDown, nullptr), nullptr);
}

TEST_F(MenuTest, ABadFileStopsLoadingWithItsMessage)
{
    // One file that does not parse and one that parses but has no menu. The messages differ, and
    // the first appears in the log behind an "Error: " prefix.
    struct Case
    {
        QByteArray second;
        const char* error;
        const char* logLine;
    } cases[] = {
        {"<menu name='x'", "Failed to load menu file.", "Error: Failed to load menu file."},
        {"<toolbar name='x'/>", "Error loading menu!", "Error loading menu!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        writeFile("a.xml", "<menu name='a' text='A'><menuitem name='one'/></menu>");
        writeFile("b.xml", c.second);
        writeFile("c.xml", "<menu name='c' text='C'/>");
        // A fresh bar and builder for each case, and an emptied log, so that no menu or message of
        // the first case can satisfy the checks of the second.
        QMenuBar localBar;
        LcMenuBuilder local(interface, &localBar, nullptr);
        hub->clearLogFile();
        QString error;
        EXPECT_FALSE(local.loadMenus({"a.xml", "b.xml", "c.xml"}, &error));
        EXPECT_EQ(error, QString(c.error));
        EXPECT_TRUE(hub->logText().contains(c.logLine));
        EXPECT_EQ(local.findMenu("c"), nullptr);  // later files are not read
    }
}

TEST_F(MenuTest, FactoryMenusLoad)
{
    QStringList paths;
    listFilePaths(ZV_DATA_DIR "/menubar", paths);
    // Without the data folder the test is skipped, not failed.
    if (paths.isEmpty())
        GTEST_SKIP() << "no factory menus";
    QString error;
    ASSERT_TRUE(menus->loadMenus(paths, &error)) << error.toStdString();
    menus->collectMenuActions();
    // The factory files have to supply a menu of this name.
    EXPECT_NE(menus->findMenu("recentFiles"), nullptr);
    EXPECT_FALSE(menus->menuActions.isEmpty());
}
