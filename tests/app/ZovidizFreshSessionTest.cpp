// The window as a user first meets it: a fresh copy of the factory data
// folder as the portable data folder, no scene file, the window shown and
// started up the way the program's entry function does it. Input reaches the
// real viewport as mouse and wheel events; checks read back its frame.
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcTool.h"
#include "objects/mesh/LcMesh.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcCamera.h"
#include "ui/LcInspectorView.h"
#include "ui/LcSceneTreeView.h"
#include "ui/LcToolBar.h"
#include "ui/LcToolOptionsView.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"
#include "ui/widgets/LcObjectTreeWidgetItem.h"
#include "ui/widgets/LcSceneViewTreeWidget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Walks the files of the whole tree and rebuilds each one's relative path under the target:
// "ui/common.ui" below the source becomes "ui/common.ui" below the copy. Folders without files are
// not recreated.
void copyFolder(const QString& from, const QString& to)
{
    QDirIterator files(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        const QString path = files.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(path);
        // QFile::copy does not create missing folders, so the target's folder has to exist first.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
}

// A box twice as wide as it is high and deep: turning the view changes its
// outline, unlike a sphere's.
QString writeBox(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    // Eight corners spanning 4 by 2 by 1 units, then twelve triangles, two for each side. The file
    // is flushed and closed when the function returns, before a caller can load it.
    file.write("v -2 -1 -0.5\nv 2 -1 -0.5\nv 2 1 -0.5\nv -2 1 -0.5\n"
               "v -2 -1 0.5\nv 2 -1 0.5\nv 2 1 0.5\nv -2 1 0.5\n"
               "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
               "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n");
    return path;
}

// Compares each pixel with the top left one and stops at the first difference. An image without
// pixels counts as uniform.
bool uniform(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The frame's pixels that differ from the other frame's, as a mask.
QVector<bool> differing(const QImage& a, const QImage& b)
{
    // Row by row, index y * width + x: in a frame 800 wide, pixel (3, 2) is entry 1603. Both
    // images must have the same size, since b is read at a's coordinates.
    QVector<bool> mask(a.width() * a.height(), false);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            mask[y * a.width() + x] = a.pixel(x, y) != b.pixel(x, y);
    return mask;
}

// Turns a mask index back into a pixel, 1603 at width 800 into (3, 2), and unites those one-pixel
// squares. A mask with nothing set gives a null rectangle, which callers can test with isEmpty().
QRect boundingBox(const QVector<bool>& mask, int width)
{
    QRect box;
    for (int i = 0; i < mask.size(); ++i)
        if (mask[i])
            box |= QRect(i % width, i / width, 1, 1);
    return box;
}

// Starts a whole window for each test and takes it down again. The two flags choose the command
// line and are read during SetUp, so a derived fixture has to set them before it calls this SetUp.
class FreshSessionTest : public HubFixture
{
protected:
    void SetUp() override
    {
        // The skip returns before the base fixture is set up and the test body is not run, but
        // TearDown still is; its check of hub covers this case.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        HubFixture::SetUp();
        // Portable: no data folder is named, the current folder is it.
        previousDataFolder = lcDataFolder;
        // This global outlives the test, so the value saved above is put back in TearDown for the
        // tests that follow in the same process.
        lcDataFolder.clear();
        copyFolder(QStringLiteral(ZV_DATA_DIR), hub->path());
        window = new Zovidiz(QString(), hub->path(), true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        if (withReference)
            window->commandLinePairs.append({"--reference", writeBox(hub->path() + "/box.obj")});
        // Comes after the reference pair, and both are added before finishStartup. The test with
        // these flags expects the cage as a child of the box.
        if (withMesh)
            window->commandLinePairs.append({"--mesh", writeBox(hub->path() + "/cage.obj")});
        window->finishStartup();
        window->showNormal();
        // The gestures use fixed pixel positions, so the view needs a known size. showNormal()
        // comes first because a maximized or full-screen window would not simply take it.
        window->resize(800, 550);
        // Waits up to 300 times 10 ms, three seconds. qWait keeps events running, which the
        // viewport needs to get its OpenGL context; the assertion after the loop turns a timeout
        // into a failure.
        for (int i = 0; i < 300 && !window->scene->glReady; ++i)
            QTest::qWait(10);
        ASSERT_TRUE(window->scene->glReady);
        QApplication::processEvents();
    }
    void TearDown() override
    {
        if (!hub)
            return;
        // The window goes first, while the hub and the data folder it was started with are still
        // in place.
        delete window;
        lcDataFolder = previousDataFolder;
        HubFixture::TearDown();
    }

    // Renders the view anew before reading it back, so a change to the scene shows up here without
    // waiting for a paint event.
    QImage frame() { return window->viewport->grabFramebuffer(); }

    // The pixels a mouse drag with the left button, Alt held, moves.
    void altDrag(QPoint from, QPoint to)
    {
        QWidget* view = window->viewport;
        QTest::mousePress(view, Qt::LeftButton, Qt::AltModifier, from);
        for (int step = 1; step <= 4; ++step)
        {
            // A move event names no button of its own and reports the held one in the buttons
            // state, as in a real drag. Multiplying before dividing keeps the steps even: from x
            // 60 to 160 they are 85, 110, 135 and 160.
            QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton,
                             Qt::LeftButton, Qt::AltModifier);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, Qt::AltModifier, to);
    }

    // The delta is in eighths of a degree, 120 for a usual wheel notch, so -1200 is ten notches.
    // Negative values zoom out.
    void wheel(int delta)
    {
        QWidget* view = window->viewport;
        const QPoint centre = view->rect().center();
        QWheelEvent event(centre, view->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &event);
    }

    // The pixels where the box differs from the empty view.
    QRect boxOnScreen(const QImage& empty) { return boundingBox(differing(frame(), empty), empty.width()); }

    // Writes the file again on each call, so a test can load the box a second time after a new
    // scene.
    LcReferenceMesh* loadBox()
    {
        return window->scene->loadReferenceMesh(writeBox(hub->path() + "/box.obj"));
    }

    Zovidiz* window = nullptr;
    QString previousDataFolder;
    bool withReference = false;
    bool withMesh = false;
};

class FreshSessionWithReferenceTest : public FreshSessionTest
{
protected:
    void SetUp() override
    {
        withReference = true;
        withMesh = true;
        FreshSessionTest::SetUp();
    }
};

}  // namespace

TEST_F(FreshSessionTest, TheViewMovesFromTheFirstFrame)
{
    EXPECT_FALSE(hub->logText().contains("OpenGL failed to initialize!")) << hub->logText().toStdString();
    ASSERT_EQ(window->scene->cameras.size(), 7);
    const QImage empty = frame();
    EXPECT_FALSE(uniform(empty)) << "the grid is drawn";

    ASSERT_NE(loadBox(), nullptr);
    const QRect loaded = boxOnScreen(empty);
    ASSERT_FALSE(loaded.isEmpty());

    // Each gesture and command moves the box on screen as it should.
    wheel(-1200);
    const QRect zoomedOut = boxOnScreen(empty);
    // Compares the areas of the bounding rectangles, not the number of changed pixels.
    EXPECT_LT(zoomedOut.width() * zoomedOut.height(), loaded.width() * loaded.height());

    // A turn is judged on whole frames, since the box's rectangle alone could come out the same
    // from another angle.
    const QImage beforeTurn = frame();
    altDrag(QPoint(60, 200), QPoint(160, 200));
    EXPECT_NE(frame(), beforeTurn) << "Alt and the left button turn the view";

    window->slotClickMenu("frameAll");
    const QRect framed = boxOnScreen(empty);
    EXPECT_GT(framed.width() * framed.height(), zoomedOut.width() * zoomedOut.height())
        << "Frame All fills the view with the box again";

    // Menu entries are found by object name. Triggering one takes the path of a user's choice, so
    // the button's text has to follow.
    QAction* top = window->viewport->viewMenu->findChild<QAction*>("top");
    ASSERT_NE(top, nullptr);
    top->trigger();
    EXPECT_EQ(window->viewport->viewMenuButton->text(), "Top");
    EXPECT_NE(boxOnScreen(empty), loaded) << "the top view shows the box from above";
}

TEST_F(FreshSessionWithReferenceTest, TheCommandLineReferenceIsShownWithItsPanels)
{
    ASSERT_EQ(window->scene->referenceMeshes.size(), 1);
    auto* box = dynamic_cast<LcReferenceMesh*>(window->scene->referenceMeshes.first());
    ASSERT_NE(box, nullptr);
    const QString log = hub->logText();
    EXPECT_FALSE(log.contains("OpenGL failed to initialize!")) << log.toStdString();
    // Every form of the reference mesh comes from the data folder.
    for (const char* form : {"ui/common.ui", "ui/referencemesh/stats.ui",
                             "ui/referencemesh/masking.ui", "ui/referencemesh/bake.ui"})
        EXPECT_FALSE(log.contains("Couldn't load form \"" + hub->path() + "/" + form))
            << form << log.toStdString();
    // The loop checks four forms by their full path; this catches a message about any form sought
    // in a data/ui folder.
    EXPECT_FALSE(log.contains("/data/ui/")) << log.toStdString();
    // A silent log does not prove that a form was used, so one of the widgets is looked up in the
    // panel itself.
    EXPECT_NE(box->inspectorPanel->findChild<QWidget*>("masking_intensity"), nullptr);
    // The mesh named after it is loaded under it and selected, and the
    // panels show the mesh and its tool.
    ASSERT_EQ(box->childMeshes.size(), 1);
    LcMesh* mesh = box->childMeshes.first();
    // Lets panel updates still waiting in the event queue run before the panels are compared with
    // the scene.
    QApplication::processEvents();
    EXPECT_EQ(window->scene->selectedObject, mesh);
    EXPECT_EQ(window->inspectorView->shownObject(), mesh);
    EXPECT_EQ(window->toolOptionsView->getTool(), window->extensionManager->activeTool);
    // The comparison above would also hold if both sides were null, so the tool is checked on its
    // own.
    ASSERT_NE(window->extensionManager->activeTool, nullptr);
    EXPECT_EQ(window->extensionManager->activeTool->targetClassName, "LcMesh");

    // Drawn with the camera's matrices: a turn changes the frame.
    const QImage before = frame();
    altDrag(QPoint(60, 200), QPoint(160, 240));
    EXPECT_NE(frame(), before);
}

TEST_F(FreshSessionTest, NewSceneLeavesNoRowBehind)
{
    QTreeWidget* tree = window->sceneView->tree;
    ASSERT_NE(loadBox(), nullptr);
    window->slotClickMenu("createMesh");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // The mesh's row hangs under the box's row, which is why the top level still counts one.
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);

    window->scene->newScene(true);
    QApplication::processEvents();
    EXPECT_EQ(tree->topLevelItemCount(), 0);

    ASSERT_NE(loadBox(), nullptr);
    QApplication::processEvents();
    // One row, not two: a row left over from the first scene would be counted here beside the new
    // one.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "box");
}

