// The scene's view rays, view-unit lengths, reference-surface queries and
// symmetry planes, with a test view and triangle surfaces as reference meshes.
#include "framework/LcObject.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "support/LcTestSceneDoubles.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The fixture for most tests here: a scene attached to a test hub and looking through a test view.
// Members are built in declaration order and destroyed in reverse, so the hub and view exist
// before the scene and outlive it.
struct SceneWithSurfaces
{
    SceneWithSurfaces() : scene(hub.interface, nullptr) { scene.view = &view; }
    // The surfaces are locals that tests declare after the fixture, so they are gone by the time
    // this runs. Dropping the pointers here keeps the scene's own destruction from seeing dangling
    // meshes.
    ~SceneWithSurfaces() { scene.referenceMeshes.clear(); }

    LcTestHub hub;
    // A window of 200 by 200 pixels with 10 pixels to a unit. The scene origin sits at pixel (100,
    // 100), and window y counts downwards while scene y counts upwards.
    LcTestOrthoView view{200, 200, 10.0f};
    LcScene scene;
};

// The direction has unit length, so for a plane at height h the hit parameter t is simply z - h.
LcRay downRay(float x, float y, float z)
{
    return LcRay(Point3(x, y, z), Point3(0, 0, -1));
}
}  // namespace

TEST(SceneViewTest, RaysAndLengths)
{
    SceneWithSurfaces s;
    Point3 origin, direction;
    // Pixel (110, 80) is 10 right of the centre and 20 above it, so at 10 pixels per unit x is 1
    // and y is 2.
    s.scene.unprojectScreenPoint(110, 80, origin, direction);
    EXPECT_EQ(origin, Point3(1, 2, 10));
    EXPECT_EQ(direction, Point3(0, 0, -1));  // normalised

    LcRay ray;
    // Stale values go in first, so the checks below prove that fillScreenRay resets the range and
    // the hit flag and doesn't just leave defaults standing.
    ray.tMin = 0;
    ray.hit = true;
    s.scene.fillScreenRay(100, 100, ray);
    EXPECT_EQ(ray.start, Point3(0, 0, 10));
    EXPECT_EQ(ray.tMin, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ray.tMax, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(ray.hit);
    // No particular colour is required, only that each component lies in the range 0 to 1.
    for (float c : ray.color)
    {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
    }

    Point3 window;
    // (-1, 1) is 10 pixels left of and 10 above the centre, giving (90, 90). Height 0 maps to a
    // depth of 0.5.
    s.scene.projectToScreen(window, Point3(-1, 1, 0), true, false);
    EXPECT_EQ(window, Point3(90, 90, 0.5f));
    // The count covers every call on this view so far: of the unprojection, the ray fill and the
    // projection, exactly one made the context current.
    EXPECT_EQ(s.view.makeCurrentCalls, 1);

    // Without a central object the view unit is the scene unit.
    EXPECT_FLOAT_EQ(s.scene.viewToSceneLength(5, true), 0.005f);
    // With true, the view length is in thousandths of a view unit, so 0.005 becomes 5. With false,
    // the length is in whole view units.
    EXPECT_FLOAT_EQ(s.scene.sceneToViewLength(0.005f, true), 5.0f);
    EXPECT_FLOAT_EQ(s.scene.viewToSceneLength(5, false), 5.0f);

    // Without a viewport nothing can be seen and rays are left alone.
    s.scene.view = nullptr;
    s.scene.projectToScreen(window, Point3(), false, false);
    // A depth of -1 is the mark for a point that can't be seen. Callers have to test z before they
    // use x and y.
    EXPECT_EQ(window.z, -1.0f);
    origin = Point3(7, 7, 7);
    s.scene.unprojectScreenPoint(1, 1, origin, direction);
    EXPECT_EQ(origin, Point3(7, 7, 7));
}

TEST(SceneViewTest, ViewUnitFollowsTheCentralObject)
{
    // A central object of unit scale 2: one view unit is half a scene unit,
    // so every preference length in thousandths shrinks by half.
    SceneWithSurfaces s;
    LcObject central(QStringLiteral("central"), s.hub.connection);
    central.unitScale = 2.0f;
    s.scene.centralObject = &central;
    // 5 thousandths is 0.005, and dividing by the unit scale of 2 gives 0.0025.
    EXPECT_FLOAT_EQ(s.scene.viewToSceneLength(5, true), 0.0025f);
    EXPECT_FLOAT_EQ(s.scene.sceneToViewLength(0.0025f, true), 5.0f);
    EXPECT_FLOAT_EQ(s.scene.viewToSceneLength(5, false), 2.5f);

    s.scene.symmetryTolerance = 20;
    // The tolerance goes through the same conversion: 20 / 1000 / 2 = 0.01.
    EXPECT_FLOAT_EQ(s.scene.getSymmetryTolerance(), 0.01f);

    // Zero snap of 10 thousandths: within 0.005 of the mirror image.
    s.scene.symmetryZeroSnap = 10;
    // The mirror image in the x plane is at -0.002, so the gap is 0.004 and within the limit of
    // 0.005. At 0.003 the gap is 0.006 and the point stays unsnapped.
    Point3 near(0.002f, 0, 0);
    EXPECT_EQ(s.scene.mirrorPoint(near, true), Point3(0, 0, 0));
    EXPECT_TRUE(s.scene.lastMirrorSnapped);
    Point3 far(0.003f, 0, 0);
    EXPECT_EQ(s.scene.mirrorPoint(far, true), Point3(-0.003f, 0, 0));
    EXPECT_FALSE(s.scene.lastMirrorSnapped);
    // The central object is a local that dies before the fixture, whose destructor clears only the
    // reference meshes. This pointer therefore has to be reset by hand.
    s.scene.centralObject = nullptr;
}

TEST(SceneViewTest, ScreenDistancesPlanesAndFlips)
{
    SceneWithSurfaces s;
    // (0, 0) and (3, 4) lie 50 pixels apart; depth does not count.
    EXPECT_FLOAT_EQ(s.scene.getScreenDistance(Point3(0, 0, 5), Point3(3, 4, -5), false), 50.0f);
    // Clamped into the window first.
    EXPECT_FLOAT_EQ(s.scene.getScreenDistance(Point3(0, 0, 0), Point3(100, 0, 0), false),
                    100.0f);

    Point3 point;
    // The plane is given as a normal, then a point on it. The normal has length 2, which must not
    // shift the result: the ray still meets z = -3.
    EXPECT_TRUE(s.scene.intersectScreenRayWithPlane(110, 80, Point3(0, 0, 2), Point3(0, 0, -3),
                                                    point));
    EXPECT_EQ(point, Point3(1, 2, -3));
    // This normal is at right angles to the view ray, so the ray runs parallel to the plane and
    // there is no single intersection.
    EXPECT_FALSE(s.scene.intersectScreenRayWithPlane(110, 80, Point3(1, 0, 0), Point3(), point));

    s.scene.viewportHeight = 480;
    EXPECT_EQ(s.scene.flipY(0), 480);
    // The flip is height minus y, 480 - 30 = 450, with no further -1: row 0 maps to 480, not 479.
    EXPECT_EQ(s.scene.flipY(30), 450);
}

TEST(SceneViewTest, CameraAxesFromTheModelViewMatrix)
{
    // The camera queries read the current OpenGL modelview matrix, so this test needs a real
    // context and is skipped where none can be created.
    QOpenGLContext context;
    QOffscreenSurface surface;
    if (!context.create())
        GTEST_SKIP() << "no OpenGL context (no display)";
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The eye is at (1, 2, 10) looking straight down -z with +y up. The offset in x and y shows
    // that the eye position is recovered from the translation.
    gluLookAt(1, 2, 10, 1, 2, 0, 0, 1, 0);

    LcScene scene(nullptr, nullptr);
    Point3 eye, up;
    scene.getEyePositionAndUpVector(eye, up);
    EXPECT_NEAR(eye.distanceTo(Point3(1, 2, 10)), 0.0f, 1e-5f);
    EXPECT_NEAR(up.distanceTo(Point3(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(scene.getViewDirection().distanceTo(Point3(0, 0, -1)), 0.0f, 1e-6f);
    float m[16];
    scene.getCameraRotationMatrix(m);
    // The groups of four are the right axis, the up axis and the view direction. The third is
    // therefore (0, 0, -1), matching getViewDirection, and the eye's translation is left out.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6f) << i;
    context.doneCurrent();
}

TEST(SceneQueriesTest, NearestHitOverSeveralMeshes)
{
    SceneWithSurfaces s;
    auto low = LcTestTriangleSurface::plane(5, 0);
    auto high = LcTestTriangleSurface::plane(5, 0);  // the same place: a tie
    auto above = LcTestTriangleSurface::plane(5, 3);
    s.scene.referenceMeshes = {&low, &high};

    LcRayHit hit;
    hit.groupFilter = 2;
    // The three flags are, in order: search behind the origin too, accept front faces only, and
    // skip hidden meshes.
    EXPECT_TRUE(s.scene.intersectReferenceMeshes(downRay(1, 1, 2), hit, false, true, true));
    EXPECT_EQ(hit.meshIndex, 0);  // equal |t|: the earlier mesh
    EXPECT_EQ(hit.point, Point3(1, 1, 0));
    EXPECT_EQ(hit.normal, Point3(0, 0, 1));
    EXPECT_FLOAT_EQ(hit.t, 2.0f);
    EXPECT_EQ(hit.groupFilter, 2);  // the caller's option stays
    EXPECT_EQ(low.groupFilter, 2);  // and reaches every tree

    // Both directions: a surface 1 behind the origin beats one 2 in front.
    s.scene.referenceMeshes = {&low, &above};
    // From z = 1 going up, the plane at 0 lies at t = -1 and the one at 3 at t = 2. Nearness is
    // judged by |t|, but the stored t keeps its sign.
    const LcRay upRay(Point3(1, 1, 1), Point3(0, 0, 1));
    EXPECT_TRUE(s.scene.intersectReferenceMeshes(upRay, hit, true, false, true));
    EXPECT_EQ(hit.meshIndex, 0);
    EXPECT_FLOAT_EQ(hit.t, -1.0f);
    EXPECT_EQ(hit.point, Point3(1, 1, 0));
    // The record still holds t = -1 from the last call. A farther hit at 2 is accepted, so an old
    // result doesn't limit a new search.
    EXPECT_TRUE(s.scene.intersectReferenceMeshes(upRay, hit, false, false, true));
    EXPECT_EQ(hit.meshIndex, 1);
    EXPECT_FLOAT_EQ(hit.t, 2.0f);
    // Seen from below both planes show their backs.
    EXPECT_FALSE(s.scene.intersectReferenceMeshes(upRay, hit, true, true, true));

    // A hidden mesh counts only when hidden meshes are asked for.
    above.visible = false;
    EXPECT_TRUE(s.scene.intersectReferenceMeshes(downRay(1, 1, 5), hit, false, true, true));
    EXPECT_EQ(hit.meshIndex, 0);
    // From z = 5 the hidden plane at 3 is nearer, t = 2 against 5, so it wins as soon as hidden
    // meshes count.
    EXPECT_TRUE(s.scene.intersectReferenceMeshes(downRay(1, 1, 5), hit, false, true, false));
    EXPECT_EQ(hit.meshIndex, 1);
}

TEST(SceneQueriesTest, MissesLeaveOrClearTheRecord)
{
    SceneWithSurfaces s;
    auto plane = LcTestTriangleSurface::plane(1, 0);
    LcRayHit hit;
    // Recognisable old contents make it possible to tell a record left alone from one that was
    // cleared.
    hit.hit = true;
    hit.point = Point3(4, 4, 4);
    // No reference mesh at all.
    EXPECT_FALSE(s.scene.intersectReferenceMeshes(downRay(0, 0, 1), hit, true, false, false));
    s.scene.referenceMeshes = {&plane};
    EXPECT_FALSE(s.scene.intersectReferenceMeshes(downRay(3, 0, 1), hit, true, false, false));
    EXPECT_TRUE(hit.hit);  // left exactly as it was
    EXPECT_EQ(hit.point, Point3(4, 4, 4));
    // The query on a single mesh treats a miss differently: it clears the hit flag, while the
    // query over all meshes leaves the caller's record untouched.
    EXPECT_FALSE(s.scene.intersectReferenceMesh(downRay(3, 0, 1), hit, true, false, &plane));
    EXPECT_FALSE(hit.hit);
    EXPECT_TRUE(s.scene.intersectReferenceMesh(downRay(0.5f, 0, 1), hit, true, false, &plane));
    EXPECT_EQ(hit.meshIndex, 0);
    EXPECT_EQ(hit.point, Point3(0.5f, 0, 0));
}

TEST(SceneQueriesTest, AllHitsAreAppended)
{
    SceneWithSurfaces s;
    auto sphere = LcTestTriangleSurface::sphere(Point3(), 2, 16, 32);
    auto plane = LcTestTriangleSurface::plane(5, -3);
    s.scene.referenceMeshes = {&sphere, &plane};
    std::vector<LcRayHit> hits(1);  // a record already there stays
    LcRayHit templ;
    // A filter other than the default of 1 shows where it goes: it reaches the surfaces, but isn't
    // copied into the new records.
    templ.groupFilter = 0;
    EXPECT_TRUE(s.scene.intersectReferenceMeshesAll(downRay(0.3f, 0.2f, 5), templ, hits, false,
                                                    false, true));
    // One old record, two crossings of the sphere and one of the plane make four.
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].meshIndex, -1);
    int onSphere = 0;
    for (size_t k = 1; k < hits.size(); ++k)
    {
        EXPECT_TRUE(hits[k].hit);
        EXPECT_EQ(hits[k].groupFilter, 1);  // new records carry the default option
        // The order of the new records isn't fixed here, so each is sorted by its mesh index
        // before it is checked.
        if (hits[k].meshIndex == 0)
        {
            ++onSphere;
            // The sphere is made of flat triangles, so its hits lie slightly off the true radius
            // of 2.
            EXPECT_NEAR(hits[k].point.length(), 2.0f, 0.05f);
            // The ray passes about 0.36 from the axis, where the true normal has |z| near 0.98.
            // The sign differs between the upper and lower crossing.
            EXPECT_GT(std::fabs(hits[k].normal.z), 0.9f);
        }
        else
            EXPECT_EQ(hits[k].point, Point3(0.3f, 0.2f, -3));
    }
    EXPECT_EQ(onSphere, 2);
    EXPECT_EQ(sphere.groupFilter, 0);

    // A hit on triangle 0 is reported too.
    s.scene.referenceMeshes = {&plane};
    // Hits are appended, so the list has to be emptied before a count of 1 can hold.
    hits.clear();
    EXPECT_TRUE(s.scene.intersectReferenceMeshesAll(downRay(1, -1, 0), templ, hits, false, false,
                                                    true));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].triangle, 0u);
}

