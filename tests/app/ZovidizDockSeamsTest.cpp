// The dock views as parts of the real main window: floating and docking go
// through the window, which fits the dock to its contents and then tells
// the dock; a dock's close button runs the view command named after it.
#include "app/LcInterface.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcDockView.h"
#include "ui/LcSymmetryOptionsView.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace
{
void copyFactoryFile(const QString& relative)
{
    QDir().mkpath(QFileInfo(relative).path());
    QFile::remove(relative);
    ASSERT_TRUE(QFile::copy(QString(ZV_DATA_DIR) + "/" + relative, relative)) << relative.toStdString();
}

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
