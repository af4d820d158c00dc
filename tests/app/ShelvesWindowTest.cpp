// Shelves in the real main window: the factory toolbars, context switching,
// one check state per command, drop-down menus and the fatal file at start-up.
#include "app/LcInterface.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/TestText.h"
#include "ui/LcActionDummy.h"
#include "ui/LcMenuBuilder.h"
#include "ui/LcShelf.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + "/" + name, to + "/" + name);
}

QStringList trimmedLog(const LcTestHub* hub)
{
    QStringList lines;
    for (const QString& line : hub->logLines())
        lines.append(line.trimmed());
    return lines;
}

class ShelvesWindowTest : public HubFixture
{
protected:
    void openWindow()
    {
        window.reset(new Zovidiz(hub->path(), hub->path(), true));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (window)
            window->close();
        window.reset();
        HubFixture::TearDown();
    }
    // The first shelf of the name (raising docks reorders the children).
    LcShelf* shelf(const QString& name) const
    {
        LcShelf* first = nullptr;
        for (LcShelf* s : window->findChildren<LcShelf*>(name)) {
            if (!first || s->property("shelfIndex").toInt() < first->property("shelfIndex").toInt())
                first = s;
        }
        return first;
    }
    LcShelfButton* button(const QString& name, int index = 0) const
    {
        const QList<LcShelfButton*> buttons = window->findShelfButtons(name);
        return index < buttons.size() ? buttons[index] : nullptr;
    }
    std::unique_ptr<Zovidiz> window;
};

}  // namespace

TEST_F(ShelvesWindowTest, FactoryShelvesRunTheirCommands)
{
    copyFolder(ZV_DATA_DIR "/toolbars", "toolbars");
    copyFolder(ZV_DATA_DIR "/icons/toolbars", "icons/toolbars");
    openWindow();
    LcShelf* edit = shelf("editShelf");
    LcShelf* windowShelf = shelf("windowShelf");
    ASSERT_TRUE(edit && windowShelf);
    EXPECT_EQ(window->dockWidgetArea(edit), Qt::TopDockWidgetArea);
    EXPECT_EQ(edit->windowTitle(), "Edit");
    // Shelves of one area and file are tabbed.
    EXPECT_TRUE(window->tabifiedDockWidgets(edit).contains(windowShelf));
    EXPECT_EQ(edit->height(), 40);
    EXPECT_FALSE(edit->property("isLcDockWidget").toBool());
    ASSERT_EQ(window->shelfButtons.size(), 10);

    LcShelfButton* undo = button("undo");
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->hasHoverImage);
    EXPECT_EQ(undo->toolTip(), "Undo the last change");
    // Hover shows the hover image; a refresh ends a hover whose leave never came.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(undo, &enter);
    EXPECT_TRUE(undo->hoverShown);
    EXPECT_EQ(undo->icon().cacheKey(), undo->hoverIcon.cacheKey());
    window->updateShelfButtons();
    EXPECT_FALSE(undo->hoverShown);
    EXPECT_EQ(undo->icon().cacheKey(), undo->normalIcon.cacheKey());

    // Every button and drop-down entry runs its command by name.
    QStringList commands;
    for (LcShelfButton* b : window->shelfButtons) {
        if (b->dropDownActions.isEmpty()) {
            commands << b->objectName();
            b->click();
        }
        for (QAction* entry : b->dropDownActions) {
            commands << entry->objectName();
            entry->trigger();
        }
    }
    EXPECT_EQ(commands.size(), 12);
    const QStringList lines = trimmedLog(hub);
    for (const QString& command : commands)
        EXPECT_TRUE(lines.contains("Exec \"" + command + "\"")) << command.toStdString();
    // The dialogs behind preferences, hotkeys and about opened (and were answered).
    EXPECT_EQ(hub->dialogs.callsOf("dialog").size(), 3);
}

