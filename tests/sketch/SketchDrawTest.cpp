// Drawing leaves the caller's GL state as it was. Needs an OpenGL context:
// skipped where none can be made.
#include "sketch/LcBrush.h"
#include "sketch/LcSketch.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QtGui/qopengl.h>

#include <gtest/gtest.h>

#include <memory>

TEST(SketchDraw, PolygonFanRestoresThePolygonModeAndTheBrushDraws)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        GTEST_SKIP() << "no OpenGL context";

    LcSketchPolygon polygon;
    polygon.sidePoints = {{Point3(0, 0, 0), Point3(1, 0, 0)}, {Point3(1, 0, 0), Point3(0, 1, 0)},
                          {Point3(0, 1, 0), Point3(0, 0, 0)}};
    polygon.sideNormals = {{Point3(0, 0, 1), Point3(0, 0, 1)}, {Point3(0, 0, 1), Point3(0, 0, 1)},
                           {Point3(0, 0, 1), Point3(0, 0, 1)}};
    LcSketch sketch(nullptr, nullptr);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    sketch.drawPolygonFan(polygon);
    GLint mode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);
    EXPECT_EQ(mode[1], GL_FILL);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The brush compiles its circle list in a context and draws without errors.
    QString logged;
    LcBrush brush(nullptr, nullptr, nullptr, [&](const QString& t) { logged += t; });
    EXPECT_TRUE(logged.isEmpty());
    brush.drawCircle(10, 10, 5);
    brush.drawArc(0, 0, 5, 30, 0, 4);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    context.doneCurrent();
}

TEST(SketchDraw, BrushWithoutContextOnlyLogs)
{
    if (QOpenGLContext::currentContext())
        GTEST_SKIP();
    QString logged;
    LcBrush brush(nullptr, nullptr, nullptr, [&](const QString& t) { logged += t; });
    EXPECT_EQ(logged, QString("OpenGL failed to initialize!"));
    brush.draw();  // nothing to draw with, nothing happens
}
