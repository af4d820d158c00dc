// The Tubes tool in the real window on a cylinder seen along −z: strokes
// across it become cross-sections, "create" turns them into rings on the
// surface joined into quads, the last section can be reversed or removed,
// Control with the wheel steps the ring size within its range, and loops of
// the mesh chosen with Control and a click are bridged.
#include "support/ToolTestRig.h"
#include "tools/tubes/LcTubes.h"

#include <QAbstractButton>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QWheelEvent>

#include <algorithm>
#include <array>

namespace {

// Drives the Tubes tool with simulated mouse, key and panel input and checks what that leaves in
// the sketch, the mesh and the undo stack. The tests call start() first, because it fills the mesh
// and tool pointers that they and the helpers read. An accepted stroke leaves one line in the
// tool's sketch; create uses those lines up and appends the new vertices at the end of the mesh.
// The tests therefore note the counts before create and look only at what comes after them.
class TubesTest : public ToolWindowFixture
{
protected:
    // The default work mesh is one small quad at 3.0 to 3.2 in x and y, far from the cylinder
    // around the y axis, so it takes no part in the strokes.
    void start(const std::string& work = ReferenceShapes::grid(1, 1, 3.0f, 3.2f, 3.0f, 3.2f).text(),
               const std::string& reference = ReferenceShapes::cylinder(0.4f, -1.0f, 1.0f, 64, 16).text())
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcTubes*>(chooseTool("Tubes"));
        ASSERT_NE(tool, nullptr);
        // The counts expected in the tests rest on this value: 8 divisions mean 8 vertices and 8
        // edges for each ring.
        setPanelInt("tubes_numDivisions", 8);
    }
    // A stroke across the cylinder at height y (the section is the circle there).
    void stroke(float y)
    {
        // Runs from x = -0.7 to 0.7, past the radius of 0.4 on both sides, so the whole cylinder
        // is crossed. The end lies 0.01 higher than the start, which is why ring heights are
        // checked with a tolerance.
        drag({pixelOf(Point3(-0.7f, y, 0)), pixelOf(Point3(0.7f, y + 0.01f, 0))}, 6);
    }
    // An edge may store its two vertices in either order, so both are tried.
    bool hasEdge(int a, int b) const
    {
        for (const LcMesh::Edge& e : mesh->edges)
            if ((e.vertex0 == a && e.vertex1 == b) || (e.vertex0 == b && e.vertex1 == a))
                return true;
        return false;
    }
    // Counts the whole mesh, the imported quads included; callers subtract a count taken
    // beforehand.
    int quads() const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == 4;
        return n;
    }

    LcMesh* mesh = nullptr;
    LcTubes* tool = nullptr;
};

}  // namespace

TEST_F(TubesTest, OneStrokeGivesARingOnTheSurface)
{
    start();
    stroke(0.0f);
    ASSERT_EQ(tool->getSketch()->lines.size(), 1u);
    // Nine samples for 8 divisions: the ninth closes the ring and gets no vertex of its own, so
    // create adds 8 vertices.
    EXPECT_EQ(tool->getSketch()->lines[0]->resampledSamples.size(), 9u);
    const size_t v0 = mesh->vertices.size(), e0 = mesh->edges.size(), f0 = mesh->faces.size();
    QTest::keyClick(viewport, Qt::Key_Return);
    EXPECT_EQ(lastStepText(), "Tubes Create Geometry");
    ASSERT_EQ(mesh->vertices.size() - v0, 8u);
    EXPECT_EQ(mesh->edges.size() - e0, 8u);
    // A single ring has no partner to join, so it adds edges but no face.
    EXPECT_EQ(mesh->faces.size(), f0);
    for (size_t v = v0; v < mesh->vertices.size(); ++v) {
        const Point3& p = mesh->vertices[v].position;
        // The cylinder's axis is the y axis, so the distance from it uses x and z only.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 0.4f, 0.01f) << v;
        EXPECT_NEAR(p.y, 0.0f, 0.02f) << v;
    }
    EXPECT_TRUE(tool->getSketch()->lines.empty()) << "create clears the strokes";
    expectStepRoundTrips(mesh, "ring");
}

