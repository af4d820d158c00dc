// The Brush tool's surface-bound steps in the real window: Conform and
// Screen Project bring vertices floating over a plane down onto it, Move,
// Pinch and Relax leave every vertex they touch on a sphere, and back faces
// of a sphere are left alone unless the option allows them.
#include "support/CreateToolsTestSupport.h"
#include "sketch/LcBrush.h"
#include "tools/brushedit/LcBrushEdit.h"

#include <QRadioButton>

#include <cmath>

namespace {

// Drives brush strokes through projected pixels and compares vertex positions before and after.
// Each test calls start first, which fills the mesh and tool pointers that the other helpers
// dereference. The cases then rewind the undo stack to one recorded index, pick an option, take a
// snapshot, drag, and judge the vertices that changed. Because the cases share one mesh, the
// rewind is what keeps an earlier stroke out of the next result.
class BrushSurfaceTest : public CreateToolsFixture
{
protected:
    // Returns void because the fatal gtest assertions leave the function with a plain return. The
    // front view is set before any test asks at() for a pixel, since pixels depend on the camera.
    void start(const std::string& reference, const std::string& work)
    {
        ASSERT_NE(loadReference("reference", reference), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
        tool = dynamic_cast<LcBrushEdit*>(chooseTool("BrushEdit"));
        ASSERT_NE(tool, nullptr);
    }
    // The depth matters when aiming at a curved surface: the sphere tests pass z = 1 to project
    // points at the front pole instead of the centre.
    QPoint at(float x, float y, float z = 0.0f) { return pixelOf(Point3(x, y, z)); }
    void chooseMode(const char* name)
    {
        auto* button = tool->optionsWidget->findChild<QRadioButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        // Clicking the real button sends the choice through the panel, and the events are
        // processed before a stroke can start.
        button->click();
        QApplication::processEvents();
    }
    // Does nothing when the index is already at or below steps, so the first case of a loop can
    // call it too.
    void undoAll(int steps)
    {
        while (undoStack()->index() > steps)
            undoStack()->undo();
    }
    // Indices of the vertices whose positions differ from the snapshot's.
    std::vector<size_t> movedSince(const std::vector<Point3>& before) const
    {
        // The comparison uses the position's own equality with no tolerance added here, and the
        // loop stops at the shorter of the two lists.
        std::vector<size_t> moved;
        for (size_t v = 0; v < before.size() && v < mesh->vertices.size(); ++v)
            if (!(mesh->vertices[v].position == before[v]))
                moved.push_back(v);
        return moved;
    }
    std::vector<Point3> positions() const
    {
        std::vector<Point3> out;
        for (const LcMesh::Vertex& v : mesh->vertices)
            out.push_back(v.position);
        return out;
    }

    LcMesh* mesh = nullptr;
    LcBrushEdit* tool = nullptr;
};

}  // namespace

TEST_F(BrushSurfaceTest, ConformAndScreenProjectBringFloatingVerticesDown)
{
    // The grid floats 0.1 over the plane z = 0, facing the front camera.
    start(ReferenceShapes::plane().text(), ReferenceShapes::grid(8, 8, -0.5f, 0.5f, -0.5f, 0.5f, 0.1f).text());
    // Taken after the import and the tool choice, so rewinding to it removes strokes but keeps the
    // work mesh.
    const int steps = undoStack()->index();
    const int centre = mesh->findClosestVertex(Point3(0.0f, 0.0f, 0.1f));
    // The grid's corner, about 0.7 from the stroke in x and y, serves as the vertex the brush must
    // not reach.
    const int far = mesh->findClosestVertex(Point3(0.5f, 0.5f, 0.1f));
    struct Row
    {
        const char* option;
        const char* undoText;
        bool keepsXY;  // the closest point lies straight below
    };
    for (const Row& row : {Row{"brushEdit_conform", "Brush (Conform)", true},
                           Row{"brushEdit_screenProject", "Brush (Screen Project)", false}}) {
        undoAll(steps);
        chooseMode(row.option);
        const Point3 before = mesh->vertices[size_t(centre)].position;
        const Point3 farBefore = mesh->vertices[size_t(far)].position;
        // Four strokes add up, yet the check below asks only for a drop of more than 0.01: from z
        // = 0.1 the centre must end under 0.09, not on the plane.
        for (int k = 0; k < 4; ++k)
            keyDrag({at(0.0f, -0.05f), at(0.0f, 0.05f)}, Qt::NoModifier, 8);
        const Point3 after = mesh->vertices[size_t(centre)].position;
        EXPECT_LT(after.z, before.z - 0.01f) << row.option;
        EXPECT_GE(after.z, -1e-4f) << row.option << ": never through the surface";
        if (row.keepsXY) {
            EXPECT_NEAR(after.x, before.x, 1e-5f) << row.option;
            EXPECT_NEAR(after.y, before.y, 1e-5f) << row.option;
        } else {
            // Seen from the camera far in front, the path is nearly straight down.
            EXPECT_LT(std::hypot(after.x - before.x, after.y - before.y), 0.02f) << row.option;
        }
        EXPECT_EQ(mesh->vertices[size_t(far)].position, farBefore) << row.option;
        EXPECT_EQ(lastStepText().toStdString(), row.undoText);
        expectStepRoundTrips(mesh, row.option);
    }
}

TEST_F(BrushSurfaceTest, MovePinchAndRelaxLeaveTouchedVerticesOnTheSphere)
{
    start(ReferenceShapes::icosphere(1.0f, 3).text(), ReferenceShapes::icosphere(1.0f, 2).text());
    const int steps = undoStack()->index();
    for (const char* option : {"brushEdit_move", "brushEdit_pinch", "brushEdit_relax"}) {
        undoAll(steps);
        chooseMode(option);
        const std::vector<Point3> before = positions();
        keyDrag({at(-0.1f, 0.0f, 1.0f), at(0.15f, 0.05f, 1.0f)}, Qt::NoModifier, 8);
        const std::vector<size_t> moved = movedSince(before);
        // Without this, a stroke that moved nothing would pass the loop below unchecked.
        ASSERT_FALSE(moved.empty()) << option;
        for (size_t v : moved) {
            const Point3& p = mesh->vertices[v].position;
            Point3 closest, normal;
            int meshIndex = -1;
            uint32_t triangle = 0;
            // Distance is measured to the reference mesh itself, not to radius 1, because the flat
            // triangles of an icosphere lie slightly inside the ideal sphere.
            ASSERT_TRUE(scene->closestPointOnReferenceMeshes(p, closest, normal, meshIndex, triangle, true, 1,
                                                             -1.0f));
            EXPECT_LT(p.distanceTo(closest), 1e-4f) << option << " vertex " << v;
        }
        expectStepRoundTrips(mesh, option);
    }
}

TEST_F(BrushSurfaceTest, BackFacesOfTheSphereMoveOnlyWhenAllowed)
{
    start(ReferenceShapes::icosphere(1.0f, 3).text(), ReferenceShapes::icosphere(1.0f, 2).text());
    chooseMode("brushEdit_standard");
    // The poles of the unit sphere are 2 apart, so a brush centred on the front pole needs a world
    // radius above 2 to take in the far side.
    setPanelInt("brushEdit_brushSize", 1500);
    const int steps = undoStack()->index();
    for (const bool allowed : {false, true}) {
        undoAll(steps);
        ASSERT_TRUE(checkBox("brushEdit_backfaces", allowed));
        const std::vector<Point3> before = positions();
        keyDrag({at(0.0f, 0.0f, 1.0f), at(0.0f, 0.02f, 1.0f)}, Qt::NoModifier, 4);
        // The brush must reach through the sphere for the case to mean anything.
        ASSERT_GT(tool->getBrush()->getOuterWorldRadius(), 2.2f);
        size_t front = 0, back = 0;
        // The sign of the starting z picks the counter and the added condition is 0 or 1. A vertex
        // at z = 0.9 adds 1 to front and one at -0.5 adds 1 to back, while one at 0.1 selects back
        // but adds 0, so the band around the silhouette counts for neither.
        for (size_t v : movedSince(before))
            (before[v].z > 0.2f ? front : back) += before[v].z > 0.2f || before[v].z < -0.2f;
        // Front vertices must move in both cases, so a stroke that missed cannot pass as back
        // faces being left alone.
        EXPECT_GT(front, 0u) << "backfaces " << allowed;
        if (allowed)
            EXPECT_GT(back, 0u);
        else
            EXPECT_EQ(back, 0u);
        expectStepRoundTrips(mesh, allowed ? "back faces on" : "back faces off");
    }
}
