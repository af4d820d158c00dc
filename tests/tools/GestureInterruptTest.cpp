// Guide Lines, Bridge and Slice gestures cut short: the tool switched on the
// tool bar, or the work mesh deleted, while the left button is held. What
// the gesture had changed by then has its own undo step (undo gives back the
// state before the press), nothing is half pushed, and the rest of the drag
// and the release reach no stale mesh (run under ASan too).
#include "support/ToolTestRig.h"

#include "sketch/LcSketch.h"

#include <QRadioButton>

#include <algorithm>

namespace {

// Two strips of 4 quads facing each other across the gap |y| < 0.3.
std::string twoStrips()
{
    ReferenceShapes::Obj a = ReferenceShapes::grid(4, 1, -0.5f, 0.5f, -0.5f, -0.3f);
    const ReferenceShapes::Obj b = ReferenceShapes::grid(4, 1, -0.5f, 0.5f, 0.3f, 0.5f);
    const int offset = int(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (auto f : b.faces) {
        for (int& c : f)
            c += offset;
        a.faces.push_back(f);
    }
    return a.text();
}

enum class Interrupt { SwitchTool, DeleteMesh };

struct Case
{
    const char* tool;
    const char* kind;  // a radio button of the tool's panel, or null
    Interrupt interrupt;
    const char* expectedStep;  // the step the cut-short gesture gets, or null
};

class GestureInterruptTest : public ToolWindowFixture, public ::testing::WithParamInterface<Case>
{
};

}  // namespace

TEST_P(GestureInterruptTest, WhatTheGestureChangedHasItsStepAndNothingElseHappens)
{
    const Case& c = GetParam();
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", twoStrips());
    ASSERT_NE(mesh, nullptr);
    frontView();
    const bool guides = std::string(c.tool) == "ReferenceGuides";
    LcTool* tool = chooseToolOfKind(c.tool, c.kind);
    ASSERT_NE(tool, nullptr);
    const MeshSnapshot before = MeshSnapshot::of(*mesh);
    const SketchSnapshot sketchBefore = SketchSnapshot::of(*scene->mainSketch);
    const int steps = undoStack()->index();

    // Across the gap (and over the strips for the stroke tools).
    auto at = [this](float x, float y) { return pixelOf(Point3(x, y, 0.0f)); };
    move(at(-0.45f, 0.0f));
    press(at(-0.45f, 0.0f));
    for (float x = -0.4f; x <= 0.05f; x += 0.05f)
        move(at(x, 0.02f), Qt::LeftButton);

    if (c.interrupt == Interrupt::SwitchTool) {
        chooseTool(guides ? "ReferenceMask" : "SimpleEdit");
        // The pointer goes on over the view; the new tool had no press.
        for (float x = 0.1f; x <= 0.45f; x += 0.05f)
            move(at(x, -0.02f));
    } else {
        window->interface->exec("deleteSelectedObject");
        QApplication::processEvents();
        mesh = nullptr;
        // The rest of the drag and the release reach whatever tool is
        // active now, with the mesh gone.
        for (float x = 0.1f; x <= 0.45f; x += 0.05f)
            move(at(x, -0.02f), Qt::LeftButton);
        release(at(0.45f, 0.0f));
    }
    settle();

    if (c.interrupt == Interrupt::DeleteMesh) {
        // One step: the deletion; its undo brings the mesh back whole.
        ASSERT_GE(undoStack()->index(), steps + 1);
        EXPECT_TRUE(lastStepText().startsWith("Delete")) << lastStepText().toStdString();
        EXPECT_EQ(undoStack()->index(), steps + 1);
        undoStack()->undo();
        LcMesh* restored = nullptr;
        for (LcObject* object : scene->objects)
            if (auto* m = dynamic_cast<LcMesh*>(object))
                restored = m;
        ASSERT_NE(restored, nullptr);
        EXPECT_TRUE(meshInvariantsHold(*restored));
        return;
    }
    if (!c.expectedStep) {
        EXPECT_EQ(undoStack()->index(), steps);
        EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
        EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchBefore);
        return;
    }
    ASSERT_EQ(undoStack()->index(), steps + 1);
    EXPECT_EQ(lastStepText().toStdString(), c.expectedStep);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    const MeshSnapshot after = MeshSnapshot::of(*mesh);
    const SketchSnapshot sketchAfter = SketchSnapshot::of(*scene->mainSketch);
    EXPECT_FALSE(after == before && sketchAfter == sketchBefore) << "the step changed something";
    undoStack()->undo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == before);
    EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchBefore);
    undoStack()->redo();
    EXPECT_TRUE(MeshSnapshot::of(*mesh) == after);
    EXPECT_TRUE(SketchSnapshot::of(*scene->mainSketch) == sketchAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, GestureInterruptTest,
    ::testing::Values(Case{"Bridge", "bridge_edges", Interrupt::SwitchTool, "Bridge Edges"},
                      Case{"Bridge", "bridge_line", Interrupt::SwitchTool, nullptr},
                      Case{"Bridge", "bridge_edges", Interrupt::DeleteMesh, nullptr},
                      Case{"Slice", nullptr, Interrupt::SwitchTool, nullptr},
                      Case{"Slice", nullptr, Interrupt::DeleteMesh, nullptr},
                      Case{"ReferenceGuides", nullptr, Interrupt::SwitchTool, "Edit Guide Line"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = std::string(info.param.tool) + (info.param.kind ? info.param.kind : "") +
                           (info.param.interrupt == Interrupt::SwitchTool ? "Switched" : "MeshDeleted");
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name;
    });
