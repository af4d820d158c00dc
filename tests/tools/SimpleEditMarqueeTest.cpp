// The Edit tool's marquees and brush in the real window: rectangles both
// ways with strict borders, the circle's radius rule for points and edge
// ends, short lassos, back faces of a closed cube, Control with symmetric
// selection, and brush strokes that pass an element twice or end off it.
#include "support/SimpleEditTestSupport.h"
#include "tools/simpleedit/LcEditMirrorLookup.h"

#include <memory>
#include <numeric>
#include <random>

namespace {

class SimpleEditMarqueeTest : public SimpleEditTest
{
protected:
    // The window position a vertex's pick uses: truncated, y from the top.
    QPoint truncatedPixelOf(const Point3& p)
    {
        Point3 w;
        scene->projectToScreen(w, p, true, false);
        return QPoint(int(w.x), int(w.y));
    }
    void mode(const char* name) { setOption(tool, name, true); }
};

}  // namespace

TEST_F(SimpleEditMarqueeTest, RectangleEitherWayWithStrictBorders)
{
    start();
    struct Row
    {
        const char* what;
        QPoint from, to;
        size_t vertices, edges, faces;
    };
    // Above and below the grid, in the columns of x = ∓0.25: those columns
    // lie on the borders.
    const QPoint border0 = QPoint(truncatedPixelOf(Point3(-0.25f, 0, 0)).x(), pixelOf(Point3(0, 0.7f, 0)).y());
    const QPoint border1 = QPoint(truncatedPixelOf(Point3(0.25f, 0, 0)).x(), pixelOf(Point3(0, -0.7f, 0)).y());
    const std::vector<Row> rows = {
        {"down right", pixelOf(Point3(-0.3f, 0.3f, 0)), pixelOf(Point3(0.3f, -0.3f, 0)), 9, 12, 4},
        {"up left", pixelOf(Point3(0.3f, -0.3f, 0)), pixelOf(Point3(-0.3f, 0.3f, 0)), 9, 12, 4},
        // Only the column x = 0 and the faces beside it are strictly inside.
        {"on the border", border0, border1, 5, 4, 8},
    };
    for (const Row& row : rows) {
        selectOnly({});
        const MeshRecord before = MeshRecord::of(*mesh);
        userDrag({row.from, row.to}, 6);
        EXPECT_EQ(selectedVertices().size(), row.vertices) << row.what;
        EXPECT_EQ(selectedEdges().size(), row.edges) << row.what;
        EXPECT_EQ(selectedFaces().size(), row.faces) << row.what;
        expectExactStep(mesh, before, "Marquee Change Selection", row.what);
    }
    // A marquee over empty space finds nothing: no marquee step.
    selectOnly({});
    const int steps = undoStack()->index();
    userDrag({pixelOf(Point3(0.6f, 0.6f, 0)), pixelOf(Point3(0.9f, 0.9f, 0))}, 4);
    EXPECT_EQ(undoStack()->index(), steps);
}

TEST_F(SimpleEditMarqueeTest, CircleTakesPointsAtTheRadiusButNotEdgeEnds)
{
    start();
    mode("simpleEdit_selectModeCircle");
    // Centred just above the top middle vertex (on empty space), the rim
    // through the vertex below it: that vertex is inside, the edge from it
    // to the top vertex (whose other end is well inside) is not.
    const QPoint centre = truncatedPixelOf(Point3(0, 0.55f, 0));
    const QPoint rim = truncatedPixelOf(Point3(0, 0.25f, 0));
    const MeshRecord before = MeshRecord::of(*mesh);
    userDrag({centre, rim}, 5);
    const int onRim = vertexAt(0, 0.25f), top = vertexAt(0, 0.5f);
    EXPECT_TRUE(mesh->vertices[size_t(onRim)].selected);
    EXPECT_TRUE(mesh->vertices[size_t(top)].selected);
    EXPECT_FALSE(mesh->vertices[size_t(vertexAt(0, 0))].selected);
    EXPECT_FALSE(mesh->edges[size_t(mesh->findEdge(top, onRim))].selected);
    EXPECT_TRUE(mesh->edges[size_t(mesh->findEdge(top, vertexAt(0.25f, 0.5f)))].selected);
    expectExactStep(mesh, before, "Marquee Change Selection", "circle");
}

