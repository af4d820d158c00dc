// The Edit tool in the real window: hover priorities, click selection by
// modifier keys with and without symmetric selection, edge rings and loops
// by double click, deletion, the hand-over to the Create tool and the
// panel's actions. Every step undoes and redoes exactly.
#include "support/SimpleEditTestSupport.h"

#include <QPushButton>

TEST_F(SimpleEditTest, HoverPriorityFollowsTheDistanceRules)
{
    start();
    // Offsets in pixels from projected points; the grid's cells are more
    // than 60 pixels wide, the pick radius is 10 pixels (100 square pixels).
    struct Row
    {
        const char* what;
        Point3 point;
        QPoint offset;
        int kind;
        int index;
        int zone;
    };
    const std::vector<Row> rows = {
        {"face centre", Point3(0.125f, 0.125f, 0), {0, 0}, 3, -1, 0},
        {"vertex nearer than the face centre", Point3(0, 0, 0), {3, 3}, 1, 12, 0},
        {"edge middle: ring zone", Point3(0.125f, 0, 0), {0, 2}, 2, -1, 1},
        {"edge near an end: loop zone", Point3(0.2f, 0, 0), {0, 2}, 2, -1, 2},
        {"edge beyond a quarter of the radius", Point3(0.125f, 0, 0), {0, 6}, 0, -1, 0},
        {"off the surface", Point3(1.5f, 0, 0), {0, 0}, 0, -1, 0},
    };
    for (const Row& row : rows) {
        userMove(pixelOf(row.point) + row.offset);
        EXPECT_EQ(tool->hoverKind, row.kind) << row.what;
        if (row.kind == 1) {
            EXPECT_EQ(tool->hoverVertex, row.index) << row.what;
        }
        if (row.kind == 2) {
            ASSERT_GE(tool->hoverEdge, 0) << row.what;
            EXPECT_EQ(tool->edgeZone, row.zone) << row.what;
            EXPECT_EQ(mesh->edgeMidpoint(tool->hoverEdge).y, 0.0f) << row.what;
        }
        if (row.kind == 0) {
            EXPECT_EQ(tool->hoverVertex, -1) << row.what;
            EXPECT_EQ(tool->hoverEdge, -1) << row.what;
            EXPECT_EQ(tool->hoverFace, -1) << row.what;
        }
    }
    // Only faces selectable: the vertex spot hovers nothing, the face
    // centre its face.
    clickPanel("simpleEdit_selectFacesOnly");
    EXPECT_FALSE(tool->selectVertices);
    EXPECT_FALSE(tool->selectEdges);
    userMove(pixelOf(Point3(0, 0, 0)) + QPoint(3, 3));
    EXPECT_EQ(tool->hoverKind, 0);
    userMove(pixelOf(Point3(0.125f, 0.125f, 0)));
    EXPECT_EQ(tool->hoverKind, 3);
}

