// The main window's 3D view: the viewport as central widget, the modules
// and tools created by its first GL initialisation, and the pie menus that
// Space opens over it.
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcCamera.h"
#include "ui/LcPieMenu.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QDir>
#include <QDirIterator>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ZovidizViewportTest : public HubFixture
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        HubFixture::SetUp();
        previousDataFolder = lcDataFolder;
        lcDataFolder = QStringLiteral(ZV_DATA_DIR);
        // The window reads its menus and pie menus from the working (data)
        // folder; a pie entry runs as a global command only through its menu
        // action.
        for (const char* folder : {"menubar", "piemenu", "icons"})
        {
            QDir().mkpath(folder);
            QDirIterator files(QString(ZV_DATA_DIR) + "/" + folder, QDir::Files);
            while (files.hasNext())
            {
                const QString path = files.next();
                QFile::copy(path, QString(folder) + "/" + QFileInfo(path).fileName());
            }
        }
        window = new Zovidiz(hub->path(), hub->path(), true);
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_NE(window->viewport, nullptr);
        for (int i = 0; i < 200 && !window->scene->glReady; ++i)
            QTest::qWait(10);
    }
    void TearDown() override
    {
        if (!hub)
            return;
        delete window;
        lcDataFolder = previousDataFolder;
        HubFixture::TearDown();
    }

    Zovidiz* window = nullptr;
    QString previousDataFolder;
};

}  // namespace

TEST_F(ZovidizViewportTest, TheFirstFrameBuildsTheSceneAndItsTools)
{
    EXPECT_EQ(window->centralWidget(), window->viewport);
    ASSERT_TRUE(window->scene->glReady);
    EXPECT_EQ(window->scene->view, window->viewport);
    EXPECT_FALSE(window->extensionManager->tools.isEmpty());
    EXPECT_FALSE(window->extensionManager->modules.isEmpty());
    EXPECT_EQ(window->scene->cameras.size(), 7);
    EXPECT_EQ(window->viewport->camera(), window->scene->activeCamera);
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Zovidiz ready")) << log.toStdString();
    EXPECT_EQ(log.count("Zovidiz ready"), 1);

    // The view menu selects the scene's preset.
    QAction* top = window->viewport->viewMenu->findChild<QAction*>("top");
    ASSERT_NE(top, nullptr);
    top->trigger();
    ASSERT_NE(window->scene->activeCamera, nullptr);
    EXPECT_EQ(window->scene->activeCamera->name, "top");
    EXPECT_EQ(window->viewport->viewMenuButton->text(), "Top");
}

TEST_F(ZovidizViewportTest, SpaceOpensTheGlobalPieAndItsChoiceRuns)
{
    LcPieMenuWidget* pie = window->pieMenuWidget;
    ASSERT_NE(pie, nullptr);
    LcCamera* camera = window->scene->activeCamera;
    ASSERT_NE(camera, nullptr);
    camera->focusOn(Point3(1, 2, 3));
    window->scene->centerOnCentralObject = false;

    QSignalSpy commands(pie, &LcPieMenuWidget::signalPieMenuCommand);
    const QPoint middle = window->viewport->mapTo(window, window->viewport->rect().center());
    QCursor::setPos(window->mapToGlobal(middle));
    QTest::keyPress(window, Qt::Key_Space);
    ASSERT_TRUE(pie->isVisible());
    ASSERT_NE(pie->currentPie, nullptr);
    const QPoint centre = pie->currentPie->centre;

    // Up from the centre, beyond the dead zone: the "frameAll" sector.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(0, -70)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pie, &move);
    QTest::keyRelease(window, Qt::Key_Space);
    EXPECT_FALSE(pie->isVisible());
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.first().first().toString(), "frameAll");
    EXPECT_TRUE(hub->logText().contains("Piemenu command"));
    EXPECT_TRUE(window->scene->centerOnCentralObject);
    EXPECT_FALSE(camera->isFocusedOnPivot());

    // Released in the dead zone: nothing is reported.
    QTest::keyPress(window, Qt::Key_Space);
    ASSERT_TRUE(pie->isVisible());
    QTest::keyRelease(window, Qt::Key_Space);
    EXPECT_EQ(commands.count(), 1);
}
