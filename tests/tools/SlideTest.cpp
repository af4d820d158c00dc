// The Slide tool in the real window: loops and open chains on a quad grid
// slide along their rails, clamped at the rail's end and laid onto the
// surface; which vertices slide; closed loops; edge and loop selection; the
// mirror side only where the mesh is symmetric.
#include "support/ToolTestRig.h"
#include "framework/LcExtensionManager.h"
#include "framework/LcInterfaceServices.h"
#include "framework/LcModule.h"
#include "tools/slide/LcSlide.h"

namespace {

class SlideTest : public ToolWindowFixture
{
protected:
    // The reference, the work mesh and the front view; no tool yet, so a
    // test can select edges first (the tool collects its points when it is
    // chosen).
    void load(const std::string& reference, const std::string& work, bool front = true)
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        if (front)
            frontView();
    }
    void choose()
    {
        tool = dynamic_cast<LcSlide*>(chooseTool("Slide"));
        ASSERT_NE(tool, nullptr);
    }
    int vertexAt(const Point3& p) const { return mesh->findClosestVertex(p); }
    int edgeBetween(const Point3& a, const Point3& b) const
    {
        return mesh->findEdge(vertexAt(a), vertexAt(b));
    }
    void selectEdges(const std::vector<std::pair<Point3, Point3>>& list)
    {
        for (auto& e : mesh->edges)
            e.selected = 0;
        for (const auto& pair : list) {
            const int e = edgeBetween(pair.first, pair.second);
            ASSERT_GE(e, 0);
            mesh->edges[size_t(e)].selected = 1;
        }
    }
    // Press on a scene point, drag to another, release.
    void slide(const Point3& from, const Point3& to) { drag({pixelOf(from), pixelOf(to)}, 10); }
    // The column x = c from y0 to y1 in steps of 0.25.
    static std::vector<std::pair<Point3, Point3>> column(float c, float y0, float y1, float z = 0.0f)
    {
        std::vector<std::pair<Point3, Point3>> out;
        for (float y = y0; y < y1 - 1e-4f; y += 0.25f)
            out.push_back({Point3(c, y, z), Point3(c, y + 0.25f, z)});
        return out;
    }

    // Symmetry on across x = 0; the column x0 + 0.25 slides by 0.1. Its
    // mirror column moves with it only when it exists.
    void checkMirror(float x0)
    {
        load(ReferenceShapes::plane().text(), ReferenceShapes::grid(4, 4, x0, x0 + 1.0f, -0.5f, 0.5f).text());
        window->globalPreferences->setBool("symmetry", true);
        scene->symmetry = true;
        scene->selectSymmetryPlane("x");
        ASSERT_NE(scene->activeSymmetryPlane, nullptr);
        const float c = x0 + 0.25f;
        selectEdges(column(c, -0.5f, 0.5f));
        choose();
        ASSERT_EQ(tool->points.size(), 5u);
        const std::vector<Point3> before = MeshSnapshot::of(*mesh).positions;
        slide(Point3(c, 0, 0), Point3(c + 0.1f, 0.0f, 0));
        ASSERT_EQ(lastStepText(), "Slide Edges");
        for (size_t v = 0; v < mesh->vertices.size(); ++v) {
            const float x = before[v].x;
            if (std::fabs(x - c) < 1e-4f) {
                EXPECT_NEAR(mesh->vertices[v].position.x, c + 0.1f, 5e-3f);
            } else if (std::fabs(x + c) < 1e-4f) {
                EXPECT_NEAR(mesh->vertices[v].position.x, -c - 0.1f, 5e-3f);
            } else {
                EXPECT_EQ(mesh->vertices[v].position.x, x) << v;
            }
        }
        EXPECT_TRUE(meshInvariantsHold(*mesh));
        expectStepRoundTrips(mesh, "mirror");
    }

    LcMesh* mesh = nullptr;
    LcSlide* tool = nullptr;
};

const std::string kPlane = ReferenceShapes::plane().text();

}  // namespace

