// Pointer events of the Edit, Brush, Mask, Create, Extrude, Circle, Slide and
// Shell tools draw no frame before they return: the viewport asks for one after
// every event, and a frame drawn inside the event (a whole software-rendered
// scan over a large reference) holds up every pointer move. The Brush, Mask, Create and Extrude
// presses and releases that push undo steps hold back the window's frame for
// the step too; the Edit tool's releases are left out.
#include "support/CreateToolsTestSupport.h"
#include "tools/brushedit/LcBrushEdit.h"
#include "tools/circle/LcCircle.h"
#include "tools/common/LcToolManipulator.h"
#include "tools/extrude/LcExtrude.h"
#include "tools/referencemask/LcReferenceMask.h"
#include "tools/shell/LcShell.h"
#include "tools/simpleedit/LcSimpleEdit.h"

#include <QAbstractButton>

namespace {

// Each test sets up a reference and a work mesh, turns to the front view, chooses a tool and feeds
// its gesture to expectNoFrameInside as a list of lambdas. An event that misses its target paints
// no frame either, so most gestures are followed by a check that they had an effect: a step text,
// a moved vertex, a placed ring. Keep such a check when changing coordinates, or the test can pass
// without exercising the tool.
class ToolPointerFrameTest : public CreateToolsFixture
{
protected:
    // Takes world x and y on the plane z = 0. The tests call it after frontView(), so the pixels
    // match the view in which the events arrive.
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    // Sends the gesture's events one by one; each must return with no frame
    // painted.
    void expectNoFrameInside(const char* tool, const std::vector<std::function<void()>>& events)
    {
        // The events share one gesture, so their order matters: a press must come before its drag
        // moves. A failed expectation does not stop the loop, so the later events still run and
        // the button is not left down halfway.
        for (size_t i = 0; i < events.size(); ++i) {
            // Drawing first and reading the counter afterwards keeps this frame out of the
            // comparison. With a counter at 7 after the draw, the event must return with it still
            // at 7.
            drawFrame();
            const int before = viewport->framesPainted;
            // No event processing happens between this call and the comparison, so a repaint the
            // event only queues for later does not count, while one drawn directly does.
            events[i]();
            EXPECT_EQ(viewport->framesPainted, before) << tool << ": event " << i;
        }
    }
    // Sets an option through its button, as a user would. The assertion returns from this helper
    // only; the calling test goes on after a missing button.
    void choose(LcTool* tool, const char* option)
    {
        auto* button = tool->optionsWidget->findChild<QAbstractButton*>(option);
        ASSERT_NE(button, nullptr) << option;
        // Clicking a button that is already checked could switch it off again, so only an
        // unchecked one is clicked.
        if (!button->isChecked())
            button->click();
        // Delivers what the click queued now, before the measured events start.
        QApplication::processEvents();
    }
};

TEST_F(ToolPointerFrameTest, EditBrushAndMaskPointerEventsPaintNoFrameInside)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid4x4().text());
    ASSERT_NE(mesh, nullptr);
    frontView();

    auto* edit = dynamic_cast<LcSimpleEdit*>(chooseTool("SimpleEdit"));
    ASSERT_NE(edit, nullptr);
    // Hovers that change the cursor (face, edge ring zone, edge loop zone),
    // a press that starts a marquee and its drag, then a selection-brush drag.
    const QPoint face = at(0.125f, 0.125f), ring = at(0.125f, 0.0f) + QPoint(0, 2),
                 loop = at(0.2f, 0.0f) + QPoint(0, 2), outside = at(0.9f, 0.9f);
    // The ring and loop targets both lie two pixels below the line y = 0 on screen and differ only
    // in x, 0.125 against 0.2. Going back to the face between hovers makes the cursor change
    // again.
    expectNoFrameInside("Edit", {[&] { userMove(face); }, [&] { userMove(ring); },
                                 [&] { userMove(loop); }, [&] { userMove(face); },
                                 [&] { userMove(outside); }, [&] { userPress(outside); },
                                 [&] { userMove(at(0.0f, 0.0f), Qt::LeftButton); }});
    // Ends the marquee outside the measured list, so the brush mode starts with no button held.
    userRelease(at(0.0f, 0.0f));
    choose(edit, "simpleEdit_selectModeBrush");
    expectNoFrameInside("Edit brush", {[&] { userMove(outside); }, [&] { userPress(outside); },
                                       [&] { userMove(at(0.0f, 0.1f), Qt::LeftButton); },
                                       [&] { userMove(at(-0.3f, 0.1f), Qt::LeftButton); }});
    userRelease(at(-0.3f, 0.1f));
    ASSERT_TRUE(std::any_of(mesh->vertices.begin(), mesh->vertices.end(),
                            [](const LcMesh::Vertex& v) { return v.selected != 0; }))
        << "the brush selected nothing; the gesture is not covered";

    auto* brush = dynamic_cast<LcBrushEdit*>(chooseTool("BrushEdit"));
    ASSERT_NE(brush, nullptr);
    // A copy by value, since the stroke edits the positions in place. The comparison below pairs
    // old and new by index, which relies on the stroke adding no vertices.
    const std::vector<Point3> before = [&] {
        std::vector<Point3> p;
        for (const LcMesh::Vertex& v : mesh->vertices)
            p.push_back(v.position);
        return p;
    }();
    expectNoFrameInside("Brush", {[&] { userMove(at(-0.3f, 0.0f)); }, [&] { userPress(at(-0.3f, 0.0f)); },
                                  [&] { userMove(at(-0.1f, 0.0f), Qt::LeftButton); },
                                  [&] { userMove(at(0.1f, 0.0f), Qt::LeftButton); },
                                  [&] { userRelease(at(0.1f, 0.0f)); }});
    EXPECT_TRUE(lastStepText().startsWith("Brush"));
    bool moved = false;
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        moved = moved || mesh->vertices[v].position.distanceTo(before[v]) > 0.0f;
    ASSERT_TRUE(moved) << "the stroke moved nothing; the gesture is not covered";

    scene->selectObject(scene->activeReferenceMesh);
    auto* mask = dynamic_cast<LcReferenceMask*>(chooseTool("ReferenceMask"));
    ASSERT_NE(mask, nullptr);
    // A clock that stands still at 10 makes each reading equal, so nothing the tool derives from
    // elapsed time depends on how fast the machine runs.
    mask->clock = [] { return qint64(10); };
    expectNoFrameInside("Mask", {[&] { userMove(at(-0.3f, 0.0f)); }, [&] { userPress(at(-0.3f, 0.0f)); },
                                 [&] { userMove(at(-0.1f, 0.0f), Qt::LeftButton); },
                                 [&] { userMove(at(0.1f, 0.0f), Qt::LeftButton); },
                                 [&] { userRelease(at(0.1f, 0.0f)); }});
    EXPECT_TRUE(lastStepText().startsWith("Paint Mask"));
    LcReferenceMesh* reference = scene->activeReferenceMesh;
    // Must hold before the scan below, which reads one byte for each reference vertex.
    ASSERT_NE(reference->mask, nullptr);
    EXPECT_TRUE(std::any_of(reference->mask.get(), reference->mask.get() + reference->vertexCount,
                            [](uint8_t b) { return b != 0; }))
        << "the dabs painted nothing; the gesture is not covered";
}