TEST_F(FreshSessionTest, PanelsFollowTheSelection)
{
    LcReferenceMesh* box = loadBox();
    ASSERT_NE(box, nullptr);
    LcExtensionManager* tools = window->extensionManager;
    // Holds when the scene, the inspector and the tool options agree. The active tool is read at
    // each call, so the options are compared with the current tool and not with the one from an
    // earlier selection.
    auto panelsShow = [&](LcObject* object) {
        QApplication::processEvents();
        return window->scene->selectedObject == object &&
               window->inspectorView->shownObject() == object &&
               window->toolOptionsView->getTool() == tools->activeTool;
    };
    EXPECT_TRUE(panelsShow(box));
    LcTool* maskTool = tools->activeTool;

    window->slotClickMenu("createMesh");
    ASSERT_EQ(box->childMeshes.size(), 1);
    LcMesh* mesh = box->childMeshes.first();
    EXPECT_TRUE(panelsShow(mesh)) << "after Create Mesh";
    EXPECT_NE(tools->activeTool, maskTool);

    // Renamed in its row.
    QTreeWidgetItem* row = mesh->getTreeItem();
    ASSERT_NE(row, nullptr);
    // Changing the text of a row in the tree emits itemChanged, just as an edit in place does, and
    // the mesh takes its name from there.
    row->setText(0, "hull");
    EXPECT_EQ(mesh->name, "hull");
    EXPECT_TRUE(panelsShow(mesh)) << "after a rename";

    // Saved and opened again: the panels show what the scene selects.
    const QString path = hub->path() + "/scene.lcs";
    // The answer has to be waiting before saveScene asks for a file name.
    hub->dialogs.answerFile(path);
    ASSERT_TRUE(window->scene->saveScene(true));
    // box and mesh belong to the scene replaced here, so the check after reopening asks the scene
    // for its selection instead of using them.
    window->scene->newScene(true);
    ASSERT_TRUE(window->scene->loadSceneFile(path));
    ASSERT_NE(window->scene->selectedObject, nullptr);
    EXPECT_TRUE(panelsShow(window->scene->selectedObject)) << "after reopening";
}

