// The overlays of the Cut, Slide, Shell and Circle tools on the real
// viewport: what each shows mid-gesture, that nothing stays once the tool is
// left, and that every frame leaves the GL state as it found it.
#include "support/ToolTestRig.h"
#include "common/LcEigenMesh.h"
#include "tools/circle/LcCircle.h"
#include "tools/cut/LcCut.h"
#include "tools/shell/LcShell.h"
#include "tools/slide/LcSlide.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

namespace {

// Drives four tools through simulated mouse gestures and judges their overlays by single pixels of
// the rendered frame. Each test calls start() for a reference plane, a work mesh and a front view,
// makes its gesture, parks the pointer and passes an image from frame() to colourAt() and near().
// Expected colours are compared either with fixed values or with a baseline frame taken before the
// overlay existed. Switching tools or resetting the panel must then remove the overlay's colour at
// that pixel.
class CutToolsDrawTest : public ToolWindowFixture
{
protected:
    // Returns void because the ASSERT macros leave the function without a value. The view is set
    // last, before the tests turn model points into pixels with pixelOf().
    void start(const std::string& work)
    {
        ASSERT_NE(loadReference("reference", ReferenceShapes::plane().text()), nullptr);
        mesh = importMesh("work", work);
        ASSERT_NE(mesh, nullptr);
        frontView();
    }
    // Draws a frame and checks the state it left behind; returns the image.
    QImage frame(const char* where)
    {
        auto* gl = qobject_cast<QOpenGLWidget*>(viewport);
        EXPECT_NE(gl, nullptr);
        if (!gl)
            return QImage();
        const QImage image = gl->grabFramebuffer();
        // The GL queries below need the widget's context to be current on this thread.
        gl->makeCurrent();
        QOpenGLFunctions* f = gl->context()->functions();
        // A failed query leaves the variable untouched, so -1 keeps it from passing as an empty
        // stack.
        GLint depth = -1;
        f->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 0) << where;
        EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR)) << where;
        gl->doneCurrent();
        return image;
    }
    // Takes widget coordinates and scales them to image pixels. With an 800 wide viewport and a
    // 1600 wide image the ratio is 2, so (100, 50) reads pixel (200, 100).
    QColor colourAt(const QImage& image, QPoint window) const
    {
        const qreal ratio = image.width() / qreal(viewport->width());
        return image.pixelColor(int(window.x() * ratio), int(window.y() * ratio));
    }
    // The tolerance applies to each channel separately and is inclusive: against (51, 255, 255)
    // the default accepts red up to 111 and green and blue from 195.
    static bool near(const QColor& c, int r, int g, int b, int tolerance = 60)
    {
        return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
               std::abs(c.blue() - b) <= tolerance;
    }
    // Off the reference surface: no hover, no rubber band.
    void pointerAway() { move(pixelOf(Point3(1.4f, 1.4f, 0))); }

    LcMesh* mesh = nullptr;
};

// Grid lines lie 0.25 apart, with one at x = 0; the tests choose their points from this spacing.
const std::string kGrid = ReferenceShapes::grid(4, 4, -0.5f, 0.5f, -0.5f, 0.5f).text();

}  // namespace

TEST_F(CutToolsDrawTest, CutPathShowsItsLastPointUntilTheToolIsLeft)
{
    start(kGrid);
    auto* cut = dynamic_cast<LcCut*>(chooseTool("Cut"));
    ASSERT_NE(cut, nullptr);
    // Both points lie between the grid lines y = 0 and y = 0.25, and the line x = -0.25 runs
    // between them; the two clicks must give three path points.
    const Point3 first(-0.5f, 0.1f, 0), last(0.0f, 0.1f, 0);
    for (const Point3& p : {first, last}) {
        // Starting one pixel aside makes the next move a real change of position before the press.
        move(pixelOf(p) + QPoint(1, 0));
        move(pixelOf(p));
        press(pixelOf(p));
        release(pixelOf(p));
    }
    ASSERT_EQ(cut->path.size(), 3u);
    pointerAway();
    QImage image = frame("cut path");
    EXPECT_TRUE(near(colourAt(image, pixelOf(last)), 51, 255, 255)) << "the last point";
    EXPECT_TRUE(near(colourAt(image, pixelOf(first)), 255, 51, 51)) << "an earlier point";
    ASSERT_NE(chooseTool("Circle"), nullptr);
    image = frame("cut left");
    EXPECT_FALSE(near(colourAt(image, pixelOf(last)), 51, 255, 255));
}

