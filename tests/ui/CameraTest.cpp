// The camera's steps, resets and matrices, computed without GL, and one
// comparison with what the legacy GL matrix calls leave on the stacks.

#include "app/LcConnection.h"
#include "framework/LcPreferences.h"
#include "ui/LcCamera.h"
#include "ui/LcCameraMath.h"
#include "support/OffscreenGL.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace LcCameraMath;

namespace {

// Supplies the preferences and the connection that a camera is built on. A reset takes the field
// of view from the "fov" preference, so a test sets it first, then resets, then changes single
// values and reads back distances, angles or matrices. Cameras made within one test share that
// preference.
struct CameraFixture : ::testing::Test
{
    // Declared before the connection, which is given its address: members are built in this order
    // and destroyed in reverse.
    LcPreferences preferences;
    LcConnection connection{nullptr, nullptr, &preferences};

    // The preference is written before the reset because the starting distance is worked out from
    // it. The caller owns the camera, which must not outlive the fixture's connection.
    std::unique_ptr<LcCamera> makeCamera(int fov)
    {
        preferences.setValue("fov", fov);
        auto camera = std::make_unique<LcCamera>("perspective", "Perspective", &connection);
        camera->resetView(true);
        return camera;
    }
};

void expectFinite(const Mat4& m)
{
    for (double v : m)
        EXPECT_TRUE(std::isfinite(v));
}

// The tolerance absorbs rounding, since the sine and cosine of angles such as 90 degrees do not
// come out as exact zeros and ones.
void expectNear(const Point3& a, const Point3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

}  // namespace

TEST_F(CameraFixture, RotationWrapsOnceOnly)
{
    auto camera = makeCamera(60);
    EXPECT_FLOAT_EQ(camera->getRotationX(), 15.0f);
    EXPECT_FLOAT_EQ(camera->getRotationY(), 65.0f);
    // 15 + 370 is 385, and taking off 360 once leaves 25. Further down, 730 becomes 370 and not
    // 10, because a second turn is not taken off.
    camera->rotateX(370.0f);
    EXPECT_FLOAT_EQ(camera->getRotationX(), 25.0f);
    camera->setRotationX(0.0f);
    camera->rotateX(730.0f);
    EXPECT_FLOAT_EQ(camera->getRotationX(), 370.0f);
    // Exactly 360 is kept as it is, while a negative angle gets one turn added: -10 becomes 350.
    camera->setRotationY(360.0f);
    EXPECT_FLOAT_EQ(camera->getRotationY(), 360.0f);
    camera->setRotationY(-10.0f);
    EXPECT_FLOAT_EQ(camera->getRotationY(), 350.0f);
}

TEST_F(CameraFixture, PanAndZoomSpeedFollowTheDistance)
{
    auto camera = makeCamera(60);
    struct Case
    {
        float distance, step, expected;
    };
    // The speed is clamped at distance 5 and floored near the pivot; the
    // eye never comes closer than 0.01.
    for (const Case& c : {Case{-6.0f, 1.0f, -5.0f}, Case{-0.02f, 1.0f, -0.01f},
                          Case{0.02f, -1.0f, 0.01f}, Case{0.0f, 0.0f, 0.0f}})
    {
        // From -6 a step of 1 moves a full unit to -5. From -0.02 the same step would pass the
        // pivot, so it stops at -0.01; from 0.02 it stops at 0.01, on its own side. A zero
        // distance with a zero step stays 0.
        camera->setDistance(c.distance);
        camera->zoom(c.step);
        EXPECT_FLOAT_EQ(camera->getDistance(), c.expected) << c.distance;
    }
    camera->setDistance(-0.1f);
    // Close to the pivot a step of 1 pans by only 0.05, whereas at distance 10 a step of -2 pans
    // by the full -2.
    EXPECT_FLOAT_EQ(camera->panHorizontal(1.0f), 0.05f);
    camera->setDistance(-10.0f);
    camera->panVertical(-2.0f);
    EXPECT_FLOAT_EQ(camera->getPanY(), -2.0f);
}

TEST_F(CameraFixture, ResetAndFocus)
{
    auto camera = makeCamera(60);
    // Half of the 60 degree field of view is 30 degrees, so the distance is -1.1 * 0.866 / 0.5,
    // about -1.905.
    EXPECT_NEAR(camera->getDistance(), -1.1f * std::cos(M_PI / 6) / std::sin(M_PI / 6), 1e-4);
    camera->focusOn(Point3(1, 2, 3));
    EXPECT_TRUE(camera->isFocusedOnPivot());
    EXPECT_FLOAT_EQ(camera->getDistance(), -1.0f);
    camera->resetView(false);
    EXPECT_FALSE(camera->isFocusedOnPivot());
    expectNear(camera->getPivot(), Point3());

    camera->setOrthographic(true);
    camera->resetView(true);
    // In orthographic mode the reset uses fixed distances that depend on its argument: -6 for true
    // and -5 for false.
    EXPECT_FLOAT_EQ(camera->getDistance(), -6.0f);
    camera->resetView(false);
    EXPECT_FLOAT_EQ(camera->getDistance(), -5.0f);
}

TEST_F(CameraFixture, OrthographicViewClampsCloseDistances)
{
    auto camera = makeCamera(60);
    // Both start at -1, a size no view has, to show whether the call wrote to them.
    float width = -1.0f, height = -1.0f;
    camera->getOrthoViewSize(width, height);  // perspective: untouched
    EXPECT_EQ(width, -1.0f);
    camera->setOrthographic(true);
    camera->setAspect(2.0f);
    camera->setDistance(-0.01f);
    camera->getOrthoViewSize(width, height);
    // Asking for the size also changes the camera: -0.01 is pushed back to -0.05. That gives a
    // height of 0.01, and the aspect of 2 makes the width 0.02.
    EXPECT_FLOAT_EQ(camera->getDistance(), -0.05f);
    EXPECT_NEAR(height, 0.01f, 1e-7);
    EXPECT_NEAR(width, 0.02f, 1e-7);
    // The distance is set again because the size query has already corrected it; here the
    // projection must apply the limit itself.
    camera->setDistance(-0.01f);
    const Mat4 p = camera->projectionMatrix();
    EXPECT_NEAR(p[5], 2.0 / 0.01, 1e-3);  // a view 0.01 high
}

TEST_F(CameraFixture, OrthographicAnglesTurnTheAxes)
{
    auto camera = makeCamera(60);
    struct Case
    {
        float x, y, z;
        Point3 view, up, right;
    };
    // In each row the three vectors are perpendicular and up cross view gives right. The view
    // vector at zero angles is +z, so half a turn about y makes it -z.
    const Case cases[] = {
        {90, 0, 0, Point3(0, 1, 0), Point3(0, 0, -1), Point3(1, 0, 0)},
        {0, 90, 0, Point3(-1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)},
        {0, 180, 0, Point3(0, 0, -1), Point3(0, 1, 0), Point3(-1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        camera->setOrthoRotation(c.x, c.y, c.z);
        expectNear(camera->getViewDirection(), c.view);
        expectNear(camera->getUpVector(), c.up);
        expectNear(camera->getRightVector(), c.right);
    }
}

TEST_F(CameraFixture, DegenerateInputLeavesNoNaN)
{
    // A missing "fov" reads as 0: the reset falls back to −6 and the
    // projection stays identity, as gluPerspective leaves it.
    auto camera = makeCamera(0);
    // With an angle of 0 the sine in the distance formula is 0 and the quotient is not finite,
    // hence the fixed fallback.
    EXPECT_FLOAT_EQ(camera->getDistance(), -6.0f);
    expectFinite(camera->projectionMatrix());
    EXPECT_EQ(camera->projectionMatrix(), identity());

    EXPECT_FLOAT_EQ(aspectOf(640, 0), 1.0f);
    EXPECT_FLOAT_EQ(aspectOf(0, 0), 1.0f);
    camera->setAspect(std::nanf(""));
    EXPECT_FLOAT_EQ(camera->getAspect(), 1.0f);

    // A NaN mesh centre or a broken gesture changes nothing.
    const float nan = std::nanf("");
    camera->focusOn(Point3(nan, 0, 0));
    camera->setDistance(nan);
    camera->setPanX(std::numeric_limits<float>::infinity());
    camera->rotateX(nan);
    camera->zoom(nan);
    camera->panHorizontal(nan);
    // The values expected from here on are those left by the reset: no focus, distance -6, no pan
    // and 15 degrees about x.
    EXPECT_FALSE(camera->isFocusedOnPivot());
    EXPECT_FLOAT_EQ(camera->getDistance(), -6.0f);
    EXPECT_FLOAT_EQ(camera->getPanX(), 0.0f);
    EXPECT_FLOAT_EQ(camera->getRotationX(), 15.0f);
    expectFinite(camera->modelViewMatrix());
}

TEST_F(CameraFixture, ProjectAndUnprojectRoundTrip)
{
    auto camera = makeCamera(45);
    camera->setViewportWidth(800);
    camera->setViewportHeight(600);
    camera->setAspect(aspectOf(800, 600));
    camera->rotateY(30.0f);
    camera->setPanX(0.2f);
    // A separate scene transform is passed to both directions, so the round trip also has to undo
    // this shift.
    const Mat4 scene = translate(identity(), -0.5, 0.0, 0.25);
    const Point3 point(0.3f, -0.2f, 0.1f);
    double window[3];
    ASSERT_TRUE(camera->projectPoint(point, scene, window));
    EXPECT_GT(window[2], 0.0);
    EXPECT_LT(window[2], 1.0);
    Point3 back;
    ASSERT_TRUE(camera->unprojectPoint(window[0], window[1], window[2], scene, back));
    EXPECT_NEAR(back.x, point.x, 1e-4);
    EXPECT_NEAR(back.y, point.y, 1e-4);
    EXPECT_NEAR(back.z, point.z, 1e-4);

    // Beyond the far plane the depth leaves 0..1.
    camera->setRotationX(0.0f);
    // With both angles at 0 the camera looks along -z, so a point at z = -100 lies beyond the far
    // plane at 60. Projecting it still succeeds, and only the depth shows that it is out of range.
    camera->setRotationY(0.0f);
    ASSERT_TRUE(camera->projectPoint(Point3(0, 0, -100), identity(), window));
    EXPECT_GT(window[2], 1.0);
}

// The camera's own matrices against what glOrtho, gluPerspective,
// glTranslate and glRotate leave on the matrix stacks.
TEST_F(CameraFixture, MatricesFollowEveryChange)
{
    // Each step is applied to a camera whose matrices were read before it,
    // and replayed from the start on a fresh camera: both must give the same
    // numbers, so no remembered matrix outlives a change.
    const std::vector<std::function<void(LcCamera&)>> steps = {
        [](LcCamera& c) { c.setAspect(1.3f); },
        [](LcCamera& c) { c.rotateX(12.0f); },
        [](LcCamera& c) { c.rotateY(-40.0f); },
        [](LcCamera& c) { c.setPanX(0.2f); },
        [](LcCamera& c) { c.setPanY(-0.3f); },
        [](LcCamera& c) { c.zoom(1.0f); },
        [](LcCamera& c) { c.setDistance(-3.5f); },
        [](LcCamera& c) { c.setFov(70.0f); },
        [](LcCamera& c) { c.setOrthographic(true); },
        [](LcCamera& c) { c.setOrthoRotation(20.0f, 5.0f, -15.0f); },
        [](LcCamera& c) { c.setDistance(-0.5f); },
        [](LcCamera& c) { c.setOrthographic(false); },
    };
    // This camera lives through all the steps and has its matrices read before each one, while the
    // fresh camera replays steps 1 to n. For n = 3 it gets the aspect and both rotations.
    auto used = makeCamera(45);
    for (size_t n = 1; n <= steps.size(); ++n)
    {
        SCOPED_TRACE(n);
        (void)used->projectionMatrix();
        (void)used->modelViewMatrix();
        steps[n - 1](*used);
        // Built as makeCamera does, without touching the shared "fov".
        auto fresh = std::make_unique<LcCamera>("perspective", "Perspective", &connection);
        fresh->resetView(true);
        for (size_t k = 0; k < n; ++k)
            steps[k](*fresh);
        // Compared exactly: both cameras go through the same operations in the same order, so not
        // even rounding may differ.
        EXPECT_EQ(used->projectionMatrix(), fresh->projectionMatrix());
        EXPECT_EQ(used->modelViewMatrix(), fresh->modelViewMatrix());
    }
}

TEST_F(CameraFixture, MatricesEqualTheLegacyGlCalls)
{
    OffscreenGL offscreen;
    if (!offscreen.ok())
        GTEST_SKIP() << offscreen.failure;

    preferences.setValue("fov", 50);
    LcCamera camera("perspective", "Perspective", &connection);
    camera.resetView(true);
    camera.setAspect(1.6f);
    camera.rotateX(33.0f);
    camera.rotateY(-20.0f);
    camera.setPanX(0.3f);
    camera.setPanY(-0.1f);

    // Reads the matrix from GL and compares it entry by entry, in GL's column order. The relative
    // part of the tolerance suits large entries, and the small fixed part those that should be 0.
    auto compare = [](GLenum which, const Mat4& ours) {
        GLdouble stack[16];
        glGetDoublev(which, stack);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(stack[i], ours[i], 1e-9 + 1e-6 * std::fabs(ours[i])) << i;
    };

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(50.0, 1.6, 0.01, 60.0);
    compare(GL_PROJECTION_MATRIX, camera.projectionMatrix());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Legacy calls multiply on the right, so a point is turned about y first, then about x, then
    // shifted. The pan enters with its sign reversed: 0.3 and -0.1 become -0.3 and 0.1.
    glTranslated(0, 0, camera.getDistance());
    glTranslated(-0.3f, 0.1f, 0);
    glRotated(camera.getRotationX(), 1, 0, 0);
    glRotated(camera.getRotationY(), 0, 1, 0);
    compare(GL_MODELVIEW_MATRIX, camera.modelViewMatrix());

    camera.setOrthographic(true);
    camera.setOrthoRotation(30.0f, -45.0f, 10.0f);
    camera.resetView(false);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The reset leaves the distance at -5 and the view is a fifth of that high, so the full height
    // is 1 and its half is 0.5.
    const double h = 0.5;
    glOrtho(-h * 1.6f, h * 1.6f, -h, h, 0.0, 500.0);
    compare(GL_PROJECTION_MATRIX, camera.projectionMatrix());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The shift is -10 although the distance is -5: in orthographic mode the distance sets the
    // size of the view and not this shift. The angles set before the reset must still be in force.
    glTranslated(0, 0, -10);
    glRotated(10.0, 0, 0, 1);
    glRotated(30.0, 1, 0, 0);
    glRotated(-45.0, 0, 1, 0);
    compare(GL_MODELVIEW_MATRIX, camera.modelViewMatrix());

    // applyGlMatrices loads exactly these.
    camera.applyGlMatrices();
    compare(GL_PROJECTION_MATRIX, camera.projectionMatrix());
    compare(GL_MODELVIEW_MATRIX, camera.modelViewMatrix());
    // Starts at 0 so that the check passes only if GL reports a clear depth above 0.
    GLdouble clearDepth = 0.0;
    glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clearDepth);
    EXPECT_GT(clearDepth, 0.0);
    offscreen.context.doneCurrent();
}
