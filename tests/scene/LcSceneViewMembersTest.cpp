// The scene transform, the view plane, the GL selection pick and the
// symmetry-plane undo step, against known views.
#include "app/LcConnection.h"
#include "framework/LcObject.h"
#include "scene/LcGlSelection.h"
#include "scene/LcScene.h"
#include "scene/LcSymmetryPlanesUndoCommand.h"
#include "support/HubFixture.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
// A camera whose rays are given directly: perspective from an eye at
// (0, 0, 10) looking down −z with 10 pixels per unit at z = 0, or
// orthographic straight down; the window is 200 × 200.
class KnownCameraView : public LcSceneView
{
public:
    // Chooses the ray model in viewRay() and is also what isOrthographic() reports, so one flag
    // keeps the two in agreement.
    bool orthographic = false;
    Point3 pivot{0.5f, -1.0f, 2.0f};
    // Draws the named geometry for pickByGlSelection(). A test must set it before picking with a
    // view attached.
    std::function<void()> drawNames;

    void makeContextCurrent() override {}
    Point3 projectPoint(const Point3& p, bool) override
    {
        // Window y grows downwards, hence the minus sign: (5, 5, z) lands on pixel (150, 50). The
        // depth is a constant 0.5, so z has no influence on the result.
        return Point3(100.0f + 10.0f * p.x, 100.0f - 10.0f * p.y, 0.5f);
    }
    bool viewRay(int x, int y, Point3& origin, Point3& direction) override
    {
        // The inverse of projectPoint() on the plane z = 0: pixel (150, 50) gives (5, 5, 0).
        const Point3 onPlane((x - 100) / 10.0f, (100 - y) / 10.0f, 0.0f);
        if (orthographic)
        {
            // Orthographic rays are parallel and differ only in their origin, which lies at z =
            // 10. The view plane test relies on that height.
            origin = Point3(onPlane.x, onPlane.y, 10.0f);
            direction = Point3(0.0f, 0.0f, -1.0f);
        }
        else
        {
            origin = Point3(0.0f, 0.0f, 10.0f);
            // Not normalised: origin + 1 · direction is the point on z = 0, so the vector is at
            // least 10 long.
            direction = onPlane - origin;
        }
        return true;
    }
    bool hasCamera() const override { return true; }
    bool isOrthographic() const override { return orthographic; }
    Point3 cameraPivot() const override { return pivot; }
    Point3 cameraViewVector() const override { return Point3(0.0f, 0.0f, -1.0f); }
    Point3 cameraUpVector() const override { return Point3(0.0f, 1.0f, 0.0f); }
    int pickByGlSelection(LcObject*, int x, int y, int size) override
    {
        // The object is ignored; what can be hit depends only on drawNames. The call issues GL
        // commands, so a context must be current.
        return lcGlSelectionPick(drawNames, x, y, size);
    }
};

// A current GL context with a 200 × 200 frame buffer.
struct GlTarget
{
    // The order matters: the surface must exist before makeCurrent(), and both the function table
    // and the frame buffer need a current context.
    GlTarget()
    {
        surface.create();
        context.create();
        context.makeCurrent(&surface);
        gl.initializeOpenGLFunctions();
        fbo = std::make_unique<QOpenGLFramebufferObject>(200, 200);
        fbo->bind();
        gl.glViewport(0, 0, 200, 200);
    }
    ~GlTarget()
    {
        fbo->release();
        // The frame buffer is a GL resource and must be freed while the context is still current.
        // Left to the member destructor, it would go only after doneCurrent().
        fbo.reset();
        context.doneCurrent();
    }
    QOffscreenSurface surface;
    QOpenGLContext context;
    QOpenGLFunctions_2_0 gl;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

// GL returns the matrix column by column, so m[12] to m[14] hold the translation.
void readModelView(QOpenGLFunctions_2_0& gl, float m[16])
{
    gl.glGetFloatv(GL_MODELVIEW_MATRIX, m);
}
}  // namespace

