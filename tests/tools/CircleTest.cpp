// The Circle tool in the real window: rings, fans and inner rings on the
// plane, the inverted drag, misses past the surface, mirrored twins and the
// symmetry plane, the divisions' limits, clicks without a drag.
#include "support/ToolTestRig.h"
#include "tools/circle/LcCircle.h"

#include <QWindow>

namespace {

class CircleTest : public ToolWindowFixture
{
protected:
    void start()
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
        // An empty work mesh: one far-away triangle the circles never touch.
        mesh = importMesh("work", "v 5 5 0\nv 5.1 5 0\nv 5 5.1 0\nf 1 2 3\n");
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcCircle*>(chooseTool("Circle"));
        ASSERT_NE(tool, nullptr);
    }
    // Drags a circle from one scene point to another and creates it.
    void circle(const Point3& from, const Point3& to)
    {
        drag({pixelOf(from), pixelOf(to)}, 6);
        clickPanel("circle_createGeometry");
    }
    std::vector<Point3> newPositions() const
    {
        std::vector<Point3> out;
        for (size_t v = 3; v < mesh->vertices.size(); ++v)
            out.push_back(mesh->vertices[v].position);
        return out;
    }
    int countFaces(int corners) const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == corners;
        return n;
    }
    void backToFresh()
    {
        while (undoStack()->index() > 0 && lastStepText() == "Circle Create Geometry")
            undoStack()->undo();
        ASSERT_EQ(mesh->vertices.size(), 3u);
    }

    LcMesh* mesh = nullptr;
    LcCircle* tool = nullptr;
};

}  // namespace

TEST_F(CircleTest, RingsFansAndInnerRings)
{
    start();
    struct Row
    {
        const char* name;
        int divisions;
        bool geo;
        int steps;
        size_t vertices, edges;
        int triangles, quads;
        std::vector<float> radii;  // distances of the new vertices from the centre
    };
    const std::vector<Row> rows = {
        {"triangle ring", 3, false, 1, 3, 3, 1, 0, {0.3f}},
        {"fan", 8, true, 1, 9, 16, 8, 0, {0.0f, 0.3f}},
        {"three rings", 8, true, 3, 25, 8 * 3 + 8 * 2 + 8, 8, 16, {0.0f, 0.1f, 0.2f, 0.3f}},
    };
    for (const Row& row : rows) {
        backToFresh();
        setPanelInt("circle_numDivisions", row.divisions);
        setPanelInt("circle_geoSteps", row.steps);
        setOption(tool, "circle_enableGeo", row.geo);
        const size_t edges = mesh->edges.size();
        circle(Point3(0, 0, 0), Point3(0.3f, 0, 0));
        ASSERT_EQ(lastStepText(), "Circle Create Geometry") << row.name;
        ASSERT_EQ(mesh->vertices.size(), 3u + row.vertices) << row.name;
        EXPECT_EQ(mesh->edges.size(), edges + row.edges) << row.name;
        EXPECT_EQ(countFaces(3), 1 + row.triangles) << row.name;
        EXPECT_EQ(countFaces(4), row.quads) << row.name;
        for (const Point3& p : newPositions()) {
            const float r = std::sqrt(p.x * p.x + p.y * p.y);
            float nearest = 1e9f;
            for (float expected : row.radii)
                nearest = std::min(nearest, std::fabs(r - expected));
            EXPECT_LT(nearest, 0.01f) << row.name << " r = " << r;
            EXPECT_NEAR(p.z, 0.0f, 1e-4f);
        }
        EXPECT_FALSE(tool->placed) << "create resets";
        expectStepRoundTrips(mesh, row.name);
    }
}

TEST_F(CircleTest, InvertedDragGivesTheSameCircle)
{
    start();
    setPanelInt("circle_numDivisions", 6);
    circle(Point3(0.1f, 0.1f, 0), Point3(0.4f, 0.1f, 0));
    std::vector<Point3> plain = newPositions();
    backToFresh();
    setOption(tool, "circle_invert", true);
    circle(Point3(0.4f, 0.1f, 0), Point3(0.1f, 0.1f, 0));
    std::vector<Point3> inverted = newPositions();
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(inverted.size(), 6u);
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_LT(plain[i].distanceTo(inverted[i]), 1e-4f) << i;
}

