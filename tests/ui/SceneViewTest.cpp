// The scene drawn by the real viewport under Xvfb: shaders, frames read
// back, the statistics label, input reaching the selected object and the
// framing commands.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "app/LcStartup.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcObject.h"
#include "framework/LcPreferences.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcCamera.h"
#include "ui/LcShader.h"
#include "ui/LcViewport.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// A selectable object that records the input routed to it.
class RecordingObject : public LcObject
{
public:
    explicit RecordingObject(LcConnection* connection) : LcObject("recorder", connection)
    {
        className = QStringLiteral("LcRecorder");
    }
    // One string per routed call, in arrival order. Comparing the whole list therefore checks the
    // order and also that nothing extra, such as a stray "view", came in between.
    QStringList calls;
    void leftButtonPress(int x, int y) override { calls << QString("press %1 %2").arg(x).arg(y); }
    void leftButtonRelease(int x, int y) override { calls << QString("release %1 %2").arg(x).arg(y); }
    // The three flags are dropped, so the tests compare the position alone.
    void mouseMove(int x, int y, bool, bool, bool) override
    {
        calls << QString("move %1 %2").arg(x).arg(y);
    }
    void mouseDoubleClick(int, int) override { calls << "double"; }
    void mouseWheel(int step, bool, bool, bool) override { calls << QString("wheel %1").arg(step); }
    void onViewChanged() override { calls << "view"; }
};

// Creates the parent folders first, since QFile::open makes none. The file is flushed and closed
// when it goes out of scope, so a caller can read it straight away. A failed assertion returns
// from this helper alone; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Compares channel by channel with an inclusive tolerance and ignores alpha. Against the
// background (200, 40, 40), the colour (214, 26, 40) still counts as near and (215, 40, 40) does
// not.
bool near(const QColor& a, const QColor& b, int tolerance = 14)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class SceneView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping returns before the hub exists. TearDown still runs after a skip and takes the
        // empty hub as its sign to leave.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        hub = std::make_unique<LcTestHub>();
        // The data folders are global state. The old lcDataFolder is kept so that TearDown can put
        // it back for tests that run later in the same process.
        previousDataFolder = lcDataFolder;
        lcDataFolder = QStringLiteral(ZV_DATA_DIR);
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        preferences.setValue("fov", 45);
        // With gradientMode off, the frame test expects this colour both at the top and at the
        // bottom of the view; a gradient towards the blue second colour would fail those checks.
        preferences.setValue("backgroundGradColor1", QColor(200, 40, 40));
        preferences.setValue("backgroundGradColor2", QColor(40, 40, 200));
        preferences.setValue("gradientMode", false);
        preferences.setValue("darkMode", false);
        preferences.setValue("showGrid", false);
        preferences.setValue("lazyRadius", 0.0f);
        preferences.setValue("mouseInteractionModel", 0);
        preferences.setValue("mouseZoom", 100.0f);
        preferences.setValue("smoothShade", true);
        preferences.setValue("lightPosition", QVector3D(0, 0, 1));
        preferences.setValue("yUp", true);  // files keep their axes
        scene = std::make_unique<LcScene>(hub->interface, &preferences);
        connection = std::make_unique<LcConnection>(scene.get(), hub->interface, &preferences);
        // The connection needs the scene in its constructor, so the scene's pointer back can only
        // be set afterwards. The same goes for the extension manager, which is built from the
        // connection.
        scene->connection = connection.get();
        manager = std::make_unique<LcExtensionManager>(connection.get());
        scene->extensionManager = manager.get();
    }

    void TearDown() override
    {
        if (!hub)
            return;
        // The viewport goes first, as it was built on the connection and was handed a raw pointer
        // to the manager. The scene's objects are cleared while manager, connection and hub still
        // exist. The hub goes last, because scene and connection were given its interface.
        viewport.reset();
        scene->clearObjects();
        manager.reset();
        scene.reset();
        connection.reset();
        lcDataFolder = previousDataFolder;
        LcReferenceMesh::dataRoot.clear();
        hub.reset();
    }

    // Call this before loadSquare, which needs the viewport's GL context, and after setting
    // preferences that must hold when the viewport is created.
    void showViewport(int w, int h)
    {
        viewport = std::make_unique<LcViewport>(connection.get());
        viewport->extensionManager = manager.get();
        scene->view = viewport.get();
        viewport->resize(w, h);
        viewport->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport.get()));
        viewport->grabFramebuffer();  // the first GL initialisation
    }

    // A square of side `side` centred on the origin, facing +z.
    LcReferenceMesh* loadSquare(float side)
    {
        const float h = side / 2;
        const QString path = hub->path() + "/square.obj";
        // QString::arg fills the lowest numbered marker wherever it occurs, so the first call sets
        // each %1 and the second each %2. Side 1 gives corners at -0.5 and 0.5, listed
        // counter-clockwise as seen from +z, which makes the face point that way.
        writeFile(path, QString("v %1 %1 0\nv %2 %1 0\nv %2 %2 0\nv %1 %2 0\nf 1 2 3 4\n")
                            .arg(-h)
                            .arg(h)
                            .toUtf8());
        // Loading runs with the viewport's context current, so GL calls made on the way reach the
        // context that later draws the mesh. The result may be null, which the tests assert on
        // before using it.
        viewport->makeCurrent();
        LcReferenceMesh* mesh = LcReferenceMesh::loadIntoScene(connection.get(), "square", path, 0);
        if (mesh)
        {
            mesh->color = QColor(255, 255, 255);
            mesh->wireframe = false;
        }
        return mesh;
    }

    std::unique_ptr<LcTestHub> hub;
    // Scene and connection hold the address of this member, so it has to outlive them; TearDown
    // destroys both before the fixture's members go.
    LcPreferences preferences;
    std::unique_ptr<LcScene> scene;
    std::unique_ptr<LcConnection> connection;
    std::unique_ptr<LcExtensionManager> manager;
    std::unique_ptr<LcViewport> viewport;
    QString previousDataFolder;
};

}  // namespace