TEST_F(CutToolsDrawTest, SlideChainPointsAndDragFrames)
{
    start(kGrid);
    // Selects the column x = 0 and deselects all other edges. This comes before the tool is
    // chosen, as its points are checked right after; four edges in a row give five points.
    for (LcMesh::Edge& e : mesh->edges) {
        const Point3 a = mesh->vertices[size_t(e.vertex0)].position;
        const Point3 b = mesh->vertices[size_t(e.vertex1)].position;
        e.selected = std::fabs(a.x) < 1e-4f && std::fabs(b.x) < 1e-4f;
    }
    auto* slide = dynamic_cast<LcSlide*>(chooseTool("Slide"));
    ASSERT_NE(slide, nullptr);
    ASSERT_EQ(slide->points.size(), 5u);
    pointerAway();
    QImage image = frame("chains");
    // Beside the chain's strip, inside the point's disc.
    const QPoint beside = pixelOf(Point3(0, 0.25f, 0)) + QPoint(3, 0);
    EXPECT_TRUE(near(colourAt(image, beside), 51, 255, 255)) << "a chain point "
                                                            << colourAt(image, beside).name().toStdString();
    const QPoint from = pixelOf(Point3(0, 0, 0));
    move(from);
    press(from);
    move(from + QPoint(20, 0), Qt::LeftButton);
    // The image is dropped; this call is for the GL state checks while the button is still down.
    frame("slide drag");
    release(from + QPoint(20, 0));
    ASSERT_NE(chooseTool("Cut"), nullptr);
    pointerAway();
    image = frame("slide left");
    EXPECT_FALSE(near(colourAt(image, beside), 51, 255, 255));
}

TEST_F(CutToolsDrawTest, ShellPreviewShowsThroughThePartWithXRay)
{
    start(kGrid);
    auto* shell = dynamic_cast<LcShell*>(chooseTool("Shell"));
    ASSERT_NE(shell, nullptr);
    auto* box = shell->optionsWidget->findChild<QAbstractButton*>("shell_xRay");
    ASSERT_NE(box, nullptr);
    box->click();
    ASSERT_TRUE(shell->xRay);
    pointerAway();
    // Near the middle of a grid cell, so the sample reads a surface and not a grid line.
    const QPoint inside = pixelOf(Point3(0.13f, 0.13f, 0));
    const QColor before = colourAt(frame("no part"), inside);
    const QPoint at = pixelOf(Point3(0, 0, 0));
    move(at);
    press(at);
    release(at);
    ASSERT_TRUE(shell->preview->visible);
    pointerAway();
    const QColor shaded = colourAt(frame("preview"), inside);
    // The lit preview in the work-mesh colour, bluer than it is red.
    EXPECT_FALSE(near(shaded, before.red(), before.green(), before.blue(), 20));
    EXPECT_GT(shaded.blue(), shaded.red());
    clickPanel("shell_reset");
    const QColor after = colourAt(frame("reset"), inside);
    // Tighter than the 20 used above: a pixel still showing the preview colour would differ too
    // much to pass.
    EXPECT_TRUE(near(after, before.red(), before.green(), before.blue(), 10));
}

TEST_F(CutToolsDrawTest, CircleOutlineInvertsAndHitPointsShow)
{
    // The work mesh is a tiny triangle far from the origin, which leaves the circle over the
    // reference plane alone.
    start("v 5 5 0\nv 5.1 5 0\nv 5 5.1 0\nf 1 2 3\n");
    auto* circle = dynamic_cast<LcCircle*>(chooseTool("Circle"));
    ASSERT_NE(circle, nullptr);
    setPanelInt("circle_numDivisions", 8);
    pointerAway();
    // Taken with the tool active but nothing placed, as the baseline for the inversion check.
    const QImage empty = frame("no circle");
    drag({pixelOf(Point3(0, 0, 0)), pixelOf(Point3(0.4f, 0, 0))}, 6);
    ASSERT_TRUE(circle->placed);
    ASSERT_FALSE(circle->rings.empty());
    pointerAway();
    const QImage image = frame("circle");
    // A hit point in (1, 0.6, 0.35).
    const LcCircle::RingPoint& p = circle->rings[0][2];
    ASSERT_TRUE(p.hit);
    // Ring points store window y in the opposite direction to widget y, hence the flip.
    const QPoint hitPixel(int(p.window[0]), scene->flipY(int(p.window[1])));
    EXPECT_TRUE(near(colourAt(image, hitPixel), 255, 153, 89))
        << "hit point " << colourAt(image, hitPixel).name().toStdString() << " at " << hitPixel.x() << ","
        << hitPixel.y() << " before " << colourAt(empty, hitPixel).name().toStdString();
    // The outline between two points inverts what lies under it.
    const float a = float(M_PI) / 8.0f;
    const float r = circle->radius;
    const QPoint onOutline(int(std::lround(circle->pointA[0] + r * std::cos(a))),
                           scene->flipY(int(std::lround(circle->pointA[1] + r * std::sin(a)))));
    // Rounding can miss the thin outline, so one matching pixel in a 3 by 3 block is enough. Red
    // within 40 of mid grey is refused, since its inverse looks much the same: red 87 inverts to
    // 168, and an unchanged 87 is 81 away, well outside the tolerance.
    bool inverted = false;
    for (int dx = -1; dx <= 1 && !inverted; ++dx)
        for (int dy = -1; dy <= 1 && !inverted; ++dy) {
            const QColor under = colourAt(empty, onOutline + QPoint(dx, dy));
            inverted = near(colourAt(image, onOutline + QPoint(dx, dy)), 255 - under.red(),
                            255 - under.green(), 255 - under.blue(), 40) &&
                       std::abs(under.red() - 128) > 40;
        }
    EXPECT_TRUE(inverted) << colourAt(empty, onOutline).name().toStdString() << " "
                          << colourAt(image, onOutline).name().toStdString();
    ASSERT_NE(chooseTool("Cut"), nullptr);
    pointerAway();
    EXPECT_FALSE(near(colourAt(frame("circle left"), hitPixel), 255, 153, 89));
}