TEST_F(TubesTest, TwoStrokesGiveQuadsJoiningVertexJToJ)
{
    start();
    // Both passes work on the same mesh, the second adding to the result of the first, so v0 and
    // q0 are taken anew in each pass.
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise);
        auto* box = tool->optionsWidget->findChild<QAbstractButton*>("tubes_precise");
        ASSERT_NE(box, nullptr);
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (box->isChecked() != precise)
            box->click();
        stroke(-0.2f);
        stroke(0.2f);
        ASSERT_EQ(tool->getSketch()->lines.size(), 2u);
        const int v0 = int(mesh->vertices.size());
        const int q0 = quads();
        clickPanel("tubes_create");
        ASSERT_EQ(int(mesh->vertices.size()) - v0, 16);
        EXPECT_EQ(quads() - q0, 8);
        // The first ring takes v0 to v0 + 7 and the second v0 + 8 to v0 + 15; for j = 3 the edge
        // must join v0 + 3 and v0 + 11.
        for (int j = 0; j < 8; ++j)
            EXPECT_TRUE(hasEdge(v0 + j, v0 + 8 + j)) << j;
    }
}

TEST_F(TubesTest, RingsAppendedInBulkGiveTheMeshOfOneByOneAdds)
{
    // Three rings: the step's vertices, edges, faces and window positions
    // against the same rings added vertex by vertex and edge by edge.
    start();
    for (float y : {-0.3f, 0.0f, 0.3f})
        stroke(y);
    ASSERT_EQ(tool->getSketch()->lines.size(), 3u);
    // The samples are copied now because create empties the sketch, and the rebuild by hand below
    // needs them.
    std::vector<std::vector<LcSketchSample>> rings;
    for (const LcSketchLine* line : tool->getSketch()->lines)
        rings.push_back(line->resampledSamples);
    const MeshSnapshot original = MeshSnapshot::of(*mesh);
    clickPanel("tubes_create");
    ASSERT_EQ(lastStepText(), "Tubes Create Geometry");
    const MeshSnapshot step = MeshSnapshot::of(*mesh);
    // Six floats per vertex, the normal and then the window position, later compared for exact
    // equality.
    std::vector<std::array<float, 6>> stepVertices;
    for (const LcMesh::Vertex& v : mesh->vertices)
        stepVertices.push_back({v.normal.x, v.normal.y, v.normal.z, v.windowPosition[0], v.windowPosition[1],
                                v.windowPosition[2]});
    // The rebuild must start from the mesh that create started from, or its indices and counts
    // would not match the recorded step.
    undoStack()->undo();
    ASSERT_TRUE(MeshSnapshot::of(*mesh) == original);

    const int n = 8;
    int previousBase = -1;
    for (const std::vector<LcSketchSample>& ring : rings) {
        ASSERT_EQ(int(ring.size()), n + 1);
        const int base = int(mesh->vertices.size());
        for (int j = 0; j < n; ++j) {
            mesh->addVertex(ring[size_t(j)].position, ring[size_t(j)].normal, false);
            mesh->conformToReference(base + j);
            if (j > 0)
                mesh->addEdge(base + j, base + j - 1, false, false);
        }
        // The loop above made 7 edges; this one from vertex 7 back to vertex 0 is the eighth and
        // closes the ring.
        mesh->addEdge(base + n - 1, base, false, false);
        // The first ring has no predecessor and is skipped. The others are joined from vertex 7
        // down to vertex 0. No face is added by hand: the quads counted at the end come out of
        // these edge and update calls.
        if (previousBase >= 0)
            for (int j = 0; j < n; ++j)
                mesh->addEdge(base + n - 1 - j, previousBase + n - 1 - j, false, false);
        previousBase = base;
    }
    mesh->updateGeometry();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == step);
    std::vector<std::array<float, 6>> literal;
    for (const LcMesh::Vertex& v : mesh->vertices)
        literal.push_back({v.normal.x, v.normal.y, v.normal.z, v.windowPosition[0], v.windowPosition[1],
                           v.windowPosition[2]});
    EXPECT_EQ(literal, stepVertices);
    // Three rings enclose two bands of 8 quads, which makes 16, plus the quads the mesh already
    // had.
    EXPECT_EQ(quads(), 16 + int(std::count_if(original.faces.begin(), original.faces.end(),
                                              [](const std::vector<int>& f) { return f.size() == 4; })));
}

