// The Shell tool in the real window: a click picks an open part and shows
// its offset copy; Create adds the copy and the bridges in one step; closed
// parts are refused; the surface-following mode; offsets set by typing and
// by a right-button drag; pending copies dropped by undo.
#include "support/ToolTestRig.h"
#include "common/LcEigenMesh.h"
#include "common/LcRay.h"
#include "tools/shell/LcShell.h"

namespace {

class ShellTest : public ToolWindowFixture
{
protected:
    void start(const std::string& reference, const std::string& work)
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcShell*>(chooseTool("Shell"));
        ASSERT_NE(tool, nullptr);
    }

    LcMesh* mesh = nullptr;
    LcShell* tool = nullptr;
};

const std::string kPlane = ReferenceShapes::plane().text();
const std::string kGrid = ReferenceShapes::grid(2, 2, -0.5f, 0.5f, -0.5f, 0.5f).text();

}  // namespace

TEST_F(ShellTest, CreateAddsTheCopyAndOutwardBridges)
{
    start(kPlane, kGrid);
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    const int steps = undoStack()->index();
    clickAt(Point3(0.0f, 0.0f, 0));
    EXPECT_EQ(tool->pickedVertex, mesh->findClosestVertex(Point3(0, 0, 0)));
    EXPECT_EQ(mesh->selectedFaceCount(), 4);
    ASSERT_EQ(tool->shellCopy.faces.size(), 4u);
    ASSERT_TRUE(tool->preview->visible);
    EXPECT_EQ(tool->preview->numFaces, 4u);
    // Behind the part: against the vertex normals (+z) by the offset.
    for (const Point3& p : tool->shellPositions)
        EXPECT_NEAR(p.z, -tool->offset, 1e-5f);
    EXPECT_GT(tool->offset, 0.0f);
    EXPECT_EQ(undoStack()->index(), steps);

    clickPanel("shell_createGeometry");
    ASSERT_EQ(lastStepText(), "Create Shell");
    EXPECT_EQ(undoStack()->index(), steps + 1);
    // One new vertex per copied vertex, one bridge edge per border vertex
    // (8 of 9), the copy's 4 quads and 8 bridge quads.
    EXPECT_EQ(mesh->vertices.size(), 18u);
    EXPECT_EQ(mesh->edges.size(), 12u + 12u + 8u);
    ASSERT_EQ(mesh->faces.size(), 16u);
    EXPECT_EQ(mesh->selectedFaceCount(), 0);
    int bridges = 0;
    for (int f = 0; f < int(mesh->faces.size()); ++f) {
        const Point3 c = mesh->computeFaceCenter(f);
        if (std::fabs(c.z) < 1e-4f || std::fabs(c.z + tool->offset) < 1e-4f)
            continue;
        ++bridges;
        // Away from the part's inside: along the centre's side in x, y.
        const Point3 outward(c.x, c.y, 0.0f);
        EXPECT_GT(mesh->faceGeometricNormal(f).dot(outward), 0.0f) << f;
    }
    EXPECT_EQ(bridges, 8);
    EXPECT_TRUE(tool->shellCopy.faces.empty());
    expectStepRoundTrips(mesh, "shell");
    undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
}

