// The Create tool in the real window: vertices placed, connected and split
// click by click on a plane, the snap radius on a plane a hundred times
// larger, mirrored vertices with zero snap, faces grown with makeFaces, the
// middle-button move, the hand-over to the Edit tool, and the undo steps.
#include "objects/mesh/MeshRecordsEqual.h"
#include "support/CreateToolsTestSupport.h"
#include "tools/simplecreate/LcSimpleCreate.h"

#include <cmath>

namespace {

class CreateToolTest : public CreateToolsFixture
{
protected:
    void start(float scale = 1.0f)
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text(scale)), nullptr);
        mesh = createEmptyMesh();
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcSimpleCreate*>(chooseTool("SimpleCreate"));
        ASSERT_NE(tool, nullptr);
        this->scale = scale;
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x * scale, y * scale, 0.0f)); }
    void click(float x, float y, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        keyClick(at(x, y), keys);
    }
    int findEdge(int a, int b) const { return mesh->findEdge(a, b); }

    LcMesh* mesh = nullptr;
    LcSimpleCreate* tool = nullptr;
    float scale = 1.0f;
};

}  // namespace

TEST_F(CreateToolTest, ClicksPlaceConnectAndCloseARingIntoAQuad)
{
    start();
    click(-0.4f, -0.4f);
    ASSERT_EQ(mesh->vertices.size(), 1u);
    EXPECT_EQ(lastStepText(), "Create Vertex");
    EXPECT_NEAR(mesh->vertices[0].position.z, 0.0f, 1e-5f);
    expectStepRoundTrips(mesh, "lone vertex");

    click(0.4f, -0.4f);
    click(0.4f, 0.4f);
    click(-0.4f, 0.4f);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(mesh->edges.size(), 3u);
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_EQ(lastStepText(), "Create Vertex");

    // Control picks the first vertex within the snap distance: the ring closes.
    click(-0.41f, -0.41f, Qt::ControlModifier);
    EXPECT_EQ(lastStepText(), "Connect Vertices");
    EXPECT_EQ(mesh->vertices.size(), 4u);
    ASSERT_EQ(mesh->faces.size(), 1u);
    EXPECT_EQ(mesh->faces[0].count, 4);
    EXPECT_EQ(tool->getCurrentVertex(), 0);
    expectStepRoundTrips(mesh, "ring closed");

    // A click on a vertex already joined to the current one, then on the
    // current vertex itself: each only moves the chain, nothing is recorded.
    const int steps = undoStack()->index();
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    click(-0.4f, 0.4f);
    EXPECT_EQ(tool->getCurrentVertex(), 3);
    click(-0.4f, 0.4f);
    EXPECT_EQ(tool->getCurrentVertex(), 3);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
}

TEST_F(CreateToolTest, ShiftSplitsTheHoveredEdgeWithoutADuplicateEdge)
{
    start();
    click(-0.5f, 0.0f);
    click(0.5f, 0.0f);
    ASSERT_EQ(mesh->edges.size(), 1u);
    // The current vertex is an end of the edge: the new vertex goes into it
    // and is not joined a second time.
    click(0.0f, 0.05f, Qt::ShiftModifier);
    EXPECT_EQ(lastStepText(), "Split Edge");
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(mesh->edges.size(), 2u);
    EXPECT_GE(findEdge(0, 2), 0);
    EXPECT_GE(findEdge(2, 1), 0);
    EXPECT_LT(findEdge(0, 1), 0);
    expectStepRoundTrips(mesh, "split");

    // A chain elsewhere: the split vertex is joined to the current vertex.
    keyPress(at(0.0f, -0.6f), Qt::NoModifier, Qt::RightButton);  // ends the chain
    keyRelease(at(0.0f, -0.6f), Qt::NoModifier, Qt::RightButton);
    ASSERT_EQ(manager->activeTool->lowerId, QString("simpleedit"));
    tool = dynamic_cast<LcSimpleCreate*>(chooseTool("SimpleCreate"));
    ASSERT_NE(tool, nullptr);
    click(0.0f, -0.6f);
    click(0.25f, 0.05f, Qt::ShiftModifier);
    EXPECT_EQ(lastStepText(), "Split Edge");
    EXPECT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->edges.size(), 4u);
    EXPECT_GE(findEdge(3, 4), 0);
    expectStepRoundTrips(mesh, "split joined to the chain");
}