TEST_F(SimpleEditMarqueeTest, LassoNeedsMoreThanFiveSamples)
{
    start();
    mode("simpleEdit_selectModeLasso");
    // Around the centre vertex (0, 0), closed back to the start.
    const std::vector<QPoint> around = {pixelOf(Point3(-0.08f, -0.08f, 0)), pixelOf(Point3(0.08f, -0.08f, 0)),
                                        pixelOf(Point3(0.08f, 0.08f, 0)), pixelOf(Point3(-0.08f, 0.08f, 0)),
                                        pixelOf(Point3(-0.08f, -0.07f, 0))};
    for (int steps : {1, 3}) {
        selectOnly({});
        const int before = undoStack()->index();
        userDrag(around, steps);  // 4 or 12 samples
        if (steps == 1) {
            EXPECT_TRUE(selectedVertices().empty());
            EXPECT_EQ(undoStack()->index(), before);
        } else {
            EXPECT_EQ(selectedVertices(), std::vector<int>{vertexAt(0, 0)});
            EXPECT_EQ(lastStepText(), "Marquee Change Selection");
        }
    }
}

TEST_F(SimpleEditMarqueeTest, BackFacesOfAClosedCubeNeedTheOption)
{
    start(ReferenceShapes::cube(0.5f, 8, true).text(), ReferenceShapes::cube().text());
    struct Row { bool backFaces; size_t vertices, edges, faces; };
    // Facing away means a positive dot product with the view: the side
    // faces (at right angles) count as facing.
    for (const Row& row : {Row{false, 4, 4, 5}, Row{true, 8, 12, 6}}) {
        setOption(tool, "simpleEdit_backFaces", row.backFaces);
        selectOnly({});
        userDrag({pixelOf(Point3(-0.8f, 0.8f, 0)), pixelOf(Point3(0.8f, -0.8f, 0))}, 4);
        EXPECT_EQ(selectedVertices().size(), row.vertices) << row.backFaces;
        EXPECT_EQ(selectedEdges().size(), row.edges) << row.backFaces;
        EXPECT_EQ(selectedFaces().size(), row.faces) << row.backFaces;
        for (int v : selectedVertices()) {
            if (!row.backFaces) {
                EXPECT_GT(mesh->vertices[size_t(v)].position.z, 0.0f);
            }
        }
    }
}

TEST_F(SimpleEditMarqueeTest, SymmetricSelectionOnlyAddsCounterparts)
{
    start();
    symmetryOn();
    setOption(tool, "simpleEdit_selectEdges", false);
    setOption(tool, "simpleEdit_selectFaces", false);
    const QPoint a = pixelOf(Point3(-0.7f, 0.7f, 0)), b = pixelOf(Point3(-0.1f, -0.7f, 0));
    // Plain over the left half: both halves.
    selectOnly({});
    userDrag({a, b}, 4);
    EXPECT_EQ(selectedVertices().size(), 20u);
    // Control over the left half of a full selection: the left half goes,
    // its counterparts stay.
    std::vector<int> all;
    for (int v = 0; v < 25; ++v)
        all.push_back(v);
    selectOnly(all);
    const MeshRecord before = MeshRecord::of(*mesh);
    userDrag({a, b}, 4, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selectedVertices().size(), 15u);
    for (int v : selectedVertices()) {
        EXPECT_GE(mesh->vertices[size_t(v)].position.x, 0.0f);
    }
    expectExactStep(mesh, before, "Marquee Change Selection", "control");
}

