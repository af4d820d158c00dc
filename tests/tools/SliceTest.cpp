// The Slice tool in the real window: cuts of a quad grid on the plane and
// of a closed band, deep and shallow, within the stroke or along the whole
// plane, with forced faces, with symmetry, in a side view; the undo step.
#include "support/ToolTestRig.h"
#include "tools/slice/LcSlice.h"

#include "common/LcRay.h"
#include "support/OffscreenGL.h"

#include <QCheckBox>
#include <QImage>
#include <QOpenGLWidget>
#include <QOpenGLFunctions_2_0>

#include <functional>

namespace {

class SliceTest : public ToolWindowFixture
{
protected:
    void start(const std::string& reference, const std::string& work)
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcSlice*>(chooseTool("Slice"));
        ASSERT_NE(tool, nullptr);
    }
    void setOption(const char* name, bool on)
    {
        auto* box = tool->optionsWidget->findChild<QCheckBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        if (box->isChecked() != on)
            box->click();
    }
    // Cuts with a stroke between two scene points (projected to the view).
    void slice(const Point3& from, const Point3& to) { drag({pixelOf(from), pixelOf(to)}, 6); }
    std::vector<int> newVertices(size_t before) const
    {
        std::vector<int> out;
        for (size_t v = before; v < mesh->vertices.size(); ++v)
            out.push_back(int(v));
        return out;
    }
    int quads() const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == 4;
        return n;
    }

    LcMesh* mesh = nullptr;
    LcSlice* tool = nullptr;
};

const std::string kGrid = ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text();

}  // namespace

TEST_F(SliceTest, GridCutsEveryCrossedEdgeOntoTheSection)
{
    start(ReferenceShapes::plane().text(), kGrid);
    struct Row { bool deep; bool extended; float from, to; size_t added; size_t faces; };
    // Stroke at x = 0.1 crossing the column [0, 0.25]: past the grid both
    // ways, every row; from −0.3 to 0.3 within the stroke three crossings
    // (the outer cells keep one crossing each, their five-sided rest is no
    // face), or all five along the extended plane.
    const std::vector<Row> rows = {
        {true, false, -0.8f, 0.8f, 5, 20},
        {false, false, -0.8f, 0.8f, 5, 20},
        {true, false, -0.3f, 0.3f, 3, 16},
        {true, true, -0.3f, 0.3f, 5, 20},
        {false, true, -0.3f, 0.3f, 5, 20},
    };
    for (const Row& row : rows) {
        const std::string where = std::string(row.deep ? "deep" : "shallow") +
                                  (row.extended ? " extended " : " ") + std::to_string(row.from);
        // Back to the fresh grid.
        while (undoStack()->index() > 0 && lastStepText() == "Slice Geometry")
            undoStack()->undo();
        ASSERT_EQ(mesh->vertices.size(), 25u) << where;
        setOption("slice_deep", row.deep);
        setOption("slice_extended", row.extended);
        slice(Point3(0.1f, row.from, 0), Point3(0.1f, row.to, 0));
        ASSERT_EQ(lastStepText(), "Slice Geometry") << where;
        ASSERT_EQ(mesh->vertices.size(), 25u + row.added) << where;
        EXPECT_EQ(mesh->faces.size(), row.faces) << where;
        for (int v : newVertices(25)) {
            EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, 0.1f, 0.01f) << where;
            EXPECT_NEAR(mesh->vertices[size_t(v)].position.z, 0.0f, 1e-4f) << where;
        }
        // No scratch is left in the edge records: a word written into every
        // edge would make each cut's step hold a copy of every edge.
        for (const LcMesh::Edge& e : mesh->edges)
            EXPECT_EQ(e.toolData[0], 0) << where;
        expectStepRoundTrips(mesh, where.c_str());
    }
}

