// The Cut tool in the real window: points on edges and vertices, the
// multisplit across several faces (front and side view), closed loops,
// corner cuts with and without quads and relax, free-hand strokes, the
// mirrored path, picks that pass over elements hidden behind the surface,
// and pending paths dropped by undo.
#include "support/ToolTestRig.h"
#include "tools/cut/LcCut.h"

#include <QCheckBox>
#include <QRadioButton>

namespace {

class CutTest : public ToolWindowFixture
{
protected:
    void start(const std::string& reference, const std::string& work, bool front = true)
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        if (front)
            frontView();
        tool = dynamic_cast<LcCut*>(chooseTool("Cut"));
        ASSERT_NE(tool, nullptr);
    }
    // A free-hand stroke through the scene points, one move per pixel.
    void strokeThrough(const std::vector<Point3>& points)
    {
        std::vector<QPoint> pixels;
        for (const Point3& p : points)
            pixels.push_back(pixelOf(p));
        move(pixels[0] + QPoint(1, 0));
        move(pixels[0]);
        press(pixels[0]);
        for (size_t i = 1; i < pixels.size(); ++i) {
            const QPoint d = pixels[i] - pixels[i - 1];
            const int steps = std::max(1, std::max(std::abs(d.x()), std::abs(d.y())));
            for (int s = 1; s <= steps; ++s)
                move(pixels[i - 1] + d * (double(s) / steps), Qt::LeftButton);
        }
        release(pixels.back());
    }
    int countFaces(int corners) const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == corners;
        return n;
    }
    int edgeBetween(const Point3& a, const Point3& b) const
    {
        return mesh->findEdge(mesh->findClosestVertex(a), mesh->findClosestVertex(b));
    }
    void backToFresh(size_t vertices)
    {
        while (undoStack()->index() > 0 && lastStepText() == "Cut Geometry")
            undoStack()->undo();
        ASSERT_EQ(mesh->vertices.size(), vertices);
    }

    LcMesh* mesh = nullptr;
    LcCut* tool = nullptr;
};

const std::string kPlane = ReferenceShapes::plane().text();
const std::string kGrid = ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text();
const std::string kQuad = ReferenceShapes::grid(1, 1, -0.5f, 0.5f, -0.5f, 0.5f).text();

}  // namespace

TEST_F(CutTest, FirstPointLandsOnTheEdgeOrIsTheVertex)
{
    start(kPlane, kGrid);
    // Near the bottom border edge between (0, −0.5) and (0.25, −0.5); near
    // the corner vertex (0.5, −0.5).
    clickAt(Point3(0.1f, -0.49f, 0.0f));
    ASSERT_EQ(tool->path.size(), 1u);
    EXPECT_FALSE(tool->path[0].onVertex);
    EXPECT_EQ(tool->path[0].index, edgeBetween(Point3(0, -0.5f, 0), Point3(0.25f, -0.5f, 0)));
    EXPECT_NEAR(tool->path[0].position.x, 0.1f, 0.01f);
    EXPECT_NEAR(tool->path[0].position.y, -0.5f, 1e-5f);
    clickPanel("cut_reset");
    EXPECT_TRUE(tool->path.empty());
    clickAt(Point3(0.49f, -0.49f, 0.0f));
    ASSERT_EQ(tool->path.size(), 1u);
    EXPECT_TRUE(tool->path[0].onVertex);
    EXPECT_EQ(tool->path[0].index, mesh->findClosestVertex(Point3(0.5f, -0.5f, 0)));
}

