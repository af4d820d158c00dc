// The Edit tool's overlays read back from the framebuffer: the hovered
// vertex in the highlight colour, the marquee's inverting border, the
// manipulator's three circles in their colours with the hovered one
// yellow, nothing while another tool is active; and frames drawn in the
// middle of every gesture leave no GL attribute pushed.
#include "support/SimpleEditTestSupport.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

namespace {

class SimpleEditDrawTest : public SimpleEditTest
{
protected:
    QImage frame()
    {
        auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
        EXPECT_NE(gl, nullptr);
        return gl ? gl->grabFramebuffer() : QImage();
    }
    // Whether a pixel within `reach` of the point has the colour (each
    // channel within the tolerance).
    static bool colourNear(const QImage& image, QPoint at, QColor colour, int reach = 1,
                           int tolerance = 40)
    {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const QPoint p = at + QPoint(dx, dy);
                if (!image.rect().contains(p))
                    continue;
                const QColor c = image.pixelColor(p);
                if (std::abs(c.red() - colour.red()) <= tolerance &&
                    std::abs(c.green() - colour.green()) <= tolerance &&
                    std::abs(c.blue() - colour.blue()) <= tolerance)
                    return true;
            }
        return false;
    }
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
    QPoint centrePixel() const
    {
        return QPoint(tool->centreWindow[0], scene->viewportHeight - tool->centreWindow[1]);
    }
};

}  // namespace

TEST_F(SimpleEditDrawTest, HoveredVertexIsDrawnInTheHighlightColourOnlyWhileActive)
{
    start();
    const QColor highlight = scene->highlightColor;
    const QPoint vertex = pixelOf(Point3(0, 0, 0));
    userMove(vertex + QPoint(3, 3));
    ASSERT_EQ(tool->hoverKind, 1);
    EXPECT_TRUE(colourNear(frame(), vertex, highlight, 1, 30));
    // Another tool that marks no vertex under the pointer (Create would
    // highlight its own): the Edit tool draws nothing.
    chooseTool("Slice");
    userMove(pixelOf(Point3(0.8f, 0.8f, 0)));
    userMove(vertex + QPoint(3, 3));
    EXPECT_FALSE(colourNear(frame(), vertex + QPoint(0, 0), highlight, 0, 10));
}

TEST_F(SimpleEditDrawTest, MarqueeBorderInvertsWhatLiesUnderIt)
{
    start();
    const QPoint from = pixelOf(Point3(0.55f, 0.55f, 0)), to = pixelOf(Point3(0.9f, 0.9f, 0));
    // A point on the marquee's bottom side, away from the mesh.
    const QPoint onSide((from.x() + to.x()) / 2, from.y());
    const QImage plain = frame();
    userMove(from);
    userPress(from);
    userMove(to, Qt::LeftButton);
    const QImage during = frame();
    bool inverted = false;
    for (int dy = -1; dy <= 0 && !inverted; ++dy) {
        const QColor a = plain.pixelColor(onSide + QPoint(0, dy));
        const QColor b = during.pixelColor(onSide + QPoint(0, dy));
        inverted = std::abs(b.red() - (255 - a.red())) <= 3 && std::abs(b.green() - (255 - a.green())) <= 3 &&
                   std::abs(b.blue() - (255 - a.blue())) <= 3;
    }
    EXPECT_TRUE(inverted);
    userRelease(to);
}

TEST_F(SimpleEditDrawTest, ManipulatorCirclesInTheirColoursAndTheHoveredOneYellow)
{
    start();
    selectOnly({vertexAt(-0.25f, -0.25f), vertexAt(0.25f, -0.25f)});
    userMove(pixelOf(Point3(0.8f, 0.8f, 0)));
    ASSERT_EQ(tool->selectionPointCount, 2);
    const float s = float(tool->manipulatorSize);
    const QPoint c = centrePixel();
    struct Ring { float radius; QColor colour; };
    const std::vector<Ring> rings = {{s / 30.0f, QColor::fromRgbF(1, 0.2, 0.2)},
                                     {s / 15.0f, QColor::fromRgbF(0.2, 1, 0.1)},
                                     {s / 10.0f, QColor::fromRgbF(0.2, 0.2, 1)}};
    QImage image = frame();
    for (const Ring& ring : rings) {
        // On the left of the centre, away from the axes.
        EXPECT_TRUE(colourNear(image, c - QPoint(int(std::lround(ring.radius)), 0), ring.colour))
            << ring.radius;
    }
    // The pointer on the rotate ring: that circle turns yellow.
    userMove(c + QPoint(0, int(s / 12.0f)));
    ASSERT_EQ(tool->hoveredHandle, 8);
    image = frame();
    EXPECT_TRUE(colourNear(image, c - QPoint(int(std::lround(s / 10.0f)), 0), QColor(255, 255, 0)));
    EXPECT_FALSE(colourNear(image, c - QPoint(int(std::lround(s / 10.0f)), 0), rings[2].colour, 1, 20));
}

TEST_F(SimpleEditDrawTest, FramesMidGestureLeaveNoStateBehind)
{
    start();
    setOption(tool, "simpleEdit_softSelect", true);
    userMove(pixelOf(Point3(0, 0, 0)) + QPoint(3, 3));
    expectBalancedFrame("hover vertex");
    userMove(pixelOf(Point3(0.125f, 0.125f, 0)));
    expectBalancedFrame("hover face");
    // A marquee under way.
    userMove(pixelOf(Point3(0.6f, 0.6f, 0)));
    userPress(pixelOf(Point3(0.6f, 0.6f, 0)));
    userMove(pixelOf(Point3(0.9f, 0.9f, 0)), Qt::LeftButton);
    expectBalancedFrame("marquee");
    userRelease(pixelOf(Point3(0.9f, 0.9f, 0)));
    // A rotation drag with soft vertices shown.
    selectOnly({vertexAt(-0.25f, 0), vertexAt(0.25f, 0)});
    tool->computeSoftSelection();
    userMove(pixelOf(Point3(0.8f, -0.8f, 0)));
    const QPoint c = centrePixel();
    userMove(c + QPoint(33, 0));
    userPress(c + QPoint(33, 0));
    userMove(c + QPoint(0, -33), Qt::LeftButton);
    expectBalancedFrame("rotation");
    userRelease(c + QPoint(0, -33));
    // A split preview under way.
    userDoubleClick(pixelOf(Point3(-0.125f, 0, 0)) + QPoint(0, 2));
    userMove(pixelOf(Point3(-0.21f, 0, 0)) + QPoint(0, 2), Qt::NoButton, Qt::ShiftModifier);
    userPress(pixelOf(Point3(-0.21f, 0, 0)) + QPoint(0, 2), Qt::MiddleButton, Qt::ShiftModifier);
    userMove(pixelOf(Point3(-0.19f, 0, 0)) + QPoint(0, 2), Qt::MiddleButton, Qt::ShiftModifier);
    expectBalancedFrame("split preview");
    userRelease(pixelOf(Point3(-0.19f, 0, 0)) + QPoint(0, 2), Qt::MiddleButton, Qt::ShiftModifier);
    // The brush circle.
    setOption(tool, "simpleEdit_selectModeBrush", true);
    userMove(pixelOf(Point3(0.3f, 0.3f, 0)));
    expectBalancedFrame("brush");
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}
