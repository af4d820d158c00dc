// Pointer events of the Edit, Brush, Mask, Circle and Slide tools draw no
// frame before they
// return: the viewport asks for one after every event, and a frame drawn
// inside the event (a whole software-rendered scan over a large reference)
// holds up every pointer move. Releases push undo steps, for which the
// window draws a frame of its own, and are left out.
#include "support/CreateToolsTestSupport.h"
#include "tools/brushedit/LcBrushEdit.h"
#include "tools/circle/LcCircle.h"
#include "tools/referencemask/LcReferenceMask.h"
#include "tools/simpleedit/LcSimpleEdit.h"

#include <QAbstractButton>

namespace {

class ToolPointerFrameTest : public CreateToolsFixture
{
protected:
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
    // Sends the gesture's events one by one; each must return with no frame
    // painted.
    void expectNoFrameInside(const char* tool, const std::vector<std::function<void()>>& events)
    {
        for (size_t i = 0; i < events.size(); ++i) {
            drawFrame();
            const int before = viewport->framesPainted;
            events[i]();
            EXPECT_EQ(viewport->framesPainted, before) << tool << ": event " << i;
        }
    }
    void choose(LcTool* tool, const char* option)
    {
        auto* button = tool->optionsWidget->findChild<QAbstractButton*>(option);
        ASSERT_NE(button, nullptr) << option;
        if (!button->isChecked())
            button->click();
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
    expectNoFrameInside("Edit", {[&] { userMove(face); }, [&] { userMove(ring); },
                                 [&] { userMove(loop); }, [&] { userMove(face); },
                                 [&] { userMove(outside); }, [&] { userPress(outside); },
                                 [&] { userMove(at(0.0f, 0.0f), Qt::LeftButton); }});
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
    const std::vector<Point3> before = [&] {
        std::vector<Point3> p;
        for (const LcMesh::Vertex& v : mesh->vertices)
            p.push_back(v.position);
        return p;
    }();
    expectNoFrameInside("Brush", {[&] { userMove(at(-0.3f, 0.0f)); }, [&] { userPress(at(-0.3f, 0.0f)); },
                                  [&] { userMove(at(-0.1f, 0.0f), Qt::LeftButton); },
                                  [&] { userMove(at(0.1f, 0.0f), Qt::LeftButton); }});
    userRelease(at(0.1f, 0.0f));
    bool moved = false;
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        moved = moved || mesh->vertices[v].position.distanceTo(before[v]) > 0.0f;
    ASSERT_TRUE(moved) << "the stroke moved nothing; the gesture is not covered";

    scene->selectObject(scene->activeReferenceMesh);
    auto* mask = dynamic_cast<LcReferenceMask*>(chooseTool("ReferenceMask"));
    ASSERT_NE(mask, nullptr);
    mask->clock = [] { return qint64(10); };
    expectNoFrameInside("Mask", {[&] { userMove(at(-0.3f, 0.0f)); }, [&] { userPress(at(-0.3f, 0.0f)); },
                                 [&] { userMove(at(-0.1f, 0.0f), Qt::LeftButton); },
                                 [&] { userMove(at(0.1f, 0.0f), Qt::LeftButton); }});
    userRelease(at(0.1f, 0.0f));
    LcReferenceMesh* reference = scene->activeReferenceMesh;
    ASSERT_NE(reference->mask, nullptr);
    EXPECT_TRUE(std::any_of(reference->mask.get(), reference->mask.get() + reference->vertexCount,
                            [](uint8_t b) { return b != 0; }))
        << "the dabs painted nothing; the gesture is not covered";
}

TEST_F(ToolPointerFrameTest, CircleAndSlidePointerEventsPaintNoFrameInside)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid4x4().text());
    ASSERT_NE(mesh, nullptr);
    frontView();

    auto* circle = dynamic_cast<LcCircle*>(chooseTool("Circle"));
    ASSERT_NE(circle, nullptr);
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
    expectNoFrameInside("Slide drag", {[&] { userMove(at(0.05f, 0.125f), Qt::LeftButton); },
                                       [&] { userMove(at(0.08f, 0.125f), Qt::LeftButton); }});
    userRelease(at(0.05f, 0.125f));
}

}  // namespace