TEST_F(SliceTest, ForcedFacesSplitTheRestOfACutCorner)
{
    start(ReferenceShapes::plane().text(), ReferenceShapes::grid(1, 1, -0.5f, 0.5f, -0.5f, 0.5f).text());
    for (bool force : {false, true}) {
        while (undoStack()->index() > 0 && lastStepText() == "Slice Geometry")
            undoStack()->undo();
        setOption("slice_forceFaces", force);
        // Cuts the top and right sides near the corner (0.5, 0.5).
        slice(Point3(0.2f, 0.75f, 0), Point3(0.75f, 0.2f, 0));
        ASSERT_EQ(mesh->vertices.size(), 6u) << force;
        // Without: the corner triangle only (the five-sided rest is no face);
        // with: the rest splits into a triangle and a quad.
        EXPECT_EQ(mesh->faces.size(), force ? 3u : 1u) << force;
        EXPECT_EQ(quads(), force ? 1 : 0) << force;
        expectStepRoundTrips(mesh, force ? "forced" : "plain");
    }
}

TEST_F(SliceTest, ShallowCutsOnlyTheFrontOfAClosedBand)
{
    // A band around the y axis on a cylinder reference of the same radius;
    // a stroke inside the silhouette crosses the front and the back.
    const std::string band = ReferenceShapes::cylinder(0.4f, -0.5f, 0.5f, 8, 2).text();
    start(ReferenceShapes::cylinder(0.4f, -0.8f, 0.8f, 48, 16).text(), band);
    const size_t before = mesh->vertices.size();
    for (bool deep : {true, false}) {
        while (undoStack()->index() > 0 && lastStepText() == "Slice Geometry")
            undoStack()->undo();
        ASSERT_EQ(mesh->vertices.size(), before);
        setOption("slice_deep", deep);
        slice(Point3(-0.3f, 0.1f, 0.5f), Point3(0.3f, 0.1f, 0.5f));
        int front = 0, back = 0;
        for (int v : newVertices(before)) {
            const Point3& p = mesh->vertices[size_t(v)].position;
            EXPECT_NEAR(p.y, 0.1f, 0.02f);
            EXPECT_NEAR(std::hypot(p.x, p.z), 0.4f, 0.02f) << "on the section of the reference";
            (p.z > 0 ? front : back) += 1;
        }
        EXPECT_EQ(front, 3) << deep;
        EXPECT_EQ(back, deep ? 3 : 0) << deep;
        expectStepRoundTrips(mesh, deep ? "deep" : "shallow");
    }
}

TEST_F(SliceTest, MirroredCrossingWinsWhereBothPlanesCross)
{
    // 3 × 2 cells over [−0.6, 0.6] × [−0.5, 0.5]: the middle column spans
    // x in [−0.2, 0.2], where the stroke's plane and its mirror both cross.
    start(ReferenceShapes::plane().text(), ReferenceShapes::grid(3, 2, -0.6f, 0.6f, -0.5f, 0.5f).text());
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    const size_t before = mesh->vertices.size();
    slice(Point3(0.1f, -0.8f, 0), Point3(0.1f, 0.8f, 0));
    ASSERT_EQ(lastStepText(), "Slice Geometry");
    // Middle column: one vertex per edge, the mirrored crossing at −0.1.
    ASSERT_EQ(mesh->vertices.size(), before + 3);
    for (int v : newVertices(before))
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, -0.1f, 0.01f);
    expectStepRoundTrips(mesh, "mirrored");
}

TEST_F(SliceTest, SideViewSliceCutsABand)
{
    const std::string band = ReferenceShapes::cylinder(0.4f, -0.5f, 0.5f, 8, 2).text();
    ASSERT_NE(loadReference("reference", ReferenceShapes::cylinder(0.4f, -0.8f, 0.8f, 48, 16).text()), nullptr);
    mesh = importMesh("work", band);
    ASSERT_NE(mesh, nullptr);
    scene->selectCamera("right");
    ASSERT_NE(scene->activeCamera, nullptr);
    scene->activeCamera->resetView(false);
    scene->activeCamera->setDistance(-15.0f);
    settle();
    tool = dynamic_cast<LcSlice*>(chooseTool("Slice"));
    ASSERT_NE(tool, nullptr);
    setOption("slice_deep", true);
    const size_t before = mesh->vertices.size();
    // Across the band as seen from the side, inside its silhouette.
    const Point3 a(0.5f, 0.1f, -0.3f), b(0.5f, 0.1f, 0.3f);
    ASSERT_GT(std::abs(pixelOf(a).x() - pixelOf(b).x()), 50) << "the side view shows z across";
    slice(a, b);
    ASSERT_EQ(lastStepText(), "Slice Geometry");
    EXPECT_EQ(mesh->vertices.size(), before + 6);
    expectStepRoundTrips(mesh, "side");
}