TEST_F(FreshSessionTest, DialogsLeaveTheFrameAsItWas)
{
    ASSERT_NE(loadBox(), nullptr);
    QFile file(hub->path() + "/quads.obj");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two quads side by side, meeting at x = 0, that lie 0.1 in front of the box's face at z =
    // 0.5.
    file.write("v -2 -1 0.6\nv 2 -1 0.6\nv 2 1 0.6\nv -2 1 0.6\nv 0 -1 0.6\nv 0 1 0.6\n"
               "f 1 5 6 4\nf 5 2 3 6\n");
    // Puts the buffered text on disk before the loader opens the file.
    file.close();
    ASSERT_NE(window->scene->loadMesh(hub->path() + "/quads.obj"), nullptr);
    wheel(-600);
    const QImage before = frame();
    for (const char* command : {"about", "preferences", "hotkeys"})
    {
        // Starts as a null image for each command. If no dialog opens, it stays null and the
        // comparison with the earlier frame fails.
        QImage during;
        // Runs while the command waits for its dialog, so the frame is grabbed with the dialog
        // really on screen. It must be set before the command is started.
        hub->dialogs.answerDialog([&](QDialog* dialog) {
            dialog->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            during = frame();
            return 0;
        });
        window->slotClickMenu(command);
        EXPECT_EQ(during, before) << command;
        EXPECT_EQ(frame(), before) << command;
    }
}