TEST_F(SlideTest, LoopSlidesByOneFractionAlongItsRailsOntoTheSurface)
{
    // The grid floats 0.05 above the reference plane: slid vertices land on it.
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f, 0.05f).text());
    choose();
    // A double click selects the column x = 0 from border to border.
    const QPoint onEdge = pixelOf(Point3(0, 0.125f, 0));
    move(onEdge + QPoint(1, 0));
    move(onEdge);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, onEdge);
    QApplication::processEvents();
    ASSERT_EQ(lastStepText(), "Select Edge Loop");
    EXPECT_EQ(mesh->selectedEdgeCount(), 4);
    // Inner vertices and the two border ends (along the border edges).
    ASSERT_EQ(tool->points.size(), 5u);
    ASSERT_EQ(tool->chains.size(), 1u);
    EXPECT_EQ(tool->chains[0].size(), 5u);

    struct Row { float to; float expectedX; };
    // 0.1 of 0.25 is the fraction 0.4; past the rail's end it stops at 1.
    for (const Row& row : {Row{0.1f, 0.1f}, Row{-0.4f, -0.25f}}) {
        while (lastStepText() == "Slide Edges")
            undoStack()->undo();
        ASSERT_EQ(tool->points.size(), 5u);
        slide(Point3(0, 0, 0), Point3(row.to, 0.02f, 0));
        ASSERT_EQ(lastStepText(), "Slide Edges") << row.to;
        for (float y : {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f}) {
            const int v = vertexAt(Point3(row.expectedX, y, 0));
            EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, row.expectedX, 5e-3f) << y;
            EXPECT_NEAR(mesh->vertices[size_t(v)].position.y, y, 1e-3f) << y;
            EXPECT_NEAR(mesh->vertices[size_t(v)].position.z, 0.0f, 1e-4f) << y;
        }
        expectStepRoundTrips(mesh, "slide");
    }
}

TEST_F(SlideTest, OpenChainEndsSlideOnTheirSideEdges)
{
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    selectEdges(column(0.0f, -0.25f, 0.25f));
    choose();
    ASSERT_EQ(tool->points.size(), 3u);
    slide(Point3(0, 0, 0), Point3(0.1f, 0.0f, 0));
    ASSERT_EQ(lastStepText(), "Slide Edges");
    // The ends move sideways, not along the chain's continuation.
    for (float y : {-0.25f, 0.0f, 0.25f}) {
        const int v = vertexAt(Point3(0.1f, y, 0));
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, 0.1f, 5e-3f) << y;
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.y, y, 1e-3f) << y;
    }
    expectStepRoundTrips(mesh, "open chain");
}

TEST_F(SlideTest, WhichVerticesSlide)
{
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    const Point3 o(0, 0, 0), right(0.25f, 0, 0), up(0, 0.25f, 0), left(-0.25f, 0, 0);
    std::vector<std::pair<Point3, Point3>> border;
    for (float t = -0.5f; t < 0.5f - 1e-4f; t += 0.25f) {
        border.push_back({Point3(t, -0.5f, 0), Point3(t + 0.25f, -0.5f, 0)});
        border.push_back({Point3(t, 0.5f, 0), Point3(t + 0.25f, 0.5f, 0)});
        border.push_back({Point3(-0.5f, t, 0), Point3(-0.5f, t + 0.25f, 0)});
        border.push_back({Point3(0.5f, t, 0), Point3(0.5f, t + 0.25f, 0)});
    }
    struct Row
    {
        const char* name;
        std::vector<std::pair<Point3, Point3>> selection;
        size_t points;
        int excludedVertex;  // a selected vertex that has no point, or -1
    };
    const std::vector<Row> rows = {
        // A quad corner: the corner does not slide and stays selected.
        {"quad corner", {{o, right}, {o, up}}, 2, vertexAt(o)},
        // Three selected edges at one vertex: the chains end beside it.
        {"three at a vertex", {{o, right}, {o, up}, {o, left}}, 3, vertexAt(o)},
        {"border loop", border, 0, -1},
        // One slide point alone slides nothing.
        {"single point", {{Point3(-0.5f, -0.5f, 0), Point3(-0.25f, -0.5f, 0)}}, 0, -1},
    };
    for (const Row& row : rows) {
        chooseTool("Cut");
        selectEdges(row.selection);
        const int steps = undoStack()->index();
        choose();
        EXPECT_EQ(tool->points.size(), row.points) << row.name;
        EXPECT_EQ(mesh->selectedEdgeCount(), int(row.selection.size())) << row.name << ": selection kept";
        EXPECT_EQ(undoStack()->index(), steps) << row.name;
        for (const LcSlide::SlidePoint& p : tool->points)
            EXPECT_NE(p.vertex, row.excludedVertex) << row.name;
    }
}