TEST(SceneQueriesTest, ClosestPointAcrossMeshes)
{
    SceneWithSurfaces s;
    auto far = LcTestTriangleSurface::plane(5, -4);
    auto near = LcTestTriangleSurface::plane(5, 1);
    auto sameAsNear = LcTestTriangleSurface::plane(5, 1);
    s.scene.referenceMeshes = {&far, &near, &sameAsNear};
    Point3 closest(9, 9, 9), normal;
    // No mesh can have this index, so the later check for 1 proves that the query wrote it.
    int meshIndex = -7;
    uint32_t triangle = 0;
    // The last argument is the distance limit, and -1 means no limit. From height 0 the planes at
    // 1 are nearer than the one at -4.
    EXPECT_TRUE(s.scene.closestPointOnReferenceMeshes(Point3(0.5f, 0.5f, 0), closest, normal,
                                                      meshIndex, triangle, true, 1, -1));
    EXPECT_EQ(meshIndex, 1);  // the earlier of two equally near meshes
    EXPECT_EQ(closest, Point3(0.5f, 0.5f, 1));
    EXPECT_EQ(normal, Point3(0, 0, 1));
    // A limit below every surface distance finds nothing and writes nothing.
    EXPECT_FALSE(s.scene.closestPointOnReferenceMeshes(Point3(0.5f, 0.5f, 0), closest, normal,
                                                       meshIndex, triangle, true, 1, 0.5f));
    EXPECT_EQ(meshIndex, 1);
    near.visible = false;
    sameAsNear.visible = false;
    EXPECT_TRUE(s.scene.closestPointOnReferenceMeshes(Point3(0.5f, 0.5f, 0), closest, normal,
                                                      meshIndex, triangle, true, 1, -1));
    // With both nearer planes hidden, the one at distance 4 is the closest that still counts.
    EXPECT_EQ(meshIndex, 0);
    // Asking one mesh directly ignores its visibility: this plane is hidden and still answers.
    EXPECT_TRUE(s.scene.closestPointOnReferenceMesh(Point3(0, 0, 3), closest, normal, triangle,
                                                    &near, 1, -1));
    EXPECT_EQ(closest, Point3(0, 0, 1));
}

