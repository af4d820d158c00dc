// The Draw tool in the real window: lines and their undo steps, strokes on
// the plane (new-line type, continuing, closing at every scale, snapping to
// other lines), weld, intersect, selection, the geometry build of crossings,
// direct lines and lofts, sweeps around a cylinder, the preview, and a build
// that holds back input while it runs the event loop.
#include "support/ToolTestRig.h"
#include "sketch/LcSketchOld.h"
#include "tools/draw/LcDraw.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <functional>

namespace {

class DrawTest : public ToolWindowFixture
{
protected:
    void start(const std::string& reference = ReferenceShapes::plane().text(), float scale = 1.0f,
               const std::string& work = ReferenceShapes::grid(1, 1, 3.0f, 3.2f, 3.0f, 3.2f).text())
    {
        this->scale = scale;
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcDraw*>(chooseTool("Draw"));
        ASSERT_NE(tool, nullptr);
        sketch = tool->getSketch();
        setPanelInt("draw_density", 0);
    }
    std::vector<QPoint> path(std::initializer_list<Point3> points)
    {
        std::vector<QPoint> out;
        for (const Point3& p : points)
            out.push_back(pixelOf(p * scale));
        return out;
    }
    void setFloat(const char* name, double value)
    {
        auto* box = tool->optionsWidget->findChild<QDoubleSpinBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        box->setValue(value);
        QApplication::processEvents();
    }
    // A line of the given type through the points, `steps` moves per leg.
    void drawLine(const char* type, std::initializer_list<Point3> points, int steps = 8)
    {
        setOption(tool, type, true);
        // Away from every line end first, so the press starts a new line.
        move(pixelOf(Point3(0.95f, 0.95f, 0) * scale));
        drag(path(points), steps);
    }
    // Undo then redo of the last step give back the drawing exactly.
    void expectDrawingRoundTrips(const char* where)
    {
        const SketchSnapshot after = SketchSnapshot::of(*sketch);
        std::vector<int> types;
        for (LcSketchLine* l : sketch->lines)
            types.push_back(LcDraw::getLineType(l));
        ASSERT_GT(undoStack()->index(), 0) << where;
        undoStack()->undo();
        undoStack()->redo();
        EXPECT_TRUE(SketchSnapshot::of(*sketch) == after) << where;
        std::vector<int> typesAgain;
        for (LcSketchLine* l : sketch->lines)
            typesAgain.push_back(LcDraw::getLineType(l));
        EXPECT_EQ(types, typesAgain) << where;
    }
    int quads() const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == 4;
        return n;
    }
    size_t baseVertices = 4;

    LcMesh* mesh = nullptr;
    LcDraw* tool = nullptr;
    LcSketch* sketch = nullptr;
    float scale = 1.0f;
};

}  // namespace

