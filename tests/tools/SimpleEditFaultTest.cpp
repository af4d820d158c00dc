// The Edit tool against stale state and bad input in the real window: the
// per-vertex arrays after splits and undos, a navigation between press and
// release, a symmetric snap whose mirror target is the target itself, a
// soft radius of zero, zero-length edges, degenerate faces in a marquee and
// an empty mesh.
#include "support/SimpleEditTestSupport.h"

#include <cmath>

TEST_F(SimpleEditTest, PerVertexArraysFollowSplitsAndUndos)
{
    start();
    symmetryOn();
    setOption(tool, "simpleEdit_softSelect", true);
    setInt("simpleEdit_softSize", 300);
    // A ring selection, its soft weights, then a split: 5 vertices more.
    userDoubleClick(pixelOf(Point3(-0.125f, 0, 0)) + QPoint(0, 2));
    ASSERT_EQ(tool->softVertexCount, 25);
    // With symmetry the mirrored ring is selected too.
    const size_t split = selectedEdges().size();
    ASSERT_EQ(split, 10u);
    userDrag({pixelOf(Point3(-0.21f, 0, 0)) + QPoint(0, 2), pixelOf(Point3(-0.19f, 0, 0)) + QPoint(0, 2)}, 3,
             Qt::MiddleButton, Qt::ShiftModifier);
    // The mirrored split sits at the mirrored place.
    for (size_t v = 25; v < mesh->vertices.size(); ++v)
        EXPECT_NEAR(std::fabs(mesh->vertices[v].position.x), 0.19f, 0.01f) << v;
    ASSERT_EQ(lastStepText(), "Split Edges");
    ASSERT_EQ(mesh->vertices.size(), 25u + split);
    struct Step { const char* what; bool undo; size_t vertices; };
    for (const Step& step : {Step{"undo", true, 25}, Step{"redo", false, 25 + split}, Step{"undo again", true, 25}}) {
        if (step.undo)
            undoStack()->undo();
        else
            undoStack()->redo();
        ASSERT_EQ(mesh->vertices.size(), step.vertices) << step.what;
        // Every array the tool reads is for the mesh as it is now, or read
        // as having no entry.
        EXPECT_EQ(size_t(tool->softVertexCount), mesh->vertices.size()) << step.what;
        EXPECT_FALSE(tool->hasSoftWeight(int(mesh->vertices.size()))) << step.what;
        EXPECT_EQ(tool->symmetricOf(int(mesh->vertices.size())), -1) << step.what;
        // Hover, a manipulator drag with symmetric moves (only at the end:
        // a new step would drop the split's redo) and a frame.
        userMove(pixelOf(Point3(0.8f, -0.8f, 0)));
        if (std::string(step.what) == "undo again") {
            ASSERT_GT(tool->selectionPointCount, 0);
            const QPoint c(tool->centreWindow[0], scene->viewportHeight - tool->centreWindow[1]);
            userDrag({c, c + QPoint(10, 5)}, 3);
            EXPECT_EQ(lastStepText(), "Multiple Transform");
        }
        viewport->repaint();
        EXPECT_TRUE(meshInvariantsHold(*mesh)) << step.what;
    }
}