TEST_F(CircleTest, MissesLeaveOpenPieces)
{
    start();
    setPanelInt("circle_numDivisions", 8);
    // Centred near the plane's edge at x = 1: the points past it miss.
    circle(Point3(0.9f, 0, 0), Point3(1.2f, 0, 0));
    ASSERT_EQ(lastStepText(), "Circle Create Geometry");
    const std::vector<Point3> made = newPositions();
    // Angles 0, ±45° lie beyond x = 1 (at 1.2 and 1.11): five points stay,
    // joined in one open piece of four edges.
    EXPECT_EQ(made.size(), 5u);
    for (const Point3& p : made)
        EXPECT_LE(p.x, 1.0f);
    EXPECT_EQ(mesh->edges.size(), 3u + 4u);
    expectStepRoundTrips(mesh, "misses");
}

TEST_F(CircleTest, MirroredTwinsAndThePlaneBetween)
{
    start();
    window->globalPreferences->setBool("symmetry", true);
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    setPanelInt("circle_numDivisions", 8);
    setPanelInt("circle_geoSteps", 1);
    setOption(tool, "circle_enableGeo", true);
    circle(Point3(0.5f, 0.2f, 0), Point3(0.7f, 0.2f, 0));
    ASSERT_EQ(lastStepText(), "Circle Create Geometry");
    ASSERT_EQ(mesh->vertices.size(), 3u + 18u);
    // The centre and its plain mirror; every ring vertex has a twin.
    EXPECT_NEAR(mesh->vertices[4].position.x, -mesh->vertices[3].position.x, 1e-5f);
    EXPECT_NEAR(mesh->vertices[4].position.y, mesh->vertices[3].position.y, 1e-5f);
    int left = 0;
    for (const Point3& p : newPositions()) {
        left += p.x < 0.0f;
        EXPECT_NEAR(p.z, 0.0f, 1e-4f);
    }
    EXPECT_EQ(left, 9);
    expectStepRoundTrips(mesh, "twins");

    // Across the plane: built once, and the log says why.
    circle(Point3(0.05f, -0.3f, 0), Point3(0.25f, -0.3f, 0));
    ASSERT_EQ(lastStepText(), "Circle Create Geometry");
    EXPECT_EQ(mesh->vertices.size(), 3u + 18u + 9u);
    EXPECT_TRUE(hub->logText().contains("no mirrored copy"));
    expectStepRoundTrips(mesh, "across");
}

TEST_F(CircleTest, LimitsAndClicksWithoutADrag)
{
    start();
    // The wheel with Control held steps the divisions within 3 to 64.
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    struct Row { int from; int step; int expected; };
    QTest::keyPress(handle, Qt::Key_Control, Qt::ControlModifier);
    for (const Row& row : {Row{64, 1, 64}, Row{3, -1, 3}, Row{8, 1, 9}}) {
        setPanelInt("circle_numDivisions", row.from);
        tool->wheelMoved(row.step, false, false, false);
        EXPECT_EQ(tool->numDivisions, row.expected) << row.from;
    }
    QTest::keyRelease(handle, Qt::Key_Control, Qt::NoModifier);
    // Values past the ranges never reach the geometry.
    tool->onIntChanged("circle_numDivisions", 0);
    tool->onIntChanged("circle_geoSteps", 0);
    EXPECT_EQ(tool->numDivisions, 3);
    EXPECT_EQ(tool->geoSteps, 1);

    // A click without a drag places nothing, and Create pushes nothing.
    const int steps = undoStack()->index();
    const QPoint at = pixelOf(Point3(0.2f, 0.2f, 0));
    move(at);
    press(at);
    release(at);
    EXPECT_TRUE(hub->logText().contains("Overlapping points!"));
    EXPECT_FALSE(tool->placed);
    clickPanel("circle_createGeometry");
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(mesh->vertices.size(), 3u);
}