TEST_F(DrawTest, StrokeMakesALineOfTheNewLineTypeAndEachActionIsOneStep)
{
    start();
    EXPECT_NEAR(tool->getPointSpacing(), 0.005f, 1e-6f);
    setPanelInt("draw_density", 100);
    EXPECT_NEAR(tool->getPointSpacing(), 0.001f, 1e-6f);
    setPanelInt("draw_density", 0);
    drawLine("draw_loft", {{-0.5f, 0.2f, 0}, {0.5f, 0.2f, 0}}, 20);
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(LcDraw::getLineType(sketch->lines[0]), LcDraw::LoftLine);
    EXPECT_EQ(lastStepText(), "Edit Draw Line");
    EXPECT_GE(sketch->lines[0]->samples.size(), 20u);
    expectDrawingRoundTrips("stroke");
    setPanelInt("draw_points", 7);
    EXPECT_EQ(sketch->lines[0]->resampledSamples.size(), 7u);

    // Each button: its undo text, and undo then redo give the drawing back.
    struct Row { const char* button; const char* text; };
    for (const Row& row : {Row{"draw_setSweep", "Change Line Type"}, Row{"draw_invert", "Invert Draw Line"},
                           Row{"draw_close", "Close Draw Line"}, Row{"draw_clearSelected", "Delete Draw Line"}}) {
        clickPanel(row.button);
        EXPECT_EQ(lastStepText(), row.text) << row.button;
        expectDrawingRoundTrips(row.button);
    }
    EXPECT_TRUE(sketch->lines.empty());
    // Without an active line neither delete nor crease pushes a step.
    const int steps = undoStack()->index();
    QTest::keyClick(viewport, Qt::Key_Delete);
    setOption(tool, "draw_creaseSelected", true);
    clickPanel("draw_setLoft");
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(DrawTest, ContinuingFromEitherEndAndClosingAtEveryScale)
{
    // The closing search compares lengths, so it holds at every scale.
    for (const float s : {0.01f, 1.0f, 100.0f, 10000.0f}) {
        SCOPED_TRACE(s);
        TearDown();
        SetUp();
        start(ReferenceShapes::plane().text(s), s);
        // An open square, then a continuation from its first end.
        drawLine("draw_line", {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, 6);
        ASSERT_EQ(sketch->lines.size(), 1u);
        // Every step puts a copy of the drawing in place: lines are read anew.
        auto line = [this]() { return sketch->lines[0]; };
        const size_t n = line()->samples.size();
        const Point3 first = line()->samples.front().position;
        move(pixelOf(first));
        drag({pixelOf(first), pixelOf(Point3(-0.5f, 0.5f, 0) * s)}, 6);
        ASSERT_EQ(sketch->lines.size(), 1u) << "continued, not a new line";
        EXPECT_GT(line()->samples.size(), n);
        EXPECT_NEAR(line()->samples.front().position.distanceTo(Point3(0.5f, 0.5f, 0) * s), 0.0f,
                    0.01f * s)
            << "reversed";
        EXPECT_FALSE(line()->closed);
        // Drawing on from the end back to the line's own first sample closes it.
        const Point3 end = line()->samples.back().position;
        const Point3 start0 = line()->samples.front().position;
        move(pixelOf(end));
        drag({pixelOf(end), pixelOf(Point3(0.5f, 0.5f, 0) * s)}, 10);
        EXPECT_TRUE(line()->closed);
        EXPECT_EQ(line()->samples.back().position, start0);
        EXPECT_EQ(lastStepText(), "Edit Draw Line");
    }
}

TEST_F(DrawTest, StrokeAddsNoSampleNearAnotherLine)
{
    start();
    drawLine("draw_line", {{0.0f, -0.5f, 0}, {0.0f, 0.5f, 0}}, 50);
    drawLine("draw_line", {{-0.5f, 0.013f, 0}, {0.5f, 0.013f, 0}}, 50);
    ASSERT_EQ(sketch->lines.size(), 2u);
    // Read after the step: every step rebuilds the drawing's lines.
    const LcSketchLine* first = sketch->lines[0];
    const float half = tool->getPointSpacing() * 0.5f;
    for (const LcSketchSample& s : sketch->lines[1]->samples)
        for (const LcSketchSample& o : first->samples)
            if (s.position != o.position)
                EXPECT_GE(s.position.distanceTo(o.position), half * 0.99f);
}

TEST_F(DrawTest, RightClickSelectsAndWeldJoinsTwoLines)
{
    start();
    drawLine("draw_line", {{-0.6f, 0.0f, 0}, {-0.1f, 0.0f, 0}}, 8);
    drawLine("draw_line", {{0.1f, 0.0f, 0}, {0.6f, 0.0f, 0}}, 8);
    ASSERT_EQ(sketch->lines.size(), 2u);
    // Right click on the first line selects it.
    const QPoint onLeft = pixelOf(sketch->lines[0]->samples[3].position);
    move(onLeft);
    press(onLeft, Qt::RightButton);
    release(onLeft, Qt::RightButton);
    EXPECT_EQ(sketch->activeLine, sketch->lines[0]);
    LcSketchLine* left = sketch->lines[0];
    EXPECT_EQ(lastStepText(), "Select Draw Line");
    // Weld: with the weld mode on, a click at the active line's last end
    // near the other line's first end joins them.
    clickPanel("draw_weld");
    EXPECT_EQ(tool->getMode(), LcDraw::ModeWeld);
    const size_t total = left->samples.size() + sketch->lines[1]->samples.size();
    const Point3 target = sketch->lines[1]->samples.front().position;
    // Bring the ends together first: the weld looks for both within half a spacing.
    left->samples.back().position = target + Point3(0.001f, 0, 0);
    move(pixelOf(target));
    press(pixelOf(target));
    release(pixelOf(target));
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(sketch->lines[0]->samples.size(), total);
    EXPECT_EQ(lastStepText(), "Weld Draw Lines");
    EXPECT_EQ(tool->getMode(), LcDraw::ModeDraw);
    expectDrawingRoundTrips("weld");
}

TEST_F(DrawTest, SectionDragOverTheSphereMakesClosedLines)
{
    start(ReferenceShapes::icosphere(0.6f, 3).text());
    // Off the sphere on both sides: the plane through the drag cuts it.
    move(pixelOf(Point3(-0.1f, 0.9f, 0)));
    drag({pixelOf(Point3(-0.1f, 0.9f, 0)), pixelOf(Point3(0.1f, -0.9f, 0))}, 6);
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_TRUE(sketch->lines[0]->closed);
    EXPECT_EQ(lastStepText(), "Draw Line Section");
    for (const LcSketchSample& s : sketch->lines[0]->samples)
        EXPECT_NEAR(s.position.length(), 0.6f, 0.02f);
    // A click off the surface deselects.
    move(pixelOf(Point3(0.9f, 0.9f, 0)));
    press(pixelOf(Point3(0.9f, 0.9f, 0)));
    release(pixelOf(Point3(0.9f, 0.9f, 0)));
    EXPECT_EQ(sketch->activeLine, nullptr);
    EXPECT_EQ(lastStepText(), "Deselect Draw Line");
}

TEST_F(DrawTest, CrossingLinesBuildOneVertexOrAStar)
{
    start();
    const int loaded = undoStack()->index();
    struct Row { bool forceStartEnd; size_t vertices; size_t edges; };
    for (const Row& row : {Row{false, 1, 0}, Row{true, 5, 4}}) {
        SCOPED_TRACE(row.forceStartEnd);
        while (undoStack()->index() > loaded)
            undoStack()->undo();
        drawLine("draw_line", {{-0.5f, 0.05f, 0}, {0.7f, 0.05f, 0}}, 8);
        drawLine("draw_line", {{0.03f, -0.5f, 0}, {0.03f, 0.7f, 0}}, 8);
        ASSERT_EQ(sketch->lines.size(), 2u);
        setOption(tool, "draw_forceStartEnd", row.forceStartEnd);
        const size_t v0 = mesh->vertices.size(), e0 = mesh->edges.size();
        QTest::keyClick(viewport, Qt::Key_Return);
        EXPECT_EQ(lastStepText(), "Draw Create Geometry");
        EXPECT_EQ(mesh->vertices.size() - v0, row.vertices);
        EXPECT_EQ(mesh->edges.size() - e0, row.edges);
        // The crossing vertex lies at the crossing.
        bool atCrossing = false;
        for (size_t v = v0; v < mesh->vertices.size(); ++v)
            atCrossing = atCrossing || mesh->vertices[v].position.distanceTo(Point3(0.03f, 0.05f, 0)) < 0.02f;
        EXPECT_TRUE(atCrossing);
        EXPECT_EQ(sketch->lines.size(), 2u) << "the drawing stays";
        expectStepRoundTrips(mesh, "crossing");
    }
}

TEST_F(DrawTest, ACrossingIsOneVertexPerLineWhateverTheToleranceAndSpacing)
{
    start();
    const int loaded = undoStack()->index();
    // The finest and the coarsest spacing, with tolerances from a few
    // samples wide to dozens; no merging, so each line's chain is seen.
    struct Row
    {
        int density;
        double tolerance;
    };
    for (const Row& row : {Row{100, 20.0}, Row{0, 20.0}, Row{0, 100.0}}) {
        SCOPED_TRACE(std::to_string(row.density) + " " + std::to_string(row.tolerance));
        while (undoStack()->index() > loaded)
            undoStack()->undo();
        setPanelInt("draw_density", row.density);
        setFloat("draw_intersectThresh", row.tolerance);
        setFloat("draw_mergeThresh", 0.0);
        drawLine("draw_line", {{-0.5f, 0.05f, 0}, {0.7f, 0.05f, 0}}, 30);
        drawLine("draw_line", {{0.03f, -0.5f, 0}, {0.03f, 0.7f, 0}}, 30);
        ASSERT_EQ(sketch->lines.size(), 2u);
        const size_t v0 = mesh->vertices.size(), e0 = mesh->edges.size();
        clickPanel("draw_apply");
        ASSERT_EQ(lastStepText(), "Draw Create Geometry");
        // One vertex on each line, welded only when they coincide.
        EXPECT_GE(mesh->vertices.size() - v0, 1u);
        EXPECT_LE(mesh->vertices.size() - v0, 2u);
        EXPECT_EQ(mesh->edges.size(), e0);
        for (size_t v = v0; v < mesh->vertices.size(); ++v)
            EXPECT_LT(mesh->vertices[v].position.distanceTo(Point3(0.03f, 0.05f, 0)), 0.02f);
    }
}

TEST_F(DrawTest, PointerEventsAndKeysDrawNoFrameInsideTheEvent)
{
    start();
    // Each event returns without a frame (over a large scan one frame costs
    // far more than the event): the viewport asks for one after it.
    const QPoint from = pixelOf({-0.5f, 0.05f, 0}), middle = pixelOf({0.0f, 0.05f, 0}),
                 to = pixelOf({0.5f, 0.05f, 0});
    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"hover", [&] { move(from); }},
        {"press", [&] { press(from); }},
        {"drag", [&] { move(middle, Qt::LeftButton); }},
        {"drag on", [&] { move(to, Qt::LeftButton); }},
        {"release", [&] { release(to); }},
        {"hover the line", [&] { move(middle); }},
        {"right press", [&] { press(middle, Qt::RightButton); }},
        {"right release", [&] { release(middle, Qt::RightButton); }},
        {"Ctrl", [&] { QTest::keyClick(viewport, Qt::Key_Control); }},
        {"middle press", [&] { press(middle, Qt::MiddleButton); }},
        {"middle release", [&] { release(middle, Qt::MiddleButton); }}};
    for (const auto& [name, event] : events) {
        drawFrame();
        const int frames = viewport->framesPainted;
        event();
        EXPECT_EQ(viewport->framesPainted, frames) << name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->framesPainted > frames; }, 5000)) << name;
    }
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_GE(sketch->lines[0]->samples.size(), 3u);
}