TEST(SceneQueriesTest, CircleOfRays)
{
    SceneWithSurfaces s;
    auto plane = LcTestTriangleSurface::plane(10, 0);
    s.scene.referenceMeshes = {&plane};
    LcRayHit hit;
    hit.meshIndex = 77;
    // From above, looking down: the plane is found, nearest to (0, 0, 1).
    EXPECT_TRUE(s.scene.castCircleRays(Point3(0, 0, 2), Point3(0, 0, -1), Point3(1, 0, 0), 1.0f,
                                       hit, false, true, true, 36));
    // Each ray queries the single mesh once, so the counter gives the number of rays cast: 36, one
    // every 10 degrees.
    EXPECT_EQ(plane.rayQueries, 36);
    EXPECT_FLOAT_EQ(hit.point.z, 0.0f);
    // The spot straight below, (0, 0, 0), has a squared distance of 1 from that point. The bound
    // of 2 leaves room for another ray's hit.
    EXPECT_LT(hit.point.squaredDistanceTo(Point3(0, 0, 1)), 2.0f);
    EXPECT_EQ(hit.normal, Point3(0, 0, 1));
    EXPECT_EQ(hit.meshIndex, 77);  // only point and normal are written

    // 7 rays: a whole-degree step of 51, so 8 rays (0 … 357 degrees).
    plane.rayQueries = 0;
    s.scene.castCircleRays(Point3(0, 0, 2), Point3(0, 0, -1), Point3(1, 0, 0), 1.0f, hit, false,
                           true, false, 7);
    EXPECT_EQ(plane.rayQueries, 8);

    // Below the plane looking further down: only rays turned back upwards
    // reach it, behind the centre, and sameSideOnly drops them.
    hit = LcRayHit();
    EXPECT_FALSE(s.scene.castCircleRays(Point3(0, 0, -2), Point3(0, 0, -1), Point3(1, 0, 0),
                                        1.0f, hit, false, true, true, 36));
    EXPECT_EQ(hit.point, Point3());
    EXPECT_TRUE(s.scene.castCircleRays(Point3(0, 0, -2), Point3(0, 0, -1), Point3(1, 0, 0), 1.0f,
                                       hit, false, true, false, 36));
}

