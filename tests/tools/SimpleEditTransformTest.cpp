// The Edit tool's manipulator in the real window: its presence and centre,
// the scale handle's +100 pixel rule, rotation through the 0/360 boundary
// with soft selection, scale local with only vertices, conforming to a
// sphere and the fallback for vertices whose view ray misses the surface.
#include "support/SimpleEditTestSupport.h"

#include <cmath>

namespace {

class SimpleEditTransformTest : public SimpleEditTest
{
protected:
    // The manipulator centre as a window point with y from the top.
    QPoint centrePixel() const
    {
        return QPoint(tool->centreWindow[0], scene->viewportHeight - tool->centreWindow[1]);
    }
    // Hovers the centre so the manipulator's centre is current.
    void refreshCentre() { userMove(pixelOf(Point3(0.8f, -0.8f, 0))); }
    // Points on a circle around the centre (y from the top), counter-
    // clockwise on screen from `from` to `to` degrees.
    std::vector<QPoint> arc(float radius, float from, float to, float step = 5.0f)
    {
        std::vector<QPoint> points;
        const QPoint c = centrePixel();
        const float direction = to >= from ? 1.0f : -1.0f;
        for (float a = from;; a += step * direction) {
            if ((direction > 0 && a > to) || (direction < 0 && a < to))
                a = to;
            const float r = a * 3.14159265f / 180.0f;
            points.push_back(QPoint(c.x() + int(std::lround(radius * std::cos(r))),
                                    c.y() - int(std::lround(radius * std::sin(r)))));
            if (a == to)
                break;
        }
        return points;
    }
    float angleOf(int v) const
    {
        const Point3& p = mesh->vertices[size_t(v)].position;
        return std::atan2(p.y, p.x) * 180.0f / 3.14159265f;
    }
};

}  // namespace

TEST_F(SimpleEditTransformTest, ManipulatorNeedsTwoSelectionPoints)
{
    start();
    selectOnly({vertexAt(0, 0)});
    refreshCentre();
    EXPECT_EQ(tool->selectionPointCount, 0);
    // One edge whose ends are not selected: two points, centre at its middle.
    selectOnly({});
    const int e = mesh->findEdge(vertexAt(0, 0), vertexAt(0.25f, 0));
    mesh->edges[size_t(e)].selected = 1;
    refreshCentre();
    EXPECT_EQ(tool->selectionPointCount, 2);
    EXPECT_LT(tool->selectionCentre.distanceTo(Point3(0.125f, 0, 0)), 1e-6f);
    EXPECT_LE((centrePixel() - pixelOf(Point3(0.125f, 0, 0))).manhattanLength(), 2);
}

TEST_F(SimpleEditTransformTest, ScaleHandleAddsOneHundredPixels)
{
    start();
    const int left = vertexAt(-0.25f, 0), right = vertexAt(0.25f, 0);
    struct Row { const char* what; int dx; float expected; };
    // Pressed right above the centre (no horizontal offset): the factor is
    // (dx + 100) / 100.
    for (const Row& row : {Row{"back to the press", 0, 0.25f}, Row{"100 right", 100, 0.5f},
                           Row{"100 left", -100, 0.0f}}) {
        selectOnly({left, right});
        refreshCentre();
        ASSERT_EQ(tool->selectionPointCount, 2);
        const QPoint press = centrePixel() + QPoint(0, -20);  // on the scale ring
        const MeshRecord before = MeshRecord::of(*mesh);
        const int steps = undoStack()->index();
        userDrag({press, press + QPoint(row.dx, 0), press + QPoint(row.dx, 0)}, 5);
        EXPECT_NEAR(mesh->vertices[size_t(right)].position.x, row.expected, 0.01f) << row.what;
        EXPECT_NEAR(mesh->vertices[size_t(left)].position.x, -row.expected, 0.01f) << row.what;
        EXPECT_NEAR(mesh->vertices[size_t(right)].position.y, 0.0f, 0.01f) << row.what;
        if (undoStack()->index() > steps) {
            expectExactStep(mesh, before, "Multiple Transform", row.what);
            undoStack()->undo();
        }
    }
}