TEST_F(CutTest, MultisplitCutsEveryCrossedEdgeInOrder)
{
    start(kPlane, kGrid);
    const int steps = undoStack()->index();
    clickAt(Point3(-0.5f, 0.1f, 0));
    clickAt(Point3(0.5f, 0.1f, 0));
    // The left border edge, the three inner edges, the right border edge.
    ASSERT_EQ(tool->path.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const float x = -0.5f + 0.25f * float(i);
        EXPECT_FALSE(tool->path[i].onVertex) << i;
        EXPECT_EQ(tool->path[i].index, edgeBetween(Point3(x, 0, 0), Point3(x, 0.25f, 0))) << i;
    }
    EXPECT_EQ(undoStack()->index(), steps) << "lines mode applies nothing before Return";
    QTest::keyClick(viewport, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(lastStepText(), "Cut Geometry");
    EXPECT_EQ(mesh->vertices.size(), 30u);
    EXPECT_EQ(mesh->faces.size(), 20u);
    EXPECT_EQ(countFaces(4), 20);
    for (size_t v = 25; v < 30; ++v) {
        EXPECT_NEAR(mesh->vertices[v].position.y, 0.1f, 0.01f);
        EXPECT_NEAR(mesh->vertices[v].position.z, 0.0f, 1e-4f);
    }
    EXPECT_TRUE(tool->path.empty());
    expectStepRoundTrips(mesh, "multisplit");
}

TEST_F(CutTest, SideViewMultisplitFindsTheCrossingsBetweenTheClicks)
{
    // A band about the y axis seen along −x: the cutting plane's crossings
    // differ in depth and height from the clicks, not in world x.
    ASSERT_NE(loadReference("reference", ReferenceShapes::cylinder(0.4f, -0.8f, 0.8f, 48, 16).text()),
              nullptr);
    mesh = importMesh("work", ReferenceShapes::cylinder(0.4f, -0.5f, 0.5f, 8, 2).text());
    ASSERT_NE(mesh, nullptr);
    for (const char* camera : {"right", "left"}) {
        scene->selectCamera(camera);
        ASSERT_NE(scene->activeCamera, nullptr);
        scene->activeCamera->resetView(false);
        scene->activeCamera->setDistance(-15.0f);
        settle();
        tool = dynamic_cast<LcCut*>(chooseTool("Cut"));
        ASSERT_NE(tool, nullptr);
        backToFresh(24);
        const float s = std::sqrt(0.08f);  // 0.4 · sin 45°
        const float x = camera[0] == 'r' ? s : -s;
        // The vertical edges at ±45° from the view axis, with the one on
        // the axis between them.
        clickAt(Point3(x, 0.1f, s));
        clickAt(Point3(x, 0.1f, -s));
        ASSERT_EQ(tool->path.size(), 3u) << camera;
        // On the side the camera sees, where the clicks landed.
        const Point3 middle(tool->path[0].position.x > 0.0f ? 0.4f : -0.4f, 0.0f, 0.0f);
        EXPECT_GT(std::fabs(tool->path[0].position.x), 0.2f) << camera;
        EXPECT_EQ(tool->path[1].index, edgeBetween(middle, middle + Point3(0, 0.5f, 0))) << camera;
        clickPanel("cut_cut");
        ASSERT_EQ(lastStepText(), "Cut Geometry") << camera;
        EXPECT_EQ(mesh->vertices.size(), 27u) << camera;
        expectStepRoundTrips(mesh, camera);
    }
}

TEST_F(CutTest, CornerAndOppositeCutsOfAQuad)
{
    start(kPlane, kQuad);
    struct Row
    {
        const char* name;
        Point3 from, to;
        bool quads, relax;
        int triangles, quadCount;
        Point3 middle;  // the midpoint vertex of a corner cut with quads
    };
    const Point3 none(9, 9, 9);
    const std::vector<Row> rows = {
        {"opposite", {0, -0.5f, 0}, {0, 0.5f, 0}, true, true, 0, 2, none},
        {"corner quads", {0.25f, -0.5f, 0}, {0.5f, -0.25f, 0}, true, false, 0, 3, {0.375f, -0.375f, 0}},
        // Half-way to the mean of p, q and the far corner (−0.5, 0.5).
        {"corner relaxed", {0.25f, -0.5f, 0}, {0.5f, -0.25f, 0}, true, true, 0, 3,
         {(0.375f + 0.25f / 3.0f) / 2.0f, (-0.375f - 0.25f / 3.0f) / 2.0f, 0}},
        {"corner triangles", {0.25f, -0.5f, 0}, {0.5f, -0.25f, 0}, false, true, 2, 1, none},
    };
    for (const Row& row : rows) {
        backToFresh(4);
        setOption(tool, "cut_quads", row.quads);
        setOption(tool, "cut_relax", row.relax);
        clickAt(row.from);
        clickAt(row.to);
        ASSERT_EQ(tool->path.size(), 2u) << row.name;
        clickPanel("cut_cut");
        ASSERT_EQ(lastStepText(), "Cut Geometry") << row.name;
        EXPECT_EQ(countFaces(3), row.triangles) << row.name;
        EXPECT_EQ(countFaces(4), row.quadCount) << row.name;
        if (!(row.middle == none)) {
            ASSERT_EQ(mesh->vertices.size(), 7u) << row.name;
            EXPECT_NEAR(mesh->vertices[6].position.x, row.middle.x, 1e-3f) << row.name;
            EXPECT_NEAR(mesh->vertices[6].position.y, row.middle.y, 1e-3f) << row.name;
        }
        expectStepRoundTrips(mesh, row.name);
    }
}

TEST_F(CutTest, VertexOnlyPathRecordsItsEdge)
{
    // Two opposite corners of the quad: the diagonal is the whole change.
    start(kPlane, kQuad);
    const int steps = undoStack()->index();
    clickAt(Point3(-0.49f, -0.49f, 0));
    clickAt(Point3(0.49f, 0.49f, 0));
    ASSERT_EQ(tool->path.size(), 2u);
    EXPECT_TRUE(tool->path[0].onVertex && tool->path[1].onVertex);
    clickPanel("cut_cut");
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Cut Geometry");
    EXPECT_EQ(mesh->edges.size(), 5u);
    EXPECT_EQ(countFaces(3), 2);
    expectStepRoundTrips(mesh, "diagonal");
}

TEST_F(CutTest, ClosedLoopTurningCornersLeavesNoHole)
{
    // Around the inner vertex (0, 0): four edge points, then the first one
    // again. Every face of the loop, the first and last included, is a
    // corner cut.
    start(kPlane, kGrid);
    const std::vector<Point3> ring = {{0.125f, 0, 0}, {0, 0.125f, 0}, {-0.125f, 0, 0}, {0, -0.125f, 0}};
    for (bool quads : {true, false}) {
        backToFresh(25);
        setOption(tool, "cut_quads", quads);
        for (const Point3& p : ring)
            clickAt(p);
        clickAt(ring[0]);
        ASSERT_EQ(tool->path.size(), 5u);
        EXPECT_TRUE(tool->closed);
        EXPECT_TRUE(tool->path.back().closing);
        // A closed path takes no further point; cut_undo reopens it.
        clickAt(Point3(0.375f, 0.125f, 0));
        EXPECT_EQ(tool->path.size(), 5u);
        clickPanel("cut_undo");
        EXPECT_FALSE(tool->closed);
        EXPECT_EQ(tool->path.size(), 4u);
        clickAt(ring[0]);
        ASSERT_TRUE(tool->closed);
        clickPanel("cut_cut");
        ASSERT_EQ(lastStepText(), "Cut Geometry");
        // 16 − 4 + 4 × 3 faces; every face has 3 or 4 corners, so a hole
        // would show as fewer faces.
        EXPECT_EQ(mesh->faces.size(), 24u) << quads;
        EXPECT_EQ(countFaces(3), quads ? 0 : 8) << quads;
        EXPECT_EQ(mesh->vertices.size(), quads ? 33u : 29u) << quads;
        expectStepRoundTrips(mesh, quads ? "loop quads" : "loop triangles");
    }
}

TEST_F(CutTest, FreeHandAddsOnePointPerEdgeAndAppliesOnRelease)
{
    start(kPlane, kGrid);
    clickPanel("cut_freeHand");
    EXPECT_EQ(tool->mode, 0);
    struct Row
    {
        const char* name;
        std::vector<Point3> points;
        size_t added;
    };
    const std::vector<Row> rows = {
        {"across", {{-0.5f, 0.1f, 0}, {0.5f, 0.1f, 0}}, 5},
        // Over the edge at x = −0.25, back and over it again: one point.
        {"back and forth", {{-0.5f, 0.1f, 0}, {-0.15f, 0.1f, 0}, {-0.35f, 0.1f, 0}, {-0.15f, 0.1f, 0}}, 2},
    };
    for (const Row& row : rows) {
        backToFresh(25);
        strokeThrough(row.points);
        ASSERT_EQ(lastStepText(), "Cut Geometry") << row.name;
        ASSERT_EQ(mesh->vertices.size(), 25u + row.added) << row.name;
        for (size_t v = 25; v < mesh->vertices.size(); ++v) {
            const float x = mesh->vertices[v].position.x;
            EXPECT_NEAR(x, std::round(x * 4.0f) / 4.0f, 0.01f) << row.name << " on its edge";
        }
        EXPECT_TRUE(tool->path.empty());
        expectStepRoundTrips(mesh, row.name);
    }
    // The mode buttons act on the one switched on only; back to lines.
    clickPanel("cut_lines");
    EXPECT_EQ(tool->mode, 1);
}

TEST_F(CutTest, MirrorPathLandsInTheSameStep)
{
    start(kPlane, kGrid);
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    const int steps = undoStack()->index();
    clickAt(Point3(-0.375f, -0.5f, 0));
    clickAt(Point3(-0.375f, 0.5f, 0));
    EXPECT_EQ(tool->path.size(), 5u);
    EXPECT_EQ(tool->mirrorPath.size(), 5u);
    clickPanel("cut_cut");
    ASSERT_EQ(undoStack()->index(), steps + 1);
    ASSERT_EQ(lastStepText(), "Cut Geometry");
    ASSERT_EQ(mesh->vertices.size(), 35u);
    int left = 0, right = 0;
    for (size_t v = 25; v < 35; ++v) {
        const float x = mesh->vertices[v].position.x;
        left += std::fabs(x + 0.375f) < 0.01f;
        right += std::fabs(x - 0.375f) < 0.01f;
    }
    EXPECT_EQ(left, 5);
    EXPECT_EQ(right, 5);
    expectStepRoundTrips(mesh, "mirror");
}

TEST_F(CutTest, BackFacingElementsAreNeverPicked)
{
    // The grid wound the other way: every vertex normal faces away.
    ReferenceShapes::Obj flipped = ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f);
    for (auto& f : flipped.faces)
        std::reverse(f.begin(), f.end());
    start(kPlane, flipped.text());
    ASSERT_LT(mesh->vertices[0].normal.z, 0.0f);
    for (bool xRay : {false, true}) {
        setOption(tool, "cut_xRay", xRay);
        for (const Point3& p : {Point3(0.1f, 0.0f, 0), Point3(0.0f, 0.0f, 0)}) {
            move(pixelOf(p) + QPoint(1, 0));
            move(pixelOf(p));
            EXPECT_EQ(tool->hoverEdge, -1) << xRay;
            EXPECT_EQ(tool->hoverVertex, -1) << xRay;
        }
        clickAt(Point3(0.1f, 0.0f, 0));
        EXPECT_TRUE(tool->path.empty()) << xRay;
    }
}

