// The tool rig itself: the loaded reference shows where the front view puts
// it, the cursor pick lands on it at every scale, and the imported work mesh
// sits under it.
#include "support/ToolTestRig.h"

namespace {
class ToolRigTest : public ToolWindowFixture, public ::testing::WithParamInterface<float>
{
};
}  // namespace

TEST_P(ToolRigTest, FrontViewPicksThePlaneWhereItProjects)
{
    const float scale = GetParam();
    LcReferenceMesh* plane = loadReference("plane", ReferenceShapes::plane().text(scale));
    ASSERT_NE(plane, nullptr);
    LcMesh* work = importMesh("grid", ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text(scale));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->faces.size(), 16u);
    EXPECT_TRUE(meshInvariantsHold(*work));
    frontView();
    const Point3 target(0.25f * scale, -0.5f * scale, 0.0f);
    const QPoint at = pixelOf(target);
    EXPECT_TRUE(viewport->rect().contains(at)) << at.x() << "," << at.y();
    move(at);
    EXPECT_TRUE(scene->overReferenceMesh);
    EXPECT_LT(scene->hoverPoint.distanceTo(target), 0.01f * scale);
    // Beyond the plane's edge: no hit.
    move(pixelOf(Point3(1.2f * scale, 0.0f, 0.0f)));
    EXPECT_FALSE(scene->overReferenceMesh);
}

INSTANTIATE_TEST_SUITE_P(Scales, ToolRigTest, ::testing::Values(1.0f, 100.0f, 0.01f));

namespace {
class ToolRigInputTest : public ToolWindowFixture
{
};
}  // namespace

// The editing tools read the held keys from the application: the rig's
// user events must set them (moves included) and carry the held buttons.
TEST_F(ToolRigInputTest, UserEventsSetTheHeldModifiersAndButtons)
{
    ASSERT_NE(loadReference("plane", ReferenceShapes::plane().text()), nullptr);
    frontView();
    const QPoint at = pixelOf(Point3(0.1f, 0.1f, 0.0f));
    for (Qt::KeyboardModifiers keys :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::NoModifier)}) {
        userMove(at, Qt::NoButton, keys);
        EXPECT_EQ(QGuiApplication::keyboardModifiers(), keys);
        EXPECT_EQ(window->interface->isControlPressed(), bool(keys & Qt::ControlModifier));
        EXPECT_EQ(window->interface->isShiftPressed(), bool(keys & Qt::ShiftModifier));
    }
    userMove(at, Qt::NoButton, Qt::ControlModifier);
    setHeldModifiers(Qt::NoModifier);
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
    EXPECT_TRUE(scene->overReferenceMesh);
}

TEST_F(ToolRigInputTest, GridAndCubeFixturesAreCleanMeshes)
{
    ASSERT_NE(loadReference("box", ReferenceShapes::cube(0.5f, 8, true).text()), nullptr);
    LcMesh* cube = importMesh("cube", ReferenceShapes::cube().text());
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->vertices.size(), 8u);
    EXPECT_EQ(cube->edges.size(), 12u);
    EXPECT_EQ(cube->faces.size(), 6u);
    EXPECT_TRUE(meshInvariantsHold(*cube));
    for (const LcMesh::Edge& e : cube->edges)
        EXPECT_FALSE(e.border);
    // Outward normals: each face normal points away from the centre.
    for (const LcMesh::Face& f : cube->faces)
        EXPECT_GT(f.normal.dot(f.center), 0.0f);
    LcMesh* grid = importMesh("grid", ReferenceShapes::grid4x4().text());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->vertices.size(), 25u);
    EXPECT_EQ(grid->edges.size(), 40u);
    EXPECT_EQ(grid->faces.size(), 16u);
    // The field comparison names the first difference.
    const MeshRecord before = MeshRecord::of(*grid);
    grid->vertices[7].selected = 1;
    EXPECT_EQ(MeshRecord::of(*grid).differenceFrom(before), "vertex 7 selected 1 vs 0");
    grid->vertices[7].selected = 0;
    EXPECT_EQ(MeshRecord::of(*grid).differenceFrom(before), "");
    // The log capture sees lines written after it starts.
    startLogCapture();
    window->interface->log(QStringLiteral("rig log line"));
    EXPECT_TRUE(logContains(QStringLiteral("rig log line")));
}