TEST_F(ShellTest, ClosedPartIsRefused)
{
    start(ReferenceShapes::icosphere(0.5f, 3).text(), ReferenceShapes::icosphere(0.5f, 1).text());
    const int steps = undoStack()->index();
    clickAt(Point3(0.0f, 0.0f, 0.5f));
    EXPECT_TRUE(hub->logText().contains("You must select a shell with border edges!"));
    EXPECT_EQ(tool->pickedVertex, -1);
    EXPECT_TRUE(tool->shellCopy.vertices.empty());
    EXPECT_FALSE(tool->preview->visible);
    clickPanel("shell_createGeometry");
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(ShellTest, SurfaceFollowingTakesTheNearestHitEitherWay)
{
    // A second sheet at z = −0.03 behind the plane: the copy's line through
    // its offset position meets whichever sheet is nearer, in front or
    // behind.
    ReferenceShapes::Obj two = ReferenceShapes::plane(8);
    const ReferenceShapes::Obj back = ReferenceShapes::grid(8, 8, -1, 1, -1, 1, -0.03f);
    const int base = int(two.vertices.size());
    two.vertices.insert(two.vertices.end(), back.vertices.begin(), back.vertices.end());
    for (auto f : back.faces) {
        for (int& c : f)
            c += base;
        two.faces.push_back(f);
    }
    start(two.text(), kGrid);
    setOption(tool, "shell_uniform", false);
    struct Row { float offsetThousandths; float expectedZ; };
    for (const Row& row : {Row{10.0f, 0.0f}, Row{20.0f, -0.03f}}) {
        tool->setFloatValue("shell_offset", row.offsetThousandths);
        clickAt(Point3(0.0f, 0.0f, 0));
        ASSERT_EQ(tool->shellPositions.size(), 9u);
        ASSERT_NEAR(tool->offset, 0.001f * row.offsetThousandths, 1e-5f) << "one view unit is one scene unit here";
        for (const Point3& p : tool->shellPositions)
            EXPECT_NEAR(p.z, row.expectedZ, 1e-4f) << row.offsetThousandths;
    }
    // Uniform again: the constant distance.
    setOption(tool, "shell_uniform", true);
    for (const Point3& p : tool->shellPositions)
        EXPECT_NEAR(p.z, -0.02f, 1e-4f);
}

TEST_F(ShellTest, OffsetsFromTheFormAndTheRightDrag)
{
    start(kPlane, ReferenceShapes::plane(2).text());  // a part of triangles
    clickAt(Point3(0.0f, 0.0f, 0));
    ASSERT_EQ(tool->shellCopy.faces.size(), 8u);
    for (uint32_t f = 0; f < tool->preview->numFaces; ++f)
        EXPECT_EQ(tool->preview->cornerCounts[f], 3u) << "triangles stay triangles";
    // Typed, negative: the copy lies in front of the part.
    tool->setFloatValue("shell_offset", -50.0f);
    EXPECT_NEAR(tool->offset, scene->viewToSceneLength(-50.0f, true), 1e-6f);
    for (const Point3& p : tool->shellPositions)
        EXPECT_NEAR(p.z, -tool->offset, 1e-5f);
    EXPECT_GT(tool->shellPositions[0].z, 0.0f);
    // A right drag of 100 pixels adds 100 increments.
    tool->setFloatValue("shell_increment", 0.001f);
    const float start = tool->offset;
    const QPoint at = pixelOf(Point3(0.3f, 0.3f, 0));
    move(at);
    press(at, Qt::RightButton);
    move(at + QPoint(100, 0), Qt::RightButton);
    release(at + QPoint(100, 0), Qt::RightButton);
    EXPECT_NEAR(tool->offset, start + 0.1f, 1e-4f);
    for (const Point3& p : tool->shellPositions)
        EXPECT_NEAR(p.z, -tool->offset, 1e-4f);
}

TEST_F(ShellTest, EachRightDragMoveBuildsThePreviewOnce)
{
    start(kPlane, kGrid);
    clickAt(Point3(0.0f, 0.0f, 0));
    ASSERT_FALSE(tool->shellCopy.faces.empty());
    tool->setFloatValue("shell_increment", 0.001f);
    const QPoint at = pixelOf(Point3(0.3f, 0.3f, 0));
    move(at);
    press(at, Qt::RightButton);
    startLogCapture();
    for (int i = 1; i <= 3; ++i)
        move(at + QPoint(10 * i, 0), Qt::RightButton);
    release(at + QPoint(30, 0), Qt::RightButton);
    const QStringList builds = capturedLogLines().filter("Init work mesh");
    EXPECT_EQ(builds.size(), 3) << capturedLogLines().join("\n").toStdString();
    // The preview is built from the exact offset the drag reached.
    for (size_t i = 0; i < tool->shellPositions.size(); ++i)
        EXPECT_NEAR(tool->preview->V(Eigen::Index(i), 2), double(-tool->offset), 1e-5) << i;
}

TEST_F(ShellTest, UndoDropsAPendingCopy)
{
    // Two separate parts: the left one is shelled, the right one picked.
    ReferenceShapes::Obj parts = ReferenceShapes::grid(2, 2, -0.9f, -0.1f, -0.4f, 0.4f);
    const ReferenceShapes::Obj right = ReferenceShapes::grid(2, 2, 0.1f, 0.9f, -0.4f, 0.4f);
    const int base = int(parts.vertices.size());
    parts.vertices.insert(parts.vertices.end(), right.vertices.begin(), right.vertices.end());
    for (auto f : right.faces) {
        for (int& c : f)
            c += base;
        parts.faces.push_back(f);
    }
    start(kPlane, parts.text());
    clickAt(Point3(-0.5f, 0.0f, 0));
    clickPanel("shell_createGeometry");
    ASSERT_EQ(lastStepText(), "Create Shell");
    // Pick the right part, then undo: the copy names vertices of the mesh
    // with the shell, and Create must not bridge to renumbered vertices.
    clickAt(Point3(0.5f, 0.0f, 0));
    ASSERT_FALSE(tool->shellCopy.faces.empty());
    undoStack()->undo();
    EXPECT_TRUE(tool->shellCopy.faces.empty());
    EXPECT_EQ(tool->pickedVertex, -1);
    const size_t vertices = mesh->vertices.size();
    clickPanel("shell_createGeometry");
    EXPECT_EQ(mesh->vertices.size(), vertices);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(ShellTest, MirrorPartOnlyWhereTheMeshIsSymmetric)
{
    // Two parts, mirror images across x = 0 or not (the right one shifted).
    struct Row { const char* name; float shift; int faces; };
    const std::vector<Row> rows = {{"symmetric", 0.0f, 8}, {"asymmetric", 0.07f, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReferenceShapes::Obj parts = ReferenceShapes::grid(2, 2, -0.9f, -0.1f, -0.4f, 0.4f);
        const ReferenceShapes::Obj right =
            ReferenceShapes::grid(2, 2, 0.1f + row.shift, 0.9f + row.shift, -0.4f, 0.4f);
        const int base = int(parts.vertices.size());
        parts.vertices.insert(parts.vertices.end(), right.vertices.begin(), right.vertices.end());
        for (auto f : right.faces) {
            for (int& c : f)
                c += base;
            parts.faces.push_back(f);
        }
        if (!mesh) {
            start(kPlane, parts.text());
            window->globalPreferences->setBool("symmetry", true);
            scene->symmetry = true;
            scene->selectSymmetryPlane("x");
            ASSERT_NE(scene->activeSymmetryPlane, nullptr);
        } else {
            mesh = importMesh(row.name, parts.text());
            ASSERT_NE(mesh, nullptr);
            tool = dynamic_cast<LcShell*>(chooseTool("Shell"));
            ASSERT_NE(tool, nullptr);
        }
        clickAt(Point3(-0.5f, 0.0f, 0));
        EXPECT_EQ(mesh->selectedFaceCount(), row.faces);
        EXPECT_EQ(tool->shellCopy.faces.size(), size_t(row.faces));
    }
}

TEST_F(ShellTest, ParallelSurfaceFollowingEqualsOneQueryAtATime)
{
    // A grid of 1,681 vertices over a sphere, wider than the sphere, so
    // some lines miss it and fall back on the closest surface point; the
    // parallel rays must give each vertex exactly what one query at a time
    // gives it.
    start(ReferenceShapes::icosphere(0.6f, 3).text(),
          ReferenceShapes::grid(40, 40, -0.9f, 0.9f, -0.9f, 0.9f, 0.7f).text());
    setOption(tool, "shell_uniform", false);
    tool->setFloatValue("shell_offset", 30.0f);
    clickAt(Point3(0.0f, 0.0f, 0.7f));
    const size_t n = tool->shellCopy.vertices.size();
    ASSERT_EQ(n, 41u * 41u);
    ASSERT_EQ(tool->shellPositions.size(), n);
    int hits = 0, landed = 0;
    for (size_t i = 0; i < n; ++i) {
        const LcMesh::Vertex& v = tool->shellCopy.vertices[i];
        Point3 expected = v.position - v.normal * tool->offset;
        LcRay ray(expected, tool->shellDirections[i]);
        LcRayHit hit;
        if (scene->intersectReferenceMeshes(ray, hit, true, false, true)) {
            expected = hit.point;
            ++hits;
        } else {
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            ASSERT_TRUE(scene->closestPointOnReferenceMeshes(expected, closest, normal, meshIndex,
                                                             triangle, true, 1, -1.0f));
            expected = closest;
            ++landed;
        }
        EXPECT_EQ(tool->shellPositions[i].x, expected.x) << i;
        EXPECT_EQ(tool->shellPositions[i].y, expected.y) << i;
        EXPECT_EQ(tool->shellPositions[i].z, expected.z) << i;
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(landed, 100);
}