TEST_F(DrawTest, UncrossedLineGivesEvenlySpacedVertices)
{
    start();
    setPanelInt("draw_points", 6);
    drawLine("draw_line", {{-0.5f, 0.0f, 0}, {0.5f, 0.0f, 0}}, 30);
    const size_t v0 = mesh->vertices.size();
    // The build and its step draw no frame inside the click (each would
    // draw the whole scan); one frame follows it.
    auto* apply = manager->activeTool->optionsWidget->findChild<QAbstractButton*>("draw_apply");
    ASSERT_NE(apply, nullptr);
    const int frames = viewport->framesPainted;
    apply->click();
    EXPECT_EQ(viewport->framesPainted, frames);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->framesPainted > frames; }, 5000));
    ASSERT_EQ(mesh->vertices.size() - v0, 6u);
    for (size_t i = 1; i < 6; ++i)
        EXPECT_NEAR(mesh->vertices[v0 + i].position.distanceTo(mesh->vertices[v0 + i - 1].position),
                    0.2f, 0.01f);
    expectStepRoundTrips(mesh, "direct line");
}

TEST_F(DrawTest, LoftCrossedByThreeLinesGivesAGridOnce)
{
    start();
    setPanelInt("draw_points", 5);
    // Two loft lines both crossing the three sections: each section gives
    // one ring only.
    drawLine("draw_loft", {{-0.33f, -0.6f, 0}, {-0.33f, 0.6f, 0}}, 9);
    drawLine("draw_loft", {{0.37f, -0.6f, 0}, {0.37f, 0.6f, 0}}, 9);
    drawLine("draw_line", {{-0.5f, -0.4f, 0}, {0.5f, -0.4f, 0}}, 7);
    // The middle section drawn the other way round: auto-invert turns it.
    drawLine("draw_line", {{0.5f, 0.02f, 0}, {-0.5f, 0.02f, 0}}, 7);
    drawLine("draw_line", {{-0.5f, 0.41f, 0}, {0.5f, 0.41f, 0}}, 7);
    ASSERT_EQ(sketch->lines.size(), 5u);
    const size_t v0 = mesh->vertices.size();
    const int q0 = quads();
    clickPanel("draw_apply");
    EXPECT_EQ(mesh->vertices.size() - v0, 15u);
    EXPECT_EQ(quads() - q0, 8);
    // No twist: the new quads' normals agree.
    int up = 0, down = 0;
    for (const LcMesh::Face& f : mesh->faces) {
        if (f.count != 4 || f.vertices[0] < int(v0))
            continue;
        (f.normal.z > 0 ? up : down)++;
    }
    EXPECT_TRUE(up == 8 || down == 8) << up << " " << down;
    expectStepRoundTrips(mesh, "loft");
}