TEST_F(TubesTest, InvertUndoAndResetEditTheSections)
{
    start();
    stroke(-0.2f);
    stroke(0.2f);
    ASSERT_EQ(tool->getSketch()->lines.size(), 2u);
    // This has to be a copy, since inverting changes the line itself; the later reference reads
    // the live samples.
    const std::vector<LcSketchSample> before = tool->getSketch()->lines[1]->samples;
    clickPanel("tubes_invert");
    const std::vector<LcSketchSample>& after = tool->getSketch()->lines[1]->samples;
    ASSERT_EQ(after.size(), before.size());
    // Reversal is checked by position: with 5 samples, number 0 must now hold what number 4 held.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].position, before[before.size() - 1 - i].position);
    // Delete takes away one of the two sections, while Escape empties what is left.
    QTest::keyClick(viewport, Qt::Key_Delete);
    EXPECT_EQ(tool->getSketch()->lines.size(), 1u);
    QTest::keyClick(viewport, Qt::Key_Escape);
    EXPECT_TRUE(tool->getSketch()->lines.empty());
    // Create with nothing pushes nothing.
    const int steps = undoStack()->index();
    clickPanel("tubes_create");
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(TubesTest, ControlWheelStepsTheRingSizeWithinItsRange)
{
    start();
    auto wheel = [this](int delta) {
        QTest::keyPress(viewport, Qt::Key_Control, Qt::ControlModifier);
        const QPoint at = pixelOf(Point3(0, 0, 0));
        // The pixel delta is left empty and the turn goes into the angle delta, where 120 is one
        // notch of a common wheel.
        QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        QTest::keyRelease(viewport, Qt::Key_Control, Qt::NoModifier);
    };
    struct Row { int from; int delta; int expected; };
    // One notch changes the count by one, 8 to 9. The ends 3 and 64 hold against a further step,
    // and 4 to 3 shows that the lower end itself can be reached.
    for (const Row& row : {Row{8, 120, 9}, Row{64, 120, 64}, Row{3, -120, 3}, Row{4, -120, 3}}) {
        setPanelInt("tubes_numDivisions", row.from);
        wheel(row.delta);
        EXPECT_EQ(tool->getIntProperty("tubes_numDivisions"), row.expected) << row.from;
    }
}

TEST_F(TubesTest, LoopsChosenWithControlClickAreBridged)
{
    // Two open tube ends of 8 vertices, one above the other.
    ReferenceShapes::Obj work;
    // Vertices 0 to 7 form the ring at y = -0.6 and 8 to 15 the ring at y = 0.6. For i = 0 the
    // angle is 0, which puts a vertex at x = 0, z = 0.4 on the side facing the view, where the
    // clicks below land.
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 8; ++i) {
            const float a = 2.0f * float(M_PI) * float(i) / 8.0f;
            work.vertices.emplace_back(0.4f * std::sin(a), ring ? 0.6f : -0.6f, 0.4f * std::cos(a));
        }
    // A band of quads below each ring, so each ring is a border loop.
    const size_t n = work.vertices.size();
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 8; ++i) {
            const float a = 2.0f * float(M_PI) * float(i) / 8.0f;
            work.vertices.emplace_back(0.4f * std::sin(a), ring ? 0.9f : -0.9f, 0.4f * std::cos(a));
        }
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 8; ++i) {
            // The remainder wraps the last quad round to the start: for ring 1 and i = 7, a is 15
            // and b is 8, and their partners in the outer rings are 31 and 24.
            const int a = ring * 8 + i, b = ring * 8 + (i + 1) % 8;
            work.faces.push_back({a, b, int(n) + b, int(n) + a});
        }
    start(work.text());
    // Two separate bands with two open ends each give four border loops.
    ASSERT_EQ(tool->getBorderLoops().size(), 4u);
    auto controlClick = [this](const Point3& at) {
        QTest::keyPress(viewport, Qt::Key_Control, Qt::ControlModifier);
        move(pixelOf(at), Qt::NoButton, Qt::ControlModifier);
        press(pixelOf(at), Qt::LeftButton, Qt::ControlModifier);
        release(pixelOf(at), Qt::LeftButton, Qt::ControlModifier);
        QTest::keyRelease(viewport, Qt::Key_Control, Qt::NoModifier);
    };
    controlClick(Point3(0.0f, -0.6f, 0.4f));
    EXPECT_GE(tool->getStartLoop(), 0);
    controlClick(Point3(0.0f, 0.6f, 0.4f));
    EXPECT_GE(tool->getEndLoop(), 0);
    EXPECT_NE(tool->getStartLoop(), tool->getEndLoop());
    const int q0 = quads();
    clickPanel("tubes_create");
    EXPECT_EQ(lastStepText(), "Tubes Create Geometry");
    // The two loops have 8 edges each, so the bridge is 8 quads, one for each pair of edges.
    EXPECT_EQ(quads() - q0, 8);
    expectStepRoundTrips(mesh, "bridge");
}