TEST_F(FreshSessionTest, StatisticsStayClearOfTheToolBar)
{
    ASSERT_NE(loadBox(), nullptr);
    window->slotClickMenu("createMesh");
    // Each round draws a frame and then runs the events that follow from it, so that the text and
    // the layout have settled before they are measured.
    for (int i = 0; i < 3; ++i)
    {
        frame();
        QApplication::processEvents();
    }
    QLabel* label = window->viewport->infoLabel;
    QWidget* bar = window->toolBar;
    ASSERT_TRUE(bar->isVisible());
    ASSERT_FALSE(label->text().isEmpty());
    // Moves the label's inner rectangle into the viewport's coordinates, the ones the bar's
    // geometry uses: contents at (0, 0) in a label placed at (10, 20) land at (10, 20).
    const QRect text = label->contentsRect().translated(label->mapTo(window->viewport, QPoint()));
    EXPECT_FALSE(text.intersects(bar->geometry()));
    EXPECT_GE(label->height(), label->sizeHint().height()) << "the text is not cut";
    EXPECT_TRUE(window->viewport->rect().contains(text));
}

TEST_F(FreshSessionTest, ContourIsAClosedOutline)
{
    LcReferenceMesh* box = loadBox();
    ASSERT_NE(box, nullptr);
    // Without the wireframe, the lines inside the box cannot be mistaken for its outline.
    box->wireframe = false;
    wheel(-1200);
    const QImage plain = frame();
    box->contour = true;
    const QImage outlined = frame();
    const int w = plain.width();
    const int h = plain.height();

    // The outline is what the contour pass adds: every pixel of the box's
    // own edge against the background has outline pixels next to it.
    const QImage empty = [&] {
        // Hides the box with the camera unchanged, so this frame and the plain one differ only
        // where the box covers the background.
        box->visible = false;
        const QImage image = frame();
        box->visible = true;
        return image;
    }();
    const QVector<bool> inside = differing(plain, empty);
    const QVector<bool> added = differing(outlined, plain);
    int edge = 0;
    int outlinedEdge = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
        {
            if (!inside[y * w + x])
                continue;
            // A box pixel whose four direct neighbours all belong to the box lies inside it; one
            // missing neighbour makes it an edge pixel.
            if (inside[y * w + x - 1] && inside[y * w + x + 1] && inside[(y - 1) * w + x] &&
                inside[(y + 1) * w + x])
                continue;
            ++edge;
            bool near = false;
            // Searches the 5 by 5 square around the edge pixel and stops at the first outline
            // pixel. The outer loops leave out a two-pixel border so that this square never leaves
            // the image.
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx)
                    near = added[(y + dy) * w + x + dx];
            outlinedEdge += near ? 1 : 0;
        }
    // With no edge pixels at all the next check would pass as 0 >= 0, so a real edge is required
    // first.
    ASSERT_GT(edge, 100);
    // Allows a few gaps: of 250 edge pixels, 237 must have outline next to them, as the integer
    // division rounds 237.5 down.
    EXPECT_GE(outlinedEdge, edge * 95 / 100) << outlinedEdge << " of " << edge;
    // Nothing is drawn away from the edge.
    const QRect box2 = boundingBox(inside, w).adjusted(-4, -4, 4, 4);
    // The outline may reach up to four pixels beyond the box's rectangle on each side.
    EXPECT_TRUE(box2.contains(boundingBox(added, w)));
}