TEST_F(DrawTest, SectionsOfEveryLoftLineAreBuiltOnceOnly)
{
    start();
    setPanelInt("draw_points", 5);
    // The left loft's three sections do not reach the right loft, which has
    // two of its own: each section is a ring of its loft and nothing else.
    drawLine("draw_loft", {{-0.5f, -0.6f, 0}, {-0.5f, 0.6f, 0}}, 9);
    drawLine("draw_loft", {{0.5f, -0.6f, 0}, {0.5f, 0.6f, 0}}, 9);
    drawLine("draw_line", {{-0.7f, -0.4f, 0}, {-0.3f, -0.4f, 0}}, 5);
    drawLine("draw_line", {{-0.7f, 0.02f, 0}, {-0.3f, 0.02f, 0}}, 5);
    drawLine("draw_line", {{-0.7f, 0.41f, 0}, {-0.3f, 0.41f, 0}}, 5);
    drawLine("draw_line", {{0.3f, -0.3f, 0}, {0.7f, -0.3f, 0}}, 5);
    drawLine("draw_line", {{0.3f, 0.31f, 0}, {0.7f, 0.31f, 0}}, 5);
    // A plain line across the left sections only: they are sections, so it
    // has no crossings and becomes a direct line of its own.
    drawLine("draw_line", {{-0.65f, -0.6f, 0}, {-0.65f, 0.6f, 0}}, 8);
    ASSERT_EQ(sketch->lines.size(), 8u);
    const size_t v0 = mesh->vertices.size();
    const int q0 = quads();
    clickPanel("draw_apply");
    EXPECT_EQ(mesh->vertices.size() - v0, 30u);
    EXPECT_EQ(quads() - q0, 12);
}