TEST_F(SliceTest, NoCutWithoutAStrokeAndRightReleaseHandsOver)
{
    start(ReferenceShapes::plane().text(), kGrid);
    const int steps = undoStack()->index();
    // A click without a move, a release on the press pixel, a stroke that
    // misses the mesh: nothing is pushed.
    const QPoint p = pixelOf(Point3(0.1f, 0.0f, 0.0f));
    move(p);
    press(p);
    release(p);
    press(p);
    move(p + QPoint(3, 0), Qt::LeftButton);
    move(p, Qt::LeftButton);
    release(p);
    EXPECT_TRUE(hub->logText().contains("Overlapping points!"));
    slice(Point3(0.8f, -0.8f, 0), Point3(0.8f, 0.8f, 0));
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(mesh->vertices.size(), 25u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));

    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, p);
    ASSERT_NE(manager->activeTool, nullptr);
    EXPECT_EQ(manager->activeTool->lowerId, "simpleedit");
}

// The same cut, in view units, at ×100 and ×0.01 and in the perspective view.
struct SliceScaleRow
{
    float scale;
    bool perspective;
};

class SliceScaleTest : public SliceTest, public ::testing::WithParamInterface<SliceScaleRow>
{
};

TEST_P(SliceScaleTest, CutsTheSameInViewUnits)
{
    const float s = GetParam().scale;
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text(s)), nullptr);
    mesh = importMesh("work", ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text(s));
    ASSERT_NE(mesh, nullptr);
    if (GetParam().perspective) {
        perspectiveView();
        ASSERT_NE(scene->activeCamera, nullptr);
        scene->activeCamera->resetView(true);
        settle();
    } else {
        frontView();
    }
    tool = dynamic_cast<LcSlice*>(chooseTool("Slice"));
    ASSERT_NE(tool, nullptr);
    setOption("slice_deep", true);
    setOption("slice_extended", false);
    const Point3 from(0.1f * s, -0.3f * s, 0), to(0.1f * s, 0.3f * s, 0);
    for (const QPoint p : {pixelOf(from), pixelOf(to)})
        ASSERT_TRUE(viewport->rect().contains(p)) << p.x() << "," << p.y();
    ASSERT_GT((pixelOf(from) - pixelOf(to)).manhattanLength(), 60);
    slice(from, to);
    ASSERT_EQ(lastStepText(), "Slice Geometry");
    // Within the stroke: the three inner rows are cut, on the stroke's line.
    ASSERT_EQ(mesh->vertices.size(), 28u);
    for (int v : newVertices(25)) {
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, 0.1f * s, 0.01f * s);
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.z, 0.0f, 1e-4f * s);
        EXPECT_LT(std::abs(mesh->vertices[size_t(v)].position.y), 0.3f * s);
    }
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    expectStepRoundTrips(mesh, "scaled");
}

INSTANTIATE_TEST_SUITE_P(Scales, SliceScaleTest,
                         ::testing::Values(SliceScaleRow{100.0f, false}, SliceScaleRow{0.01f, false},
                                           SliceScaleRow{1.0f, true}, SliceScaleRow{100.0f, true}));

