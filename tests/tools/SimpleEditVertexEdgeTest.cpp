// The Edit tool's vertex drag and snap and its Shift + middle button edge
// operations in the real window: "Move Vertex" (also released off the
// surface), "Vertex Snap" with the snap distance in thousandths of the view
// unit, the mirror seam merge, collapse or delete after a ring or a loop,
// and propagated splits.
#include "support/SimpleEditTestSupport.h"

#include <cmath>

namespace {

class SimpleEditVertexEdgeTest : public SimpleEditTest
{
protected:
    QPoint at(float x, float y, float scale = 1.0f) { return pixelOf(Point3(x * scale, y * scale, 0)); }
    // Shift + middle press at the point, optional moves, release.
    void shiftMiddle(const std::vector<QPoint>& points)
    {
        userDrag(points, 3, Qt::MiddleButton, Qt::ShiftModifier);
    }
    std::vector<int> neighbours(int v) const
    {
        std::vector<int> out;
        for (int e : mesh->vertices[size_t(v)].edges)
            out.push_back(mesh->otherEdgeVertex(v, e));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Two rows of vertices at x = ∓0.3 and ∓0.05, y = 0 and 0.25: three quads,
// the middle one straddling the plane x = 0.
ReferenceShapes::Obj seamStrip()
{
    ReferenceShapes::Obj o;
    const float xs[4] = {-0.3f, -0.05f, 0.05f, 0.3f};
    for (float y : {0.0f, 0.25f})
        for (float x : xs)
            o.vertices.emplace_back(x, y, 0.0f);
    for (int i = 0; i < 3; ++i)
        o.faces.push_back({i, i + 1, i + 5, i + 4});
    return o;
}

}  // namespace

TEST_F(SimpleEditVertexEdgeTest, DraggedVertexMovesAlsoWhenReleasedOffTheSurface)
{
    start();
    const int v = vertexAt(0.5f, 0.5f);
    struct Row { const char* what; Point3 to; Point3 expected; };
    for (const Row& row : {Row{"on the surface", Point3(0.6f, 0.55f, 0), Point3(0.6f, 0.55f, 0)},
                           // The last hit is at x = 0.95; the release is off the plane.
                           Row{"released off the surface", Point3(0.95f, 0.55f, 0), Point3(0.95f, 0.55f, 0)}}) {
        selectOnly({});
        const MeshRecord before = MeshRecord::of(*mesh);
        std::vector<QPoint> path = {pixelOf(Point3(0.5f, 0.5f, 0)) + QPoint(3, 3), pixelOf(row.to)};
        userMove(path[0]);
        userPress(path[0]);
        for (int s = 1; s <= 6; ++s)
            userMove(path[0] + (path[1] - path[0]) * (s / 6.0), Qt::LeftButton);
        const QPoint releaseAt = row.to.x > 0.9f ? pixelOf(Point3(1.3f, 0.55f, 0)) : path[1];
        if (row.to.x > 0.9f)
            userMove(releaseAt, Qt::LeftButton);
        userRelease(releaseAt);
        EXPECT_LT(mesh->vertices[size_t(v)].position.distanceTo(row.expected), 0.01f) << row.what;
        expectExactStep(mesh, before, "Move Vertex", row.what);
        undoStack()->undo();
    }
}

TEST_F(SimpleEditVertexEdgeTest, SnapDistanceIsInThousandthsOfTheViewUnit)
{
    // At 100 times the size the snap distance (20 thousandths) is 2 scene
    // units: a drop 1 unit from the target merges, one 5 units away moves.
    const float k = 100.0f;
    start(ReferenceShapes::plane().text(k), ReferenceShapes::grid4x4().text(k));
    struct Row { const char* what; float gap; const char* text; size_t vertices; };
    for (const Row& row : {Row{"within", 1.0f, "Vertex Snap", 24}, Row{"beyond", 5.0f, "Move Vertex", 25}}) {
        while (undoStack()->index() > 0 && (lastStepText() == "Vertex Snap" || lastStepText() == "Move Vertex" ||
                                            lastStepText() == "Change Selection"))
            undoStack()->undo();
        ASSERT_EQ(mesh->vertices.size(), 25u);
        const int r = vertexAt(0, 0), t = vertexAt(0.25f * k, 0);
        ASSERT_GE(r, 0);
        ASSERT_GE(t, 0);
        const std::vector<int> before = neighbours(r);
        userClick(at(0, 0, k) + QPoint(3, 3));
        ASSERT_EQ(selectedVertices(), std::vector<int>{r});
        const MeshRecord record = MeshRecord::of(*mesh);
        userDrag({at(0, 0, k) + QPoint(3, 3), pixelOf(Point3(0.25f * k - row.gap, 0, 0))}, 6,
                 Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(mesh->vertices.size(), row.vertices) << row.what;
        expectExactStep(mesh, record, row.text, row.what);
        if (row.vertices == 24) {
            // The target (one index lower now) took over the dragged vertex's
            // other neighbours.
            const int target = vertexAt(0.25f * k, 0);
            std::vector<int> expected;
            for (int n : before)
                if (n != t)
                    expected.push_back(n > r ? n - 1 : n);
            for (int n : expected) {
                EXPECT_GE(mesh->findEdge(target, n), 0) << n;
            }
        }
    }
}

TEST_F(SimpleEditVertexEdgeTest, MirrorSeamMergeLeavesOneVertexOnThePlane)
{
    start(ReferenceShapes::plane().text(), seamStrip().text());
    symmetryOn();
    setOption(tool, "simpleEdit_symSelect", false);
    setOption(tool, "simpleEdit_symTransform", true);
    const int r = vertexAt(-0.05f, 0);
    userClick(at(-0.05f, 0) + QPoint(0, 3));
    ASSERT_EQ(selectedVertices(), std::vector<int>{r});
    const MeshRecord before = MeshRecord::of(*mesh);
    userDrag({at(-0.05f, 0) + QPoint(0, 3), at(-0.005f, 0)}, 6, Qt::LeftButton, Qt::ControlModifier);
    expectExactStep(mesh, before, "Vertex Snap", "seam");
    ASSERT_EQ(mesh->vertices.size(), 7u);
    EXPECT_EQ(vertexAt(-0.05f, 0), -1);
    EXPECT_EQ(vertexAt(0.05f, 0), -1);
    int merged = -1;
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        if (std::fabs(mesh->vertices[v].position.x) < 2e-3f && mesh->vertices[v].position.y < 0.01f)
            merged = int(v);
    ASSERT_GE(merged, 0);
    EXPECT_NEAR(mesh->vertices[size_t(merged)].position.z, 0.0f, 1e-5f);
    // Joined to both outer vertices of its row and to the two above it.
    EXPECT_EQ(mesh->vertices[size_t(merged)].edges.size(), 4u);
}

TEST_F(SimpleEditVertexEdgeTest, ShiftMiddleCollapsesAfterARingAndDeletesAfterALoop)
{
    start();
    struct Row { const char* what; Point3 doubleClick; const char* text; };
    for (const Row& row : {Row{"after a ring", Point3(-0.125f, 0, 0), "Collapse Edges"},
                           Row{"after a loop", Point3(-0.2f, 0, 0), "Delete Edges"}}) {
        while (undoStack()->index() > 0 && lastStepText() != "Load Mesh" && mesh->vertices.size() != 25u)
            undoStack()->undo();
        selectOnly({});
        userDoubleClick(pixelOf(row.doubleClick) + QPoint(0, 2));
        const MeshRecord before = MeshRecord::of(*mesh);
        // The ring zone of the hovered edge: near its middle.
        shiftMiddle({pixelOf(Point3(-0.125f, 0, 0)) + QPoint(0, 2)});
        expectExactStep(mesh, before, row.text, row.what);
        EXPECT_LT(mesh->edges.size(), 40u) << row.what;
        undoStack()->undo();
    }
}

TEST_F(SimpleEditVertexEdgeTest, SplitFollowsThePointerAcrossTheRing)
{
    start();
    // The ring of the edge (-0.25, 0)-(0, 0): five horizontal edges.
    userDoubleClick(pixelOf(Point3(-0.125f, 0, 0)) + QPoint(0, 2));
    ASSERT_EQ(selectedEdges().size(), 5u);
    // The grid's shared edges run the way the face that made them winds:
    // the ring holds edges in both directions.
    int forward = 0, backward = 0;
    for (int e : selectedEdges())
        (mesh->vertices[size_t(mesh->edges[size_t(e)].vertex0)].position.x < -0.1f ? forward : backward)++;
    ASSERT_GT(forward, 0);
    ASSERT_GT(backward, 0);
    const MeshRecord before = MeshRecord::of(*mesh);
    // Start in the loop zone, end at 30 % along the edge from x = -0.25.
    shiftMiddle({pixelOf(Point3(-0.21f, 0, 0)) + QPoint(0, 2), pixelOf(Point3(-0.175f, 0, 0)) + QPoint(0, 2)});
    expectExactStep(mesh, before, "Split Edges", "ring");
    ASSERT_EQ(mesh->vertices.size(), 30u);
    EXPECT_EQ(mesh->faces.size(), 20u);
    // Whichever way each ring edge runs, every new vertex sits where the
    // pointer left the split: one straight cut.
    for (size_t v = 25; v < 30; ++v) {
        EXPECT_NEAR(mesh->vertices[v].position.x, -0.175f, 0.01f) << v;
        EXPECT_FALSE(mesh->vertices[v].selected) << v;
    }
    EXPECT_EQ(selectedEdges().size(), 4u);
}

TEST_F(SimpleEditVertexEdgeTest, SplitOfAFullQuadAndOfAnUnconnectedEdge)
{
    // A single quad with all four sides selected: no connecting edge.
    start(ReferenceShapes::plane().text(), ReferenceShapes::grid(1, 1, -0.5f, 0.5f, -0.5f, 0.5f).text());
    for (LcMesh::Edge& e : mesh->edges)
        e.selected = 1;
    mesh->generateRenderData();
    shiftMiddle({pixelOf(Point3(-0.4f, -0.5f, 0)) + QPoint(0, 2)});
    EXPECT_EQ(lastStepText(), "Split Edges");
    EXPECT_EQ(mesh->vertices.size(), 8u);
    EXPECT_EQ(mesh->edges.size(), 8u);
    EXPECT_TRUE(selectedEdges().empty());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(SimpleEditVertexEdgeTest, UnconnectedSelectedEdgeSplitsAtTheSameParameter)
{
    start();
    // The start edge on the bottom row and a far edge on the top row that
    // no face joins to it through selected edges.
    const int start = mesh->findEdge(vertexAt(-0.5f, -0.5f), vertexAt(-0.25f, -0.5f));
    const int far = mesh->findEdge(vertexAt(0.25f, 0.5f), vertexAt(0.5f, 0.5f));
    selectOnly({});
    mesh->edges[size_t(far)].selected = 1;
    mesh->generateRenderData();
    const LcMesh::Edge farEdge = mesh->edges[size_t(far)];
    const Point3 a = mesh->vertices[size_t(farEdge.vertex0)].position;
    const Point3 b = mesh->vertices[size_t(farEdge.vertex1)].position;
    (void)start;
    shiftMiddle({pixelOf(Point3(-0.45f, -0.5f, 0)) + QPoint(0, 2)});
    ASSERT_EQ(lastStepText(), "Split Edges");
    ASSERT_EQ(mesh->vertices.size(), 27u);
    const float t = tool->splitParameter;
    const Point3 expected = a + (b - a) * t;
    bool found = false;
    for (size_t v = 25; v < 27; ++v)
        found = found || mesh->vertices[v].position.distanceTo(expected) < 1e-3f;
    EXPECT_TRUE(found) << "t = " << t;
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}