TEST_F(DrawTest, ReleaseWithoutItsStrokeEditsNothing)
{
    start();
    drawLine("draw_line", {{-0.5f, 0.0f, 0}, {0.5f, 0.0f, 0}}, 8);
    // A stroke whose release came while the camera was being moved...
    const QPoint on = pixelOf(Point3(0.2f, -0.4f, 0));
    move(on);
    press(on);
    window->interface->cameraNavigating = true;
    release(on);
    window->interface->cameraNavigating = false;
    const SketchSnapshot drawing = SketchSnapshot::of(*sketch);
    const int steps = undoStack()->index();
    // ... then Ctrl at the press makes a weld click; Ctrl let go before the
    // button returns to drawing, and the release finds no stroke of its own.
    const QPoint at = pixelOf(Point3(0.2f, 0.4f, 0));
    move(at);
    QTest::keyPress(viewport, Qt::Key_Control, Qt::ControlModifier);
    press(at, Qt::LeftButton, Qt::ControlModifier);
    QTest::keyRelease(viewport, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(tool->getMode(), LcDraw::ModeDraw);
    release(at);
    EXPECT_TRUE(SketchSnapshot::of(*sketch) == drawing);
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(DrawTest, PreviewAddsNothingAndShowsCrossings)
{
    start();
    drawLine("draw_line", {{-0.5f, 0.05f, 0}, {0.7f, 0.05f, 0}}, 8);
    drawLine("draw_line", {{0.03f, -0.5f, 0}, {0.03f, 0.7f, 0}}, 8);
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    const int steps = undoStack()->index();
    setOption(tool, "draw_preview", true);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
    EXPECT_EQ(undoStack()->index(), steps);
    int crossings = 0;
    for (int i = 0; i < tool->recorder(LcDraw::PlainCrossings)->strokeCount(); ++i)
        crossings += int(tool->recorder(LcDraw::PlainCrossings)->getStroke(i)->samples.size());
    EXPECT_EQ(crossings, 2);
    setOption(tool, "draw_preview", false);
    EXPECT_EQ(tool->recorder(LcDraw::PlainCrossings)->strokeCount(), 0);
}

TEST_F(DrawTest, SweepAroundACylinderGivesQuadRings)
{
    start(ReferenceShapes::cylinder(0.4f, -1.0f, 1.0f, 64, 16).text());
    const int loaded = undoStack()->index();
    struct Row { int S; size_t vertices; int quads; };
    // With S = 2 each ring is one edge; consecutive rings make a ladder of quads.
    for (const Row& row : {Row{8, 32, 24}, Row{2, 8, 3}}) {
        SCOPED_TRACE(row.S);
        while (undoStack()->index() > loaded)
            undoStack()->undo();
        setPanelInt("draw_points", 4);
        setPanelInt("draw_sweepSteps", row.S);
        drawLine("draw_sweep", {{0.0f, -0.45f, 0.4f}, {0.0f, 0.45f, 0.4f}}, 12);
        ASSERT_EQ(sketch->lines.size(), 1u);
        const size_t v0 = mesh->vertices.size();
        const int q0 = quads();
        clickPanel("draw_apply");
        ASSERT_EQ(mesh->vertices.size() - v0, row.vertices);
        EXPECT_EQ(quads() - q0, row.quads);
        for (size_t v = v0; v < mesh->vertices.size(); ++v) {
            const Point3& p = mesh->vertices[v].position;
            EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 0.4f, 0.01f) << v;
        }
    }
}

TEST_F(DrawTest, HalfCylinderDropsItsOpenWalksWithoutHanging)
{
    // Only the front half: no walk comes back to its start.
    ReferenceShapes::Obj half = ReferenceShapes::cylinder(0.4f, -1.0f, 1.0f, 64, 16);
    std::vector<std::vector<int>> front;
    for (const auto& f : half.faces)
        if (half.vertices[size_t(f[0])].z > 0.01f && half.vertices[size_t(f[1])].z > 0.01f)
            front.push_back(f);
    half.faces = front;
    start(half.text());
    setPanelInt("draw_points", 4);
    setPanelInt("draw_sweepSteps", 8);
    drawLine("draw_sweep", {{0.0f, -0.45f, 0.4f}, {0.0f, 0.45f, 0.4f}}, 12);
    const size_t v0 = mesh->vertices.size();
    const int steps = undoStack()->index();
    clickPanel("draw_apply");
    EXPECT_EQ(mesh->vertices.size(), v0);
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(DrawTest, InputDuringABuildChangesNothing)
{
    start();
    drawLine("draw_line", {{-0.5f, 0.05f, 0}, {0.7f, 0.05f, 0}}, 8);
    drawLine("draw_line", {{0.03f, -0.5f, 0}, {0.03f, 0.7f, 0}}, 8);
    const SketchSnapshot drawing = SketchSnapshot::of(*sketch);
    const int steps = undoStack()->index();
    // The undo key works outside a build.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(undoStack()->index(), steps - 1);
    undoStack()->redo();
    ASSERT_TRUE(SketchSnapshot::of(*sketch) == drawing);
    int reached = 0;
    tool->progressHook = [&]() {
        ++reached;
        EXPECT_TRUE(mesh->hasBusyFeature());
        // Return, a click on the surface, the undo keys and a click on the
        // apply button while the build runs.
        QTest::keyClick(viewport, Qt::Key_Return);
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, pixelOf(Point3(0.2f, 0.2f, 0)));
        auto* apply = tool->optionsWidget->findChild<QAbstractButton*>("draw_apply");
        if (apply)
            QTest::mouseClick(apply, Qt::LeftButton);
        tool->onButtonClicked(QStringLiteral("draw_apply"));
        tool->returnPressed();
        EXPECT_TRUE(SketchSnapshot::of(*sketch) == drawing);
        EXPECT_EQ(undoStack()->index(), steps);
    };
    clickPanel("draw_apply");
    tool->progressHook = nullptr;
    EXPECT_GT(reached, 0);
    EXPECT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Draw Create Geometry");
    EXPECT_FALSE(mesh->hasBusyFeature());
    EXPECT_TRUE(SketchSnapshot::of(*sketch) == drawing);
}

namespace {

// Draws a frame and checks the state it left behind: an empty attribute
// stack and no GL error.
void expectBalancedFrame(LcViewport* viewport, const char* where)
{
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    gl->grabFramebuffer();
    gl->makeCurrent();
    QOpenGLFunctions* f = gl->context()->functions();
    GLint depth = -1;
    f->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 0) << where;
    EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR)) << where;
    gl->doneCurrent();
}

}  // namespace