// Applies the scene transform on top of a known matrix and undoes it again. The cases vary the
// projection, the centring choice, the presence of a central object and its scale, including the
// unusable scales 0 and NaN.
TEST(SceneViewMembers, SceneTransformAndItsInverse)
{
    GlTarget target;
    LcScene scene(nullptr, nullptr);
    KnownCameraView view;
    scene.view = &view;
    LcObject central(QStringLiteral("central"), nullptr);
    central.boxCenter[0] = 1.0f;
    central.boxCenter[1] = 2.0f;
    central.boxCenter[2] = 3.0f;

    struct Case
    {
        bool orthographic, centerOnCentral, withCentral;
        float scale;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{true, false, true, 2.0f}, {false, false, true, 0.37f},
                          {false, true, true, 3.0f}, {false, false, false, 1.0f},
                          {true, false, true, 0.0f}, {true, false, true, nan}};
    for (const Case& c : cases)
    {
        view.orthographic = c.orthographic;
        scene.centerOnCentralObject = c.centerOnCentral;
        central.unitScale = c.scale;
        scene.centralObject = c.withCentral ? &central : nullptr;
        target.gl.glMatrixMode(GL_MODELVIEW);
        target.gl.glLoadIdentity();
        // Starting from a rotated and shifted matrix shows that undo brings back the caller's
        // matrix; with an identity start, merely loading the identity would pass as well.
        target.gl.glRotatef(30.0f, 1.0f, 2.0f, 0.5f);
        target.gl.glTranslatef(0.3f, -4.0f, 1.5f);
        float before[16], applied[16], after[16];
        readModelView(target.gl, before);
        scene.applySceneTransform();
        readModelView(target.gl, applied);
        scene.undoSceneTransform();
        readModelView(target.gl, after);
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_NEAR(after[k], before[k], 1e-5f) << k;
            EXPECT_FALSE(std::isnan(applied[k]));
        }
        // Only the upper 3 × 3 entries are compared. The translation, entries 12 to 14, is left
        // out of this check.
        if (c.withCentral && (c.scale == 0.0f || std::isnan(c.scale)))
        {
            // Counts as 1: the rotation part is untouched.
            for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
                EXPECT_NEAR(applied[k], before[k], 1e-6f);
        }
    }
    // central is destroyed before scene, which was declared earlier, so the pointer to it is
    // dropped here.
    scene.centralObject = nullptr;
}

TEST(SceneViewMembers, ViewPlaneContainsBothRays)
{
    LcTestHub hub;
    LcScene scene(hub.interface, nullptr);
    scene.viewportHeight = 200;
    KnownCameraView view;
    scene.view = &view;

    // Swapping the end points reverses the cross product of the two rays, but the normal must
    // still point to the up side. In the unswapped case the rays are (−6, −4, −10) and (5, 7,
    // −10); their cross product (110, −110, −22) points down and has to be negated.
    for (bool swap : {false, true})
    {
        const int x1 = swap ? 150 : 40, y1 = swap ? 170 : 60;
        const int x2 = swap ? 40 : 150, y2 = swap ? 60 : 170;
        Point3 point, normal;
        scene.getViewPlane(x1, y1, x2, y2, point, normal);
        EXPECT_NEAR(normal.length(), 1.0f, 1e-5f);
        EXPECT_GE(normal.dot(view.cameraUpVector()), 0.0f);
        Point3 o, d;
        // viewRay() counts y from the top while getViewPlane() is given y from the bottom, hence
        // 200 − y.
        view.viewRay(x1, 200 - y1, o, d);
        EXPECT_NEAR(normal.dot(d), 0.0f, 1e-4f);
        view.viewRay(x2, 200 - y2, o, d);
        EXPECT_NEAR(normal.dot(d), 0.0f, 1e-4f);
        // o is the eye here, shared by both rays, so the plane has to pass through it.
        EXPECT_NEAR((o - point).dot(normal), 0.0f, 1e-4f);
    }

    view.orthographic = true;
    Point3 point, normal;
    scene.getViewPlane(100, 100, 150, 100, point, normal);  // a horizontal line on screen
    // Either sign is accepted, as only the plane's orientation matters here. Both pixels share one
    // y, so the plane is level and its normal runs along y.
    EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-5f);
    EXPECT_NEAR(point.z, 10.0f, 1e-5f);

    // Without a camera: a log line and the outputs untouched.
    scene.view = nullptr;
    Point3 untouched(7, 7, 7), n2(8, 8, 8);
    scene.getViewPlane(0, 0, 10, 10, untouched, n2);
    EXPECT_EQ(untouched, Point3(7, 7, 7));
    EXPECT_TRUE(hub.logText().contains("No active camera to get view plane!"));
}

// Checks picking by GL names end to end: the nearest name wins, a small offset from the point
// still hits, and −1 stands for no hit or no view.
TEST(SceneViewMembers, SelectionPickReturnsTheNameUnderTheCursor)
{
    GlTarget target;
    LcScene scene(nullptr, nullptr);
    scene.viewportHeight = 200;
    KnownCameraView view;
    scene.view = &view;
    auto& gl = target.gl;
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(-10, 10, -10, 10, -10, 10);  // 10 pixels per unit, origin at the centre
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    // Three named points; 7 lies in front of 8 at the same pixel.
    view.drawNames = [&gl]() {
        // The projection looks down −z, so the larger z is nearer and 7 covers 8. Since 8 is drawn
        // first, a pick that simply took the first hit would return the wrong name.
        const struct
        {
            GLuint name;
            float x, y, z;
        } points[] = {{5, -5, 0, 0}, {8, 5, 5, -1}, {7, 5, 5, 1}};
        gl.glPointSize(3.0f);
        for (const auto& p : points)
        {
            // glLoadName() is not allowed between glBegin() and glEnd(), so each point gets its
            // own pair.
            gl.glLoadName(p.name);
            gl.glBegin(GL_POINTS);
            gl.glVertex3f(p.x, p.y, p.z);
            gl.glEnd();
        }
    };
    // Window y from the top: (−5, 0) is at (50, 100), (5, 5) at (150, 50).
    EXPECT_EQ(scene.selectionPick(nullptr, 50, 100, 6), 5);
    // One pixel off the point at (150, 50) in both directions, still inside the 6 pixel pick
    // window.
    EXPECT_EQ(scene.selectionPick(nullptr, 151, 51, 6), 7);
    EXPECT_EQ(scene.selectionPick(nullptr, 100, 180, 6), -1);
    scene.view = nullptr;
    EXPECT_EQ(scene.selectionPick(nullptr, 50, 100, 6), -1);
}

