// The Bridge tool in the real window: the edge ladder across a gap, the quad
// and its refusals, a row along a dragged border, a straight row between two
// border vertices, mirrored bridges, early-stopped presses and the markers.
#include "support/ToolTestRig.h"
#include "tools/bridge/LcBridge.h"
#include "tools/bridge/LcBridgeOnVertex.h"

#include <QImage>
#include <QOpenGLWidget>
#include <QRadioButton>

#include <limits>

namespace {

ReferenceShapes::Obj merged(const ReferenceShapes::Obj& a, const ReferenceShapes::Obj& b)
{
    ReferenceShapes::Obj out = a;
    const int offset = int(a.vertices.size());
    out.vertices.insert(out.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (auto f : b.faces) {
        for (int& c : f)
            c += offset;
        out.faces.push_back(f);
    }
    return out;
}

// Two strips of 4 quads facing each other across the gap |y| < 0.3.
std::string twoStrips(float x0 = -0.5f, float x1 = 0.5f)
{
    return merged(ReferenceShapes::grid(4, 1, x0, x1, -0.5f, -0.3f),
                  ReferenceShapes::grid(4, 1, x0, x1, 0.3f, 0.5f)).text();
}

// Half an annulus (radii r0 < r1 about (cx, cy), upper half) of 4 quads.
std::string arcStrip(float cx = 0.0f, float cy = 0.0f, float r0 = 0.3f, float r1 = 0.5f)
{
    ReferenceShapes::Obj o;
    for (int i = 0; i <= 4; ++i) {
        const float a = float(M_PI) * float(i) / 4.0f;
        o.vertices.emplace_back(cx + r1 * std::cos(a), cy + r1 * std::sin(a), 0.0f);
        o.vertices.emplace_back(cx + r0 * std::cos(a), cy + r0 * std::sin(a), 0.0f);
    }
    for (int i = 0; i < 4; ++i)
        o.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return o.text();
}

class BridgeTest : public ToolWindowFixture
{
protected:
    void start(const std::string& work)
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcBridge*>(chooseTool("Bridge"));
        ASSERT_NE(tool, nullptr);
    }
    void setKind(const char* name)
    {
        auto* button = tool->optionsWidget->findChild<QRadioButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        QApplication::processEvents();
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    void symmetryOn()
    {
        window->globalPreferences->setBool("symmetry", true);
        scene->symmetry = true;
        scene->selectSymmetryPlane("x");
        ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    }

    LcMesh* mesh = nullptr;
    LcBridge* tool = nullptr;
};

}  // namespace

TEST_F(BridgeTest, DragAcrossTheGapLaysALadderOfEdges)
{
    start(twoStrips());
    ASSERT_EQ(mesh->faces.size(), 8u);
    const size_t edges = mesh->edges.size();
    drag({at(-0.5f, 0.0f), at(0.5f, 0.0f)}, 16);
    ASSERT_EQ(lastStepText(), "Bridge Edges");
    EXPECT_EQ(mesh->edges.size(), edges + 5);
    EXPECT_EQ(mesh->faces.size(), 12u) << "the rungs close four quads";
    for (size_t e = edges; e < mesh->edges.size(); ++e) {
        const Point3 a = mesh->vertices[size_t(mesh->edges[e].vertex0)].position;
        const Point3 b = mesh->vertices[size_t(mesh->edges[e].vertex1)].position;
        EXPECT_NEAR(std::fabs(a.y - b.y), 0.6f, 1e-4f) << "a rung across the gap";
        EXPECT_NEAR(a.x, b.x, 1e-4f);
    }
    expectStepRoundTrips(mesh, "ladder");
    // Near the first rung the nearest free border vertices are its ends,
    // joined already: the release changed nothing and pushes nothing.
    const int steps = undoStack()->index();
    const size_t edgesBefore = mesh->edges.size();
    drag({at(-0.5f, 0.0f), at(-0.45f, 0.0f)}, 4);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(mesh->edges.size(), edgesBefore);
}

// The candidates are searched among the border vertices the tool keeps
// between moves: the same vertex as a scan of every vertex, before and
// after bridges change the borders, and after undo and redo.
TEST_F(BridgeTest, NearestFreeBorderVertexAgreesWithAScanOfEveryVertex)
{
    start(twoStrips());
    auto scan = [this](const Point3& p) {
        int best = -1;
        float distance = std::numeric_limits<float>::infinity();
        for (int v = 0; v < int(mesh->vertices.size()); ++v) {
            const float d = mesh->vertices[size_t(v)].position.squaredDistanceTo(p);
            if (mesh->vertices[size_t(v)].mark == 0 && d < distance && mesh->isBorderVertex(v)) {
                distance = d;
                best = v;
            }
        }
        return best;
    };
    auto expectSame = [&](const char* when) {
        for (int i = 0; i <= 12; ++i)
            for (int j = 0; j <= 12; ++j) {
                const Point3 p(-0.75f + 0.125f * float(i), -0.75f + 0.125f * float(j), 0.0f);
                EXPECT_EQ(tool->findNearestFreeBorderVertex(p), scan(p)) << when << " at " << p.x << ", " << p.y;
            }
    };
    expectSame("before any bridge");
    drag({at(-0.5f, 0.0f), at(0.5f, 0.0f)}, 16);
    ASSERT_EQ(lastStepText(), "Bridge Edges");
    int interior = 0;
    for (int v = 0; v < int(mesh->vertices.size()); ++v)
        interior += !mesh->isBorderVertex(v);
    ASSERT_GT(interior, 0) << "the ladder's quads made inner vertices";
    expectSame("after the ladder");
    undoStack()->undo();
    expectSame("after undo");
    undoStack()->redo();
    expectSame("after redo");
}

TEST_F(BridgeTest, QuadBetweenFourBorderVerticesAndItsRefusals)
{
    start(twoStrips());
    setKind("bridge_faces");
    ASSERT_EQ(tool->getKind(), LcBridge::KindFaces);
    const int steps = undoStack()->index();
    // Outside the four nearest on screen, and over a face of the mesh.
    for (const QPoint p : {at(-0.6f, 0.0f), at(-0.375f, -0.4f)}) {
        move(p);
        press(p);
        release(p);
    }
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(mesh->faces.size(), 8u);
    // Inside the gap cell between x = −0.5 and −0.25.
    move(at(-0.375f, 0.0f));
    press(at(-0.375f, 0.0f));
    release(at(-0.375f, 0.0f));
    ASSERT_EQ(lastStepText(), "Bridge Faces");
    ASSERT_EQ(mesh->faces.size(), 9u);
    EXPECT_EQ(mesh->faces.back().count, 4);
    expectStepRoundTrips(mesh, "quad");
}

TEST_F(BridgeTest, LineDragBuildsARowBesideTheBorder)
{
    start(ReferenceShapes::grid(4, 1, -0.5f, 0.5f, -0.5f, -0.3f).text());
    setKind("bridge_line");
    const size_t vertices = mesh->vertices.size();
    move(at(-0.5f, -0.25f));
    move(at(-0.5f, -0.24f));
    drag({at(-0.5f, -0.24f), at(0.5f, -0.24f)}, 24);
    ASSERT_EQ(lastStepText(), "Bridge Line");
    ASSERT_EQ(mesh->vertices.size(), vertices + 5);
    EXPECT_EQ(mesh->faces.size(), 8u) << "a strip of four quads beside the border";
    for (size_t v = vertices; v < mesh->vertices.size(); ++v) {
        EXPECT_GT(mesh->vertices[v].position.y, -0.3f);
        EXPECT_LT(mesh->vertices[v].position.y, -0.2f);
    }
    expectStepRoundTrips(mesh, "line row");

    // A press off the reference surface records no stroke: the release
    // builds and pushes nothing.
    const int steps = undoStack()->index();
    move(at(1.3f, -0.24f));
    press(at(1.3f, -0.24f));
    release(at(1.3f, -0.24f));
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(BridgeTest, StraightLineFromVertexToVertexFollowsTheBorderPath)
{
    start(arcStrip());
    setKind("bridge_straightLine");
    const size_t vertices = mesh->vertices.size();
    const size_t faces = mesh->faces.size();
    // From the outer arc's end at (0.5, 0) to its other end at (−0.5, 0),
    // pressed and released on the vertices themselves.
    move(at(0.5f, 0.0f));
    drag({at(0.5f, 0.0f), at(-0.5f, 0.0f)}, 12);
    ASSERT_EQ(lastStepText(), "Bridge Straight Line");
    // The three inner vertices of the outer arc get row vertices on the
    // screen line; the ends are the border vertices themselves.
    ASSERT_EQ(mesh->vertices.size(), vertices + 3);
    for (size_t v = vertices; v < mesh->vertices.size(); ++v)
        EXPECT_NEAR(mesh->vertices[v].position.y, 0.0f, 0.01f);
    EXPECT_EQ(mesh->faces.size(), faces + 4) << "two end triangles and two quads";
    expectStepRoundTrips(mesh, "straight row");

    // A line of zero length builds and pushes nothing.
    const int steps = undoStack()->index();
    move(at(0.5f, 0.0f));
    press(at(0.5f, 0.0f));
    release(at(0.5f, 0.0f));
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(BridgeTest, MirroredBridgesAndTheMissingMirrorWarning)
{
    // Strips on the right (x in [0.1, 0.5]) and their mirror images.
    start(merged(merged(ReferenceShapes::grid(2, 1, 0.1f, 0.5f, -0.5f, -0.3f),
                        ReferenceShapes::grid(2, 1, 0.1f, 0.5f, 0.3f, 0.5f)),
                 merged(ReferenceShapes::grid(2, 1, -0.5f, -0.1f, -0.5f, -0.3f),
                        ReferenceShapes::grid(2, 1, -0.5f, -0.1f, 0.3f, 0.5f))).text());
    symmetryOn();
    const size_t edges = mesh->edges.size();
    drag({at(0.1f, 0.0f), at(0.5f, 0.0f)}, 12);
    ASSERT_EQ(lastStepText(), "Bridge Edges");
    ASSERT_EQ(mesh->edges.size(), edges + 6) << "three rungs and their mirrors";
    int left = 0;
    for (size_t e = edges; e < mesh->edges.size(); ++e)
        left += mesh->vertices[size_t(mesh->edges[e].vertex0)].position.x < 0.0f;
    EXPECT_EQ(left, 3);
    expectStepRoundTrips(mesh, "mirrored ladder");
}

TEST_F(BridgeTest, StraightLineWithoutAMirroredEndWarnsAndBuildsThePrimaryRow)
{
    // An arc on the right only: no border vertex mirrors its ends.
    start(arcStrip(0.5f, -0.3f, 0.2f, 0.35f));
    symmetryOn();
    setKind("bridge_straightLine");
    const size_t vertices = mesh->vertices.size();
    move(at(0.85f, -0.3f));
    drag({at(0.85f, -0.3f), at(0.15f, -0.3f)}, 12);
    EXPECT_TRUE(hub->logText().contains("Invalid sym straight line end vertex!"));
    ASSERT_EQ(lastStepText(), "Bridge Straight Line");
    EXPECT_EQ(mesh->vertices.size(), vertices + 3) << "the primary row only";
    expectStepRoundTrips(mesh, "primary row");
}

TEST_F(BridgeTest, PressOffTheSurfaceEditsNothingAndUndoStaysExact)
{
    start(twoStrips());
    drag({at(-0.5f, 0.0f), at(-0.25f, 0.0f)}, 4);
    ASSERT_EQ(lastStepText(), "Bridge Edges");
    const MeshSnapshot afterLadder = MeshSnapshot::of(*mesh);
    const int steps = undoStack()->index();
    // Pressed beside the reference, then dragged across the gap.
    move(at(1.3f, 0.0f));
    press(at(1.3f, 0.0f));
    for (float x = 0.5f; x >= 0.0f; x -= 0.05f)
        move(at(x, 0.0f), Qt::LeftButton);
    release(at(0.0f, 0.0f));
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == afterLadder);
    undoStack()->undo();
    EXPECT_EQ(mesh->faces.size(), 8u);
    EXPECT_EQ(mesh->vertices.size(), 20u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(BridgeTest, MarkersShowTheCandidatesAndRightReleaseHandsOver)
{
    start(twoStrips());
    move(at(0.0f, 0.05f));
    const int* c = tool->getCandidates();
    ASSERT_GE(c[0], 0);
    ASSERT_GE(c[1], 0);
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    settle();
    const QImage image = gl->grabFramebuffer();
    const qreal ratio = image.width() / qreal(viewport->width());
    // The marker (1, 0.2, 0.2) on both candidates and halfway between them.
    const Point3 a = mesh->vertices[size_t(c[0])].position, b = mesh->vertices[size_t(c[1])].position;
    for (const Point3& p : {a, b, (a + b) * 0.5f}) {
        const QPoint q = pixelOf(p);
        const QColor colour = image.pixelColor(int(q.x() * ratio), int(q.y() * ratio));
        EXPECT_GT(colour.red(), 200) << q.x() << "," << q.y();
        EXPECT_LT(colour.green(), 120);
        EXPECT_LT(colour.blue(), 120);
    }
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at(0.0f, 0.05f));
    ASSERT_NE(manager->activeTool, nullptr);
    EXPECT_EQ(manager->activeTool->lowerId, "simpleedit");
}

// The line kinds' on-vertex test projects only the vertices inside the view
// pyramid around the pointer: it must answer as the nearest vertex over the
// whole projected mesh does, in the front and the perspective view, for
// limits of a few pixels to many, with vertices in front of, inside and
// behind the reference, far out of view and at the window's edges.
TEST_F(BridgeTest, OnVertexTestAgreesWithPickingOverTheWholeProjectedMesh)
{
    ReferenceShapes::Obj shapes = merged(ReferenceShapes::icosphere(0.8f, 2),
                                         ReferenceShapes::grid(12, 12, -9.0f, 9.0f, -9.0f, 9.0f, 2.5f));
    start(shapes.text());
    struct View { const char* camera; bool perspective; };
    for (const View view : {View{"front", false}, View{"perspective", true}}) {
        SCOPED_TRACE(view.camera);
        scene->selectCamera(view.camera);
        ASSERT_NE(scene->activeCamera, nullptr);
        scene->activeCamera->resetView(view.perspective);
        if (!view.perspective)
            scene->activeCamera->setDistance(-15.0f);
        settle();
        std::vector<QPoint> points;
        for (int y = -3; y < viewport->height() + 3; y += 9)
            for (int x = -3; x < viewport->width() + 3; x += 9)
                points.emplace_back(x, y);
        // Right beside vertices, where the answer turns.
        for (size_t v = 0; v < mesh->vertices.size(); v += 3) {
            const QPoint p = pixelOf(mesh->vertices[v].position);
            for (int d : {0, 2, 3, 5, 9})
                points.emplace_back(p.x() + d, p.y() - d / 2);
        }
        int near = 0, far = 0;
        for (const float limit : {4.0f, scene->screenSelectPointSize, 400.0f}) {
            for (const QPoint& p : points) {
                float squared = std::numeric_limits<float>::infinity();
                const bool expected = mesh->pickVertex(p.x(), p.y(), squared, true, true) >= 0 && squared < limit;
                EXPECT_EQ(lcVertexNearWindowPoint(*mesh, scene, p.x(), p.y(), limit), expected)
                    << "at " << p.x() << "," << p.y() << ", limit " << limit;
                (expected ? near : far)++;
            }
        }
        // Both answers are exercised.
        EXPECT_GT(near, 50);
        EXPECT_GT(far, 50);
    }
}

// The ladder and the line row at ×100 and ×0.01: the same elements, at the
// same places in view units (the view spans the same view units at every
// scale, so the gestures are the same pixels).
class BridgeScaleTest : public BridgeTest, public ::testing::WithParamInterface<float>
{
};

TEST_P(BridgeScaleTest, LadderAndLineRowAreTheSameInViewUnits)
{
    const float s = GetParam();
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text(s)), nullptr);
    mesh = importMesh("work", merged(ReferenceShapes::grid(4, 1, -0.5f, 0.5f, -0.5f, -0.3f),
                                     ReferenceShapes::grid(4, 1, -0.5f, 0.5f, 0.3f, 0.5f)).text(s));
    ASSERT_NE(mesh, nullptr);
    frontView();
    tool = dynamic_cast<LcBridge*>(chooseTool("Bridge"));
    ASSERT_NE(tool, nullptr);
    auto scaled = [this, s](float x, float y) { return pixelOf(Point3(x * s, y * s, 0.0f)); };

    const size_t edges = mesh->edges.size();
    drag({scaled(-0.5f, 0.0f), scaled(0.5f, 0.0f)}, 16);
    ASSERT_EQ(lastStepText(), "Bridge Edges");
    EXPECT_EQ(mesh->edges.size(), edges + 5);
    EXPECT_EQ(mesh->faces.size(), 12u);
    for (size_t e = edges; e < mesh->edges.size(); ++e) {
        const Point3 a = mesh->vertices[size_t(mesh->edges[e].vertex0)].position;
        const Point3 b = mesh->vertices[size_t(mesh->edges[e].vertex1)].position;
        EXPECT_NEAR(std::fabs(a.y - b.y), 0.6f * s, 1e-4f * s);
    }
    expectStepRoundTrips(mesh, "ladder");
    undoStack()->undo();
    ASSERT_EQ(mesh->faces.size(), 8u);

    setKind("bridge_line");
    const size_t vertices = mesh->vertices.size();
    move(scaled(-0.5f, -0.25f));
    move(scaled(-0.5f, -0.24f));
    drag({scaled(-0.5f, -0.24f), scaled(0.5f, -0.24f)}, 24);
    ASSERT_EQ(lastStepText(), "Bridge Line");
    ASSERT_EQ(mesh->vertices.size(), vertices + 5);
    EXPECT_EQ(mesh->faces.size(), 12u) << "a strip of four quads beside the border";
    for (size_t v = vertices; v < mesh->vertices.size(); ++v) {
        EXPECT_GT(mesh->vertices[v].position.y, -0.3f * s);
        EXPECT_LT(mesh->vertices[v].position.y, -0.2f * s);
        EXPECT_NEAR(mesh->vertices[v].position.z, 0.0f, 1e-4f * s);
    }
    expectStepRoundTrips(mesh, "line row");
}

INSTANTIATE_TEST_SUITE_P(Scales, BridgeScaleTest, ::testing::Values(100.0f, 0.01f));