TEST_F(ToolPointerFrameTest, CreateAndExtrudeClicksAndDragsPaintNoFrameInside)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid4x4().text());
    ASSERT_NE(mesh, nullptr);
    frontView();

    // Two clicks off the mesh: a new vertex, then one joined to it.
    ASSERT_NE(chooseTool("SimpleCreate"), nullptr);
    // Step index and vertex count are taken before the clicks. New vertices are expected at the
    // end of the list: with 25 before, the clicks make 25 and 26, and the edge is looked up
    // between those two.
    const int base = undoStack()->index();
    const size_t vertices = mesh->vertices.size();
    expectNoFrameInside("Create", {[&] { userMove(at(0.8f, 0.8f)); }, [&] { userPress(at(0.8f, 0.8f)); },
                                   [&] { userRelease(at(0.8f, 0.8f)); }, [&] { userMove(at(0.8f, 0.6f)); },
                                   [&] { userPress(at(0.8f, 0.6f)); }, [&] { userRelease(at(0.8f, 0.6f)); }});
    EXPECT_EQ(undoStack()->index(), base + 2);
    EXPECT_EQ(mesh->vertices.size(), vertices + 2);
    EXPECT_GE(mesh->findEdge(int(vertices), int(vertices) + 1), 0);

    // A double click selecting the border loop, then a drag of the green
    // handle that extrudes it.
    auto* extrude = dynamic_cast<LcExtrude*>(chooseTool("Extrude"));
    ASSERT_NE(extrude, nullptr);
    const QPoint border = at(-0.375f, -0.5f);
    // Qt reports a double click as press, release, double-click event, release. The second press
    // therefore has to be sent as its own event type.
    expectNoFrameInside("Extrude select", {[&] { userMove(border); }, [&] { userPress(border); },
                                           [&] { userRelease(border); },
                                           [&] { sendSpontaneous(QEvent::MouseButtonDblClick, border, Qt::LeftButton,
                                                                 Qt::LeftButton, Qt::NoModifier); },
                                           [&] { userRelease(border); }});
    ASSERT_TRUE(extrude->isManipulatorShown());
    EXPECT_EQ(lastStepText(), "Extrude Border Select");
    // The matrix is column-major: elements 12 to 14 are the origin, 4 to 6 the second axis. Both
    // are copied into points here, so the drag cannot shift the targets computed from them.
    const float* m = extrude->getManipulator()->matrix;
    const Point3 origin(m[12], m[13], m[14]), outward(m[4], m[5], m[6]);
    // Grabs the handle at 0.6 of its scale along the axis: a scale of 0.5 gives a point 0.3 out
    // for a unit axis. The drag then goes 0.15 further the same way.
    const Point3 grab = origin + outward * (extrude->getManipulator()->handleScale * 0.6f);
    const QPoint from = pixelOf(grab), to = pixelOf(grab + outward * 0.15f);
    const size_t before = mesh->vertices.size();
    // The moves stop at one third, two thirds and the end. From x = 100 to 130 that is 110, 120
    // and 130.
    expectNoFrameInside("Extrude drag", {[&] { userMove(from); }, [&] { userPress(from); },
                                         [&] { userMove((from * 2 + to) / 3, Qt::LeftButton); },
                                         [&] { userMove((from + to * 2) / 3, Qt::LeftButton); },
                                         [&] { userMove(to, Qt::LeftButton); }, [&] { userRelease(to); }});
    EXPECT_EQ(lastStepText(), "Extrude");
    EXPECT_GT(mesh->vertices.size(), before) << "the drag extruded nothing; the gesture is not covered";
}