TEST_F(TubesTest, MirrorTubeOnlyForATubeOffThePlane)
{
    // Two cylinders of radius 0.3 at x = ±0.5; the central one at x = 0
    // crosses the plane x = 0.
    ReferenceShapes::Obj both;
    for (const float x : {-0.5f, 0.0f, 0.5f}) {
        const ReferenceShapes::Obj c = ReferenceShapes::cylinder(0.2f, -1.0f, 1.0f, 48, 8);
        // Each cylinder numbers its vertices from 0, so its face indices are shifted by the number
        // of vertices already collected.
        const int base = int(both.vertices.size());
        for (const Point3& v : c.vertices)
            both.vertices.push_back(v + Point3(x, 0, 0));
        for (auto f : c.faces) {
            for (int& i : f)
                i += base;
            both.faces.push_back(f);
        }
    }
    start(ReferenceShapes::grid(1, 1, 3.0f, 3.2f, 3.0f, 3.2f).text(), both.text());
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    struct Row { float from, to; size_t vertices; bool warned; };
    // The first stroke crosses the cylinder at x = 0.5 and gives a ring of 8 plus its mirror of 8,
    // without a warning. The second crosses the one at x = 0, which the symmetry plane cuts, so
    // only 8 vertices come and a warning is logged.
    for (const Row& row : {Row{0.25f, 0.75f, 16, false}, Row{-0.25f, 0.25f, 8, true}}) {
        SCOPED_TRACE(row.from);
        // Clearing the log for each row keeps a warning from one row out of the check of the next.
        hub->clearLogFile();
        drag({pixelOf(Point3(row.from, 0.0f, 0)), pixelOf(Point3(row.to, 0.01f, 0))}, 6);
        ASSERT_EQ(tool->getSketch()->lines.size(), 1u);
        const size_t v0 = mesh->vertices.size();
        clickPanel("tubes_create");
        ASSERT_EQ(mesh->vertices.size() - v0, row.vertices);
        EXPECT_EQ(hub->logText().contains("Warning:"), row.warned);
        if (row.vertices == 16)
            for (size_t j = 0; j < 8; ++j) {
                // The mirror ring lies on the mirrored cylinder.
                const Point3& p = mesh->vertices[v0 + 8 + j].position;
                // Adding 0.5 to x measures the distance from the axis at x = -0.5, the mirror
                // image of the stroked cylinder.
                EXPECT_NEAR(std::sqrt((p.x + 0.5f) * (p.x + 0.5f) + p.z * p.z), 0.2f, 0.01f) << j;
            }
    }
}