// The marquee and the brush look their elements' counterparts up together
// on all cores, reflecting through the scene without recording anything:
// the answers must be those of the lookups one by one (which go through the
// scene's mirroring), and the scene's record of the latest mirroring must
// end as those leave it.
TEST_F(SimpleEditMarqueeTest, CounterpartsOnAllCoresEqualTheLookupsOneByOne)
{
    start();
    symmetryOn();
    scene->symmetryTolerance = 20.0f;
    const float t = scene->getSymmetryTolerance();
    ASSERT_GT(t, 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The grid jittered (some edges keep a counterpart, some lose it), then
    // loose points: exact mirror pairs, pairs just inside and just outside
    // the tolerance, points on the plane and coincident copies (ties).
    for (LcMesh::Vertex& v : mesh->vertices)
        v.position.x += (v.position.x > 0.0f ? 1.5f : 0.0f) * t * unit(rng);
    for (int i = 0; i < 3000; ++i) {
        LcMesh::Vertex v;
        v.position = Point3(unit(rng), unit(rng), 0.0f);
        if (i % 11 == 0)
            v.position.x = 0.0f;
        mesh->vertices.push_back(v);
        if (i % 3 == 0) {
            v.position.x = -v.position.x + (i % 2 ? 0.9f : 1.1f) * t * (i % 5 ? 0.0f : 1.0f);
            mesh->vertices.push_back(v);
        }
        if (i % 17 == 0)
            mesh->vertices.push_back(v);
    }
    for (LcMesh::Face& f : mesh->faces)
        f.center.x += 1.5f * t * unit(rng);
    tool->mirrorLookup.reset();
    const size_t counts[] = {mesh->vertices.size(), mesh->edges.size(), mesh->faces.size()};
    for (int kind = 1; kind <= 3; ++kind) {
        std::vector<int> all(counts[kind - 1]);
        std::iota(all.begin(), all.end(), 0);
        // Out-of-range indices have no counterpart either way.
        all.push_back(-1);
        all.push_back(int(counts[kind - 1]));
        scene->lastMirrorSnapped = true;
        const std::vector<int> together = tool->findSymmetricElements(all, kind);
        const Point3 recorded = scene->lastMirrorSource;
        EXPECT_FALSE(scene->lastMirrorSnapped) << kind;
        ASSERT_EQ(together.size(), all.size());
        size_t found = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(together[i], tool->findSymmetricElement(all[i], kind)) << kind << " " << all[i];
            found += together[i] >= 0;
        }
        EXPECT_GT(found, 0u) << kind;
        EXPECT_LT(found, all.size() - 2) << kind;
        // The last point the lookups one by one mirror: the last valid
        // element's (an edge's second end).
        const int last = int(counts[kind - 1]) - 1;
        const Point3 expected =
            kind == 1   ? mesh->vertices[size_t(last)].position
            : kind == 2 ? mesh->vertices[size_t(mesh->edges[size_t(last)].vertex1)].position
                        : mesh->faces[size_t(last)].center;
        EXPECT_EQ(recorded.x, expected.x) << kind;
        EXPECT_EQ(recorded.y, expected.y) << kind;
        EXPECT_EQ(recorded.z, expected.z) << kind;
    }
}

TEST_F(SimpleEditMarqueeTest, BrushChangesEachElementOnceAndRecordsEveryChange)
{
    start();
    mode("simpleEdit_selectModeBrush");
    setInt("simpleEdit_brushSize", 10);
    // Paths chosen to pass no element but the centre vertex.
    const QPoint centre = pixelOf(Point3(0, 0, 0));
    const QPoint away = pixelOf(Point3(0.125f, 0.06f, 0));
    const QPoint empty = pixelOf(Point3(0.125f, 0.8f, 0));
    // Shift over the centre vertex, away, back over it: toggled once.
    selectOnly({});
    MeshRecord before = MeshRecord::of(*mesh);
    userDrag({empty, centre, away, centre, empty}, 6, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selectedVertices(), std::vector<int>{vertexAt(0, 0)});
    expectExactStep(mesh, before, "Brush Select", "twice");
    // The stroke ends off every element: the change it made is still one
    // undo step.
    selectOnly({});
    before = MeshRecord::of(*mesh);
    userDrag({away, centre, empty}, 6, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selectedVertices(), std::vector<int>{vertexAt(0, 0)});
    expectExactStep(mesh, before, "Brush Select", "ends off");
    // A plain click on empty space clears the selection, also one step.
    selectOnly({vertexAt(0, 0)});
    before = MeshRecord::of(*mesh);
    userClick(empty);
    EXPECT_TRUE(selectedVertices().empty());
    expectExactStep(mesh, before, "Brush Select", "clear");
}