TEST_F(ToolPointerFrameTest, CircleAndSlidePointerEventsPaintNoFrameInside)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid4x4().text());
    ASSERT_NE(mesh, nullptr);
    frontView();

    auto* circle = dynamic_cast<LcCircle*>(chooseTool("Circle"));
    ASSERT_NE(circle, nullptr);
    // The last move comes after the release with no button held, so hovering with a circle already
    // placed is covered too.
    expectNoFrameInside("Circle", {[&] { userMove(at(0.0f, 0.0f)); }, [&] { userPress(at(0.0f, 0.0f)); },
                                   [&] { userMove(at(0.1f, 0.0f), Qt::LeftButton); },
                                   [&] { userMove(at(0.2f, 0.05f), Qt::LeftButton); },
                                   [&] { userRelease(at(0.2f, 0.05f)); },
                                   [&] { userMove(at(0.3f, 0.0f)); }});
    ASSERT_FALSE(circle->rings.empty()) << "no circle was placed; the gesture is not covered";

    ASSERT_NE(chooseTool("Slide"), nullptr);
    // A press on an edge changes the selection, a step the window draws a
    // frame for: it is left out.
    expectNoFrameInside("Slide", {[&] { userMove(at(0.125f, 0.0f)); }, [&] { userMove(at(0.0f, 0.125f)); }});
    userPress(at(0.0f, 0.125f));
    // Continues the drag begun by the press above; the button is still down from it.
    expectNoFrameInside("Slide drag", {[&] { userMove(at(0.05f, 0.125f), Qt::LeftButton); },
                                       [&] { userMove(at(0.08f, 0.125f), Qt::LeftButton); }});
    userRelease(at(0.05f, 0.125f));
}

TEST_F(ToolPointerFrameTest, ShellPickAndRightDragPaintNoFrameInside)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid4x4().text());
    ASSERT_NE(mesh, nullptr);
    frontView();

    auto* shell = dynamic_cast<LcShell*>(chooseTool("Shell"));
    ASSERT_NE(shell, nullptr);
    const QPoint vertex = at(0.0f, 0.0f);
    expectNoFrameInside("Shell pick", {[&] { userMove(vertex); }, [&] { userPress(vertex); },
                                       [&] { userRelease(vertex); }});
    // The right-drag below works on this picked shell, so the test stops here without one.
    ASSERT_FALSE(shell->shellCopy.faces.empty()) << "no shell was picked; the gesture is not covered";
    // Each right-drag move sets the offset and rebuilds the preview.
    const QPoint from = at(0.3f, 0.3f);
    userMove(from);
    sendSpontaneous(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // Read after the press and before the moves, so the final comparison shows what the moves
    // alone, 10 and then 20 pixels to the right, did to it.
    const float offset = shell->offset;
    expectNoFrameInside("Shell right-drag", {[&] { userMove(from + QPoint(10, 0), Qt::RightButton); },
                                             [&] { userMove(from + QPoint(20, 0), Qt::RightButton); }});
    // Qt's held-button state describes the moment after the event, hence no button here although
    // the right one is the button released.
    sendSpontaneous(QEvent::MouseButtonRelease, from + QPoint(20, 0), Qt::RightButton, Qt::NoButton,
                    Qt::NoModifier);
    EXPECT_NE(shell->offset, offset) << "the drag changed no offset; the gesture is not covered";
}

}  // namespace