TEST_F(CreateToolTest, IntersectedSplitLandsOnTheSurfaceUnderTheCrossing)
{
    start();
    ASSERT_TRUE(checkBox("simpleCreate_intersectedSplitEdge", true));
    click(-0.5f, 0.0f);
    click(0.5f, 0.0f);
    keyPress(at(0.0f, 0.5f), Qt::NoModifier, Qt::RightButton);
    keyRelease(at(0.0f, 0.5f), Qt::NoModifier, Qt::RightButton);
    tool = dynamic_cast<LcSimpleCreate*>(chooseTool("SimpleCreate"));
    ASSERT_TRUE(checkBox("simpleCreate_intersectedSplitEdge", true));
    click(0.0f, 0.5f);  // current vertex above the edge
    // The pointer at (0.2, 0.1): the line from the current vertex through it
    // crosses the edge y = 0 near x = 0.25, not under the pointer.
    const int steps = undoStack()->index();
    keyMove(at(0.2f, 0.1f), Qt::ShiftModifier);
    keyPress(at(0.2f, 0.1f), Qt::ShiftModifier);
    // The step is recorded at the press; a drag afterwards moves nothing.
    EXPECT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Split Edge");
    keyMove(at(0.3f, 0.3f), Qt::ShiftModifier, Qt::LeftButton);
    keyRelease(at(0.3f, 0.3f), Qt::ShiftModifier);
    EXPECT_EQ(undoStack()->index(), steps + 1);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    const Point3 split = mesh->vertices[3].position;
    EXPECT_NEAR(split.x, 0.25f, 0.02f);
    EXPECT_NEAR(split.y, 0.0f, 0.02f);
    EXPECT_NEAR(split.z, 0.0f, 1e-4f);
    expectStepRoundTrips(mesh, "intersected split");
}

TEST_F(CreateToolTest, SnapRadiusIsTheConvertedLengthSquared)
{
    // A plane a hundred times larger: the square of the converted snap
    // distance and the converted square differ tenfold here.
    start(100.0f);
    click(0.0f, 0.0f);
    ASSERT_EQ(mesh->vertices.size(), 1u);
    clearKeys();
    const float radius = scene->viewToSceneLength(scene->snapDistance, true);
    struct Row { float offset; bool hovered; };
    // Offsets in scene units: within the radius, and 1.5 radii away (inside
    // the radius the converted square would give).
    for (const Row& row : {Row{radius * 0.5f, true}, Row{radius * 1.6f, false}}) {
        keyMove(pixelOf(Point3(row.offset, 0.0f, 0.0f)), Qt::ControlModifier);
        const float distance = scene->hoverPoint.distanceTo(mesh->vertices[0].position);
        if (std::fabs(distance - radius) < radius * 0.2f)
            continue;  // the pixel grid put the hit too close to the edge
        EXPECT_EQ(tool->getHoverVertex() == 0, distance <= radius) << row.offset;
        EXPECT_EQ(tool->getHoverVertex() == 0, row.hovered) << row.offset;
    }
    clearKeys();
}

TEST_F(CreateToolTest, SymmetryZeroSnapGivesOneVertexOnThePlane)
{
    start();
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    scene->symmetryZeroSnap = 20.0f;  // a few pixels either side of the plane

    // Off the plane: two mirrored vertices.
    click(0.3f, 0.2f);
    ASSERT_EQ(mesh->vertices.size(), 2u);
    EXPECT_NEAR(mesh->vertices[1].position.x, -mesh->vertices[0].position.x, 1e-4f);
    expectStepRoundTrips(mesh, "mirrored vertex");

    // On the plane: one vertex there, joined to both chains.
    click(0.002f, 0.0f);
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_NEAR(mesh->vertices[2].position.x, 0.0f, 1e-5f);
    EXPECT_EQ(tool->getCurrentVertex(), 2);
    EXPECT_EQ(tool->getMirrorCurrentVertex(), 2);
    EXPECT_EQ(mesh->edges.size(), 2u);
    expectStepRoundTrips(mesh, "zero snapped");

    // The twin with the lower index: a chain taken up from the mirrored
    // vertex, moved onto the plane with the middle button.
    returnKey();
    click(-0.3f, -0.3f);  // vertices 3 (left) and 4 (right)
    returnKey();
    keyClick(at(0.3f, -0.3f), Qt::ControlModifier);  // current 4, twin 3
    ASSERT_EQ(tool->getCurrentVertex(), 4);
    ASSERT_EQ(tool->getMirrorCurrentVertex(), 3);
    clearKeys();
    drag({at(0.3f, -0.3f), at(0.002f, -0.3f)}, 6, Qt::MiddleButton);
    EXPECT_EQ(lastStepText(), "Move Vertex");
    ASSERT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(tool->getCurrentVertex(), 3);
    EXPECT_EQ(tool->getMirrorCurrentVertex(), 3);
    EXPECT_NEAR(mesh->vertices[3].position.x, 0.0f, 1e-5f);
    expectStepRoundTrips(mesh, "twin of lower index merged");
    scene->symmetry = false;
}

