// The cursor pick: project a vertex of a reference surface, pick at that
// pixel, and the hover state lands on the vertex.

#include "app/LcConnection.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/LcTestSceneDoubles.h"
#include "ui/LcCamera.h"
#include "ui/LcViewport.h"

#include <QMouseEvent>
#include <QTabletEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

TEST(ViewportPick, ProjectedVertexPicksBackWithinAPixel)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display with OpenGL";
    LcTestHub hub;
    LcScene scene(hub.interface, nullptr);
    LcPreferences preferences;
    preferences.setValue("fov", 45);
    LcConnection connection(&scene, hub.interface, &preferences);
    LcTestTriangleSurface surface = LcTestTriangleSurface::plane(0.4f, 0.0f);
    scene.referenceMeshes.append(&surface);

    LcViewport viewport(&connection);
    scene.view = &viewport;
    viewport.resize(240, 200);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));

    LcCamera perspective("perspective", "Perspective", &connection);
    perspective.resetView(false);
    perspective.setRotationX(30.0f);
    perspective.setRotationY(20.0f);
    LcCamera front("front", "Front", &connection);
    front.setOrthographic(true);
    front.resetView(false);
    for (LcCamera* camera : {&perspective, &front})
    {
        viewport.setCamera(camera);
        const Point3 vertex(0.2f, -0.1f, 0.0f);
        const Point3 window = viewport.projectPoint(vertex, false);
        const int x = int(std::lround(window.x));
        const int y = int(std::lround(window.y));
        viewport.pickReferenceAt(x, y);
        ASSERT_TRUE(scene.overReferenceMesh);
        EXPECT_EQ(scene.hoverX, x);
        EXPECT_EQ(scene.hoverNormal, Point3(0, 0, 1));
        const Point3 landed = viewport.projectPoint(scene.hoverPoint, false);
        EXPECT_LE(std::hypot(landed.x - window.x, landed.y - window.y), 1.0f);

        // Off the surface: no hit, the hover point stays.
        viewport.pickReferenceAt(1, 1);
        EXPECT_FALSE(scene.overReferenceMesh);
        EXPECT_EQ(scene.hoverHit.meshIndex, -1);

        // The hover sees front faces only: turned away, the surface is not
        // under the cursor.
        for (auto& triangle : surface.triangles)
            std::swap(triangle[1], triangle[2]);
        viewport.pickReferenceAt(x, y);
        EXPECT_FALSE(scene.overReferenceMesh);
        for (auto& triangle : surface.triangles)
            std::swap(triangle[1], triangle[2]);
    }

    // The ray follows every change of the camera and the window between
    // picks, never a view remembered from an earlier one.
    viewport.setCamera(&perspective);
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"turn", [&] { perspective.setRotationY(35.0f); }},
        {"pan", [&] { perspective.setPanX(0.05f); }},
        {"zoom", [&] { perspective.setDistance(-4.0f); }},
        {"field of view", [&] { perspective.setFov(60.0f); }},
        {"window size", [&] { viewport.resize(300, 180); }},
        {"orthographic", [&] { perspective.setOrthographic(true); }},
        {"orthographic angles", [&] { perspective.setOrthoRotation(10.0f, 5.0f, 0.0f); }},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.first);
        viewport.pickReferenceAt(120, 100);
        change.second();
        const Point3 vertex(0.1f, 0.15f, 0.0f);
        const Point3 window = viewport.projectPoint(vertex, false);
        viewport.pickReferenceAt(int(std::lround(window.x)), int(std::lround(window.y)));
        ASSERT_TRUE(scene.overReferenceMesh);
        const Point3 landed = viewport.projectPoint(scene.hoverPoint, false);
        EXPECT_LE(std::hypot(landed.x - window.x, landed.y - window.y), 1.0f);
        EXPECT_LE(scene.hoverPoint.distanceTo(vertex), 0.02f);
    }
    scene.view = nullptr;
    scene.referenceMeshes.clear();
}

TEST(ViewportPick, InputReachesTheInterfaceState)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display with OpenGL";
    LcTestHub hub;
    LcPreferences preferences;
    preferences.setValue("fov", 45);
    preferences.setValue("mouseInteractionModel", 1);
    LcConnection connection(nullptr, hub.interface, &preferences);
    LcViewport viewport(&connection);
    viewport.resize(100, 100);
    viewport.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));

    // Model 1: Alt + middle navigates from the press on.
    QTest::keyPress(&viewport, Qt::Key_Alt, Qt::AltModifier);
    QTest::mousePress(&viewport, Qt::MiddleButton, Qt::AltModifier, QPoint(50, 50));
    EXPECT_TRUE(hub.interface->cameraNavigating);
    QTest::mouseRelease(&viewport, Qt::MiddleButton, Qt::AltModifier, QPoint(50, 50));
    QTest::keyRelease(&viewport, Qt::Key_Alt, Qt::NoModifier);

    QTabletEvent press(QEvent::TabletPress, QPointF(10, 10), QPointF(10, 10),
                       QTabletEvent::Stylus, QTabletEvent::Pen, 0.25, 0, 0, 0, 0, 0,
                       Qt::NoModifier, 1, Qt::LeftButton, Qt::LeftButton);
    QApplication::sendEvent(&viewport, &press);
    EXPECT_FLOAT_EQ(hub.interface->penPressure, 0.25f);
    // While the pen is down a left-button move keeps the pen's pressure.
    QMouseEvent move(QEvent::MouseMove, QPointF(12, 10), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&viewport, &move);
    EXPECT_FLOAT_EQ(hub.interface->penPressure, 0.25f);
    QTabletEvent release(QEvent::TabletRelease, QPointF(10, 10), QPointF(10, 10),
                         QTabletEvent::Stylus, QTabletEvent::Pen, 0.0, 0, 0, 0, 0, 0,
                         Qt::NoModifier, 1, Qt::LeftButton, Qt::NoButton);
    QApplication::sendEvent(&viewport, &release);
    QApplication::sendEvent(&viewport, &move);
    EXPECT_FLOAT_EQ(hub.interface->penPressure, 1.0f);
}
