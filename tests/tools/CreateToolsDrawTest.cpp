// What the Create, Extrude, Brush and Mask tools draw, read back from the
// viewport's frame: the current vertex, the green handle and the hovered
// border edge, the brush circle red over the surface and grey off it, a
// painted mask region; and every overlay leaves the GL state as it was.
#include "support/CreateToolsTestSupport.h"
#include "tools/common/LcToolManipulator.h"
#include "tools/extrude/LcExtrude.h"
#include "tools/referencemask/LcReferenceMask.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <functional>

namespace {

class CreateToolsDrawTest : public CreateToolsFixture
{
protected:
    QImage frame()
    {
        auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
        return gl ? gl->grabFramebuffer() : QImage();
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
        GLint matrices = -1;
        f->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &matrices);
        EXPECT_EQ(matrices, 1) << where;
        EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR)) << where;
        gl->doneCurrent();
    }
    // The best score of the pixels within `radius` of the point (in the
    // frame's pixels, which may be scaled from the widget's).
    int bestAround(const QImage& image, QPoint at, int radius,
                   const std::function<int(QColor)>& score)
    {
        const double s = double(image.width()) / double(viewport->width());
        const QPoint c(int(at.x() * s), int(at.y() * s));
        int best = -1000;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const QPoint p = c + QPoint(dx, dy);
                if (image.rect().contains(p))
                    best = std::max(best, score(image.pixelColor(p)));
            }
        return best;
    }
    static int whiteness(QColor c) { return std::min({c.red(), c.green(), c.blue()}); }
    static int greenness(QColor c) { return c.green() - std::max(c.red(), c.blue()); }
    static int redness(QColor c) { return c.red() - std::max(c.green(), c.blue()); }
    QPoint at(float x, float y) { return pixelOf(Point3(x, y, 0.0f)); }
};

}  // namespace

TEST_F(CreateToolsDrawTest, CreateAndExtrudeOverlays)
{
    ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
    LcMesh* empty = createEmptyMesh();
    ASSERT_NE(empty, nullptr);
    frontView();
    ASSERT_NE(chooseTool("SimpleCreate"), nullptr);
    const QImage before = frame();
    const int whiteBefore = bestAround(before, at(0.3f, 0.3f), 2, whiteness);
    keyClick(at(0.3f, 0.3f));
    keyMove(at(-0.3f, -0.3f), Qt::NoModifier);
    const QImage after = frame();
    // The current vertex is a white point.
    EXPECT_GT(bestAround(after, at(0.3f, 0.3f), 2, whiteness), std::max(200, whiteBefore));
    expectBalancedFrame("create hover");

    LcMesh* mesh = importMesh("work", ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    ASSERT_NE(mesh, nullptr);
    frontView();
    auto* extrude = dynamic_cast<LcExtrude*>(chooseTool("Extrude"));
    ASSERT_NE(extrude, nullptr);
    keyClick(at(-0.375f, -0.5f));
    ASSERT_TRUE(extrude->isManipulatorShown());
    const float* m = extrude->getManipulator()->matrix;
    const Point3 origin(m[12], m[13], m[14]);
    const Point3 outward(m[4], m[5], m[6]);
    const Point3 greenMiddle = origin + outward * (extrude->getManipulator()->handleScale * 0.6f);
    // The pointer on a border edge elsewhere: it is drawn in red.
    keyMove(at(0.5f, 0.125f), Qt::NoModifier);
    ASSERT_GE(extrude->getHoverEdge(), 0);
    const QImage handles = frame();
    EXPECT_GT(bestAround(handles, pixelOf(greenMiddle), 2, greenness), 100);
    EXPECT_GT(bestAround(handles, at(0.5f, 0.125f), 2, redness), 100);
    expectBalancedFrame("extrude handles");
    // Mid-drag.
    keyMove(pixelOf(greenMiddle), Qt::NoModifier);
    keyPress(pixelOf(greenMiddle), Qt::NoModifier);
    keyMove(pixelOf(greenMiddle + outward * 0.1f), Qt::NoModifier, Qt::LeftButton);
    expectBalancedFrame("extrude drag");
    keyRelease(pixelOf(greenMiddle + outward * 0.1f), Qt::NoModifier);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST_F(CreateToolsDrawTest, BrushCircleAndPaintedMask)
{
    LcReferenceMesh* reference = loadReference("reference", ReferenceShapes::plane().text());
    ASSERT_NE(reference, nullptr);
    LcMesh* mesh = importMesh("work", ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text());
    ASSERT_NE(mesh, nullptr);
    frontView();
    LcTool* brush = chooseTool("BrushEdit");
    ASSERT_NE(brush, nullptr);
    setPanelInt("brushEdit_brushSize", 40);
    setPanelInt("brushEdit_brushFalloff", 0);
    // Over the surface: a red circle of 40 pixels around the pointer.
    keyMove(at(0.0f, 0.0f), Qt::NoModifier);
    const QImage over = frame();
    if (std::getenv("ZV_SAVE_FRAMES"))
        over.save("/tmp/brush_over.png");
    EXPECT_GT(bestAround(over, at(0.0f, 0.0f) + QPoint(40, 0), 2, redness), 80);
    expectBalancedFrame("brush over the surface");
    // Off the surface: grey, not red.
    const QPoint off = pixelOf(Point3(1.5f, 0.0f, 0.0f));
    keyMove(off, Qt::NoModifier);
    const QImage away = frame();
    EXPECT_LT(bestAround(away, off + QPoint(40, 0), 2, redness), 40);
    // Mid-stroke.
    keyPress(at(0.0f, 0.0f), Qt::NoModifier);
    keyMove(at(0.05f, 0.0f), Qt::NoModifier, Qt::LeftButton);
    expectBalancedFrame("brush stroke");
    keyRelease(at(0.05f, 0.0f), Qt::NoModifier);

    // The mask: select the reference, paint, and the painted spot is tinted.
    scene->selectObject(reference);
    frontView();
    auto* mask = dynamic_cast<LcReferenceMask*>(chooseTool("ReferenceMask"));
    ASSERT_NE(mask, nullptr);
    mask->clock = [] { return qint64(10); };
    const QPoint spot = pixelOf(Point3(0.7f, 0.7f, 0.0f));
    keyMove(pixelOf(Point3(-0.7f, -0.7f, 0.0f)), Qt::NoModifier);
    const QColor clean = frame().pixelColor(spot * (frame().width() / double(viewport->width())));
    for (int stroke = 0; stroke < 4; ++stroke) {
        keyDrag({spot, spot + QPoint(0, 6)}, Qt::NoModifier, 3);
    }
    keyMove(pixelOf(Point3(-0.7f, -0.7f, 0.0f)), Qt::NoModifier);
    const QImage painted = frame();
    if (std::getenv("ZV_SAVE_FRAMES"))
        painted.save("/tmp/mask_painted.png");
    const QColor tinted = painted.pixelColor(spot * (painted.width() / double(viewport->width())));
    EXPECT_NE(tinted, clean);
    expectBalancedFrame("mask");
}
