// The Extrude tool and its manipulator in the real window: the axis-point
// rules of a handle, the edge frames, border selection by clicks and double
// clicks, green drags on a loop and an open chain (one quad per edge, the
// new border selected), Crawl and Free Move, and the undo steps.
#include "support/CreateToolsTestSupport.h"
#include "tools/common/LcToolManipulator.h"
#include "tools/extrude/LcExtrude.h"

#include <QRadioButton>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

// --- The manipulator's axis point, without a window ---------------------------------

TEST(ManipulatorAxisPoint, ClampsAtTheOriginAndFollowsTheRay)
{
    LcManipulatorWidget widget(nullptr, QStringLiteral("moveY"), 0);
    widget.direction = Point3(0.0f, 1.0f, 0.0f);
    // Frame: origin (1, 2, 3), axes the identity.
    const float frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    struct Row { Point3 origin, direction, expected; const char* what; };
    const Row rows[] = {
        // A ray down −z crossing the axis at y = 2.5.
        {{1, 2.5f, 10}, {0, 0, -1}, {1, 2.5f, 3}, "across the axis"},
        // The pointer on the negative side of the axis: the origin.
        {{1, 1.0f, 10}, {0, 0, -1}, {1, 2, 3}, "behind the origin"},
        // A ray parallel to the axis: the origin.
        {{1, -5, 3}, {0, 1, 0}, {1, 2, 3}, "parallel"},
    };
    for (const Row& row : rows) {
        float x = -99, y = -99, z = -99;
        manipulatorAxisPoint(widget, row.direction, row.origin, frame, x, y, z, Point3(1, 2, 3));
        EXPECT_NEAR(x, row.expected.x, 1e-4f) << row.what;
        EXPECT_NEAR(y, row.expected.y, 1e-4f) << row.what;
        EXPECT_NEAR(z, row.expected.z, 1e-4f) << row.what;
    }
}

TEST(ManipulatorAxisPoint, DragIsTheTranslationBetweenAxisPoints)
{
    LcToolManipulator manipulator(nullptr);
    auto* handle = new LcMoveManipulatorWidget(nullptr, QStringLiteral("moveY"));
    handle->direction = Point3(0, 1, 0);
    manipulator.addWidget(handle);
    float out[16];
    for (float& v : out)
        v = 7.0f;
    // No active handle: the output stays.
    manipulator.dragActiveWidget(Point3(0, 0, 0), Point3(1, 1, 1), out);
    EXPECT_EQ(out[12], 7.0f);
    manipulator.setActiveWidget(0);
    manipulator.dragActiveWidget(Point3(1, 2, 3), Point3(1.5f, 4, 2), out);
    EXPECT_FLOAT_EQ(out[12], 0.5f);
    EXPECT_FLOAT_EQ(out[13], 2.0f);
    EXPECT_FLOAT_EQ(out[14], -1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[5], 1.0f);
    manipulator.setOrigin(1, 1, 1);
    manipulator.applyTransform(out);
    EXPECT_FLOAT_EQ(manipulator.matrix[12], 1.5f);
    EXPECT_FLOAT_EQ(manipulator.matrix[13], 3.0f);
    EXPECT_FLOAT_EQ(manipulator.matrix[14], 0.0f);
}