TEST_F(SlideTest, ClosedLoopChainRepeatsItsFirstPoint)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::cylinder(0.4f, -0.8f, 0.8f, 48, 16).text()),
              nullptr);
    mesh = importMesh("work", ReferenceShapes::cylinder(0.4f, -0.5f, 0.5f, 8, 2).text());
    ASSERT_NE(mesh, nullptr);
    // The middle ring (vertices 8 to 15).
    for (auto& e : mesh->edges)
        e.selected = e.vertex0 >= 8 && e.vertex0 < 16 && e.vertex1 >= 8 && e.vertex1 < 16;
    frontView();
    choose();
    ASSERT_EQ(tool->points.size(), 8u);
    ASSERT_EQ(tool->chains.size(), 1u);
    ASSERT_EQ(tool->chains[0].size(), 9u);
    EXPECT_EQ(tool->chains[0].front(), tool->chains[0].back());
    // Every ring vertex rails towards the rings above and below, and the
    // rails agree along the chain.
    for (const LcSlide::SlidePoint& p : tool->points) {
        EXPECT_NEAR(std::fabs(p.railEnd1.y - p.position.y), 0.5f, 1e-4f);
        EXPECT_NEAR(p.railEnd1.y, tool->points[0].railEnd1.y, 1e-4f);
    }
}

// Columns at −0.25 and 0.25, or at −0.15 with no partner at 0.15.

TEST_F(SlideTest, MirrorSideMovesWhereTheMeshIsSymmetric)
{
    checkMirror(-0.5f);
}

TEST_F(SlideTest, NoMirrorVertexWhereTheMeshIsAsymmetric)
{
    checkMirror(-0.4f);
}

TEST_F(SlideTest, ClicksOnEdgesRecordOnlyRealSelectionChanges)
{
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    choose();
    const int steps = undoStack()->index();
    const QPoint onEdge = pixelOf(Point3(0.125f, 0, 0));
    struct Row { QPoint at; int pushed; int selected; };
    // An edge: selected and recorded; the same edge again: no change, no
    // step; empty surface beside the grid: deselected and recorded; again:
    // nothing.
    const QPoint away = pixelOf(Point3(0.8f, 0.8f, 0));
    for (const Row& row : {Row{onEdge, 1, 1}, Row{onEdge, 1, 1}, Row{away, 2, 0}, Row{away, 2, 0}}) {
        move(row.at + QPoint(1, 0));
        move(row.at);
        press(row.at);
        release(row.at);
        EXPECT_EQ(undoStack()->index(), steps + row.pushed);
        EXPECT_EQ(mesh->selectedEdgeCount(), row.selected);
    }
    EXPECT_EQ(lastStepText(), "Change Selection");
}

TEST_F(SlideTest, MirrorVerticesAreTheNearestWithinTheToleranceLowestIndexOnTies)
{
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    const float tolerance = scene->getSymmetryTolerance();
    ASSERT_GT(tolerance, 0.0f);
    // A power of two below half the tolerance keeps every distance exact.
    const float d = std::ldexp(1.0f, int(std::floor(std::log2(tolerance / 2.0f))));
    // (−0.25, 0) moves up by d and a new vertex sits d below the mirror
    // image: two equally near candidates, the lower index wins. (−0.25,
    // 0.25) moves out of the tolerance: no mirror vertex.
    const int tied = vertexAt(Point3(-0.25f, 0.0f, 0));
    const int far = vertexAt(Point3(-0.25f, 0.25f, 0));
    mesh->vertices[size_t(tied)].position.y += d;
    mesh->vertices[size_t(far)].position.y += 2.0f * tolerance;
    mesh->addVertex(Point3(-0.25f, -d, 0.0f), Point3(0, 0, 1), false);
    selectEdges(column(0.25f, -0.5f, 0.5f));
    choose();
    ASSERT_EQ(tool->points.size(), 5u);
    for (const LcSlide::SlidePoint& p : tool->points) {
        Point3 position = mesh->vertices[size_t(p.vertex)].position;
        const Point3 image = scene->mirrorPoint(position, false);
        int expected = -1;
        float best = std::numeric_limits<float>::infinity();
        for (size_t w = 0; w < mesh->vertices.size(); ++w) {
            const float distance = mesh->vertices[w].position.squaredDistanceTo(image);
            if (distance < best) {
                best = distance;
                expected = int(w);
            }
        }
        if (!(best <= tolerance * tolerance))
            expected = -1;
        EXPECT_EQ(p.mirrorVertex, expected) << p.vertex;
        if (std::fabs(position.y) < 1e-6f)
            EXPECT_EQ(p.mirrorVertex, tied);
        if (std::fabs(position.y - 0.25f) < 1e-6f)
            EXPECT_EQ(p.mirrorVertex, -1);
    }
}