TEST_F(ShelvesWindowTest, ContextFollowsTheSelection)
{
    copyFolder(ZV_DATA_DIR "/toolbars", "toolbars");
    openWindow();
    auto shown = [this](const char* name) { return !button(name)->isHidden(); };
    QHBoxLayout* row = shelf("editShelf")->row;
    QList<LcShelfSpacer*> spacers = window->shelfSpacers;
    ASSERT_EQ(spacers.size(), 2);
    ASSERT_GE(row->indexOf(button("undo")), 0);

    // Without its images a button shows its text.
    EXPECT_TRUE(button("undo")->icon().isNull());
    EXPECT_FALSE(button("undo")->hasHoverImage);
    EXPECT_EQ(button("undo")->text(), "Undo");
    EXPECT_EQ(window->toolbarContext, "none");
    EXPECT_TRUE(shown("undo"));
    EXPECT_FALSE(shown("createMesh"));
    EXPECT_EQ(spacers[0]->sizeHint().width(), 20);
    EXPECT_EQ(spacers[1]->sizeHint().width(), 1);

    auto* reference = new LcReferenceMesh("head", window->connection);
    window->scene->addObject(reference, 0);
    window->scene->setActiveReferenceMesh(reference, true);
    window->scene->selectObject(reference);
    EXPECT_EQ(window->toolbarContext, "referencemesh");
    EXPECT_TRUE(shown("createMesh"));
    EXPECT_TRUE(shown("showAllGroups"));
    EXPECT_FALSE(shown("selectParent"));
    EXPECT_EQ(spacers[1]->sizeHint().width(), 20);

    window->interface->exec("createMesh");
    EXPECT_EQ(window->toolbarContext, "mesh");
    EXPECT_TRUE(shown("selectParent"));
    EXPECT_FALSE(shown("showAllGroups"));

    window->interface->setContext("camera");
    EXPECT_TRUE(shown("deleteSelectedObject"));
    EXPECT_FALSE(shown("createMesh"));
    EXPECT_EQ(spacers[1]->sizeHint().width(), 1);
    EXPECT_TRUE(shown("undo"));

    window->scene->selectObject(nullptr);
    EXPECT_EQ(window->toolbarContext, "none");
    EXPECT_FALSE(shown("deleteSelectedObject"));
    // The same context twice leaves the shelves as they were; hidden stays hidden.
    shelf("windowShelf")->hide();
    window->setToolbarContext("none");
    window->setToolbarContext("none");
    EXPECT_FALSE(shelf("editShelf")->isHidden());
    EXPECT_TRUE(shelf("windowShelf")->isHidden());
    // The shelves go with "showToolbar"; the dock views stay.
    window->setToolbarDocksVisible(false);
    EXPECT_TRUE(shelf("editShelf")->isHidden());
    EXPECT_FALSE(window->logDock->isHidden());
}