// The counterpart lookup is kept from one gesture to the next while the
// mesh does not change, and never answers from positions that have moved
// since: after a marquee, a vertex drag, its undo and its redo, every
// counterpart equals the one a lookup made afresh finds.
TEST_F(SimpleEditMarqueeTest, KeptCounterpartLookupAnswersAsAFreshOneAfterEditsAndUndo)
{
    start();
    symmetryOn();
    scene->symmetryTolerance = 20.0f;
    setOption(tool, "simpleEdit_symSelect", true);
    const int corner = vertexAt(0.5f, 0.5f);
    const int mirrorCorner = vertexAt(-0.5f, 0.5f);
    ASSERT_GE(corner, 0);
    ASSERT_GE(mirrorCorner, 0);
    auto all = [](size_t n) {
        std::vector<int> list(n);
        std::iota(list.begin(), list.end(), 0);
        return list;
    };
    // The answers through the kept lookup, then through one made now (the
    // kept one is put back: the next step checks it again).
    auto expectAsFresh = [&](const char* step) {
        std::vector<std::vector<int>> kept, fresh;
        const size_t counts[] = {mesh->vertices.size(), mesh->edges.size(), mesh->faces.size()};
        for (int kind = 1; kind <= 3; ++kind)
            kept.push_back(tool->findSymmetricElements(all(counts[kind - 1]), kind));
        std::unique_ptr<LcEditMirrorLookup> keptLookup = std::move(tool->mirrorLookup);
        for (int kind = 1; kind <= 3; ++kind)
            fresh.push_back(tool->findSymmetricElements(all(counts[kind - 1]), kind));
        tool->mirrorLookup = std::move(keptLookup);
        EXPECT_EQ(kept, fresh) << step;
        return kept;
    };
    const QPoint from = pixelOf(Point3(-0.9f, 0.9f, 0)), to = pixelOf(Point3(0.9f, -0.9f, 0));
    selectOnly({});
    userDrag({from, to}, 6);
    EXPECT_EQ(selectedVertices().size(), mesh->vertices.size());
    EXPECT_EQ(expectAsFresh("marquee")[0][size_t(corner)], mirrorCorner);
    // Nothing moved: the next marquee keeps the lookup.
    const LcEditMirrorLookup* kept = tool->mirrorLookup.get();
    ASSERT_NE(kept, nullptr);
    selectOnly({});
    userDrag({from, to}, 6);
    EXPECT_EQ(tool->mirrorLookup.get(), kept);
    expectAsFresh("second marquee");

    // The mirror corner dragged away alone (neither selecting nor moving
    // its counterpart with it): the corner loses its counterpart.
    setOption(tool, "simpleEdit_symSelect", false);
    setOption(tool, "simpleEdit_symTransform", false);
    selectOnly({});
    const QPoint start = pixelOf(Point3(-0.5f, 0.5f, 0)) + QPoint(3, 3);
    const QPoint end = pixelOf(Point3(-0.62f, 0.6f, 0));
    userMove(start);
    userPress(start);
    for (int s = 1; s <= 6; ++s)
        userMove(start + (end - start) * (s / 6.0), Qt::LeftButton);
    userRelease(end);
    ASSERT_EQ(lastStepText().toStdString(), "Move Vertex");
    EXPECT_EQ(expectAsFresh("moved")[0][size_t(corner)], -1);
    // A hover with symmetric selection looks the corner's counterpart up
    // among the moved positions.
    setOption(tool, "simpleEdit_symSelect", true);
    userMove(pixelOf(Point3(0.5f, 0.5f, 0)));
    EXPECT_EQ(tool->symVertex, -1);
    // Back where it was, and moved again: a lookup kept from either state
    // would answer for the other.
    undoStack()->undo();
    QApplication::processEvents();
    EXPECT_EQ(expectAsFresh("undone")[0][size_t(corner)], mirrorCorner);
    undoStack()->redo();
    QApplication::processEvents();
    EXPECT_EQ(expectAsFresh("redone")[0][size_t(corner)], -1);
    // A hover after the redo reads the same counterparts.
    userMove(pixelOf(Point3(0.5f, 0.5f, 0)) + QPoint(1, 0));
    EXPECT_EQ(tool->symVertex, -1);
    expectAsFresh("hovered");
}
