// Guide Lines, Bridge, Slice, Cut, Slide, Shell and Circle on input they
// cannot use or that gives them little to work with: a point-cloud reference; an empty or a closed
// (borderless) work mesh; strokes off every mesh, of zero length, along a
// window axis, during camera navigation and over a zero-length edge. Every
// row leaves no NaN in the mesh or the guide lines and keeps the mesh's
// invariants; rows that can find nothing push nothing, and a row whose
// gesture makes a step gets exactly one that undoes and redoes exactly.
#include "support/ToolTestRig.h"

#include "sketch/LcSketch.h"
#include "sketch/LcSketchLine.h"

#include <QCheckBox>
#include <QRadioButton>

#include <cmath>

namespace {

enum class Reference { Plane, PointCloud };
enum class Work { Strips, Empty, Cube, ZeroLengthEdge };
enum class Gesture { Across, OffEveryMesh, ZeroLength, Horizontal, Vertical, Navigating };
enum class Expect { NoStep, OneStep, AtMostOneStep };

struct Row
{
    const char* name;
    const char* tool;
    const char* kind;  // a radio button or check box of the tool's panel, or null
    Reference reference;
    Work work;
    Gesture gesture;
    Expect expect;
    const char* step;  // the text of the step, with OneStep
};

// Two strips of 4 quads facing each other across the gap |y| < 0.3; with a
// zero-length edge, the lower strip's top border vertex at x = 0 is moved
// onto its neighbour inside the strip, so the edge between them has no length.
std::string strips(bool zeroLengthEdge)
{
    ReferenceShapes::Obj a = ReferenceShapes::grid(4, 1, -0.5f, 0.5f, -0.5f, -0.3f);
    const ReferenceShapes::Obj b = ReferenceShapes::grid(4, 1, -0.5f, 0.5f, 0.3f, 0.5f);
    if (zeroLengthEdge)
        a.vertices[7] = a.vertices[2];  // (0, −0.3) onto (0, −0.5): the x = 0 rung
    const int offset = int(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (auto f : b.faces) {
        for (int& c : f)
            c += offset;
        a.faces.push_back(f);
    }
    return a.text();
}

// The plane's vertices without faces: a scan as points only.
std::string pointCloud()
{
    const ReferenceShapes::Obj plane = ReferenceShapes::plane(32);
    std::string text;
    for (const Point3& v : plane.vertices)
        text += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
    return text;
}

bool finite(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

class StrokeToolsBadInputTest : public ToolWindowFixture, public ::testing::WithParamInterface<Row>
{
protected:
    std::string noNaN(const LcMesh* mesh) const
    {
        if (mesh)
            for (size_t v = 0; v < mesh->vertices.size(); ++v)
                if (!finite(mesh->vertices[v].position) || !finite(mesh->vertices[v].normal))
                    return "mesh vertex " + std::to_string(v);
        for (const LcSketchLine* line : scene->mainSketch->lines)
            for (const LcSketchSample& s : line->samples)
                if (!finite(s.position) || !finite(s.normal))
                    return "guide line sample";
        return std::string();
    }
};

}  // namespace

TEST_P(StrokeToolsBadInputTest, NothingBrokenAndNoStepBeyondWhatTheGestureMade)
{
    const Row& row = GetParam();
    ASSERT_NE(loadReference("reference", row.reference == Reference::PointCloud ? pointCloud()
                                                                               : ReferenceShapes::plane().text()),
              nullptr);
    LcMesh* mesh = nullptr;
    switch (row.work) {
    case Work::Strips: mesh = importMesh("work", strips(false)); break;
    case Work::ZeroLengthEdge: mesh = importMesh("work", strips(true)); break;
    case Work::Cube: mesh = importMesh("work", ReferenceShapes::cube(0.4f, 2).text()); break;
    case Work::Empty:
        window->interface->exec("createMesh");
        mesh = dynamic_cast<LcMesh*>(scene->selectedObject);
        break;
    }
    ASSERT_NE(mesh, nullptr);
    frontView();
    LcTool* tool = chooseToolOfKind(row.tool, row.kind);
    ASSERT_NE(tool, nullptr);
    drawFrame();

    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    const SketchSnapshot sketchBefore = SketchSnapshot::of(*scene->mainSketch);
    const int steps = undoStack()->index();
    auto at = [this](float x, float y) { return pixelOf(Point3(x, y, 0.0f)); };
    switch (row.gesture) {
    case Gesture::Across:
        drag({at(-0.45f, -0.4f), at(0.45f, 0.4f)}, 12);
        break;
    case Gesture::OffEveryMesh: {
        // Below the reference, nearly along it: the view plane of the
        // stroke misses the reference and the work mesh.
        const QPoint from = at(-0.6f, -1.25f), to = at(0.6f, -1.2f);
        ASSERT_TRUE(viewport->rect().contains(from) && viewport->rect().contains(to));
        drag({from, to}, 8);
        break;
    }
    case Gesture::ZeroLength: {
        const QPoint p = at(0.1f, -0.4f);
        move(p);
        press(p);
        move(p, Qt::LeftButton);
        release(p);
        break;
    }
    case Gesture::Horizontal: {
        const QPoint from = at(-0.45f, -0.4f);
        drag({from, QPoint(at(0.45f, -0.4f).x(), from.y())}, 12);
        break;
    }
    case Gesture::Vertical: {
        // Through the column at x = 0, where the zero-length edge lies.
        const QPoint from = at(0.0f, -0.6f);
        drag({from, QPoint(from.x(), at(0.0f, 0.6f).y())}, 12);
        break;
    }
    case Gesture::Navigating:
        // Alt with the left button turns the camera: the tool gets nothing.
        userDrag({at(-0.45f, -0.4f), at(0.45f, 0.4f)}, 12, Qt::LeftButton, Qt::AltModifier);
        setHeldModifiers(Qt::NoModifier);
        break;
    }
    settle();

    EXPECT_EQ(noNaN(mesh), "");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    const int made = undoStack()->index() - steps;
    switch (row.expect) {
    case Expect::NoStep:
        EXPECT_EQ(made, 0) << lastStepText().toStdString();
        EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
        EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchBefore);
        return;
    case Expect::OneStep:
        ASSERT_EQ(made, 1);
        EXPECT_EQ(lastStepText().toStdString(), row.step);
        break;
    case Expect::AtMostOneStep:
        ASSERT_LE(made, 1);
        if (made == 0) {
            EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
            EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchBefore);
            return;
        }
        break;
    }
    expectStepRoundTrips(mesh, row.name);
    EXPECT_EQ(noNaN(mesh), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StrokeToolsBadInputTest,
    ::testing::Values(
        // Guide lines draw on the reference: off it or navigating, nothing; a
        // click on it starts a line with its first sample, one step.
        Row{"GuidesOffEveryMesh", "ReferenceGuides", nullptr, Reference::Plane, Work::Strips,
            Gesture::OffEveryMesh, Expect::NoStep, nullptr},
        Row{"GuidesZeroLength", "ReferenceGuides", nullptr, Reference::Plane, Work::Strips, Gesture::ZeroLength,
            Expect::OneStep, "Edit Guide Line"},
        Row{"GuidesNavigating", "ReferenceGuides", nullptr, Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        Row{"GuidesHorizontal", "ReferenceGuides", nullptr, Reference::Plane, Work::Strips, Gesture::Horizontal,
            Expect::OneStep, "Edit Guide Line"},
        Row{"GuidesVertical", "ReferenceGuides", nullptr, Reference::Plane, Work::Strips, Gesture::Vertical,
            Expect::OneStep, "Edit Guide Line"},
        Row{"GuidesPointCloud", "ReferenceGuides", nullptr, Reference::PointCloud, Work::Strips, Gesture::Across,
            Expect::AtMostOneStep, nullptr},
        // Bridges need free border vertices.
        Row{"EdgesEmptyMesh", "Bridge", "bridge_edges", Reference::Plane, Work::Empty, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"EdgesClosedMesh", "Bridge", "bridge_edges", Reference::Plane, Work::Cube, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"FacesClosedMesh", "Bridge", "bridge_faces", Reference::Plane, Work::Cube, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"LineEmptyMesh", "Bridge", "bridge_line", Reference::Plane, Work::Empty, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"LineClosedMesh", "Bridge", "bridge_line", Reference::Plane, Work::Cube, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"StraightClosedMesh", "Bridge", "bridge_straightLine", Reference::Plane, Work::Cube,
            Gesture::Across, Expect::NoStep, nullptr},
        Row{"EdgesOffEveryMesh", "Bridge", "bridge_edges", Reference::Plane, Work::Strips,
            Gesture::OffEveryMesh, Expect::NoStep, nullptr},
        Row{"LineNavigating", "Bridge", "bridge_line", Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        Row{"EdgesOverZeroLengthEdge", "Bridge", "bridge_edges", Reference::Plane, Work::ZeroLengthEdge,
            Gesture::Vertical, Expect::AtMostOneStep, nullptr},
        Row{"LineOverZeroLengthEdge", "Bridge", "bridge_line", Reference::Plane, Work::ZeroLengthEdge,
            Gesture::Horizontal, Expect::AtMostOneStep, nullptr},
        Row{"EdgesPointCloud", "Bridge", "bridge_edges", Reference::PointCloud, Work::Strips, Gesture::Across,
            Expect::AtMostOneStep, nullptr},
        // Slices need a mesh and a stroke with length.
        Row{"SliceEmptyMesh", "Slice", nullptr, Reference::Plane, Work::Empty, Gesture::Across, Expect::NoStep,
            nullptr},
        Row{"SliceOffEveryMesh", "Slice", nullptr, Reference::Plane, Work::Strips, Gesture::OffEveryMesh,
            Expect::NoStep, nullptr},
        Row{"SliceZeroLength", "Slice", nullptr, Reference::Plane, Work::Strips, Gesture::ZeroLength,
            Expect::NoStep, nullptr},
        Row{"SliceNavigating", "Slice", nullptr, Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        Row{"SliceHorizontal", "Slice", nullptr, Reference::Plane, Work::Strips, Gesture::Horizontal,
            Expect::OneStep, "Slice Geometry"},
        Row{"SliceVertical", "Slice", nullptr, Reference::Plane, Work::Strips, Gesture::Vertical,
            Expect::OneStep, "Slice Geometry"},
        Row{"SliceDeepOverZeroLengthEdge", "Slice", "slice_deep", Reference::Plane, Work::ZeroLengthEdge,
            Gesture::Vertical, Expect::AtMostOneStep, nullptr},
        Row{"SliceOverZeroLengthEdge", "Slice", nullptr, Reference::Plane, Work::ZeroLengthEdge,
            Gesture::Vertical, Expect::AtMostOneStep, nullptr},
        Row{"SlicePointCloud", "Slice", nullptr, Reference::PointCloud, Work::Strips, Gesture::Across,
            Expect::AtMostOneStep, nullptr},
        // Cut: lines mode only gathers points (Return applies them); free
        // hand applies on release what the stroke crossed.
        Row{"CutLinesEmptyMesh", "Cut", "cut_lines", Reference::Plane, Work::Empty, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"CutLinesOffEveryMesh", "Cut", "cut_lines", Reference::Plane, Work::Strips, Gesture::OffEveryMesh,
            Expect::NoStep, nullptr},
        Row{"CutFreeHandEmptyMesh", "Cut", "cut_freeHand", Reference::Plane, Work::Empty, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"CutFreeHandOffEveryMesh", "Cut", "cut_freeHand", Reference::Plane, Work::Strips,
            Gesture::OffEveryMesh, Expect::NoStep, nullptr},
        Row{"CutFreeHandZeroLength", "Cut", "cut_freeHand", Reference::Plane, Work::Strips, Gesture::ZeroLength,
            Expect::NoStep, nullptr},
        Row{"CutFreeHandNavigating", "Cut", "cut_freeHand", Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        // A stroke that does not start on an edge cuts nothing.
        Row{"CutFreeHandStartingInAFace", "Cut", "cut_freeHand", Reference::Plane, Work::Strips,
            Gesture::Horizontal, Expect::NoStep, nullptr},
        Row{"CutFreeHandOverZeroLengthEdge", "Cut", "cut_freeHand", Reference::Plane, Work::ZeroLengthEdge,
            Gesture::Horizontal, Expect::AtMostOneStep, nullptr},
        Row{"CutFreeHandPointCloud", "Cut", "cut_freeHand", Reference::PointCloud, Work::Strips, Gesture::Across,
            Expect::AtMostOneStep, nullptr},
        // Slide with nothing selected, Shell before Create and Circle before
        // Create change nothing, whatever the drag.
        Row{"SlideEmptyMesh", "Slide", nullptr, Reference::Plane, Work::Empty, Gesture::Across, Expect::NoStep,
            nullptr},
        Row{"SlideNothingSelected", "Slide", nullptr, Reference::Plane, Work::Strips, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"ShellEmptyMesh", "Shell", nullptr, Reference::Plane, Work::Empty, Gesture::Across, Expect::NoStep,
            nullptr},
        Row{"ShellOffEveryMesh", "Shell", nullptr, Reference::Plane, Work::Strips, Gesture::OffEveryMesh,
            Expect::NoStep, nullptr},
        Row{"ShellNavigating", "Shell", nullptr, Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        Row{"CircleEmptyMesh", "Circle", nullptr, Reference::Plane, Work::Empty, Gesture::Across,
            Expect::NoStep, nullptr},
        Row{"CircleOffEveryMesh", "Circle", nullptr, Reference::Plane, Work::Strips, Gesture::OffEveryMesh,
            Expect::NoStep, nullptr},
        Row{"CircleZeroLength", "Circle", nullptr, Reference::Plane, Work::Strips, Gesture::ZeroLength,
            Expect::NoStep, nullptr},
        Row{"CircleNavigating", "Circle", nullptr, Reference::Plane, Work::Strips, Gesture::Navigating,
            Expect::NoStep, nullptr},
        Row{"CirclePointCloud", "Circle", nullptr, Reference::PointCloud, Work::Strips, Gesture::Across,
            Expect::NoStep, nullptr}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
