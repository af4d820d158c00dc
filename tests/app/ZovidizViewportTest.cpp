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
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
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

namespace
{
// True when every row of the rectangle is one colour (give or take 2 per
// channel): the background gradient runs from top to bottom, so anything
// drawn over it breaks a row.
bool rowsAreUniform(const QImage& image, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
    {
        const QColor first = image.pixelColor(rect.left(), y);
        for (int x = rect.left(); x <= rect.right(); ++x)
        {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - first.red()) > 2 || std::abs(c.green() - first.green()) > 2 ||
                std::abs(c.blue() - first.blue()) > 2)
                return false;
        }
    }
    return true;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}
}  // namespace

TEST_F(ZovidizViewportTest, RenderedFramesHideTheViewMenuAndShowLogoAndInfoTextAsAsked)
{
    ASSERT_TRUE(window->scene->glReady);
    LcCamera* camera = window->scene->activeCamera;
    ASSERT_NE(camera, nullptr);
    camera->setGridShown(false);
    // A selected object gives the info label a text.
    window->scene->selectedObject = camera;
    auto* sceneOverlay = new QLabel("scene overlay", window->viewport);
    sceneOverlay->setGeometry(200, 110, 100, 30);
    sceneOverlay->setStyleSheet("background: white; color: black;");
    window->scene->overlayWidget = sceneOverlay;
    sceneOverlay->show();
    // One frame sets the info label's text; its layout settles after.
    window->viewport->repaint();
    QApplication::processEvents();
    ASSERT_FALSE(window->viewport->infoLabel->text().isEmpty());

    const int w = 320, h = 240;
    ASSERT_TRUE(window->interface->renderViewportToFile("info.png", w, h, true, false));
    EXPECT_FALSE(window->viewport->logoLabel->isVisible());
    EXPECT_TRUE(window->viewport->infoLabel->isVisible());
    EXPECT_TRUE(window->viewport->viewMenuButton->isVisible());
    EXPECT_TRUE(sceneOverlay->isVisible());
    ASSERT_TRUE(window->interface->renderViewportToFile("logo.png", w, h, false, true));
    // Afterwards the logo is hidden and the info text shown again.
    EXPECT_FALSE(window->viewport->logoLabel->isVisible());
    EXPECT_TRUE(window->viewport->infoLabel->isVisible());
    EXPECT_TRUE(window->viewport->viewMenuButton->isVisible());

    const QImage info("info.png");
    const QImage logo("logo.png");
    ASSERT_EQ(info.size(), QSize(w, h));
    ASSERT_EQ(logo.size(), QSize(w, h));
    // Neither frame shows the view-menu button (top right) or the scene's
    // overlay widget (right of the info text).
    const QRect topRight(w - 110, 0, 110, 30);
    const QRect middle(190, 100, 120, 50);
    for (const QImage* frame : {&info, &logo})
    {
        EXPECT_TRUE(rowsAreUniform(*frame, topRight));
        EXPECT_TRUE(rowsAreUniform(*frame, middle));
    }
    // The logo frame shows the logo at the top left...
    EXPECT_GT(differingPixels(info, logo, QRect(0, 0, 40, 40)), 20);
    // ...and hides the info text at the bottom left (the axes there are in both).
    EXPECT_GT(differingPixels(info, logo, QRect(0, h - 60, w / 2, 60)), 20);
    EXPECT_EQ(differingPixels(info, logo, QRect(w / 2, 40, w / 2, h / 2)), 0);
    window->scene->selectedObject = nullptr;
}

TEST_F(ZovidizViewportTest, TheTurntableDialogTurnsTheViewsCamera)
{
    ASSERT_TRUE(window->scene->glReady);
    QDir().mkpath("ui");
    QFile::copy(QString(ZV_DATA_DIR) + "/ui/turntable.ui", "ui/turntable.ui");
    LcCamera* camera = window->scene->activeCamera;
    ASSERT_NE(camera, nullptr);
    camera->setRotationX(20);
    camera->setRotationY(40);
    camera->setDistance(-7);
    QAction* turntable = window->findChild<QAction*>("turntable");
    ASSERT_NE(turntable, nullptr);

    QDir().mkpath("frames");
    const QString base = QDir("frames").absoluteFilePath("spin.png");
    int shownY = -1, shownX = -1;
    double shownZoom = -1;
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        // The "current" buttons read the view's camera.
        dialog->findChild<QPushButton*>("turntable_currentY")->click();
        dialog->findChild<QPushButton*>("turntable_currentX")->click();
        dialog->findChild<QPushButton*>("turntable_currentZoom")->click();
        shownY = dialog->findChild<QSpinBox*>("turntable_startY")->value();
        shownX = dialog->findChild<QSpinBox*>("turntable_xAngle")->value();
        shownZoom = dialog->findChild<QDoubleSpinBox*>("turntable_zoom")->value();
        hub->dialogs.answerFile(base);
        dialog->findChild<QPushButton*>("turntable_setFileName")->click();
        dialog->findChild<QSpinBox*>("turntable_numFrames")->setValue(4);
        dialog->findChild<QSpinBox*>("turntable_w")->setValue(40);
        dialog->findChild<QSpinBox*>("turntable_h")->setValue(30);
        return 1;
    });
    const int alertsBefore = hub->dialogs.callsOf("message").size();
    turntable->trigger();
    EXPECT_EQ(hub->dialogs.callsOf("message").size(), alertsBefore) << hub->logText().toStdString();
    EXPECT_EQ(shownY, 40);
    EXPECT_EQ(shownX, 20);
    EXPECT_DOUBLE_EQ(shownZoom, 7.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QFile::exists(QString("frames/spin_%1.png").arg(i, 5, 10, QChar('0')))) << i;
    EXPECT_EQ(QImage("frames/spin_00002.png").size(), QSize(40, 30));
    EXPECT_FLOAT_EQ(camera->getRotationY(), 40.0f);
    EXPECT_FLOAT_EQ(camera->getRotationX(), 20.0f);
    EXPECT_FLOAT_EQ(camera->getDistance(), -7.0f);

    // An orthographic view is refused with its alert.
    window->viewport->viewMenu->findChild<QAction*>("top")->trigger();
    hub->dialogs.answerDialog([&](QDialog* dialog) {
        dialog->findChild<QPushButton*>("turntable_currentY")->click();
        return 0;
    });
    turntable->trigger();
    ASSERT_EQ(hub->dialogs.callsOf("message").size(), alertsBefore + 1);
    EXPECT_EQ(hub->dialogs.callsOf("message").last().text,
              "This feature works only with the perspective view!");
}
