// The viewport on real GL under Xvfb: the background it draws, read back
// from its framebuffer, and its projection and view rays against each other.

#include "app/LcConnection.h"
#include "framework/LcManipulator.h"
#include "framework/LcPreferences.h"
#include "ui/LcCamera.h"
#include "ui/LcViewport.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Shows a real viewport on an X display and checks it by reading back pixels or by holding two of
// its calculations against each other. The preferences belong to the fixture and reach the
// viewport and the cameras through the connection, so a test steers them by setting values, before
// or after the widget exists. Tests that draw, project or pick first show the widget and wait
// until it is exposed. Most of them then set a camera, which they create after the viewport.
struct ViewportFixture : ::testing::Test
{
    // Declared before the connection, which is given its address, and so destroyed after it.
    LcPreferences preferences;
    LcConnection connection{nullptr, nullptr, &preferences};

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no viewport is created without
        // a display.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        // Fixes the values the tests rely on. The four gradient colours lie far apart so that a
        // mix-up shows, and the grid is off so that nothing is drawn over the background.
        preferences.setValue("fov", 45);
        preferences.setValue("backgroundGradColor1", QColor(200, 40, 40));
        preferences.setValue("backgroundGradColor2", QColor(40, 40, 200));
        preferences.setValue("darkBackgroundGradColor1", QColor(20, 120, 20));
        preferences.setValue("darkBackgroundGradColor2", QColor(10, 10, 10));
        preferences.setValue("gradientMode", true);
        preferences.setValue("darkMode", false);
        preferences.setValue("showGrid", false);
        preferences.setValue("lazyRadius", 0.0f);
    }
};

// Compares each channel on its own: with the default tolerance an expected 200 accepts 188 to 212.
// The slack is needed because a corner pixel already lies a little way into the gradient; from 200
// to 40 over 120 rows, each row changes by about 1.3.
bool near(QRgb pixel, const QColor& expected, int tolerance = 12)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

}  // namespace

TEST_F(ViewportFixture, BackgroundInGradientFlatAndDarkMode)
{
    LcViewport viewport(&connection);
    viewport.resize(160, 120);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));

    struct Case
    {
        bool gradient, dark;
        QColor bottom, top;
    };
    // Colour 1 is at the bottom and colour 2 at the top. The flat mode uses colour 1 for both, and
    // dark mode takes the other pair.
    const Case cases[] = {
        {true, false, QColor(200, 40, 40), QColor(40, 40, 200)},
        {false, false, QColor(200, 40, 40), QColor(200, 40, 40)},
        {true, true, QColor(20, 120, 20), QColor(10, 10, 10)},
    };
    for (const Case& c : cases)
    {
        // Set while the viewport is already on screen. grabFramebuffer renders anew, so the image
        // has the new values without waiting for a paint event.
        preferences.setValue("gradientMode", c.gradient);
        preferences.setValue("darkMode", c.dark);
        const QImage image = viewport.grabFramebuffer();
        ASSERT_FALSE(image.isNull());
        // Taken from the image and not from the widget's 160 by 120, since the framebuffer can be
        // larger on a scaled display.
        const int w = image.width() - 1;
        const int h = image.height() - 1;
        // Image rows count from the top, so row h is the bottom edge. Both corners of an edge are
        // read, as the gradient runs only vertically.
        EXPECT_TRUE(near(image.pixel(0, h), c.bottom)) << c.gradient << c.dark;
        EXPECT_TRUE(near(image.pixel(w, h), c.bottom)) << c.gradient << c.dark;
        EXPECT_TRUE(near(image.pixel(0, 0), c.top)) << c.gradient << c.dark;
        EXPECT_TRUE(near(image.pixel(w, 0), c.top)) << c.gradient << c.dark;
    }
}

TEST_F(ViewportFixture, ProjectionAndViewRayAgree)
{
    LcViewport viewport(&connection);
    viewport.resize(300, 200);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    EXPECT_EQ(viewport.projectPoint(Point3(), false).z, -1.0f);  // no camera yet

    LcCamera perspective("perspective", "Perspective", &connection);
    perspective.resetView(false);
    LcCamera front("front", "Front", &connection);
    front.setOrthographic(true);
    front.resetView(false);
    // The same check for both kinds of projection: perspective rays spread out from the eye,
    // orthographic ones run parallel.
    for (LcCamera* camera : {&perspective, &front})
    {
        viewport.setCamera(camera);
        const Point3 vertex(0.3f, -0.2f, 0.1f);
        const Point3 window = viewport.projectPoint(vertex, false);
        // Strictly between 0 and 1 means between the near and far planes, so −1 cannot be taken
        // for a real depth.
        ASSERT_GT(window.z, 0.0f);
        ASSERT_LT(window.z, 1.0f);
        Point3 origin, direction;
        // viewRay takes whole pixels, so rounding alone can put the ray half a pixel off in each
        // direction. Hence the tolerance of 1 below.
        ASSERT_TRUE(viewport.viewRay(int(std::lround(window.x)), int(std::lround(window.y)),
                                     origin, direction));
        // Must have length 1: the dot product below is the distance along the ray only for a unit
        // vector, and a longer one would put the point in the wrong place.
        direction.normalize();
        // The ray through the vertex's pixel passes within a pixel of it;
        // its far point projects back within a pixel.
        const Point3 along = origin + direction * (vertex - origin).dot(direction);
        const Point3 back = viewport.projectPoint(along, false);
        EXPECT_NEAR(back.x, window.x, 1.0);
        EXPECT_NEAR(back.y, window.y, 1.0);
    }

    // Behind the far plane: depth −1.
    viewport.setCamera(&perspective);
    // Without rotation the camera looks straight along the z axis, so z = −200 lies directly ahead
    // and too far away.
    perspective.setRotationX(0.0f);
    perspective.setRotationY(0.0f);
    EXPECT_EQ(viewport.projectPoint(Point3(0, 0, -200), false).z, -1.0f);
    // With clamping on, a point far to the right still comes back no further than the widget's
    // width of 300.
    const Point3 clamped = viewport.projectPoint(Point3(50, 0, 0), true);
    EXPECT_LE(clamped.x, 300.0f);
}