TEST_F(SlideTest, SeparateChainsAreEachWalkedInOrder)
{
    // Two short pieces in each of four columns: eight chains of three
    // points, every point in one chain, neighbours in a chain joined by a
    // selected edge.
    load(kPlane, ReferenceShapes::grid(8, 8, -0.5f, 0.5f, -0.5f, 0.5f).text());
    std::vector<std::pair<Point3, Point3>> pieces;
    for (float x : {-0.375f, -0.125f, 0.125f, 0.375f})
        for (float y : {-0.375f, 0.125f}) {
            pieces.push_back({Point3(x, y, 0), Point3(x, y + 0.125f, 0)});
            pieces.push_back({Point3(x, y + 0.125f, 0), Point3(x, y + 0.25f, 0)});
        }
    selectEdges(pieces);
    choose();
    ASSERT_EQ(tool->points.size(), 24u);
    ASSERT_EQ(tool->chains.size(), 8u);
    std::vector<int> seen(tool->points.size(), 0);
    for (size_t c = 0; c < tool->chains.size(); ++c) {
        const std::vector<int32_t>& chain = tool->chains[c];
        ASSERT_EQ(chain.size(), 3u) << c;
        for (size_t i = 0; i < chain.size(); ++i) {
            ++seen[size_t(chain[i])];
            EXPECT_EQ(tool->points[size_t(chain[i])].chain, int(c));
            if (i == 0)
                continue;
            const int e = mesh->findEdge(tool->points[size_t(chain[i - 1])].vertex,
                                         tool->points[size_t(chain[i])].vertex);
            ASSERT_GE(e, 0) << c << " " << i;
            EXPECT_TRUE(mesh->edges[size_t(e)].selected);
        }
    }
    for (int count : seen)
        EXPECT_EQ(count, 1);
}

namespace {

// Counts the mesh-changed events (type 10) the window hands its modules.
class EventCounter : public LcModule
{
public:
    explicit EventCounter(LcConnection* connection) : LcModule(QStringLiteral("counter"), connection, nullptr) {}
    void processEvent(const LcEvent& event) override { changes += event.type == 10; }
    int changes = 0;
};

}  // namespace

TEST_F(SlideTest, ReleaseTellsTheWindowOnceForTheWholeLoop)
{
    load(kPlane, ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f, 0.05f).text());
    selectEdges(column(0.0f, -0.5f, 0.5f));
    choose();
    ASSERT_EQ(tool->points.size(), 5u);
    const QPoint from = pixelOf(Point3(0, 0, 0));
    move(from + QPoint(1, 0));
    move(from);
    press(from);
    move(pixelOf(Point3(0.1f, 0.0f, 0)), Qt::LeftButton);
    EventCounter counter(window->connection);
    window->extensionManager->modules.append(&counter);
    release(pixelOf(Point3(0.1f, 0.0f, 0)));
    window->extensionManager->modules.removeAll(&counter);
    ASSERT_EQ(lastStepText(), "Slide Edges");
    // Five vertices laid onto the surface: one event, not five.
    EXPECT_EQ(counter.changes, 1);
    for (float y : {-0.5f, 0.0f, 0.5f})
        EXPECT_NEAR(mesh->vertices[size_t(vertexAt(Point3(0.1f, y, 0)))].position.z, 0.0f, 1e-4f) << y;
    expectStepRoundTrips(mesh, "slide once");
}