// Follows a deletion through redo, undo and redo, checking the number of planes as well as which
// one is active.
TEST(SceneViewMembers, UndoingAPlaneEditRestoresTheActivePlane)
{
    LcScene scene(nullptr, nullptr);
    LcConnection connection(&scene, nullptr, nullptr);
    // y has to be active before the backup is taken, because undo is expected to bring back that
    // choice and not just the list.
    scene.selectSymmetryPlane(QStringLiteral("y"));
    scene.backupSymmetryPlanes();
    scene.deleteSymmetryPlane(QStringLiteral("y"));
    ASSERT_EQ(scene.activeSymmetryPlane->name, QStringLiteral("x"));
    scene.selectSymmetryPlane(QStringLiteral("x"));

    LcSymmetryPlanesUndoCommand command(QStringLiteral("Delete Symmetry Plane"), &connection);
    // The plane is already gone when the command is built, so the first redo must leave the two
    // remaining planes as they are and not delete another.
    command.redo();
    EXPECT_EQ(scene.symmetryPlanes.size(), 2);
    EXPECT_EQ(scene.activeSymmetryPlane->name, QStringLiteral("x"));
    command.undo();
    ASSERT_EQ(scene.symmetryPlanes.size(), 3);
    ASSERT_NE(scene.activeSymmetryPlane, nullptr);
    EXPECT_EQ(scene.activeSymmetryPlane->name, QStringLiteral("y"));
    // A matching name is not enough: the active pointer must be an element of the restored list,
    // not a plane from an earlier state.
    EXPECT_TRUE(scene.symmetryPlanes.contains(scene.activeSymmetryPlane));
    command.redo();
    EXPECT_EQ(scene.activeSymmetryPlane->name, QStringLiteral("x"));
}

// For a mesh without triangles, the hit's triangle field holds a vertex index. The normal must
// then come from that vertex and the group must be 0, both for the single hit and for the list of
// hits.
TEST(SceneViewMembers, PointCloudHitsTakeTheVertexNormalAndGroupZero)
{
    // A cloud without triangles whose ray answer names vertex 3.
    class Cloud : public LcReferenceSurface
    {
    public:
        bool isVisible() const override { return true; }
        bool hasTree() const override { return true; }
        void setGroupFilter(int) override {}
        bool intersectRay(const LcRay&, bool, bool, TriangleHit& hit) override
        {
            hit.triangle = 3;
            hit.t = 2.0f;
            return true;
        }
        void intersectRayAll(const LcRay& ray, bool b, bool f, std::vector<TriangleHit>& hits) override
        {
            TriangleHit h;
            intersectRay(ray, b, f, h);
            hits.push_back(h);
        }
        bool closestPoint(const Point3&, float, Point3&, uint32_t&) override { return false; }
        // Zero triangles is what tells this surface apart from an ordinary mesh.
        uint32_t getTriangleCount() const override { return 0; }
        Point3 getTriangleNormal(uint32_t) const override
        {
            ADD_FAILURE() << "a point cloud has no triangles to read";
            return Point3();
        }
        int32_t getTriangleGroup(uint32_t) const override
        {
            ADD_FAILURE() << "a point cloud has no triangles to read";
            // Differs from the expected group 0, so a value taken from here would also show up in
            // the result.
            return 7;
        }
        // The index is coded into the normal, so vertex 3 gives (0, 3, 0) and the test can see
        // which vertex was asked for.
        Point3 getVertexNormal(uint32_t v) const override { return Point3(0.0f, float(v), 0.0f); }
    };
    Cloud cloud;
    LcScene scene(nullptr, nullptr);
    scene.referenceMeshes.append(&cloud);
    const LcRay ray(Point3(0, 0, 5), Point3(0, 0, -1));
    LcRayHit hit;
    ASSERT_TRUE(scene.intersectReferenceMeshes(ray, hit, false, false, true));
    EXPECT_EQ(hit.group, 0);
    EXPECT_EQ(hit.normal, Point3(0, 3, 0));
    std::vector<LcRayHit> all;
    ASSERT_TRUE(scene.intersectReferenceMeshesAll(ray, LcRayHit(), all, false, false, true));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].normal, Point3(0, 3, 0));
    // The list holds the address of a local object, which is taken out before the scene's
    // destructor runs.
    scene.referenceMeshes.clear();
}
