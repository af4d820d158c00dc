// The Mesh Modify, Mesh Select and Morpher panels in the real main window:
// a reference mesh loaded from a file, a work mesh imported under it, the
// panel buttons clicked, the history, undo and redo, and a repaint read back.
#include "objects/mesh/objectfeatures/LcMeshMorpherFeature.h"
#include "support/ToolTestRig.h"

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>

#include <cmath>

namespace
{

class MeshPanelsWindow : public ToolWindowFixture
{
protected:
    QAbstractButton* button(const char* name)
    {
        const auto found = window->findChildren<QAbstractButton*>(QString::fromLatin1(name));
        EXPECT_EQ(found.size(), 1) << name;
        return found.isEmpty() ? nullptr : found.first();
    }
    void click(const char* name)
    {
        QAbstractButton* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
        QApplication::processEvents();
    }
    LcMeshMorpher* morpherOf(LcMesh* mesh)
    {
        for (LcObjectFeature* f : mesh->features)
            if (auto* m = qobject_cast<LcMeshMorpher*>(f))
                return m;
        return nullptr;
    }
};

// The sphere's points turned about y by an angle growing with y, and scaled.
ReferenceShapes::Obj twisted(ReferenceShapes::Obj o, float scale, bool shuffle)
{
    for (Point3& p : o.vertices) {
        const float a = 0.6f * p.y;
        p = Point3(std::cos(a) * p.x + std::sin(a) * p.z, p.y, -std::sin(a) * p.x + std::cos(a) * p.z) * scale;
    }
    if (shuffle)
        std::reverse(o.faces.begin(), o.faces.end());
    return o;
}

}  // namespace

TEST_F(MeshPanelsWindow, ModifyAndSelectButtonsEditTheMeshWithOneStepEach)
{
    loadReference("plane", ReferenceShapes::plane(8).text());
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid(2, 2, -0.5f, 0.5f, -0.5f, 0.5f).text());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->faces.size(), 4u);

    // Select All, twice: one step.
    const int start = undoStack()->index();
    click("select_selectAll");
    EXPECT_EQ(lastStepText(), "Select All");
    expectStepRoundTrips(mesh, "select all");
    click("select_selectAll");
    EXPECT_EQ(undoStack()->index(), start + 1);

    // Connect the selected edges: every quad is split into four.
    click("select_deselectFaces");
    click("select_deselectVertices");
    EXPECT_EQ(lastStepText(), "Deselect Vertices");
    click("modify_connect");
    EXPECT_EQ(lastStepText(), "Connect Edges");
    EXPECT_EQ(mesh->faces.size(), 20u);  // each quad: a diamond and four corners
    expectStepRoundTrips(mesh, "connect");

    // Relax the centre vertex moved off the grid.
    click("select_deselectAll");
    mesh->vertices[0].selected = 1;
    click("modify_relax");
    EXPECT_EQ(lastStepText(), "Relax Mesh");
    expectStepRoundTrips(mesh, "relax");

    // The resets change only their option: no step in the history.
    mesh->setIntValue("modify_relaxIntensity", 70);
    const int beforeResets = undoStack()->index();
    click("modify_relaxIntensityReset");
    click("modify_weldToleranceReset");
    click("modify_grabToleranceReset");
    EXPECT_EQ(undoStack()->index(), beforeResets) << lastStepText().toStdString();
    EXPECT_EQ(mesh->getIntProperty("modify_relaxIntensity"), 50);

    // An action with nothing to do leaves the history as it was.
    const int before = undoStack()->index();
    click("select_deselectAll");
    click("modify_spin");
    click("modify_straighten");
    EXPECT_EQ(undoStack()->index(), before + 1);  // only the deselect
}