TEST_F(TubesTest, RingStartsShowInRedAndFramesLeaveNoState)
{
    start();
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    // Draws a frame and then reads the GL state it left behind. A depth of 0 means that each
    // pushed attribute set was popped; starting from -1 keeps a query that writes nothing from
    // passing.
    auto balanced = [&](const char* where) {
        gl->grabFramebuffer();
        gl->makeCurrent();
        QOpenGLFunctions* f = gl->context()->functions();
        GLint depth = -1;
        f->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 0) << where;
        EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR)) << where;
        gl->doneCurrent();
    };
    move(pixelOf(Point3(-0.7f, 0.0f, 0)));
    press(pixelOf(Point3(-0.7f, 0.0f, 0)));
    // The button is still held here, so the next frame is drawn in the middle of a stroke.
    move(pixelOf(Point3(0.0f, 0.0f, 0)), Qt::LeftButton);
    balanced("stroke");
    release(pixelOf(Point3(0.7f, 0.01f, 0)));
    ASSERT_EQ(tool->getSketch()->lines.size(), 1u);
    settle();
    balanced("section");
    const Point3 first = tool->getSketch()->lines[0]->samples.front().position;
    ASSERT_GT(first.z, 0.0f) << "the ring starts on the side facing the view";
    const QImage image = gl->grabFramebuffer();
    // The grabbed image is in device pixels and pixelOf() in widget pixels; an image 1600 wide
    // from a widget 800 wide gives a ratio of 2.
    const qreal ratio = image.width() / qreal(viewport->width());
    const QPoint p = pixelOf(first);
    int red = 0;
    // Searches 7 by 7 widget pixels around the ring's start, so the mark may sit a little off; one
    // clearly red pixel is enough.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const QColor c = image.pixelColor(int((p.x() + dx) * ratio), int((p.y() + dy) * ratio));
            red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
        }
    EXPECT_GT(red, 0);
}

TEST_F(TubesTest, StrokesWithoutAClosedSectionAddNothing)
{
    start();
    // Above the cylinder's end: the plane misses it.
    drag({pixelOf(Point3(-0.7f, 1.3f, 0)), pixelOf(Point3(0.7f, 1.31f, 0))}, 6);
    EXPECT_TRUE(tool->getSketch()->lines.empty());
    // Precise with only an open arc between the stroke's ends.
    auto* box = tool->optionsWidget->findChild<QAbstractButton*>("tubes_precise");
    ASSERT_NE(box, nullptr);
    box->click();
    // This stroke stops at x = 0, halfway across the cylinder, so part of the circle lies beyond
    // its end.
    drag({pixelOf(Point3(-0.7f, 0.0f, 0)), pixelOf(Point3(0.0f, 0.01f, 0))}, 6);
    EXPECT_TRUE(tool->getSketch()->lines.empty());
    // A press and release on one pixel.
    hub->clearLogFile();
    const QPoint at = pixelOf(Point3(0.0f, 0.0f, 0));
    move(at);
    press(at);
    // The pointer moves 3 pixels away and comes back, so there is real movement although the
    // stroke starts and ends on the same pixel.
    move(at + QPoint(3, 0), Qt::LeftButton);
    move(at, Qt::LeftButton);
    release(at);
    EXPECT_TRUE(hub->logText().contains("Overlapping points!"));
    EXPECT_TRUE(tool->getSketch()->lines.empty());
}