TEST_F(ShelvesWindowTest, CommandsFromMenusShareOneCheckState)
{
    openWindow();
    // The menus the shelves take their commands from.
    writeFile("menu.xml",
              "<menu name=\"viewMenu\" text=\"View\">"
              "<menucheckitem name=\"wireframe\" text=\"Wireframe\" buttonText=\"Wire\" toolTip=\"Show edges\"/>"
              "<menu name=\"shadingMenu\" text=\"Shading\" buttonText=\"Shade\">"
              "<menuitem name=\"flat\" text=\"Flat\"/><menu name=\"deep\" text=\"Deep\"><menuitem name=\"inner\" text=\"Inner\"/></menu>"
              "</menu></menu>");
    LcMenuBuilder& menus = *window->menus;
    ASSERT_TRUE(menus.loadMenus({"menu.xml"}));
    menus.collectMenuActions();
    QAction* wireframe = menus.getMenuAction("wireframe");
    ASSERT_TRUE(wireframe && wireframe->isCheckable());
    wireframe->setChecked(true);

    QDir().mkpath("toolbars");
    writeFile("toolbars/a.xml",
              "<toolbar name=\"a\" text=\"A\" dock=\"top\">"
              "<toolbarbutton name=\"wireframe\"/>"
              "<ToolBarButton name=\"wireframe\" toolTip=\"Own tip\" context=\"mesh, referencemesh\"/>"
              "<toolbarbutton name=\"shadingMenu\"/>"
              "<toolbarbutton name=\"plain\" text=\"Plain\"><!-- c --><menuitem name=\"wireframe\"/>"
              "<menucheckitem name=\"wireframe\" text=\"Ignored\" checked=\"yes\"/>"
              "<menucheckitem name=\"other\" text=\"Other\" checked=\"on\"/></toolbarbutton>"
              "</toolbar>"
              "<toolbar name=\"b\" text=\"B\" dock=\"top\"/><toolbar name=\"c\" text=\"C\"/>"
              "<toolbar name=\"logView\" text=\"Clash\"><toolbarbutton name=\"lost\"/></toolbar>"
              "<toolbar name=\"a\" text=\"Again\"><toolbarbutton name=\"again\" text=\"Again\"/></toolbar>");
    window->loadToolbars();
    // Docks added to a shown window show once the layout has run.
    QApplication::processEvents();
    window->collectShelfButtons();
    window->setToolbarContext("mesh");

    EXPECT_EQ(window->dockWidgetArea(shelf("c")), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(window->tabifiedDockWidgets(shelf("a")).contains(shelf("b")));
    // A toolbar named like a dock view adds nothing; a repeated name adds to the first.
    EXPECT_TRUE(window->findShelfButtons("lost").isEmpty());
    EXPECT_TRUE(trimmedLog(hub).contains("Warning: No shelf named \"logView\""));
    ASSERT_TRUE(button("again"));
    EXPECT_EQ(button("again")->parentWidget()->parentWidget(), shelf("a"));

    LcShelfButton* first = button("wireframe", 0);
    LcShelfButton* second = button("wireframe", 1);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isCheckable() && first->isChecked());
    EXPECT_EQ(first->text(), "Wire");  // the action's tool tip: the button label
    EXPECT_EQ(first->toolTip(), "Show edges");
    EXPECT_EQ(second->toolTip(), "Own tip");
    // " referencemesh" after the comma matches no context.
    EXPECT_FALSE(second->isHidden());
    window->setToolbarContext("referencemesh");
    EXPECT_TRUE(second->isHidden());

    LcShelfButton* plain = button("plain");
    ASSERT_EQ(plain->dropDownActions.size(), 3);
    QAction* entry = plain->dropDownActions[1];
    EXPECT_EQ(plain->dropDownActions[0]->text(), "Wireframe");
    EXPECT_EQ(entry->text(), "Wireframe");
    EXPECT_TRUE(entry->isChecked());
    EXPECT_FALSE(plain->dropDownActions[2]->isChecked());

    // A click on one button: the action, the other button and the entries follow.
    first->click();
    EXPECT_FALSE(wireframe->isChecked());
    EXPECT_FALSE(second->isChecked());
    EXPECT_FALSE(entry->isChecked());
    // A drop-down entry: the action and both buttons follow.
    entry->trigger();
    EXPECT_TRUE(wireframe->isChecked());
    EXPECT_TRUE(first->isChecked() && second->isChecked());
    const QStringList lines = trimmedLog(hub);
    EXPECT_TRUE(lines.contains("Exec \"wireframe\" false"));
    EXPECT_TRUE(lines.contains("Exec \"wireframe\" true"));

    // A submenu's button opens its entries, nested, and runs nothing itself.
    LcShelfButton* shading = button("shadingMenu");
    ASSERT_TRUE(shading && shading->menu());
    EXPECT_EQ(shading->text(), "Shade");
    EXPECT_EQ(shading->dropDownActions.size(), 2);
    hub->clearLogFile();
    // The press opens the menu and waits in it: closed from a timer.
    bool opened = false;
    QTimer::singleShot(200, [&opened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            opened = true;
            popup->close();
        }
    });
    shading->click();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(trimmedLog(hub).filter("Exec").isEmpty());
}

TEST_F(ShelvesWindowTest, FileWithoutToolbarOrGroupEndsStartUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QDir().mkpath("toolbars");
    writeFile("toolbars/bad.xml", "<?xml version=\"1.0\"?><Toolbar name=\"a\"/>");
    EXPECT_EXIT(Zovidiz(hub->path(), hub->path(), true), ::testing::ExitedWithCode(1), "");
    QDir("toolbars").removeRecursively();
    QDir().mkpath("shortcuts");
    writeFile("shortcuts/bad.xml", "<?xml version=\"1.0\"?><shortcuts/>");
    EXPECT_EXIT(Zovidiz(hub->path(), hub->path(), true), ::testing::ExitedWithCode(1), "");
}