TEST_F(MeshPanelsWindow, MorpherPutsTheMeshBackOnAChangedReference)
{
    const ReferenceShapes::Obj sphere = ReferenceShapes::icosphere(1.0f, 2);
    LcReferenceMesh* reference = loadReference("sphere", sphere.text());
    ASSERT_NE(reference, nullptr);
    // The work mesh: a coarser sphere just outside the reference.
    LcMesh* mesh = importMesh("work", ReferenceShapes::icosphere(1.02f, 1).text());
    ASSERT_NE(mesh, nullptr);
    LcMeshMorpher* morpher = morpherOf(mesh);
    ASSERT_NE(morpher, nullptr);
    EXPECT_FALSE(button("morpher_apply")->isEnabled());

    click("morpher_store");
    ASSERT_EQ(morpher->records.size(), mesh->vertices.size());
    EXPECT_TRUE(button("morpher_apply")->isEnabled());
    for (const auto& r : morpher->records)
        EXPECT_TRUE(r.valid);

    // The stored points are drawn green, through the sphere: the ones on
    // its far side show too.
    ASSERT_TRUE(morpher->showPoints);
    frontView();
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    const QImage image = gl->grabFramebuffer();
    const qreal ratio = image.width() / qreal(viewport->width());
    int behind = 0;
    int green = 0;
    for (const auto& r : morpher->records) {
        if (r.surfacePoint.z > -0.5f)
            continue;
        ++behind;
        const QPoint q = pixelOf(r.surfacePoint);
        const QColor colour = image.pixelColor(int(q.x() * ratio), int(q.y() * ratio));
        if (colour.green() > 180 && colour.red() < 120 && colour.blue() < 120)
            ++green;
    }
    ASSERT_GT(behind, 3);
    EXPECT_GE(green * 4, behind * 3) << green << " of " << behind;

    // Replaced by a scaled, twisted copy with the same triangles.
    const float scale = 1.7f;
    hub->dialogs.answerFile(writeFile("twisted.obj", twisted(sphere, scale, false).text()));
    window->interface->exec("replaceReference");
    QApplication::processEvents();
    ASSERT_EQ(morpher->records.size(), mesh->vertices.size());  // same count: kept

    const MeshSnapshot beforeApply = MeshSnapshot::of(*mesh);
    auto expectOnNewSurface = [&](const char* where) {
        const float tolerance = 1e-5f * 2.0f * scale * std::sqrt(3.0f);
        for (size_t j = 0; j < mesh->vertices.size(); ++j) {
            const auto& r = morpher->records[j];
            Point3 a, b, c;
            reference->getTriangleVertices(r.hit.triangle, a, b, c);
            const Point3 place = a * (1.0f - r.u - r.v) + b * r.u + c * r.v;
            EXPECT_LT(mesh->vertices[j].position.distanceTo(place), tolerance) << where << " " << j;
        }
    };
    click("morpher_apply");
    EXPECT_EQ(lastStepText(), "Morpher");
    expectOnNewSurface("apply");
    expectStepRoundTrips(mesh, "apply");
    const MeshSnapshot afterApply = MeshSnapshot::of(*mesh);

    // A second apply changes nothing.
    click("morpher_apply");
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == afterApply);

    // Undo of "Morpher" brings the positions back.
    undoStack()->undo();
    undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == beforeApply);
    undoStack()->redo();

    // The same copy with its triangles in another order is accepted; the
    // vertices follow the triangles of the same index.
    hub->dialogs.answerFile(writeFile("shuffled.obj", twisted(sphere, scale, true).text()));
    window->interface->exec("replaceReference");
    QApplication::processEvents();
    ASSERT_FALSE(morpher->records.empty());
    click("morpher_apply");
    EXPECT_EQ(lastStepText(), "Morpher");
    expectOnNewSurface("shuffled");

    // Another triangle count drops the data with the warning.
    hub->dialogs.answerFile(writeFile("finer.obj", ReferenceShapes::icosphere(1.0f, 3).text()));
    window->interface->exec("replaceReference");
    QApplication::processEvents();
    EXPECT_TRUE(morpher->records.empty());
    EXPECT_TRUE(hub->logText().contains(
        "Warning: Morpher reference mesh number of triangles different than the stored one!"));
    EXPECT_FALSE(button("morpher_apply")->isEnabled());
}

TEST_F(MeshPanelsWindow, MorpherRefusesAMeshThatLostVerticesAndAMeshWithoutReference)
{
    const ReferenceShapes::Obj sphere = ReferenceShapes::icosphere(1.0f, 1);
    loadReference("sphere", sphere.text());
    LcMesh* mesh = importMesh("work", ReferenceShapes::icosphere(1.1f, 0).text());
    ASSERT_NE(mesh, nullptr);
    LcMeshMorpher* morpher = morpherOf(mesh);
    click("morpher_store");
    ASSERT_EQ(morpher->records.size(), 12u);

    // The mesh lost a vertex after the store: refused, data kept.
    mesh->backupGeometry();
    mesh->deleteVertex(11, true);
    mesh->generateRenderData();
    const MeshSnapshot lost = MeshSnapshot::of(*mesh);
    const int steps = undoStack()->index();
    click("morpher_apply");
    EXPECT_EQ(undoStack()->index(), steps);
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == lost);
    EXPECT_EQ(morpher->records.size(), 12u);
    EXPECT_TRUE(hub->logText().contains("Warning:"));

    // Nothing stored: apply alerts and moves nothing.
    click("morpher_clear");
    EXPECT_FALSE(button("morpher_apply")->isEnabled());
    morpher->apply();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == lost);
    EXPECT_TRUE(hub->logText().contains("No stored Morpher data to apply!"));

    // Without a reference mesh nothing is stored.
    mesh->referenceMesh = nullptr;
    morpher->store();
    EXPECT_TRUE(morpher->records.empty());
    EXPECT_FALSE(morpher->stored);
}