TEST_F(SimpleEditTransformTest, SoftVerticesKeepTurningThroughTheWrap)
{
    start();
    setOption(tool, "simpleEdit_softSelect", true);
    setInt("simpleEdit_softSize", 400);  // 0.4 scene units on this plane
    const int left = vertexAt(-0.25f, 0), right = vertexAt(0.25f, 0);
    const int soft = vertexAt(-0.25f, 0.25f);
    // A quarter turn counter-clockwise, once away from and once across the
    // 0/360 boundary: the soft vertex turns by its weight of the same angle.
    struct Row { const char* what; float from, to; };
    for (const Row& row : {Row{"plain", 135.0f, 225.0f}, Row{"across the wrap", -45.0f, 45.0f}}) {
        selectOnly({left, right});
        refreshCentre();
        tool->computeSoftSelection();
        ASSERT_TRUE(tool->hasSoftWeight(soft));
        const float w = tool->softWeight[size_t(soft)];
        const float hardBefore = angleOf(right), softBefore = angleOf(soft);
        userDrag(arc(33.0f, row.from, row.to), 1);
        ASSERT_EQ(lastStepText(), "Multiple Transform") << row.what;
        auto turned = [](float after, float before) {
            float d = after - before;
            while (d > 180.0f)
                d -= 360.0f;
            while (d < -180.0f)
                d += 360.0f;
            return d;
        };
        const float hard = turned(angleOf(right), hardBefore);
        EXPECT_NEAR(hard, 90.0f, 2.0f) << row.what;
        EXPECT_NEAR(turned(angleOf(soft), softBefore), hard * w, 2.0f) << row.what;
        undoStack()->undo();
    }
}

TEST_F(SimpleEditTransformTest, ScaleLocalMovesOnlyEdgeEnds)
{
    start();
    selectOnly({vertexAt(-0.25f, 0), vertexAt(0.25f, 0)});
    refreshCentre();
    const MeshRecord before = MeshRecord::of(*mesh);
    const int steps = undoStack()->index();
    // The scale-local square: (a − q + u) from the centre on both axes.
    const float s = float(tool->manipulatorSize);
    const int offset = int(s / 3.5f - s / 10.0f + s / 80.0f);
    const QPoint press = centrePixel() + QPoint(offset, -offset);
    userDrag({press, press + QPoint(60, 0)}, 4);
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_EQ(MeshRecord::of(*mesh).differenceFrom(before), "");
}

TEST_F(SimpleEditTransformTest, MovedVerticesConformToTheSphere)
{
    start(ReferenceShapes::icosphere(1.0f, 4).text(), ReferenceShapes::icosphere(1.0f, 1).text());
    std::vector<int> front;
    for (size_t v = 0; v < mesh->vertices.size() && front.size() < 3; ++v)
        if (mesh->vertices[v].position.z > 0.6f)
            front.push_back(int(v));
    ASSERT_EQ(front.size(), 3u);
    selectOnly(front);
    refreshCentre();
    const MeshRecord before = MeshRecord::of(*mesh);
    const QPoint press = centrePixel();
    userDrag({press, press + QPoint(40, 25)}, 6);
    expectExactStep(mesh, before, "Multiple Transform", "move on the sphere");
    for (int v : front) {
        const float r = mesh->vertices[size_t(v)].position.length();
        EXPECT_GT(r, 0.985f) << v;
        EXPECT_LT(r, 1.001f) << v;
        EXPECT_GT(mesh->vertices[size_t(v)].position.distanceTo(before.vertices[size_t(v)].position),
                  0.05f)
            << v;
    }
}

TEST_F(SimpleEditTransformTest, VerticesMovedOffTheSurfaceAreConformedWithAWarning)
{
    start();
    const int a = vertexAt(0.5f, 0.5f), b = vertexAt(0.5f, 0.25f);
    selectOnly({a, b});
    refreshCentre();
    startLogCapture();
    const QPoint press = centrePixel();
    // 0.8 scene units to the right: past the plane's edge at x = 1.
    const int dx = pixelOf(Point3(1.3f, 0, 0)).x() - pixelOf(Point3(0.5f, 0, 0)).x();
    userDrag({press, press + QPoint(dx, 0), press + QPoint(dx + 1, 0)}, 6);
    ASSERT_EQ(lastStepText(), "Multiple Transform");
    EXPECT_TRUE(logContains(QString("Couldn't reproject vertex %1 ... Conforming...").arg(a)))
        << capturedLog.toStdString();
    for (int v : {a, b}) {
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.x, 1.0f, 1e-3f);
        EXPECT_NEAR(mesh->vertices[size_t(v)].position.z, 0.0f, 1e-4f);
    }
}