TEST_F(ViewportFixture, PreferencesReachTheNavigation)
{
    // Neither shown nor given a camera: preference changes must reach the navigation as soon as
    // the viewport is constructed.
    LcViewport viewport(&connection);
    preferences.setValue("mouseInteractionModel", 1);
    preferences.setValue("lazyRadius", 20.0f);
    // The steady mouse needs both the switch and a radius above 0; below, the radius alone turns
    // it off.
    preferences.setValue("steadyMouse", true);
    EXPECT_EQ(viewport.navigation.interactionModel, 1);
    EXPECT_TRUE(viewport.navigation.steadyMouseActive());
    preferences.setValue("lazyRadius", 0.0f);
    EXPECT_FALSE(viewport.navigation.steadyMouseActive());
}

TEST_F(ViewportFixture, MouseDragsTurnTheCameraWithAlt)
{
    preferences.setValue("mouseInteractionModel", 0);
    preferences.setValue("mouseRotate", 1.0f);
    preferences.setValue("mouseZoom", 100.0f);
    LcViewport viewport(&connection);
    viewport.resize(200, 200);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    LcCamera camera("perspective", "Perspective", &connection);
    camera.resetView(false);
    viewport.setCamera(&camera);

    // Built by hand because QTest::mouseMove takes no modifier keys. A move has no button of its
    // own, so the held left button goes in the list of pressed ones. With y fixed at 100, only the
    // turn around Y can change.
    auto move = [&](int x, Qt::KeyboardModifiers keys) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 100), Qt::NoButton, Qt::LeftButton, keys);
        QApplication::sendEvent(&viewport, &event);
    };
    QTest::mousePress(&viewport, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    move(110, Qt::NoModifier);
    EXPECT_FLOAT_EQ(camera.getRotationY(), 65.0f);
    // Alt pressed mid-drag (a key event updates the application's
    // keyboard state, which the viewport reads).
    QTest::keyPress(&viewport, Qt::Key_Alt, Qt::AltModifier);
    move(120, Qt::AltModifier);
    // 10 pixels at speed 1 turn by 0.1. The step counts from x = 110, not from the press at 100,
    // which would give 65.2: moves without Alt still update the last position.
    EXPECT_FLOAT_EQ(camera.getRotationY(), 65.1f);
    QTest::mouseRelease(&viewport, Qt::LeftButton, Qt::AltModifier, QPoint(120, 100));
    QTest::keyRelease(&viewport, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(viewport.navigation.mode(), LcViewportNavigation::Mode::None);

    // The wheel zooms; with a button held it belongs to the tools.
    const float distance = camera.getDistance();
    // One wheel notch, sent with the left button held. The next event differs only in having no
    // button, so the button alone decides.
    QWheelEvent held(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120),
                     Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&viewport, &held);
    EXPECT_FLOAT_EQ(camera.getDistance(), distance);
    QWheelEvent free(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&viewport, &free);
    EXPECT_NE(camera.getDistance(), distance);
}