TEST(SceneSymmetryTest, DefaultPlanesAndEditing)
{
    SceneWithSurfaces s;
    // A new scene already holds the planes x, y and z, with x active and selected.
    ASSERT_EQ(s.scene.symmetryPlanes.size(), 3);
    ASSERT_NE(s.scene.activeSymmetryPlane, nullptr);
    EXPECT_EQ(s.scene.activeSymmetryPlane->name, "x");
    EXPECT_TRUE(s.scene.activeSymmetryPlane->selected);
    EXPECT_EQ(s.scene.findSymmetryPlane("z")->normal, Point3(0, 0, 1));
    EXPECT_EQ(s.scene.findSymmetryPlane("y")->readOnly, 1);

    s.hub.clearLogFile();
    // The name is the key. A second plane with a name in use is refused and logged, and the list
    // stays as it was.
    EXPECT_FALSE(s.scene.addSymmetryPlane("x", "X", Point3(), Point3(1, 0, 0), 0));
    EXPECT_TRUE(s.hub.logText().contains("Plane already exists, skipping"));

    EXPECT_TRUE(s.scene.addSymmetryPlane("a", "A", Point3(), Point3(1, 1, 0), 0));
    EXPECT_TRUE(s.scene.addSymmetryPlane("a_0", "A_0", Point3(), Point3(1, 1, 0), 0));
    // The name is new but the text repeats A_0. Names and texts are numbered separately, so the
    // next free name is a_2 while the next free text is A_1.
    EXPECT_TRUE(s.scene.addSymmetryPlane("a_1", "A_0", Point3(), Point3(1, 1, 0), 0));
    EXPECT_EQ(s.scene.makeUniqueSymmetryPlaneName(s.scene.findSymmetryPlane("a")), "a_2");
    EXPECT_EQ(s.scene.makeUniqueSymmetryPlaneText(s.scene.findSymmetryPlane("a")), "A_1");
    EXPECT_EQ(s.scene.makeUniqueSymmetryPlaneName(nullptr), "NONE");

    s.scene.selectSymmetryPlane("y");
    EXPECT_FALSE(s.scene.findSymmetryPlane("x")->selected);
    // Being read-only doesn't prevent deletion. The active pointer has to move to a plane that
    // still exists, here the first in the list.
    s.scene.deleteSymmetryPlane("y");  // the active one
    EXPECT_EQ(s.scene.activeSymmetryPlane, s.scene.symmetryPlanes.first());
    s.hub.clearLogFile();
    s.scene.deleteSymmetryPlane("nope");
    EXPECT_TRUE(s.hub.logText().contains("Plane not found!"));

    s.scene.backupSymmetryPlanes();
    EXPECT_EQ(s.scene.symmetryPlanesBackup.size(), s.scene.symmetryPlanes.size());
    // The backup holds planes of its own, not the same pointers, so it doesn't depend on the live
    // ones.
    EXPECT_NE(s.scene.symmetryPlanesBackup.first(), s.scene.symmetryPlanes.first());

    // Selecting an unknown name leaves no plane active, so code that uses activeSymmetryPlane must
    // expect null.
    s.scene.selectSymmetryPlane("missing");
    EXPECT_EQ(s.scene.activeSymmetryPlane, nullptr);
    s.scene.clearSymmetryPlanes();
    EXPECT_TRUE(s.scene.symmetryPlanes.isEmpty());
    EXPECT_TRUE(s.scene.symmetryPlanesBackup.isEmpty());
}