TEST_F(SimpleEditTest, ClickModifiersApplyTheHoveredVertexAndItsMirror)
{
    start();
    symmetryOn();
    const int v = vertexAt(-0.25f, 0.0f), mirror = vertexAt(0.25f, 0.0f);
    const int a = vertexAt(-0.5f, -0.5f), b = vertexAt(-0.25f, -0.5f);
    struct Row
    {
        const char* what;
        bool symSelect;
        std::vector<int> before;
        Qt::KeyboardModifiers keys;
        std::vector<int> after;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier,
                                ctrl = Qt::ControlModifier, both = Qt::ShiftModifier | Qt::ControlModifier;
    const std::vector<Row> rows = {
        {"replace", false, {a}, none, {v}},
        {"replace, mirrored", true, {a}, none, {v, mirror}},
        {"toggle off", false, {v, a}, shift, {a}},
        {"toggle, mirrored", true, {a}, shift, {a, v, mirror}},
        {"add", false, {a}, both, {a, v}},
        {"add, mirrored", true, {a}, both, {a, v, mirror}},
        {"control keeps the only selected vertex", false, {v}, ctrl, {v}},
        {"control adds beside one selected", false, {a}, ctrl, {a, v}},
        {"control does nothing beside two", false, {a, b}, ctrl, {a, b}},
        {"control removes among several", true, {a, v, mirror}, ctrl, {a}},
    };
    for (const Row& row : rows) {
        setOption(tool, "simpleEdit_symSelect", row.symSelect);
        selectOnly(row.before);
        const MeshRecord before = MeshRecord::of(*mesh);
        const int steps = undoStack()->index();
        userClick(pixelOf(Point3(-0.25f, 0, 0)) + QPoint(3, 3), Qt::LeftButton, row.keys);
        EXPECT_EQ(selectedVertices(), sorted(row.after)) << row.what;
        if (sorted(row.before) == sorted(row.after)) {
            EXPECT_EQ(undoStack()->index(), steps) << row.what << ": no step for no change";
        } else {
            expectExactStep(mesh, before, "Change Selection", row.what);
        }
    }
    // An empty spot on the surface clears the selection (one step), and
    // again with nothing selected pushes nothing.
    selectOnly({a});
    userClick(pixelOf(Point3(0.8f, 0.8f, 0)));
    EXPECT_TRUE(selectedVertices().empty());
    EXPECT_EQ(lastStepText(), "Change Selection");
    const int steps = undoStack()->index();
    userClick(pixelOf(Point3(0.8f, 0.8f, 0)));
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(SimpleEditTest, DoubleClickSelectsRingOrLoopAndControlReachesAnyEdge)
{
    start();
    struct Row
    {
        const char* what;
        Point3 point;
        Qt::KeyboardModifiers keys;
        const char* text;
        size_t selected;
        int lastSelection;
    };
    const std::vector<Row> rows = {
        // The edge (-0.25, 0)-(0, 0): its ring is the column of five
        // horizontal edges, its loop the row of four.
        {"ring", Point3(-0.125f, 0, 0), Qt::NoModifier, "Select Edge Ring", 5, 1},
        {"loop", Point3(-0.2f, 0, 0), Qt::NoModifier, "Select Edge Loop", 4, 2},
        // Above the grid's top row, far from every edge: only with Control
        // the nearest edge (the top side of the cell below) is taken.
        {"control, far", Point3(0.125f, 0.7f, 0), Qt::ControlModifier, "Select Edge Ring", 5, 1},
    };
    for (const Row& row : rows) {
        selectOnly({});
        // The first click of the double click is a click of its own.
        const QPoint at = pixelOf(row.point) + QPoint(0, 2);
        userClick(at, Qt::LeftButton, row.keys);
        const MeshRecord before = MeshRecord::of(*mesh);
        userSecondClick(at, Qt::LeftButton, row.keys);
        EXPECT_EQ(selectedEdges().size(), row.selected) << row.what;
        EXPECT_EQ(tool->lastEdgeSelection, row.lastSelection) << row.what;
        expectExactStep(mesh, before, row.text, row.what);
    }
    // The same far spot without Control picks nothing: no step.
    selectOnly({});
    const int steps = undoStack()->index();
    userDoubleClick(pixelOf(Point3(0.125f, 0.7f, 0)));
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(selectedEdges().empty());
}

TEST_F(SimpleEditTest, DeleteKeyAndRightReleaseHandOver)
{
    start();
    const MeshRecord fresh = MeshRecord::of(*mesh);
    userClick(pixelOf(Point3(0.125f, 0.125f, 0)));
    ASSERT_EQ(mesh->selectedFaceCount(), 1);
    const MeshRecord before = MeshRecord::of(*mesh);
    userKey(Qt::Key_Delete);
    EXPECT_EQ(mesh->faces.size(), 15u);
    expectExactStep(mesh, before, "Delete Geometry", "delete");
    (void)fresh;
    // While the camera is being navigated the release does not hand over.
    window->interface->cameraNavigating = true;
    tool->rightButtonReleased(10, 10);
    window->interface->cameraNavigating = false;
    EXPECT_EQ(manager->activeTool, tool);
    const QPoint at = pixelOf(Point3(0.8f, 0.8f, 0));
    userMove(at);
    userPress(at, Qt::RightButton);
    userRelease(at, Qt::RightButton);
    ASSERT_NE(manager->activeTool, nullptr);
    EXPECT_EQ(manager->activeTool->lowerId, "simplecreate");
}

TEST_F(SimpleEditTest, PanelActionsClampTheManipulatorAndChooseKinds)
{
    start();
    struct Row { int from; const char* button; int to; };
    for (const Row& row : {Row{200, "simpleEdit_decreaseManipulator", 200},
                           Row{995, "simpleEdit_increaseManipulator", 1000},
                           Row{400, "simpleEdit_increaseManipulator", 410}}) {
        tool->manipulatorSize = row.from;
        clickPanel(row.button);
        EXPECT_EQ(tool->manipulatorSize, row.to) << row.button << " from " << row.from;
    }
    clickPanel("simpleEdit_selectEdgesOnly");
    EXPECT_FALSE(tool->selectVertices);
    EXPECT_TRUE(tool->selectEdges);
    EXPECT_FALSE(tool->selectFaces);
    clickPanel("simpleEdit_selectModeLasso");
    EXPECT_EQ(tool->selectMode, 3);
    clickPanel("simpleEdit_selectModeBrush");
    EXPECT_EQ(tool->selectMode, 4);
}

// Hover picking projects the whole work mesh on every pointer move, now in
// one call for all vertices (camera set up once, split across threads): the
// window positions must be those of projecting each point alone, in order,
// for points inside and outside the window and behind the camera.
TEST_F(SimpleEditTest, WholeMeshProjectionMatchesPointByPoint)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    // 90 × 90 cells (over 8,000 vertices, enough to be split) reaching past
    // the window's edges and far along z on both sides of the camera.
    ReferenceShapes::Obj wide = ReferenceShapes::grid(90, 90, -4.0f, 4.0f, -4.0f, 4.0f);
    for (size_t v = 0; v < wide.vertices.size(); ++v)
        wide.vertices[v].z = float(int(v % 13) - 6) * 9.0f;
    mesh = importMesh("wide", wide.text());
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(mesh->vertices.size(), size_t(8000));
    for (const bool perspective : {false, true}) {
        if (perspective)
            perspectiveView();
        else
            frontView();
        for (const bool clamp : {false, true}) {
            mesh->projectVerticesToScreen(true, clamp);
            int outside = 0, behind = 0;
            for (size_t v = 0; v < mesh->vertices.size(); ++v) {
                Point3 alone;
                scene->projectToScreen(alone, mesh->vertices[v].position, false, clamp);
                const float* batch = mesh->vertices[v].windowPosition;
                ASSERT_TRUE(batch[0] == alone.x && batch[1] == alone.y && batch[2] == alone.z)
                    << "vertex " << v << (perspective ? " perspective" : " front")
                    << (clamp ? " clamped" : "");
                outside += alone.x < 0.0f || alone.x > float(viewport->width());
                behind += alone.z < 0.0f;
            }
            if (!clamp) {
                EXPECT_GT(outside, 0) << (perspective ? "perspective" : "front");
            }
            if (perspective) {
                EXPECT_GT(behind, 0) << "the camera sees every vertex; the case is not covered";
            }
        }
        mesh->projectFaceCentersToScreen(true);
        for (size_t f = 0; f < mesh->faces.size(); ++f) {
            Point3 alone;
            scene->projectToScreen(alone, mesh->faces[f].center, false, false);
            const float* batch = mesh->faces[f].windowCenter;
            ASSERT_TRUE(batch[0] == alone.x && batch[1] == alone.y && batch[2] == alone.z)
                << "face " << f;
        }
    }
}