namespace {

class ExtrudeToolTest : public CreateToolsFixture
{
protected:
    void start()
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
        mesh = importMesh("work", ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcExtrude*>(chooseTool("Extrude"));
        ASSERT_NE(tool, nullptr);
        for (LcMesh::Edge& e : mesh->edges)
            e.selected = 0;
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    void doubleClick(QPoint p)
    {
        keyMove(p, Qt::NoModifier);
        keyPress(p, Qt::NoModifier);
        keyRelease(p, Qt::NoModifier);
        sendSpontaneous(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        keyRelease(p, Qt::NoModifier);
    }
    std::vector<int> selectedEdges() const
    {
        std::vector<int> out;
        for (int e = 0; e < int(mesh->edges.size()); ++e)
            if (mesh->edges[size_t(e)].selected)
                out.push_back(e);
        return out;
    }
    // A point on a handle (0 green, 1 blue) of the shown manipulator, at the
    // fraction of its drawn length.
    Point3 handlePoint(int handle, float fraction)
    {
        const float* m = tool->getManipulator()->matrix;
        const Point3 origin(m[12], m[13], m[14]);
        const Point3 axis = handle == 0 ? Point3(m[4], m[5], m[6]) : Point3(m[8], m[9], m[10]);
        return origin + axis * (tool->getManipulator()->handleScale * fraction);
    }
    Point3 handleAxis(int handle)
    {
        const float* m = tool->getManipulator()->matrix;
        return handle == 0 ? Point3(m[4], m[5], m[6]) : Point3(m[8], m[9], m[10]);
    }
    // Border flags and the element lists, as text.
    std::string topology() const
    {
        std::ostringstream out;
        for (const LcMesh::Vertex& v : mesh->vertices) {
            out << v.border << ':';
            for (int32_t f : v.faces)
                out << f << ',';
            out << ';';
        }
        for (const LcMesh::Edge& e : mesh->edges) {
            out << e.border << ':';
            for (int32_t f : e.faces)
                out << f << ',';
            out << ';';
        }
        for (const LcMesh::Face& f : mesh->faces)
            for (int k = 0; k < f.count; ++k)
                out << f.edges[k] << ',';
        return out.str();
    }
    int quads() const
    {
        int n = 0;
        for (const LcMesh::Face& f : mesh->faces)
            n += f.count == 4;
        return n;
    }

    LcMesh* mesh = nullptr;
    LcExtrude* tool = nullptr;
};

}  // namespace

TEST_F(ExtrudeToolTest, FramesPointAwayFromTheFaceOrUseTheMeanNormal)
{
    start();
    // Bottom border edge of the grid: outward is −y.
    const int bottom = mesh->findEdge(0, 1);
    ASSERT_GE(bottom, 0);
    LcExtrude::EdgeFrame frame;
    ASSERT_TRUE(tool->makeEdgeFrame(bottom, frame));
    EXPECT_NEAR(frame.yAxis.y, -1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(frame.normal.z), 1.0f, 1e-4f);
    EXPECT_NEAR(frame.xAxis.cross(frame.yAxis).dot(frame.normal), 1.0f, 1e-4f);
    // A loose edge: the mean of its end normals, no flip.
    mesh->addVertex(Point3(0.7f, 0.0f, 0.0f), Point3(0, 0, 1), false);
    mesh->addVertex(Point3(0.8f, 0.0f, 0.0f), Point3(0, 0, 1), false);
    const int n = int(mesh->vertices.size());
    const int loose = mesh->addEdge(n - 2, n - 1, true, true);
    ASSERT_TRUE(tool->makeEdgeFrame(loose, frame));
    EXPECT_EQ(frame.face, -1);
    EXPECT_NEAR(frame.normal.z, 1.0f, 1e-4f);
    // x = A − B = −x: y = n × x = −y.
    EXPECT_NEAR(frame.yAxis.y, -1.0f, 1e-4f);
}

TEST_F(ExtrudeToolTest, ClicksAndDoubleClicksSelectBorderEdges)
{
    start();
    const int steps = undoStack()->index();
    // A click on the bottom border edge.
    keyClick(at(-0.375f, -0.5f));
    ASSERT_EQ(selectedEdges().size(), 1u);
    EXPECT_EQ(lastStepText(), "Extrude Select");
    EXPECT_TRUE(tool->isManipulatorShown());
    EXPECT_EQ(undoStack()->index(), steps + 1);
    expectStepRoundTrips(mesh, "select");

    // Control on an unselected edge: nothing changes, nothing is recorded.
    const int afterSelect = undoStack()->index();
    keyClick(at(0.375f, -0.5f), Qt::ControlModifier);
    EXPECT_EQ(selectedEdges().size(), 1u);
    EXPECT_EQ(undoStack()->index(), afterSelect);
    clearKeys();

    // A double click: the whole border loop, one step, the release adds none.
    doubleClick(at(0.5f, 0.125f));
    EXPECT_EQ(selectedEdges().size(), 16u);
    EXPECT_EQ(lastStepText(), "Extrude Border Select");
    const int afterLoop = undoStack()->index();
    EXPECT_EQ(afterLoop, afterSelect + 2);  // the first click's select, then the loop
    expectStepRoundTrips(mesh, "border loop");

    // A click off the mesh deselects at the press; the manipulator hides.
    keyClick(at(0.8f, 0.8f));
    EXPECT_TRUE(selectedEdges().empty());
    EXPECT_EQ(lastStepText(), "Extrude Deselect");
    EXPECT_FALSE(tool->isManipulatorShown());
}

TEST_F(ExtrudeToolTest, GreenDragOnALoopAddsAQuadPerEdgeOnTheSurface)
{
    start();
    doubleClick(at(-0.375f, -0.5f));
    ASSERT_EQ(selectedEdges().size(), 16u);
    ASSERT_TRUE(tool->isManipulatorShown());
    const size_t vertices = mesh->vertices.size();
    const int quadsBefore = quads();
    const int steps = undoStack()->index();
    const Point3 grab = handlePoint(0, 0.6f);
    const Point3 to = grab + handleAxis(0) * 0.15f;
    keyDrag({pixelOf(grab), pixelOf(to)}, Qt::NoModifier, 6);
    EXPECT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Extrude");
    EXPECT_EQ(mesh->vertices.size(), vertices + 16);
    EXPECT_EQ(quads(), quadsBefore + 16);
    // The new border is closed, selected, and the old one is not.
    const std::vector<int> selected = selectedEdges();
    EXPECT_EQ(selected.size(), 16u);
    for (int e : selected) {
        EXPECT_GE(mesh->edges[size_t(e)].vertex0, int(vertices));
        EXPECT_GE(mesh->edges[size_t(e)].vertex1, int(vertices));
        EXPECT_TRUE(mesh->isBorderEdge(e));
    }
    // Crawl: the copies lie on the surface, outside the old square.
    for (size_t v = vertices; v < mesh->vertices.size(); ++v) {
        const Point3& p = mesh->vertices[v].position;
        EXPECT_NEAR(p.z, 0.0f, 1e-4f);
        EXPECT_GT(std::max(std::fabs(p.x), std::fabs(p.y)), 0.55f);
    }
    // The manipulator sits on the new border.
    EXPECT_TRUE(tool->isManipulatorShown());
    ASSERT_GE(tool->getFrameEdge(), 0);
    EXPECT_TRUE(mesh->edges[size_t(tool->getFrameEdge())].selected);
    expectStepRoundTrips(mesh, "extrude loop");
}

TEST_F(ExtrudeToolTest, OpenChainStaysOpenAndBlueFreeMoveLifts)
{
    start();
    keyClick(at(-0.375f, -0.5f));
    keyClick(at(-0.125f, -0.5f), Qt::ShiftModifier);
    keyClick(at(0.125f, -0.5f), Qt::ShiftModifier);
    clearKeys();
    ASSERT_EQ(selectedEdges().size(), 3u);
    // Free Move; the option handler ignores the button switched off.
    auto* free = tool->optionsWidget->findChild<QRadioButton*>("extrude_free");
    ASSERT_NE(free, nullptr);
    free->click();
    QApplication::processEvents();
    EXPECT_EQ(tool->getMode(), 2);
    tool->onBoolChanged("extrude_crawl", false);
    EXPECT_EQ(tool->getMode(), 2);

    // Seen from the side, the blue handle (the normal) runs across the view.
    scene->selectCamera("left");
    ASSERT_NE(scene->activeCamera, nullptr);
    scene->activeCamera->resetView(false);
    scene->activeCamera->setDistance(-15.0f);
    settle();
    const size_t vertices = mesh->vertices.size();
    const Point3 grab = handlePoint(1, 0.6f);
    const Point3 to = grab + handleAxis(1) * 0.2f;
    keyDrag({pixelOf(grab), pixelOf(to)}, Qt::NoModifier, 6);
    EXPECT_EQ(lastStepText(), "Extrude");
    ASSERT_EQ(mesh->vertices.size(), vertices + 4);
    for (size_t v = vertices; v < mesh->vertices.size(); ++v)
        EXPECT_GT(std::fabs(mesh->vertices[v].position.z), 0.1f) << v;
    // Three new border edges in an open chain: ends with one new neighbour.
    const std::vector<int> selected = selectedEdges();
    EXPECT_EQ(selected.size(), 3u);
    std::map<int, int> degree;
    for (int e : selected) {
        ++degree[mesh->edges[size_t(e)].vertex0];
        ++degree[mesh->edges[size_t(e)].vertex1];
    }
    int ends = 0;
    for (const auto& entry : degree)
        ends += entry.second == 1;
    EXPECT_EQ(ends, 2);
    expectStepRoundTrips(mesh, "open chain");
}

TEST_F(ExtrudeToolTest, ReleaseDuringNavigationIsRecordedAtTheNextPress)
{
    start();
    doubleClick(at(-0.375f, -0.5f));
    const Point3 grab = handlePoint(0, 0.6f);
    const Point3 to = grab + handleAxis(0) * 0.15f;
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    keyMove(pixelOf(grab), Qt::NoModifier);
    keyPress(pixelOf(grab), Qt::NoModifier);
    for (int s = 1; s <= 5; ++s)
        keyMove(pixelOf(grab + (to - grab) * (float(s) / 5.0f)), Qt::NoModifier, Qt::LeftButton);
    ASSERT_TRUE(tool->isExtruded());
    // The release arrives while the camera is being navigated.
    window->interface->cameraNavigating = true;
    tool->leftButtonReleased(pixelOf(to).x(), pixelOf(to).y());
    window->interface->cameraNavigating = false;
    const int steps = undoStack()->index();
    const MeshSnapshot extruded = MeshSnapshot::of(*mesh);
    EXPECT_FALSE(extruded == before);
    // The next press off the handles records the extrusion first.
    keyClick(at(0.9f, 0.9f));
    ASSERT_GE(undoStack()->index(), steps + 1);
    EXPECT_EQ(undoStack()->text(steps), "Extrude");
    while (undoStack()->index() > steps + 1)
        undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == extruded);
    undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
}

TEST_F(ExtrudeToolTest, NoSelectedBorderExtrudesNothing)
{
    start();
    tool->buildExtrudeData();
    EXPECT_TRUE(tool->getVertexRecords().empty());
    const size_t vertices = mesh->vertices.size();
    tool->extrudeSelection(0.1f);
    EXPECT_EQ(mesh->vertices.size(), vertices);
    EXPECT_FALSE(tool->isExtruded());
    // A vertex with three selected border edges uses the first two.
    mesh->addVertex(Point3(0.9f, 0.9f, 0.0f), Point3(0, 0, 1), false);
    const int hub = int(mesh->vertices.size()) - 1;
    for (const Point3& p : {Point3(0.8f, 0.9f, 0), Point3(0.9f, 0.8f, 0), Point3(0.95f, 0.95f, 0)}) {
        mesh->addVertex(p, Point3(0, 0, 1), false);
        const int e = mesh->addEdge(hub, int(mesh->vertices.size()) - 1, true, true);
        mesh->setEdgeSelected(e, 1);
    }
    tool->buildExtrudeData();
    LcExtrude::VertexRecord record;
    ASSERT_TRUE(tool->makeVertexRecord(hub, record));
    EXPECT_EQ(record.edge1, mesh->vertices[size_t(hub)].edges[0]);
    EXPECT_EQ(record.edge2, mesh->vertices[size_t(hub)].edges[1]);
}

TEST_F(ExtrudeToolTest, HandlesArePickedNearestFirstAndOnlyWhenVisible)
{
    start();
    keyClick(at(-0.375f, -0.5f));
    ASSERT_TRUE(tool->isManipulatorShown());
    LcToolManipulator* manipulator = tool->getManipulator();
    const QPoint green = pixelOf(handlePoint(0, 0.6f));
    EXPECT_EQ(manipulator->pick(green.x(), green.y(), 20), 0);
    // At the origin both handles meet; the blue one runs towards the eye.
    const QPoint origin = pixelOf(handlePoint(0, 0.0f));
    EXPECT_EQ(manipulator->pick(origin.x(), origin.y(), 20), 1);
    manipulator->widgets[0]->visible = false;
    EXPECT_EQ(manipulator->pick(green.x(), green.y(), 20), -1);
    manipulator->widgets[1]->visible = false;
    EXPECT_EQ(manipulator->pick(origin.x(), origin.y(), 20), -1);
    manipulator->widgets[0]->visible = manipulator->widgets[1]->visible = true;
}

TEST_F(ExtrudeToolTest, AnOpenExtrusionIsRecordedWhenTheToolChanges)
{
    start();
    doubleClick(at(-0.375f, -0.5f));
    const Point3 grab = handlePoint(0, 0.6f);
    const Point3 to = grab + handleAxis(0) * 0.15f;
    keyMove(pixelOf(grab), Qt::NoModifier);
    keyPress(pixelOf(grab), Qt::NoModifier);
    keyMove(pixelOf(to), Qt::NoModifier, Qt::LeftButton);
    ASSERT_TRUE(tool->isExtruded());
    window->interface->cameraNavigating = true;
    tool->leftButtonReleased(pixelOf(to).x(), pixelOf(to).y());
    window->interface->cameraNavigating = false;
    const int steps = undoStack()->index();
    ASSERT_NE(chooseTool("SimpleCreate"), nullptr);
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText(), "Extrude");
    expectStepRoundTrips(mesh, "extrusion recorded at the tool change");
}

