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
