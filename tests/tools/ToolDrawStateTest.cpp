// The overlays of the Guide Lines, Bridge and Slice tools leave the GL state
// as they found it: after frames drawn in the middle of each tool's
// gestures, the attribute stack is empty and GL reports no error.
#include "support/ToolTestRig.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRadioButton>

namespace {

class ToolDrawStateTest : public ToolWindowFixture
{
protected:
    // Draws a frame and reads the state the frame left behind.
    void expectBalancedFrame(const char* where)
    {
        auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
        ASSERT_NE(gl, nullptr);
        gl->grabFramebuffer();
        gl->makeCurrent();
        QOpenGLFunctions* f = gl->context()->functions();
        GLint depth = -1;
        f->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 0) << where;
        EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR)) << where;
        gl->doneCurrent();
    }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
};

}  // namespace

TEST_F(ToolDrawStateTest, OverlaysMidGestureLeaveNoStateBehind)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    frontView();
    LcReferenceMesh* reference = scene->activeReferenceMesh;
    ASSERT_NE(chooseTool("ReferenceGuides"), nullptr);
    // A stroke under way (rubber band, snap markers), then a section stroke.
    move(at(-0.5f, 0.0f));
    press(at(-0.5f, 0.0f));
    move(at(-0.2f, 0.0f), Qt::LeftButton);
    expectBalancedFrame("guide stroke");
    release(at(-0.2f, 0.0f));
    move(at(1.3f, 0.5f));
    press(at(1.3f, 0.5f));
    move(at(1.3f, -0.5f), Qt::LeftButton);
    expectBalancedFrame("section stroke");
    release(at(1.35f, -0.5f));

    LcMesh* mesh = importMesh("work", ReferenceShapes::grid(4, 1, -0.5f, 0.5f, -0.5f, -0.3f).text());
    ASSERT_NE(mesh, nullptr);
    LcTool* bridge = chooseTool("Bridge");
    ASSERT_NE(bridge, nullptr);
    move(at(0.0f, -0.2f));
    expectBalancedFrame("bridge candidates");
    bridge->optionsWidget->findChild<QRadioButton*>("bridge_line")->click();
    move(at(-0.5f, -0.25f));
    press(at(-0.5f, -0.25f));
    move(at(-0.2f, -0.25f), Qt::LeftButton);
    expectBalancedFrame("bridge line");
    release(at(-0.2f, -0.25f));

    ASSERT_NE(chooseTool("Slice"), nullptr);
    move(at(0.1f, -0.8f));
    press(at(0.1f, -0.8f));
    move(at(0.1f, 0.8f), Qt::LeftButton);
    expectBalancedFrame("slice stroke");
    release(at(0.1f, 0.8f));
    expectBalancedFrame("after the slice");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
    (void)reference;
}