TEST_F(CutTest, ElementsBehindTheSurfaceAreNeverPicked)
{
    // A patch facing the camera half a unit behind the grid (the far side of
    // an ear), its corner exactly under the pointer and the grid's vertex at
    // the origin a little beside it: the visible vertex is picked, and the
    // next click several faces away joins it through the grid's edges.
    ReferenceShapes::Obj work = ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f);
    const ReferenceShapes::Obj behind = ReferenceShapes::grid(1, 1, 0.012f, 0.262f, 0.012f, 0.262f, -0.5f);
    const int offset = int(work.vertices.size());
    work.vertices.insert(work.vertices.end(), behind.vertices.begin(), behind.vertices.end());
    for (auto f : behind.faces) {
        for (int& c : f)
            c += offset;
        work.faces.push_back(f);
    }
    start(kPlane, work.text());
    const int origin = mesh->findClosestVertex(Point3(0, 0, 0));
    const int hidden = mesh->findClosestVertex(Point3(0.012f, 0.012f, -0.5f));
    ASSERT_EQ(pixelOf(Point3(0.012f, 0.012f, 0.0f)), pixelOf(Point3(0.012f, 0.012f, -0.5f)));
    const QPoint at = pixelOf(Point3(0.012f, 0.012f, 0.0f));
    move(at + QPoint(1, 0));
    move(at);
    EXPECT_NE(tool->hoverVertex, hidden);
    EXPECT_EQ(tool->hoverVertex, origin);
    press(at);
    release(at);
    clickAt(Point3(0.5f, 0.1f, 0));
    ASSERT_EQ(tool->path.size(), 3u);
    EXPECT_TRUE(tool->path[0].onVertex);
    EXPECT_EQ(tool->path[0].index, origin);
    EXPECT_EQ(tool->path[1].index, edgeBetween(Point3(0.25f, 0, 0), Point3(0.25f, 0.25f, 0)));
    EXPECT_EQ(tool->path[2].index, edgeBetween(Point3(0.5f, 0, 0), Point3(0.5f, 0.25f, 0)));
}