// The soft selection searches a spatial index: on random meshes with
// random selections (vertices, edges, quads; ties included, from repeated
// positions) its sources and weights equal those of the plain scans.
TEST_F(SimpleEditTransformTest, SoftSelectionEqualsThePlainScans)
{
    start(ReferenceShapes::plane().text(), ReferenceShapes::grid(6, 6, -0.6f, 0.6f, -0.6f, 0.6f).text());
    setOption(tool, "simpleEdit_softSelect", true);
    setInt("simpleEdit_softSize", 250);
    symmetryOn();
    std::srand(7);
    auto random = [] { return float(std::rand()) / float(RAND_MAX); };
    for (int round = 0; round < 6; ++round) {
        const bool excludeSym = round % 2 == 1;
        setOption(tool, "simpleEdit_excludeSym", excludeSym);
        for (LcMesh::Vertex& v : mesh->vertices) {
            // Snapped to a coarse lattice now and then, so equal distances occur.
            v.position = Point3(random() * 1.2f - 0.6f, random() * 1.2f - 0.6f, 0.0f);
            if (round >= 2 && std::rand() % 3 == 0)
                v.position = Point3(std::round(v.position.x * 10) / 10, std::round(v.position.y * 10) / 10, 0);
            v.selected = std::rand() % 9 == 0;
        }
        for (LcMesh::Edge& e : mesh->edges)
            e.selected = round >= 4 && std::rand() % 15 == 0;
        for (LcMesh::Face& f : mesh->faces)
            f.selected = round >= 3 && std::rand() % 20 == 0;
        tool->computeSoftSelection();
        // The scans, as the rules state them.
        const int n = int(mesh->vertices.size());
        const float radius = tool->softRadius;
        std::vector<int> source(size_t(n), -1);
        std::vector<float> distance(size_t(n), -1.0f);
        auto side = [&](int v, int s) {
            return !excludeSym || !scene->isSameSideOfSymmetryPlane(mesh->vertices[size_t(v)].position,
                                                                    mesh->vertices[size_t(s)].position);
        };
        for (int v = 0; v < n; ++v) {
            if (mesh->vertices[size_t(v)].selected)
                continue;
            const int s = mesh->findClosestSelectedVertex(v);
            if (s < 0 || !side(v, s))
                continue;
            const float d = mesh->vertices[size_t(v)].position.distanceTo(mesh->vertices[size_t(s)].position);
            if (d <= radius) {
                source[size_t(v)] = s;
                distance[size_t(v)] = d;
            }
        }
        auto reach = [&](int s, auto excluded) {
            for (int v = 0; v < n; ++v) {
                if (excluded(v))
                    continue;
                const float d = mesh->vertices[size_t(v)].position.distanceTo(mesh->vertices[size_t(s)].position);
                if (d > radius || !side(v, s))
                    continue;
                if (source[size_t(v)] == -1 || d < distance[size_t(v)]) {
                    source[size_t(v)] = s;
                    distance[size_t(v)] = d;
                }
            }
        };
        bool anyEdge = false;
        for (const LcMesh::Edge& e : mesh->edges)
            if (e.selected) {
                anyEdge = true;
                for (int end : {e.vertex0, e.vertex1})
                    reach(end, [&](int v) { return v == e.vertex0 || v == e.vertex1; });
            }
        for (const LcMesh::Face& f : mesh->faces)
            if (f.selected && f.count == 4)
                for (int c = 0; c < 4; ++c)
                    reach(f.vertices[c], [&](int v) {
                        return v == f.vertices[0] || v == f.vertices[1] || v == f.vertices[2] || v == f.vertices[3];
                    });
        if (anyEdge)
            for (const LcMesh::Edge& e : mesh->edges)
                if (e.selected)
                    source[size_t(e.vertex0)] = source[size_t(e.vertex1)] = -1;
        int differences = 0;
        for (int v = 0; v < n; ++v) {
            differences += tool->softSource[size_t(v)] != source[size_t(v)];
            if (source[size_t(v)] != -1) {
                EXPECT_EQ(tool->softDistance[size_t(v)], distance[size_t(v)]) << round << " " << v;
            }
        }
        EXPECT_EQ(differences, 0) << "round " << round;
    }
}