TEST_F(ViewportFixture, GlSelectionPickGivesTheHandleUnderThePoint)
{
    LcViewport viewport(&connection);
    viewport.resize(200, 200);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    LcCamera front("front", "Front", &connection);
    front.setOrthographic(true);
    front.resetView(false);  // distance −5: the view spans −0.5..0.5
    viewport.setCamera(&front);
    // No manipulator gives −1, the same answer as a miss.
    EXPECT_EQ(viewport.pickByGlSelection(static_cast<LcManipulator*>(nullptr), 100, 100, 4), -1);

    // A fake manipulator: handle 0 on the left half, handle 1 on the right.
    struct FakeManipulator : LcManipulator
    {
        void drawForPicking() override
        {
            // The 2.0 functions are needed for glBegin and glLoadName, which the core profile
            // lacks.
            auto* gl = QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_2_0>();
            for (int handle = 0; handle < 2; ++handle)
            {
                const float x0 = handle == 0 ? -0.4f : 0.1f;
                // Replaces the top of the name stack, so the caller must have pushed a name
                // already. It has to stand outside glBegin and glEnd, where GL rejects it.
                gl->glLoadName(GLuint(handle));
                gl->glBegin(GL_QUADS);
                gl->glVertex3f(x0, -0.2f, 0.0f);
                gl->glVertex3f(x0 + 0.3f, -0.2f, 0.0f);
                gl->glVertex3f(x0 + 0.3f, 0.2f, 0.0f);
                gl->glVertex3f(x0, 0.2f, 0.0f);
                gl->glEnd();
            }
        }
    } manipulator;
    const int w = viewport.pixelWidth();
    const int h = viewport.pixelHeight();
    // With a view from −0.5 to 0.5, three quarters of the width is x = 0.25, the middle of handle
    // 1 (0.1 to 0.4), and a quarter is −0.25, the middle of handle 0. The last point is at x = 0,
    // in the gap between them, and also beyond their height of ±0.2.
    EXPECT_EQ(viewport.pickByGlSelection(&manipulator, w * 3 / 4, h / 2, 4), 1);
    EXPECT_EQ(viewport.pickByGlSelection(&manipulator, w / 4, h / 2, 4), 0);
    EXPECT_EQ(viewport.pickByGlSelection(&manipulator, w / 2, h / 10, 4), -1);
}

TEST_F(ViewportFixture, ViewMenuSelectsTheNamedCamera)
{
    LcViewport viewport(&connection);
    LcCamera front("front", "Front", &connection);
    // Switched off first, so that the menu is seen to switch it on.
    front.setGridShown(false);
    // The viewport asks for cameras by name through this callback; null means there is none by
    // that name.
    viewport.cameraByName = [&front](const QString& name) {
        return name == QLatin1String("front") ? &front : nullptr;
    };
    const QList<QAction*> actions = viewport.viewMenu->actions();
    ASSERT_EQ(actions.size(), 7);
    EXPECT_EQ(actions[6]->objectName(), "bottom");
    // One trigger sets the camera, shows its grid and puts its title on the button.
    actions[1]->trigger();
    EXPECT_EQ(viewport.camera(), &front);
    EXPECT_TRUE(front.isGridShown());
    EXPECT_EQ(viewport.viewMenuButton->text(), "Front");
    actions[2]->trigger();  // no such camera: nothing changes
    EXPECT_EQ(viewport.camera(), &front);
}

TEST_F(ViewportFixture, GroundGridOnlyFromAboveAndAxesAtTheLowerRight)
{
    // A flat, nearly black background and a nearly white grid, so that one grey threshold tells
    // them apart.
    preferences.setValue("gradientMode", false);
    preferences.setValue("backgroundGradColor1", QColor(10, 10, 10));
    preferences.setValue("gridColor", QColor(250, 250, 250));
    preferences.setValue("showGrid", true);
    LcViewport viewport(&connection);
    viewport.resize(200, 160);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    LcCamera camera("perspective", "Perspective", &connection);
    camera.resetView(false);
    viewport.setCamera(&camera);

    // Grid pixels away from the axes corner.
    auto gridPixels = [&](float rotationX) {
        camera.setRotationX(rotationX);
        camera.setRotationY(0.0f);
        const QImage image = viewport.grabFramebuffer();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() - 60; ++x)
                count += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
        return count;
    };
    // 179 and 180 degrees pin down the limit: the grid is still there just before and gone from
    // 180 on. At 179 the ground is seen almost edge-on and may cover few pixels, so any above 0
    // will do.
    EXPECT_GT(gridPixels(30.0f), 100);
    EXPECT_EQ(gridPixels(180.0f), 0);
    EXPECT_EQ(gridPixels(200.0f), 0);
    EXPECT_GT(gridPixels(179.0f), 0);

    // Facing the scene straight: X to the right in red, Y up in green,
    // from (width − 30, 30) in GL pixels.
    camera.setRotationX(0.0f);
    camera.setRotationY(0.0f);
    const QImage image = viewport.grabFramebuffer();
    const int w = image.width();
    const int h = image.height();
    // Takes the best value in a block of 5 by 5 pixels, so a thin line is found even when it lies
    // a pixel or two off. Starting at 0 makes negative differences count as nothing.
    auto strongest = [&](int cx, int cy, auto channel) {
        int best = 0;
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                best = std::max(best, channel(image.pixel(x, y)));
        return best;
    };
    // GL counts rows from the bottom and the image from the top: with a height of 160, GL row 30
    // is image row 129. The points tested lie 10 pixels right of the origin and 12 above it.
    // Subtracting one channel from the other gives 0 for the grey grid, so only a coloured axis
    // can pass 100.
    const int glRow = h - 1 - 30;
    EXPECT_GT(strongest(w - 20, glRow, [](QRgb p) { return qRed(p) - qGreen(p); }), 100);
    EXPECT_GT(strongest(w - 30, h - 1 - 42, [](QRgb p) { return qGreen(p) - qRed(p); }), 100);
}