TEST_F(MeshPanelsWindow, MorpherLeavesAVertexOnADegenerateTriangleInPlace)
{
    // A plane and, far from it, a triangle whose corners lie on one line.
    auto withSliver = [](float scale) {
        ReferenceShapes::Obj o = ReferenceShapes::plane(2);
        const int base = int(o.vertices.size());
        o.vertices.push_back(Point3(0.7f, 0.8f, 0.5f));
        o.vertices.push_back(Point3(0.8f, 0.8f, 0.5f));
        o.vertices.push_back(Point3(0.9f, 0.8f, 0.5f));
        o.faces.push_back({base, base + 1, base + 2});
        for (Point3& p : o.vertices)
            p = p * scale;
        return o;
    };
    loadReference("sliver", withSliver(1.0f).text());
    ReferenceShapes::Obj work;
    work.vertices = {Point3(0, 0, 0.1f), Point3(0.5f, 0, 0.1f), Point3(0.8f, 0.75f, 0.55f)};
    work.faces = {{0, 1, 2}};
    LcMesh* mesh = importMesh("work", work.text());
    ASSERT_NE(mesh, nullptr);
    LcMeshMorpher* morpher = morpherOf(mesh);
    click("morpher_store");
    ASSERT_EQ(morpher->records.size(), 3u);
    EXPECT_TRUE(morpher->records[0].valid);
    EXPECT_FALSE(morpher->records[2].valid);
    EXPECT_EQ(morpher->records[2].failed, 1);

    // Its point is drawn red where the surface point lies.
    frontView();
    auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
    ASSERT_NE(gl, nullptr);
    const QImage image = gl->grabFramebuffer();
    const qreal ratio = image.width() / qreal(viewport->width());
    const QPoint q = pixelOf(morpher->records[2].surfacePoint);
    const QColor colour = image.pixelColor(int(q.x() * ratio), int(q.y() * ratio));
    EXPECT_GT(colour.red(), 180) << q.x() << "," << q.y();
    EXPECT_LT(colour.green(), 120);
    EXPECT_LT(colour.blue(), 120);

    hub->dialogs.answerFile(writeFile("bigger.obj", withSliver(1.5f).text()));
    window->interface->exec("replaceReference");
    QApplication::processEvents();
    const Point3 kept = mesh->vertices[2].position;
    click("morpher_apply");
    EXPECT_EQ(lastStepText(), "Morpher");
    EXPECT_EQ(mesh->vertices[2].position, kept);
    EXPECT_NEAR(mesh->vertices[1].position.x, 0.75f, 1e-5f);
    EXPECT_TRUE(hub->logText().contains("Warning: Vertex 2 has no valid morph data, leaving it in place..."));
}

TEST_F(MeshPanelsWindow, MorpherStoreFindsEachVertexsClosestPointAndDrawsAFewFramesNotOneAPercent)
{
    LcReferenceMesh* reference = loadReference("sphere", ReferenceShapes::icosphere(1.0f, 4).text());
    ASSERT_NE(reference, nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::icosphere(1.05f, 3).text());
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(mesh->vertices.size(), 600u);  // several vertices to each percent
    LcMeshMorpher* morpher = morpherOf(mesh);
    ASSERT_NE(morpher, nullptr);
    ASSERT_TRUE(morpher->showPoints);
    frontView();

    // With the point display on, the views are redrawn as the store goes,
    // a few times a second at most, never at every percent.
    QElapsedTimer clock;
    const int framesBefore = viewport->framesPainted;
    clock.start();
    click("morpher_store");
    const qint64 ms = clock.elapsed();
    const int frames = viewport->framesPainted - framesBefore;
    EXPECT_LE(frames, 5 + int(ms / 100)) << ms << " ms";

    // Each record is the closest point of its own vertex, queried alone.
    ASSERT_EQ(morpher->records.size(), mesh->vertices.size());
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        Point3 closest, normal;
        uint32_t triangle = 0;
        ASSERT_TRUE(scene->closestPointOnReferenceMesh(mesh->vertices[i].position, closest, normal, triangle,
                                                       reference, 1, -1.0f));
        const LcMeshMorpher::Record& r = morpher->records[i];
        ASSERT_TRUE(r.valid) << i;
        EXPECT_EQ(r.vertexIndex, int32_t(i));
        EXPECT_EQ(r.hit.triangle, triangle) << i;
        EXPECT_EQ(r.surfacePoint, closest) << i;
        // The barycentric place gives the closest point back.
        Point3 a, b, c;
        reference->getTriangleVertices(triangle, a, b, c);
        EXPECT_LT((a * (1.0f - r.u - r.v) + b * r.u + c * r.v).distanceTo(closest), 1e-5f) << i;
    }
}