// The extrusion adds its edges first and invalidates their ends once; the
// mesh must be the one that adding each copy and each edge in turn, every
// edge invalidating its ends at once, leaves (the order of the records and
// of the edges included).
TEST_F(ExtrudeToolTest, ExtrusionEqualsAddingEachCopyAndEdgeInTurn)
{
    start();
    doubleClick(at(-0.375f, -0.5f));
    ASSERT_EQ(selectedEdges().size(), 16u);
    tool->buildExtrudeData();
    const std::vector<LcExtrude::VertexRecord> records = tool->getVertexRecords();
    ASSERT_EQ(records.size(), 16u);
    const float s = 0.1f;

    mesh->backupGeometry();
    for (LcMesh::Edge& edge : mesh->edges)
        edge.selected = 0;
    tool->extrudeSelection(s);
    ASSERT_TRUE(tool->isExtruded());
    const MeshRecord batched = MeshRecord::of(*mesh);
    const std::string batchedTopology = topology();
    mesh->pushUndoCommand(QStringLiteral("batched"));
    undoStack()->undo();

    // The same extrusion, element by element.
    for (LcMesh::Edge& edge : mesh->edges)
        edge.selected = 0;
    std::vector<int> copyOf(mesh->vertices.size() + records.size(), -1);
    std::vector<int> copies;
    for (const LcExtrude::VertexRecord& r : records) {
        mesh->addVertex(r.position + r.yAxis * s, r.normal, false);
        copies.push_back(int(mesh->vertices.size()) - 1);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        mesh->addEdge(records[i].vertex, copies[i], false, true);
        copyOf[size_t(records[i].vertex)] = copies[i];
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const int neighbours[2] = {records[i].neighbour1, records[i].neighbour2};
        for (int k = 0; k < 2; ++k) {
            const int q = neighbours[k] >= 0 ? copyOf[size_t(neighbours[k])] : -1;
            if (q < 0 || q == copies[i] || mesh->findEdge(copies[i], q) >= 0)
                continue;
            mesh->setEdgeSelected(mesh->addEdge(copies[i], q, false, true), 1);
        }
    }
    mesh->updateGeometry();
    EXPECT_EQ(batched.differenceFrom(MeshRecord::of(*mesh)), "");
    EXPECT_EQ(batchedTopology, topology());
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

// The faces a face search makes are projected to the window as a face
// projected on its own is.
TEST_F(ExtrudeToolTest, SearchedFacesAreProjectedAsEachAlone)
{
    start();
    ASSERT_GT(mesh->vertices.size(), 8u);
    for (int v = 0; v < int(mesh->vertices.size()); v += 3)
        mesh->invalidateVertex(v);
    const size_t kept = mesh->faces.size();
    mesh->updateGeometry();
    ASSERT_GT(mesh->faces.size(), kept);
    for (int f = int(kept); f < int(mesh->faces.size()); ++f) {
        float made[3];
        std::copy(mesh->faces[size_t(f)].windowCenter, mesh->faces[size_t(f)].windowCenter + 3, made);
        mesh->projectFaceCenterToScreen(f, true);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(made[k], mesh->faces[size_t(f)].windowCenter[k]) << "face " << f << ", coordinate " << k;
    }
}
