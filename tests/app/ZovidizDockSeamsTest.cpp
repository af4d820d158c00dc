// The dock views as parts of the real main window: floating and docking go
// through the window, which fits the dock to its contents and then tells
// the dock; a dock's close button runs the view command named after it.
#include "app/LcInterface.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcDockView.h"
#include "ui/LcSymmetryOptionsView.h"
#include "ui/LcToolBar.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace
{
// A dock with a known preferred size that records its floating hook.
class SizedDock : public LcDockView
{
public:
    SizedDock(QMainWindow* window, LcPreferences* preferences)
        : LcDockView("Sized", "sizedView", window, preferences, Qt::RightDockWidgetArea)
    {
    }
    QSize sizeHint() const override { return {340, 260}; }
    void onSetFloating(bool floating) override { calls << QString("float:%1").arg(floating); }
    QStringList calls;
};
}  // namespace

class DockSeams : public HubFixture
{
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        copyFactoryFile("menubar/main.xml");
        copyFactoryFile("preferences/views.xml");
        copyFactoryFile("ui/symmetry.ui");
        copyFactoryFile("toolbars/main.xml");
        window = std::make_unique<Zovidiz>(hub->path(), "/opt/zovidiz", false);
    }
    void TearDown() override
    {
        window.reset();
        HubFixture::TearDown();
    }
    std::unique_ptr<Zovidiz> window;
};

TEST_F(DockSeams, FloatingOrDockingFitsTheDockAndThenTellsIt)
{
    Zovidiz& w = *window;
    auto* dock = new SizedDock(&w, w.globalPreferences);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    dock->calls.clear();
    ASSERT_FALSE(dock->titleBar->contractButton->isVisibleTo(dock->titleBar));

    dock->setFloating(true);
    EXPECT_EQ(dock->calls, QStringList({"float:1"}));
    EXPECT_EQ(dock->size(), QSize(340, 260));
    // The title bar heard of it: a floating dock can be folded.
    EXPECT_TRUE(dock->titleBar->contractButton->isVisibleTo(dock->titleBar));
    EXPECT_FALSE(dock->titleBar->expandButton->isVisibleTo(dock->titleBar));

    dock->resize(700, 500);
    dock->setFloating(false);
    EXPECT_EQ(dock->calls, QStringList({"float:1", "float:0"}));
    EXPECT_EQ(dock->area, Qt::RightDockWidgetArea);
    EXPECT_FALSE(dock->titleBar->contractButton->isVisibleTo(dock->titleBar));
}

TEST_F(DockSeams, CloseButtonRunsTheViewCommandUnchecked)
{
    Zovidiz& w = *window;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const char* name : {"toolOptionsView", "symmetryOptionsView"})
    {
        auto* dock = w.findChild<LcDockView*>(name);
        ASSERT_NE(dock, nullptr) << name;
        QAction* item = w.getMenuAction(name);
        ASSERT_NE(item, nullptr) << name;
        w.interface->execChecked(name, true);
        ASSERT_TRUE(dock->isVisible()) << name;
        ASSERT_TRUE(item->isChecked()) << name;

        // Floating, as a user would close a torn-off panel.
        dock->setFloating(true);
        QTest::mouseClick(dock->titleBar->closeButton, Qt::LeftButton);
        EXPECT_TRUE(dock->isHidden()) << name;
        EXPECT_FALSE(item->isChecked()) << name;
        EXPECT_FALSE(w.globalPreferences->getBoolByQString(name)) << name;

        // The menu item brings it back.
        item->trigger();
        EXPECT_TRUE(dock->isVisible()) << name;
        EXPECT_TRUE(w.globalPreferences->getBoolByQString(name)) << name;
    }
    // The symmetry view's own show hook tells the scene whether to draw the planes.
    EXPECT_TRUE(w.scene->symmetryViewShown);
    w.symmetryOptionsView->titleBar->closeButton->click();
    EXPECT_FALSE(w.scene->symmetryViewShown);
}

TEST_F(DockSeams, ToolBarFloatsOverTheViewportAndOnlyTheShelvesFollowShowToolbar)
{
    Zovidiz& w = *window;
    LcToolBar* bar = w.toolBar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), w.viewport);
    EXPECT_EQ(w.findChild<QDockWidget*>("toolBarView"), nullptr);
    QList<QDockWidget*> shelves;
    for (QDockWidget* dock : w.findChildren<QDockWidget*>())
    {
        if (!dock->property("isLcDockWidget").toBool())
            shelves << dock;
    }
    ASSERT_FALSE(shelves.isEmpty());

    w.resize(1200, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The bar fits the buttons it shows once it is updated: no layout of
    // the viewport does it.
    bar->addToolButton("SimpleEdit", "Edit");
    bar->addToolButton("Draw", "Draw");
    bar->addToolButton("Bridge", "Bridge");
    bar->show();
    bar->updateToolBar();
    const int full = bar->height();
    const QList<QAction*> actions = bar->QWidget::actions();
    ASSERT_GE(actions.size(), 3);
    for (int i = 1; i < actions.size(); ++i)
        actions[i]->setVisible(false);
    bar->updateToolBar();
    EXPECT_LT(bar->height(), full);
    EXPECT_EQ(bar->size(), bar->sizeHint());
    EXPECT_TRUE(w.viewport->rect().contains(bar->geometry()));
    for (QAction* action : actions)
        action->setVisible(true);
    bar->updateToolBar();
    EXPECT_EQ(bar->height(), full);

    // With an object selected, full screen keeps the tool bar and puts the
    // shelves away with the docks; leaving it brings the shelves back.
    auto* object = new LcObject("mesh", w.connection);
    w.scene->addObject(object, 7);
    w.scene->selectedObject = object;
    bar->hide();
    w.toggleFullscreen();
    EXPECT_TRUE(bar->isVisible());
    for (QDockWidget* shelf : shelves)
        EXPECT_TRUE(shelf->isHidden()) << shelf->objectName().toStdString();
    w.toggleFullscreen();
    EXPECT_TRUE(bar->isVisible());
    for (QDockWidget* shelf : shelves)
        EXPECT_FALSE(shelf->isHidden()) << shelf->objectName().toStdString();
    EXPECT_TRUE(w.globalPreferences->getBool("showToolbar"));

    // The shelves item hides the shelves, never the tool bar.
    w.getMenuAction("showToolbar")->trigger();
    EXPECT_FALSE(w.globalPreferences->getBool("showToolbar"));
    EXPECT_TRUE(bar->isVisible());
    int shown = 0;
    for (QDockWidget* shelf : shelves)
        shown += shelf->isVisible();
    EXPECT_EQ(shown, 0);
    w.getMenuAction("showToolbar")->trigger();
    EXPECT_TRUE(w.globalPreferences->getBool("showToolbar"));
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(DockSeams, StartupEndsWithTheScenesTitle)
{
    Zovidiz& w = *window;
    EXPECT_EQ(w.windowTitle(), "Zovidiz 3");
    w.finishStartup();
    // A new, empty scene has nothing to save: no "*".
    EXPECT_EQ(w.windowTitle(), "Zovidiz 3 RC1 (build 27290) - untitled");
    // Later changes of the document reach the title through the hub.
    w.scene->saved = true;
    w.scene->untitled = false;
    w.scene->name = "head.zvd";
    w.scene->updateWindowTitle();
    EXPECT_EQ(w.windowTitle(), "Zovidiz 3 RC1 (build 27290) - head.zvd");
    w.scene->setModified();
    EXPECT_EQ(w.windowTitle(), "Zovidiz 3 RC1 (build 27290) - head.zvd*");
}