TEST_F(CreateToolTest, MakeFacesGivesATrianglePerClick)
{
    start();
    ASSERT_TRUE(checkBox("simpleCreate_makeFaces", true));
    click(-0.5f, 0.0f);
    click(-0.5f, 0.4f);  // joined to the first (closing vertex = first)
    const size_t facesBefore = mesh->faces.size();
    click(-0.1f, 0.0f);
    EXPECT_EQ(mesh->faces.size(), facesBefore + 1);
    click(-0.1f, 0.4f);
    EXPECT_EQ(mesh->faces.size(), facesBefore + 2);
    for (const LcMesh::Face& f : mesh->faces)
        EXPECT_EQ(f.count, 3);
    expectStepRoundTrips(mesh, "make faces");
}

TEST_F(CreateToolTest, MiddleDragMovesAndEveryEditIsRecorded)
{
    start();
    click(0.0f, 0.0f);
    drag({at(0.0f, 0.0f), at(0.3f, 0.2f)}, 6, Qt::MiddleButton);
    EXPECT_EQ(lastStepText(), "Move Vertex");
    EXPECT_NEAR(mesh->vertices[0].position.x, 0.3f, 0.01f);
    expectStepRoundTrips(mesh, "middle move");

    // A left drag from a joined vertex moves it: recorded, though the press
    // itself changed nothing.
    click(0.5f, 0.0f);
    keyClick(at(0.3f, 0.2f));  // joined to the current vertex: no step
    const int steps = undoStack()->index();
    drag({at(0.3f, 0.2f), at(0.3f, -0.3f)}, 6);
    EXPECT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Move Vertex");
    expectStepRoundTrips(mesh, "left drag of the current vertex");

    // Released off the surface: the step is still recorded.
    const size_t count = mesh->vertices.size();
    keyMove(at(0.8f, 0.8f), Qt::NoModifier);
    keyPress(at(0.8f, 0.8f), Qt::NoModifier);
    const QPoint outside = pixelOf(Point3(5.0f, 5.0f, 0.0f));
    keyMove(outside, Qt::NoModifier, Qt::LeftButton);
    keyRelease(outside, Qt::NoModifier);
    ASSERT_EQ(mesh->vertices.size(), count + 1);
    EXPECT_EQ(lastStepText(), "Create Vertex");
    undoStack()->undo();
    EXPECT_EQ(mesh->vertices.size(), count);
    undoStack()->redo();
    EXPECT_EQ(mesh->vertices.size(), count + 1);

    // Undo inside the chain: stale indices count as none, no crash.
    undoStack()->undo();
    undoStack()->undo();
    click(-0.6f, -0.6f);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(CreateToolTest, MirrorCounterpartsMustLieAtTheMirrorImage)
{
    start();
    // One-sided geometry: a vertex and an edge on the right only.
    click(0.3f, 0.2f);
    click(0.5f, -0.2f);
    returnKey();
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    // Control near the vertex, Shift near the edge: their far counterparts
    // on the same side are no mirror images and are not taken.
    keyMove(at(0.3f, 0.2f), Qt::ControlModifier);
    EXPECT_EQ(tool->getHoverVertex(), 0);
    EXPECT_EQ(tool->getMirrorHoverVertex(), -1);
    keyMove(at(0.4f, 0.0f), Qt::ShiftModifier);
    EXPECT_EQ(tool->getHoverEdge(), 0);
    EXPECT_EQ(tool->getMirrorHoverEdge(), -1);
    // A click joins and splits on one side only.
    keyClick(at(0.4f, 0.0f), Qt::ShiftModifier);
    EXPECT_EQ(lastStepText(), "Split Edge");
    EXPECT_EQ(mesh->edges.size(), 2u);
    clearKeys();
    scene->symmetry = false;
}

TEST_F(CreateToolTest, ReleaseDuringNavigationStillRecordsThePress)
{
    start();
    const int steps = undoStack()->index();
    keyMove(at(0.2f, 0.2f), Qt::NoModifier);
    keyPress(at(0.2f, 0.2f), Qt::NoModifier);
    ASSERT_EQ(mesh->vertices.size(), 1u);
    window->interface->cameraNavigating = true;
    tool->leftButtonReleased(at(0.2f, 0.2f).x(), at(0.2f, 0.2f).y());
    window->interface->cameraNavigating = false;
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Create Vertex");
    undoStack()->undo();
    EXPECT_TRUE(mesh->vertices.empty());
    undoStack()->redo();
    // A press while navigating creates nothing.
    window->interface->cameraNavigating = true;
    tool->leftButtonPressed(at(-0.2f, 0.2f).x(), at(-0.2f, 0.2f).y());
    tool->leftButtonReleased(at(-0.2f, 0.2f).x(), at(-0.2f, 0.2f).y());
    window->interface->cameraNavigating = false;
    EXPECT_EQ(mesh->vertices.size(), 1u);
    EXPECT_EQ(undoStack()->index(), steps + 1);
}

TEST_F(CreateToolTest, AutoSelectFindsTheVertexWhereTheViewNowShowsIt)
{
    // The automatic pick reuses the vertices' window positions between
    // moves; a camera change the hub does not report (a zoom set directly,
    // as framing does) must still be seen.
    start();
    click(-0.4f, -0.4f);
    click(0.4f, -0.4f);
    click(0.4f, 0.4f);
    ASSERT_EQ(mesh->vertices.size(), 3u);
    move(at(-0.4f, -0.4f));
    EXPECT_EQ(tool->getHoverVertex(), 0);
    const QPoint before = at(-0.4f, -0.4f);

    scene->activeCamera->setDistance(-7.0f);
    settle();
    const QPoint after = at(-0.4f, -0.4f);
    ASSERT_GT((after - before).manhattanLength(), 20);
    move(before);
    EXPECT_EQ(tool->getHoverVertex(), -1) << "picked where the vertex was drawn before the zoom";
    move(after);
    EXPECT_EQ(tool->getHoverVertex(), 0);

    // A vertex the tool itself moves is found at its new place.
    drag({at(0.4f, 0.4f), at(0.1f, 0.5f)}, 6, Qt::MiddleButton);
    EXPECT_EQ(lastStepText(), "Move Vertex");
    move(at(0.3f, 0.0f));
    move(at(0.1f, 0.5f));
    EXPECT_EQ(tool->getHoverVertex(), 2);
}

// A click searches the faces and builds the render data once; every later
// rebuild it used to make must find nothing left to do. After each click of
// the table (mirrored chains, a ring closed with Control, faces made per
// click, a split), a further face search and render refresh change nothing.
TEST_F(CreateToolTest, AClickLeavesNothingForAFurtherRebuild)
{
    start();
    scene->symmetry = true;
    scene->selectSymmetryPlane("x");
    ASSERT_NE(scene->activeSymmetryPlane, nullptr);
    ASSERT_TRUE(checkBox("simpleCreate_makeFaces", true));
    struct Click { float x, y; Qt::KeyboardModifiers keys; const char* what; };
    const Click clicks[] = {
        {0.2f, -0.4f, Qt::NoModifier, "first mirrored vertex"},
        {0.6f, -0.4f, Qt::NoModifier, "mirrored chain"},
        {0.6f, 0.0f, Qt::NoModifier, "a face per click"},
        {0.2f, 0.0f, Qt::NoModifier, "a second face"},
        {0.21f, -0.41f, Qt::ControlModifier, "ring closed on the first vertex"},
        {0.4f, 0.42f, Qt::NoModifier, "away from the faces"},
        {0.4f, 0.01f, Qt::ShiftModifier, "split of a face's side"},
    };
    for (const Click& c : clicks) {
        click(c.x, c.y, c.keys);
        const std::vector<LcMesh::Vertex> v = mesh->vertices;
        const std::vector<LcMesh::Edge> e = mesh->edges;
        const std::vector<LcMesh::Face> f = mesh->faces;
        const std::vector<LcMesh::TexCoord> t = mesh->texCoords;
        const std::vector<float> positions = mesh->renderPositions, normals = mesh->renderNormals;
        std::vector<std::vector<uint32_t>> buckets;
        for (int k = 0; k < 4; ++k) {
            buckets.emplace_back(mesh->vertexBuckets[k].begin(),
                                 mesh->vertexBuckets[k].begin() + mesh->vertexBucketSizes[k]);
            buckets.emplace_back(mesh->edgeBuckets[k].begin(),
                                 mesh->edgeBuckets[k].begin() + 2 * mesh->edgeBucketSizes[k]);
        }
        ASSERT_TRUE(mesh->renderDataValid) << c.what;
        mesh->updateGeometry();
        mesh->generateRenderData();
        EXPECT_EQ(meshArraysDiffer(*mesh, v, e, f, t), "") << c.what;
        EXPECT_EQ(mesh->renderPositions, positions) << c.what;
        EXPECT_EQ(mesh->renderNormals, normals) << c.what;
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::equal(buckets[size_t(2 * k)].begin(), buckets[size_t(2 * k)].end(),
                                   mesh->vertexBuckets[k].begin())
                        && buckets[size_t(2 * k)].size() == mesh->vertexBucketSizes[k])
                << c.what << ", vertex bucket " << k;
            EXPECT_TRUE(std::equal(buckets[size_t(2 * k + 1)].begin(), buckets[size_t(2 * k + 1)].end(),
                                   mesh->edgeBuckets[k].begin())
                        && buckets[size_t(2 * k + 1)].size() == 2 * mesh->edgeBucketSizes[k])
                << c.what << ", edge bucket " << k;
        }
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << c.what;
    }
    EXPECT_FALSE(mesh->faces.empty());
    scene->symmetry = false;
}