TEST_F(SimpleEditTest, UndoOrNavigationBetweenPressAndReleaseRecordNothingStale)
{
    start();
    // An undo while the button is held on a vertex: the indices the press
    // found count as none afterwards.
    userClick(pixelOf(Point3(0.8f, 0.8f, 0)));
    const QPoint v = pixelOf(Point3(0.25f, 0.25f, 0)) + QPoint(3, 3);
    userMove(v);
    userPress(v);
    while (undoStack()->index() > 0 && lastStepText() != QString("Load Mesh( work)"))
        undoStack()->undo();
    userMove(v + QPoint(20, 0), Qt::LeftButton);
    userRelease(v + QPoint(20, 0));
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    EXPECT_TRUE(tool->hoverVertex == -1 || tool->hoverVertex < int(mesh->vertices.size()));
    // A click that changed the selection, then a camera turn (Alt + left):
    // the turn's release, whose press the tool never saw, records nothing.
    userClick(v);
    ASSERT_EQ(lastStepText(), "Change Selection");
    const int steps = undoStack()->index();
    const QPoint from = pixelOf(Point3(0.8f, 0.8f, 0));
    userDrag({from, from + QPoint(30, 10)}, 4, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(undoStack()->index(), steps);
    setHeldModifiers(Qt::NoModifier);
}

TEST_F(SimpleEditTest, SymmetricSnapOntoTheCentreLineKeepsTheTarget)
{
    start();
    symmetryOn();
    setOption(tool, "simpleEdit_symSelect", false);
    // r = (-0.25, 0.25) dragged next to t = (0, 0.25) on the plane; its
    // mirror s = (0.25, 0.25) would merge into t as well: the symmetric
    // half shares the target and is left out, so t stays.
    const int r = vertexAt(-0.25f, 0.25f);
    userClick(pixelOf(Point3(-0.25f, 0.25f, 0)) + QPoint(3, 3));
    ASSERT_EQ(selectedVertices(), std::vector<int>{r});
    const MeshRecord before = MeshRecord::of(*mesh);
    userDrag({pixelOf(Point3(-0.25f, 0.25f, 0)) + QPoint(3, 3), pixelOf(Point3(-0.01f, 0.25f, 0))}, 6,
             Qt::LeftButton, Qt::ControlModifier);
    expectExactStep(mesh, before, "Vertex Snap", "centre line");
    EXPECT_EQ(mesh->vertices.size(), 24u);
    EXPECT_GE(vertexAt(0, 0.25f), 0);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(SimpleEditTest, BadInputIsHarmless)
{
    start();
    // A soft radius of zero: no weights, never a NaN.
    setOption(tool, "simpleEdit_softSelect", true);
    setInt("simpleEdit_softSize", 0);
    selectOnly({vertexAt(0, 0)});
    tool->computeSoftSelection();
    for (size_t v = 0; v < mesh->vertices.size(); ++v) {
        EXPECT_FALSE(tool->hasSoftWeight(int(v)));
        EXPECT_FALSE(std::isnan(tool->softWeight[v]));
    }
    // A zero-length edge splits at its first end.
    const int e = mesh->findEdge(vertexAt(-0.5f, -0.5f), vertexAt(-0.25f, -0.5f));
    const Point3 end = mesh->vertices[size_t(mesh->edges[size_t(e)].vertex0)].position;
    mesh->vertices[size_t(mesh->edges[size_t(e)].vertex1)].position = end;
    EXPECT_EQ(tool->computeEdgeSplitParameter(e, end), 0.0f);
    // Coincident vertices and a degenerate quad inside a marquee.
    mesh->computeNormals();
    mesh->generateRenderData();
    setOption(tool, "simpleEdit_softSelect", false);
    selectOnly({});
    userDrag({pixelOf(Point3(-0.7f, -0.3f, 0)), pixelOf(Point3(-0.1f, -0.7f, 0))}, 4);
    EXPECT_EQ(lastStepText(), "Marquee Change Selection");
    EXPECT_TRUE(mesh->vertices[size_t(mesh->edges[size_t(e)].vertex0)].selected);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    // An empty mesh: everything the user can do does nothing.
    for (LcMesh::Vertex& v : mesh->vertices)
        v.selected = 1;
    mesh->generateRenderData();
    userKey(Qt::Key_Delete);
    ASSERT_TRUE(mesh->vertices.empty());
    const int steps = undoStack()->index();
    const QPoint p = pixelOf(Point3(0, 0, 0));
    userMove(p);
    userClick(p);
    userDoubleClick(p);
    userDrag({p, p + QPoint(40, 40)}, 3);
    userDrag({p, p + QPoint(10, 0)}, 3, Qt::MiddleButton, Qt::ShiftModifier);
    userDrag({p, p + QPoint(10, 0)}, 3, Qt::LeftButton, Qt::ControlModifier);
    viewport->repaint();
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(tool->hoverKind, 0);
}

TEST_F(SimpleEditTest, SnapTargetOfAnEarlierDragIsNotUsed)
{
    start();
    // A Control drag finds a target, but Control is let go before the
    // release: the vertex just moves.
    const QPoint a = pixelOf(Point3(0, 0, 0)) + QPoint(3, 3);
    userClick(a);
    userPress(a);
    for (int s = 1; s <= 5; ++s)
        userMove(a + (pixelOf(Point3(0.24f, 0, 0)) - a) * (s / 5.0), Qt::LeftButton, Qt::ControlModifier);
    userMove(pixelOf(Point3(0.24f, 0, 0)), Qt::LeftButton);
    userRelease(pixelOf(Point3(0.24f, 0, 0)));
    ASSERT_EQ(lastStepText(), "Move Vertex");
    ASSERT_EQ(mesh->vertices.size(), 25u);
    // Another vertex dragged without Control and released with it: no
    // target of its own, so no merge with the earlier one.
    const QPoint c = pixelOf(Point3(-0.5f, -0.5f, 0)) + QPoint(3, 3);
    userClick(c);
    userPress(c);
    for (int s = 1; s <= 5; ++s)
        userMove(c + QPoint(8 * s, 0), Qt::LeftButton);
    userRelease(c + QPoint(40, 0), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(lastStepText(), "Move Vertex");
    EXPECT_EQ(mesh->vertices.size(), 25u);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}