TEST_F(DrawTest, LinesAndPreviewShowInTheirColoursAndNothingWhileBusy)
{
    start();
    drawLine("draw_loft", {{-0.6f, 0.3f, 0}, {0.6f, 0.3f, 0}}, 9);
    drawLine("draw_sweep", {{-0.6f, -0.3f, 0}, {0.6f, -0.3f, 0}}, 9);
    drawLine("draw_line", {{-0.6f, 0.0f, 0}, {0.6f, 0.0f, 0}}, 9);
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    // How many of four places along y = height show a pixel passing the test.
    auto along = [&](float y, auto test) {
        settle();
        const QImage image = gl->grabFramebuffer();
        const qreal ratio = image.width() / qreal(viewport->width());
        int hits = 0;
        for (float x : {-0.45f, -0.25f, 0.15f, 0.35f}) {
            const QPoint p = pixelOf(Point3(x, y, 0));
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy)
                for (int dx = -2; dx <= 2 && !found; ++dx)
                    found = test(image.pixelColor(int((p.x() + dx) * ratio), int((p.y() + dy) * ratio)));
            hits += found;
        }
        return hits;
    };
    auto active = [](const QColor& c) { return c.red() > 200 && c.green() > 120 && c.blue() < 90; };
    auto loft = [](const QColor& c) { return c.red() > 150 && c.green() < 140 && c.blue() > 150; };
    auto sweep = [](const QColor& c) { return c.blue() > 170 && c.red() < 150 && c.green() > 140; };
    EXPECT_EQ(along(0.0f, active), 4);
    EXPECT_EQ(along(0.3f, loft), 4);
    EXPECT_EQ(along(-0.3f, sweep), 4);
    expectBalancedFrame(viewport, "lines");

    // The preview's crossings in red (the new line crosses no loft line).
    drawLine("draw_line", {{0.03f, -0.2f, 0}, {0.03f, 0.2f, 0}}, 5);
    setOption(tool, "draw_preview", true);
    settle();
    {
        const QImage image = gl->grabFramebuffer();
        const qreal ratio = image.width() / qreal(viewport->width());
        const QPoint p = pixelOf(Point3(0.03f, 0.0f, 0));
        int red = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const QColor c = image.pixelColor(int((p.x() + dx) * ratio), int((p.y() + dy) * ratio));
                red += c.red() > 200 && c.green() < 90 && c.blue() < 90;
            }
        EXPECT_GT(red, 0);
    }
    expectBalancedFrame(viewport, "preview");
    setOption(tool, "draw_preview", false);

    // Mid-stroke and mid-section frames leave nothing behind.
    move(pixelOf(Point3(-0.5f, 0.6f, 0)));
    press(pixelOf(Point3(-0.5f, 0.6f, 0)));
    move(pixelOf(Point3(-0.3f, 0.6f, 0)), Qt::LeftButton);
    expectBalancedFrame(viewport, "stroke");
    release(pixelOf(Point3(-0.3f, 0.6f, 0)));
    move(pixelOf(Point3(1.3f, 0.5f, 0)));
    press(pixelOf(Point3(1.3f, 0.5f, 0)));
    move(pixelOf(Point3(1.3f, -0.5f, 0)), Qt::LeftButton);
    expectBalancedFrame(viewport, "section");
    release(pixelOf(Point3(1.35f, -0.5f, 0)));

    // Nothing while the mesh is busy.
    mesh->busy = true;
    EXPECT_EQ(along(0.3f, loft), 0);
    mesh->busy = false;
    EXPECT_EQ(along(0.3f, loft), 4);
}