TEST_F(SceneView, FactoryShadersLinkAndBrokenOnesStayUnbuilt)
{
    showViewport(64, 64);
    for (const char* name : {"referencemesh", "referencemeshflat", "contour", "alpha", "wireframe",
                             "normals", "mesh", "alphamesh", "basic", "basicflat", "basicspecular",
                             "basicflatspecular", "symplane", "flat"})
        EXPECT_NE(scene->shader(name), nullptr) << name;
    // Together with the lookups above, the count shows that the set holds these 14 names and no
    // others.
    EXPECT_EQ(scene->shaders.size(), 14u);
    // Taken before the broken shaders below are built, so a failure line in this text could only
    // come from the factory set.
    const QString log = hub->logText();
    EXPECT_TRUE(log.contains("Zovidiz ready"));
    EXPECT_FALSE(log.contains("Shader creation failed!")) << log.toStdString();
    EXPECT_EQ(scene->cameras.size(), 7);
    ASSERT_NE(scene->activeCamera, nullptr);
    EXPECT_EQ(scene->activeCamera->name, "perspective");

    // The raw GL query and the shaders built below need a current context.
    viewport->makeCurrent();
    auto* gl = QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_2_0>();
    const QString root = hub->path() + "/shaders/";
    // A minimal valid pair. The broken folders reuse one half of it, so each has a single defect:
    // a missing expression, an unwritten varying or an absent vertex file.
    const QByteArray vertex = "#version 110\nvoid main() { gl_Position = ftransform(); }\n";
    const QByteArray fragment = "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    writeFile(root + "good/main.vert", vertex);
    writeFile(root + "good/main.frag", fragment);
    writeFile(root + "syntax/main.vert", "#version 110\nvoid main() { gl_Position = ; }\n");
    writeFile(root + "syntax/main.frag", fragment);
    // Compiles, but the fragment stage reads a varying nothing writes.
    writeFile(root + "unlinked/main.vert", vertex);
    writeFile(root + "unlinked/main.frag",
              "#version 110\nvarying vec3 v;\nvoid main() { gl_FragColor = vec4(v, 1.0); }\n");
    writeFile(root + "novertex/main.frag", fragment);

    LcShader good;
    ASSERT_TRUE(good.init("good", hub->interface, root + "good"));
    for (const char* name : {"syntax", "unlinked"})
    {
        // Cleared on each pass, so the messages checked below cannot be left over from the shader
        // before.
        hub->clearLogFile();
        LcShader broken;
        EXPECT_FALSE(broken.init(name, hub->interface, root + name)) << name;
        EXPECT_FALSE(broken.isValid());
        EXPECT_EQ(broken.programId(), 0u);
        EXPECT_TRUE(hub->logText().contains("Shader creation failed!")) << name;
        // Makes a non-zero program current first. Binding the broken shader must then set it to 0;
        // without this step a 0 could simply mean that nothing had been bound yet.
        good.bind();
        broken.bind();
        // Starts at a value no check expects, so a query that writes nothing fails the test.
        GLint current = -1;
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(current, 0) << name;
        EXPECT_TRUE(hub->logText().contains("not loaded, cannot bind it!"));
    }

    hub->clearLogFile();
    LcShader missing;
    EXPECT_FALSE(missing.init("novertex", hub->interface, root + "novertex"));
    const QString missingLog = hub->logText();
    EXPECT_TRUE(missingLog.contains("Vertex shader file not found!"));
    // The fragment file does exist in this folder, so the log may complain about the vertex file
    // alone.
    EXPECT_FALSE(missingLog.contains("Fragment shader"));
}