TEST(SceneSymmetryTest, MirroringAndZeroSnap)
{
    SceneWithSurfaces s;
    Point3 p(1, 2, 3);
    EXPECT_EQ(s.scene.mirrorPoint(p, false), Point3(-1, 2, 3));
    EXPECT_EQ(p, Point3(1, 2, 3));
    // Twice the part along the normal is taken away: (1, 1, 0) - 2 * (1, 0, 0) = (-1, 1, 0).
    EXPECT_EQ(s.scene.mirrorVector(Point3(1, 1, 0)), Point3(-1, 1, 0));
    EXPECT_EQ(s.scene.projectOntoSymmetryPlane(Point3(4, 5, 6)), Point3(0, 5, 6));
    EXPECT_FLOAT_EQ(s.scene.getSymmetryPlaneDistance(Point3(-2, 0, 0)), -2.0f);
    // A point exactly on the plane has distance 0 and counts as being on the same side as the
    // negative point.
    EXPECT_TRUE(s.scene.isSameSideOfSymmetryPlane(Point3(0, 9, 9), Point3(-3, 0, 0)));
    EXPECT_FALSE(s.scene.isSameSideOfSymmetryPlane(Point3(1, 0, 0), Point3(-3, 0, 0)));

    // An unnormalised plane normal mirrors the same way.
    s.scene.addSymmetryPlane("tilted", "T", Point3(1, 0, 0), Point3(0, 0, 4), 0);
    s.scene.selectSymmetryPlane("tilted");
    p = Point3(1, 2, 3);
    // Used at its length of 4, the normal would send z to 3 - 2 * 12 * 4 = -93. Only a normalised
    // one gives -3.
    EXPECT_EQ(s.scene.mirrorPoint(p, false), Point3(1, 2, -3));
    s.scene.selectSymmetryPlane("x");

    // Zero snap with 10 thousandths: points within 0.01 of their mirror meet.
    s.scene.symmetryZeroSnap = 10;
    p = Point3(0.004f, 0, 0);
    // The point and its mirror are 0.008 apart, within 0.01, so both land on the plane. The point
    // is passed by reference and is itself moved, not just the returned image.
    const Point3 m = s.scene.mirrorPoint(p, true);
    EXPECT_EQ(m, Point3(0, 0, 0));
    EXPECT_EQ(p, Point3(0, 0, 0));
    EXPECT_TRUE(s.scene.lastMirrorSnapped);
    // The gap of 0.008 uses up 0.8 of the limit, which leaves a weight of 0.2. It would reach 0 at
    // the edge of the snap range.
    EXPECT_NEAR(s.scene.lastMirrorSnapWeight, 0.2f, 1e-5f);
    // The source is recorded before the snap moves the point, so the original position can still
    // be found.
    EXPECT_EQ(s.scene.lastMirrorSource, Point3(0.004f, 0, 0));
    p = Point3(0.006f, 0, 0);
    // Here the gap is 0.012, beyond the limit, so the plain mirror image comes back and the point
    // keeps its place.
    EXPECT_EQ(s.scene.mirrorPoint(p, true), Point3(-0.006f, 0, 0));
    EXPECT_FALSE(s.scene.lastMirrorSnapped);
    EXPECT_EQ(p, Point3(0.006f, 0, 0));

    s.scene.symmetryTolerance = 20;
    // No central object is set, so 20 thousandths is 0.02 scene units without any scaling.
    EXPECT_FLOAT_EQ(s.scene.getSymmetryTolerance(), 0.02f);

    // Without an active plane everything is its own mirror image.
    s.scene.activeSymmetryPlane = nullptr;
    p = Point3(1, 2, 3);
    EXPECT_EQ(s.scene.mirrorPoint(p, true), p);
    EXPECT_EQ(s.scene.mirrorVector(p), p);
    EXPECT_EQ(s.scene.projectOntoSymmetryPlane(p), p);
}
