// The cursor pick: project a vertex of a reference surface, pick at that
// pixel, and the hover state lands on the vertex.

#include "app/LcConnection.h"
#include "framework/LcPreferences.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/LcTestSceneDoubles.h"
#include "ui/LcCamera.h"
#include "ui/LcViewport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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
    }
    scene.view = nullptr;
    scene.referenceMeshes.clear();
}