TEST_F(SceneView, FrameShowsTheSquareTheSymmetryQuadAndTheStatistics)
{
    showViewport(200, 200);
    LcReferenceMesh* square = loadSquare(1.0f);
    ASSERT_NE(square, nullptr);
    scene->selectCamera("front");
    LcCamera* front = scene->activeCamera;
    ASSERT_EQ(front->name, "front");
    // Distance −10: the view spans −1..1, so the square covers the middle half.
    front->setDistance(-10.0f);
    // Grid lines would count as non-background pixels and spoil the spans measured below.
    front->setGridShown(false);
    const QColor background(200, 40, 40);

    const QImage frame = viewport->grabFramebuffer();
    if (std::getenv("ZV_SAVE_FRAMES"))
        frame.save("/tmp/zv_frame.png");
    const int w = frame.width();
    const int h = frame.height();
    // The pixel positions below assume one image pixel per widget unit. On a scaled display the
    // grabbed image would be larger, so the test stops here.
    ASSERT_EQ(w, 200);
    // The fourth point is the middle of the bottom edge, not the bottom right corner.
    for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w / 2, h - 2)})
        EXPECT_TRUE(near(frame.pixelColor(corner), background)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(near(frame.pixelColor(w / 2, h / 2), background));
    // The covered span along the middle row and column.
    auto span = [&](bool row) {
        int first = -1, last = -1;
        for (int i = 0; i < (row ? w : h); ++i)
        {
            const QColor c = row ? frame.pixelColor(i, h / 2) : frame.pixelColor(w / 2, i);
            if (!near(c, background))
            {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        return std::make_pair(first, last);
    };
    for (bool row : {true, false})
    {
        // Two units across 200 pixels make 100 pixels per unit. The square from -0.5 to 0.5
        // therefore starts at pixel 50 and ends at 149, with two pixels of slack for edge
        // rasterisation.
        const auto [first, last] = span(row);
        EXPECT_NEAR(first, 50, 2) << row;
        EXPECT_NEAR(last, 149, 2) << row;
    }

    // Statistics: empty without a selection, the counts with one.
    EXPECT_TRUE(viewport->infoLabel->text().isEmpty());
    scene->selectObject(square);
    // The label is read after another frame has been drawn with the new selection. The
    // four-cornered face of the square counts as two triangles.
    viewport->grabFramebuffer();
    const QString statistics = viewport->infoLabel->text();
    EXPECT_TRUE(statistics.startsWith("square\n")) << statistics.toStdString();
    EXPECT_TRUE(statistics.contains("All Reference Meshes\nVertices:\t4\nTriangles: \t2"))
        << statistics.toStdString();
    scene->selectObject(nullptr);

    // The symmetry quad (plane z faces this camera) only while its options
    // view is shown; it darkens the background.
    scene->selectSymmetryPlane("z");
    scene->symmetryViewShown = false;
    // Pixel (5, 5) lies well outside the square, which starts near 50, so a change there comes
    // from the symmetry quad. Each grab draws a new frame, which is how the flag set just before
    // takes effect.
    EXPECT_TRUE(near(viewport->grabFramebuffer().pixelColor(5, 5), background));
    scene->symmetryViewShown = true;
    EXPECT_FALSE(near(viewport->grabFramebuffer().pixelColor(5, 5), background));
    scene->symmetryViewShown = false;

    // Deleting the scene's objects takes the cameras along: the view is left
    // without a camera and draws its background.
    scene->clearObjects();
    EXPECT_EQ(viewport->camera(), nullptr);
    // The middle pixel showed the square earlier, so finding the background there proves that the
    // mesh is gone too. The pointers square and front must not be used from here on.
    EXPECT_TRUE(near(viewport->grabFramebuffer().pixelColor(w / 2, h / 2), background));
}

TEST_F(SceneView, InputReachesTheSelectedObjectAndAltClickSelectsTheHoveredMesh)
{
    showViewport(200, 200);
    auto* recorder = new RecordingObject(connection.get());
    scene->addObject(recorder, 0);
    scene->selectObject(recorder);
    ASSERT_EQ(scene->selectedObject, recorder);
    LcCamera* camera = scene->activeCamera;
    ASSERT_NE(camera, nullptr);

    // sendEvent delivers at once, so the recorder's list is complete when this returns and the
    // event can live on the stack. The argument button names what changed, buttons what is held
    // afterwards: a press passes left for both, a move none and left, a release left and none.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport.get(), &event);
    };
    send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {110, 100}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {110, 100}, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, {110, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(recorder->calls,
              QStringList({"press 100 100", "move 110 100", "release 110 100", "double"}));

    // The wheel with a button held goes to the object; alone it zooms and
    // tells the object the view changed.
    recorder->calls.clear();
    const float distance = camera->getDistance();
    // An angle delta of 120 is one notch of a common mouse wheel, which reaches the object as step
    // 1.
    QWheelEvent held(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::LeftButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport.get(), &held);
    EXPECT_FLOAT_EQ(camera->getDistance(), distance);
    EXPECT_EQ(recorder->calls, QStringList({"wheel 1"}));
    recorder->calls.clear();
    QWheelEvent free(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport.get(), &free);
    EXPECT_NE(camera->getDistance(), distance);
    EXPECT_EQ(recorder->calls, QStringList({"view"}));

    // Alt + left: the camera turns, the press is withheld from the object,
    // and a click without a move selects the reference mesh under it.
    LcReferenceMesh* square = loadSquare(1.0f);
    ASSERT_NE(square, nullptr);
    // Undoes the zoom from the wheel above, so the projection below starts from the default view.
    // The list is cleared after this call, which drops anything the reset itself reported.
    camera->resetView(false);
    recorder->calls.clear();
    // The send helper always passes NoModifier, so the viewport learns about Alt from this key
    // event and not from the mouse events.
    QTest::keyPress(viewport.get(), Qt::Key_Alt, Qt::AltModifier);
    // The point is inside the square, whose edges are at 0.5, but off its centre. Rounding to
    // whole pixels is needed because the events are sent at a QPoint.
    const Point3 onSquare = viewport->projectPoint(Point3(0.2f, 0.1f, 0.0f), false);
    const QPoint at(int(std::lround(onSquare.x)), int(std::lround(onSquare.y)));
    // Entering turns mouse tracking on, so button-less moves arrive.
    const QPointF pointer(at);
    QEnterEvent enter(pointer, pointer, pointer);
    QApplication::sendEvent(viewport.get(), &enter);
    send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);  // hovers the square
    // The click depends on this hover state, so it is checked before the press.
    EXPECT_TRUE(scene->overReferenceMesh);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QTest::keyRelease(viewport.get(), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(scene->selectedObject, square);
    EXPECT_EQ(scene->activeReferenceMesh, square);
    // Other entries, such as "view" from the camera, are allowed here; what must not appear is a
    // press.
    for (const QString& call : recorder->calls)
        EXPECT_FALSE(call.startsWith("press")) << call.toStdString();

    // With a move between press and release, nothing is selected.
    scene->selectObject(recorder);
    QTest::keyPress(viewport.get(), Qt::Key_Alt, Qt::AltModifier);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPoint(2, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPoint(2, 0), Qt::LeftButton, Qt::NoButton);
    QTest::keyRelease(viewport.get(), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(scene->selectedObject, recorder);
}

TEST_F(SceneView, FramingMovesThePivotAndFrameAllResetsIt)
{
    showViewport(200, 200);
    LcReferenceMesh* square = loadSquare(1.0f);
    ASSERT_NE(square, nullptr);
    LcCamera* camera = scene->activeCamera;
    ASSERT_NE(camera, nullptr);
    camera->resetView(false);

    // Off the surface with nothing selected: frame all.
    viewport->pickReferenceAt(1, 1);
    ASSERT_FALSE(scene->overReferenceMesh);
    // Moves the view sideways first, so that the zero checked below shows a real reset.
    camera->panHorizontal(5.0f);
    EXPECT_TRUE(manager->runCommand("frameSelection"));
    EXPECT_TRUE(scene->centerOnCentralObject);
    EXPECT_FLOAT_EQ(camera->getPanX(), 0.0f);
    EXPECT_TRUE(hub->logText().contains("Frame all"));

    // Over the surface: the hovered point becomes the pivot.
    const Point3 target(0.2f, 0.1f, 0.0f);
    const Point3 window = viewport->projectPoint(target, false);
    viewport->pickReferenceAt(int(std::lround(window.x)), int(std::lround(window.y)));
    ASSERT_TRUE(scene->overReferenceMesh);
    EXPECT_TRUE(manager->runCommand("frameSelection"));
    EXPECT_FALSE(scene->centerOnCentralObject);
    // The pivot must equal the picked point almost exactly. It may differ more from target,
    // because the pick used a pixel rounded by up to half a pixel in each direction.
    EXPECT_LT(camera->getPivot().distanceTo(scene->hoverPoint), 1e-5f);
    EXPECT_LT(camera->getPivot().distanceTo(target), 0.02f);
    // The pivot is now the centre of the view.
    const Point3 centre = viewport->projectPoint(camera->getPivot(), false);
    // The widget is 200 by 200, so its centre is at 100, give or take one pixel.
    EXPECT_NEAR(centre.x, 100.0f, 1.0f);
    EXPECT_NEAR(centre.y, 100.0f, 1.0f);
    viewport->grabFramebuffer();  // draws the pivot point

    // The commands of the core module.
    scene->setActiveReferenceMesh(square, true);
    EXPECT_TRUE(manager->runCommand("centerSelection"));
    EXPECT_EQ(scene->centralObject, square);
    EXPECT_TRUE(scene->centerOnCentralObject);
    EXPECT_FALSE(camera->isFocusedOnPivot());
    // Focuses on a pivot again, so that frameAll has something to undo.
    camera->focusOn(target);
    EXPECT_TRUE(manager->runCommand("frameAll"));
    EXPECT_FALSE(camera->isFocusedOnPivot());
    EXPECT_FALSE(hub->logText().contains("Command not available yet"));
}

TEST_F(SceneView, SteadyMouseSendsTheLaggingPointAndAPreferenceChangeIsReRead)
{
    // SetUp left lazyRadius at 0, so both values are set here, before the viewport is created.
    preferences.setValue("steadyMouse", true);
    preferences.setValue("lazyRadius", 20.0f);
    showViewport(200, 200);
    auto* recorder = new RecordingObject(connection.get());
    scene->addObject(recorder, 0);
    scene->selectObject(recorder);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport.get(), &event);
    };
    send(QEvent::MouseButtonPress, {50, 100}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {60, 100}, Qt::NoButton, Qt::LeftButton);  // within the string
    send(QEvent::MouseMove, {80, 100}, Qt::NoButton, Qt::LeftButton);  // 30 away: pulls it
    send(QEvent::MouseButtonRelease, {80, 100}, Qt::LeftButton, Qt::NoButton);
    // The string is 20 long. At 60 the pointer is 10 from the point at 50, so no move is sent. At
    // 80 it is 30 away and pulls the point to 80 - 20 = 60. The release reports that lagging point
    // too, not the pointer's 80.
    EXPECT_EQ(recorder->calls, QStringList({"press 50 100", "move 60 100", "release 60 100"}));

    // Any preference change re-reads the display preferences.
    EXPECT_FALSE(scene->alphaRender);
    preferences.setValue("alphaRender", true);
    // No event loop runs between the change and this check, so the new value must arrive within
    // setValue itself.
    EXPECT_TRUE(scene->alphaRender);
    preferences.setValue("lazyRadius", 0.0f);
    // A radius of 0 switches the lag off although steadyMouse is still true.
    EXPECT_FALSE(viewport->navigation.steadyMouseActive());
}