TEST_F(SliceTest, ViewDirectionComesFromTheViewWhateverContextIsCurrent)
{
    start(ReferenceShapes::plane().text(), kGrid);
    struct Row { const char* camera; bool perspective; };
    for (const Row row : {Row{"front", false}, Row{"right", false}, Row{"perspective", true}}) {
        SCOPED_TRACE(row.camera);
        scene->selectCamera(row.camera);
        ASSERT_NE(scene->activeCamera, nullptr);
        scene->activeCamera->resetView(row.perspective);
        if (!row.perspective)
            scene->activeCamera->setDistance(-15.0f);
        settle();
        viewport->makeCurrent();
        const Point3 direction = scene->getViewDirection();
        EXPECT_NEAR(direction.length(), 1.0f, 1e-5f);
        // Along the axis a point keeps its window place and goes deeper:
        // take the scene point under the viewport's centre.
        LcRay ray;
        const int cx = viewport->width() / 2, cy = viewport->height() / 2;
        scene->fillScreenRay(cx, cy, ray);
        const Point3 p = ray.origin + ray.direction * 3.0f;
        Point3 a, b;
        scene->projectToScreen(a, p, true, false);
        scene->projectToScreen(b, p + direction * 0.5f, true, false);
        EXPECT_NEAR(a.x, b.x, 1.0f);
        EXPECT_NEAR(a.y, b.y, 1.0f);
        EXPECT_GT(b.z, a.z);

        // Another context current, its model-view turned a quarter about x
        // and y: the answer stays the view's.
        {
            OffscreenGL other;
            ASSERT_TRUE(other.ok()) << other.failure;
            QOpenGLFunctions_2_0* gl = other.context.versionFunctions<QOpenGLFunctions_2_0>();
            ASSERT_NE(gl, nullptr);
            gl->initializeOpenGLFunctions();
            gl->glMatrixMode(GL_MODELVIEW);
            gl->glLoadIdentity();
            gl->glRotatef(90.0f, 1.0f, 1.0f, 0.0f);
            const Point3 elsewhere = scene->getViewDirection();
            EXPECT_NEAR(elsewhere.x, direction.x, 1e-5f);
            EXPECT_NEAR(elsewhere.y, direction.y, 1e-5f);
            EXPECT_NEAR(elsewhere.z, direction.z, 1e-5f);
        }
        viewport->makeCurrent();
    }
}

// While the stroke is held, its continuations past both ends run on across
// the view: inverting what lies under them while the cut stays within the
// stroke, in the stroke's colour when the whole plane cuts.
TEST_F(SliceTest, StrokeContinuationsInvertTheViewOrShowTheExtendedCut)
{
    start(ReferenceShapes::plane().text(), kGrid);
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    const QPoint from = pixelOf(Point3(-0.3f, 0.1f, 0)), to = pixelOf(Point3(0.3f, 0.1f, 0));
    const QPoint direction = (to - from) / std::max(1, (to - from).manhattanLength());
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "within the stroke");
        setOption("slice_extended", extended);
        drawFrame();
        const QImage plain = gl->grabFramebuffer();
        move(from);
        press(from);
        for (int i = 1; i <= 6; ++i)
            move(from + (to - from) * i / 6, Qt::LeftButton);
        drawFrame();
        const QImage stroked = gl->grabFramebuffer();
        const qreal ratio = stroked.width() / qreal(viewport->width());
        auto found = [&](const QPoint& p, const std::function<bool(const QColor&, const QColor&)>& match) {
            // The line may fall a pixel or two beside the rounded place.
            for (int dy = -2; dy <= 2; ++dy) {
                const int x = int(p.x() * ratio), y = int((p.y() + dy) * ratio);
                if (match(plain.pixelColor(x, y), stroked.pixelColor(x, y)))
                    return true;
            }
            return false;
        };
        auto red = [](const QColor&, const QColor& b) {
            return b.red() > 200 && b.green() < 110 && b.blue() < 110;
        };
        auto inverted = [](const QColor& a, const QColor& b) {
            return std::abs(b.red() - (255 - a.red())) < 24 && std::abs(b.green() - (255 - a.green())) < 24 &&
                   std::abs(b.blue() - (255 - a.blue())) < 24;
        };
        // The stroke itself, in its colour either way.
        EXPECT_TRUE(found(from + (to - from) / 2, red));
        // Past both ends, over the plane and over the background beyond it.
        for (const QPoint& p : {to + direction * 40, from - direction * 40, to + direction * 400,
                                from - direction * 400}) {
            if (!viewport->rect().contains(p))
                continue;
            if (extended) {
                EXPECT_TRUE(found(p, red)) << p.x() << "," << p.y();
            } else {
                EXPECT_TRUE(found(p, inverted)) << p.x() << "," << p.y();
            }
        }
        // Beside the line nothing changed.
        const QPoint aside = to + direction * 40 + QPoint(0, -25);
        EXPECT_EQ(plain.pixelColor(int(aside.x() * ratio), int(aside.y() * ratio)),
                  stroked.pixelColor(int(aside.x() * ratio), int(aside.y() * ratio)));
        // Released on the press pixel: no cut.
        const int steps = undoStack()->index();
        move(from, Qt::LeftButton);
        release(from);
        EXPECT_EQ(undoStack()->index(), steps);
    }
}