TEST_F(CutTest, UndoDropsAPendingPath)
{
    start(kPlane, kGrid);
    clickAt(Point3(-0.5f, 0.1f, 0));
    clickAt(Point3(0.5f, 0.1f, 0));
    clickPanel("cut_cut");
    ASSERT_EQ(lastStepText(), "Cut Geometry");
    // A new path on the cut mesh, then undo: the path names edges of a
    // mesh that no longer is, and a later apply must not use it.
    clickAt(Point3(-0.5f, -0.1f, 0));
    clickAt(Point3(-0.25f, -0.1f, 0));
    ASSERT_EQ(tool->path.size(), 2u);
    undoStack()->undo();
    EXPECT_TRUE(tool->path.empty());
    const size_t vertices = mesh->vertices.size();
    clickPanel("cut_cut");
    EXPECT_EQ(mesh->vertices.size(), vertices);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(CutTest, MultisplitStartsAtTheLastPointWhereFacesAreUnderAPixel)
{
    // A strip whose face beside the last point is half a pixel wide: the
    // cutting plane must start at the point itself, not at its whole
    // pixel, or it misses that face and no chain starts.
    ASSERT_NE(loadReference("reference", kPlane), nullptr);
    frontView();
    Point3 w0, w1;
    scene->projectToScreen(w0, Point3(0, 0, 0), true, false);
    scene->projectToScreen(w1, Point3(0.1f, 0, 0), true, false);
    const float unitsPerPixel = 0.1f / (w1.x - w0.x);
    ASSERT_GT(unitsPerPixel, 0.0f);
    // x0 lies 0.95 pixel past a pixel's left side; the narrow face runs
    // from half a pixel left of it.
    const float x0 = (std::floor(w0.x + 0.1f / unitsPerPixel) + 0.95f - w0.x) * unitsPerPixel;
    const std::vector<float> columns = {-0.5f, -0.3f, -0.1f, x0 - 0.5f * unitsPerPixel, x0, 0.3f, 0.5f};
    ReferenceShapes::Obj strip;
    for (float y : {-0.1f, 0.1f})
        for (float x : columns)
            strip.vertices.emplace_back(x, y, 0.0f);
    const int n = int(columns.size());
    for (int i = 0; i + 1 < n; ++i)
        strip.faces.push_back({i, i + 1, n + i + 1, n + i});
    mesh = importMesh("work", strip.text());
    ASSERT_NE(mesh, nullptr);
    tool = dynamic_cast<LcCut*>(chooseTool("Cut"));
    ASSERT_NE(tool, nullptr);

    // The top vertex at x0, hovered from the pixel right of it (nearer to
    // it than to the narrow face's corner), then the edge at x = −0.3.
    const int top = mesh->findClosestVertex(Point3(x0, 0.1f, 0));
    Point3 wt;
    scene->projectToScreen(wt, mesh->vertices[size_t(top)].position, true, false);
    const QPoint at(int(std::floor(wt.x)) + 1, int(std::lround(wt.y)));
    move(at + QPoint(1, 0));
    move(at);
    press(at);
    release(at);
    ASSERT_EQ(tool->path.size(), 1u);
    ASSERT_TRUE(tool->path[0].onVertex);
    ASSERT_EQ(tool->path[0].index, top);
    clickAt(Point3(-0.3f, 0.03f, 0));
    // The narrow face's far side, the edge at −0.1, the edge at −0.3.
    ASSERT_EQ(tool->path.size(), 4u);
    const float expected[] = {x0 - 0.5f * unitsPerPixel, -0.1f, -0.3f};
    for (int k = 0; k < 3; ++k) {
        const LcCut::CutPoint& p = tool->path[size_t(k + 1)];
        EXPECT_FALSE(p.onVertex) << k;
        EXPECT_EQ(p.index, edgeBetween(Point3(expected[k], -0.1f, 0), Point3(expected[k], 0.1f, 0))) << k;
    }
    clickPanel("cut_cut");
    ASSERT_EQ(lastStepText(), "Cut Geometry");
    EXPECT_EQ(mesh->vertices.size(), 17u);
    expectStepRoundTrips(mesh, "narrow face");
}

TEST_F(CutTest, EveryPickedPressOnAFineGridAddsAPoint)
{
    // Presses a few faces apart on a 64 × 64 grid, on vertices, edges and
    // face interiors as they fall: each press that picked something grows
    // the path, through vertices of the grid lines too.
    start(kPlane, ReferenceShapes::grid(64, 64, -0.5f, 0.5f, -0.5f, 0.5f).text());
    int picked = 0;
    for (int row = 0; row < 6; ++row) {
        clickPanel("cut_reset");
        const float y = -0.4f + 0.137f * float(row);
        for (int k = 0; k < 7; ++k) {
            const QPoint at = pixelOf(Point3(-0.45f + 0.131f * float(k), y + 0.01f * float(k % 3), 0));
            move(at + QPoint(1, 0));
            move(at);
            const size_t before = tool->path.size();
            const bool something = tool->hoverVertex >= 0 || tool->hoverEdge >= 0;
            press(at);
            release(at);
            if (before > 0 && something) {
                ++picked;
                EXPECT_GT(tool->path.size(), before) << "row " << row << " press " << k;
            }
        }
    }
    EXPECT_GT(picked, 20);
}