TEST_F(DrawTest, EmptyAndDegenerateDrawingsBuildSafely)
{
    start();
    // No lines: a warning, nothing added, no step.
    const int steps = undoStack()->index();
    hub->clearLogFile();
    clickPanel("draw_apply");
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(hub->logText().contains("No lines to intersect!"));
    // A click makes a line of two samples at one place: it builds into one
    // finite vertex, welded, and a sound mesh.
    const QPoint at = pixelOf(Point3(0.2f, 0.1f, 0));
    move(at);
    press(at);
    release(at);
    ASSERT_EQ(sketch->lines.size(), 1u);
    EXPECT_EQ(sketch->lines[0]->samples.size(), 2u);
    const size_t v0 = mesh->vertices.size();
    clickPanel("draw_apply");
    ASSERT_EQ(mesh->vertices.size() - v0, 1u);
    for (size_t v = v0; v < mesh->vertices.size(); ++v) {
        const Point3& p = mesh->vertices[v].position;
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(DrawTest, IntersectAddsTheCrossingToBothLinesAndMiddleDragDeletesEnds)
{
    start();
    drawLine("draw_line", {{-0.5f, 0.05f, 0}, {0.7f, 0.05f, 0}}, 8);
    drawLine("draw_line", {{0.03f, -0.5f, 0}, {0.03f, 0.7f, 0}}, 8);
    ASSERT_EQ(sketch->lines.size(), 2u);
    const size_t a = sketch->lines[0]->samples.size(), b = sketch->lines[1]->samples.size();
    clickPanel("draw_intersect");
    EXPECT_EQ(tool->getMode(), LcDraw::ModeIntersect);
    // The intersect search starts from a sample of the other line under the
    // cursor: the first line's sample nearest to the crossing.
    size_t nearest = 0;
    for (size_t i = 0; i < a; ++i)
        if (std::fabs(sketch->lines[0]->samples[i].position.x - 0.03f) <
            std::fabs(sketch->lines[0]->samples[nearest].position.x - 0.03f))
            nearest = i;
    const QPoint cross = pixelOf(sketch->lines[0]->samples[nearest].position);
    move(cross);
    press(cross);
    release(cross);
    EXPECT_EQ(lastStepText(), "Intersect Draw Lines");
    ASSERT_EQ(sketch->lines.size(), 2u);
    EXPECT_EQ(sketch->lines[0]->samples.size(), a + 1);
    EXPECT_EQ(sketch->lines[1]->samples.size(), b + 1);
    EXPECT_EQ(tool->getMode(), LcDraw::ModeDraw);
    expectDrawingRoundTrips("intersect");

    // A dense line; the middle button held over its last end removes ends.
    drawLine("draw_line", {{-0.5f, -0.4f, 0}, {0.5f, -0.4f, 0}}, 200);
    const size_t n = sketch->activeLine->samples.size();
    const QPoint end = pixelOf(sketch->activeLine->samples.back().position);
    move(end);
    press(end, Qt::MiddleButton);
    for (int i = 0; i < 4; ++i)
        move(end + QPoint(i % 2, 0), Qt::MiddleButton);
    release(end, Qt::MiddleButton);
    EXPECT_LT(sketch->activeLine->samples.size(), n);
    EXPECT_EQ(lastStepText(), "Delete Draw Points");
    expectDrawingRoundTrips("middle deletion");
}

// The pointer first passes over a crossing, then clicks on the other line
// beside a part of the active line that runs parallel to it, 0.2 away: out
// of the active line's reach, so there is no crossing there and the click
// must neither change a line nor record a step. The crossing it passed
// over still intersects.
TEST_F(DrawTest, IntersectBesideAParallelLineChangesNothing)
{
    start();
    drawLine("draw_line", {{-0.6f, 0.1f, 0}, {0.6f, 0.1f, 0}}, 24);
    // Parallel to the first line, then turning up across it.
    drawLine("draw_line", {{-0.6f, -0.1f, 0}, {-0.125f, -0.1f, 0}, {-0.125f, 0.3f, 0}}, 8);
    ASSERT_EQ(sketch->lines.size(), 2u);
    ASSERT_EQ(sketch->activeLine, sketch->lines[1]);
    const QPoint crossing = pixelOf(sampleNearestX(*sketch->lines[0], -0.125f));
    const QPoint beside = pixelOf(sampleNearestX(*sketch->lines[0], -0.4f));

    clickPanel("draw_intersect");
    move(crossing);
    move(beside);
    const SketchSnapshot before = SketchSnapshot::of(*sketch);
    const int steps = undoStack()->index();
    press(beside);
    release(beside);
    EXPECT_EQ(undoStack()->index(), steps) << lastStepText().toStdString();
    EXPECT_TRUE(SketchSnapshot::of(*sketch) == before);
    EXPECT_EQ(tool->getMode(), LcDraw::ModeDraw);

    clickPanel("draw_intersect");
    move(crossing);
    press(crossing);
    release(crossing);
    EXPECT_EQ(lastStepText(), "Intersect Draw Lines");
    EXPECT_EQ(sketch->lines[0]->samples.size(), before.lines[0].size() + 1);
    EXPECT_EQ(sketch->lines[1]->samples.size(), before.lines[1].size() + 1);
}

TEST_F(DrawTest, ManyLinesThroughOnePointBuildOneWeldedVertex)
{
    start();
    // 150 straight lines through one point, at even angles: every pair
    // crosses there once, so each line's crossing chain is 149 vertices at
    // that point (about 22k in all) and the merge welds them all into one.
    // The build must finish in one undo step, with one finite vertex and no
    // edge left over (every chain edge joins two welded vertices).
    const int count = 150;
    const Point3 centre(0.1f, -0.05f, 0.0f);
    for (int i = 0; i < count; ++i) {
        const float angle = float(M_PI) * float(i) / float(count);
        const Point3 d(0.6f * std::cos(angle), 0.6f * std::sin(angle), 0.0f);
        LcSketchLine* line = sketch->createLine(0, false, 0);
        LcDraw::setLineType(line, LcDraw::PlainLine);
        line->addPoint(centre - d, Point3(0, 0, 1), true);
        line->addPoint(centre + d, Point3(0, 0, 1), true);
    }
    const size_t v0 = mesh->vertices.size(), e0 = mesh->edges.size();
    const int steps = undoStack()->index();
    clickPanel("draw_apply");
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Draw Create Geometry");
    ASSERT_EQ(mesh->vertices.size(), v0 + 1);
    EXPECT_EQ(mesh->edges.size(), e0);
    EXPECT_LT(mesh->vertices.back().position.distanceTo(centre), 0.01f);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    undoStack()->undo();
    EXPECT_EQ(mesh->vertices.size(), v0);
}

TEST_F(DrawTest, CountsBelowTheFormsRangeBuildSafely)
{
    // Counts the form never holds (a stored value from elsewhere): a line of
    // 1 point is built as 2, 0 points build no direct line, and sweeps of
    // fewer than 2 ring points build nothing; no step without geometry.
    start(ReferenceShapes::cylinder(0.4f, -1.0f, 1.0f, 64, 16).text());
    const int loaded = undoStack()->index();
    struct Row
    {
        const char* type;
        int points;
        int sweepSteps;
        size_t vertices;
    };
    for (const Row& row : {Row{"draw_line", 1, 8, 2}, Row{"draw_line", 0, 8, 0}, Row{"draw_sweep", 4, 1, 0},
                           Row{"draw_sweep", 4, 0, 0}, Row{"draw_sweep", 1, 8, 16}}) {
        SCOPED_TRACE(std::string(row.type) + " P " + std::to_string(row.points) + " S " +
                     std::to_string(row.sweepSteps));
        while (undoStack()->index() > loaded)
            undoStack()->undo();
        setPanelInt("draw_points", 4);
        setPanelInt("draw_sweepSteps", 8);
        drawLine(row.type, {{0.0f, -0.45f, 0.4f}, {0.0f, 0.45f, 0.4f}}, 12);
        ASSERT_EQ(sketch->lines.size(), 1u);
        tool->properties->setIntByQString(QStringLiteral("draw_points"), row.points);
        tool->properties->setIntByQString(QStringLiteral("draw_sweepSteps"), row.sweepSteps);
        tool->onIntChanged(QStringLiteral("draw_points"), row.points);
        tool->onIntChanged(QStringLiteral("draw_sweepSteps"), row.sweepSteps);
        const size_t v0 = mesh->vertices.size();
        const int steps = undoStack()->index();
        clickPanel("draw_apply");
        EXPECT_EQ(mesh->vertices.size() - v0, row.vertices);
        EXPECT_EQ(undoStack()->index(), steps + (row.vertices > 0 ? 1 : 0));
        for (const LcMesh::Vertex& v : mesh->vertices)
            EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
        EXPECT_TRUE(meshInvariantsHold(*mesh));
    }
}
