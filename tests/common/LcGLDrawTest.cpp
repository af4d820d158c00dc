// GL drawing helpers, drawn into an offscreen OpenGL 2.0 context: state is
// read back with glGet, vertices with the feedback buffer, fills as pixels.
#include "common/LcGLDraw.h"

#include <QColor>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
class GLDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context = std::make_unique<QOpenGLContext>();
        if (!context->create())
            GTEST_SKIP() << "no OpenGL context (no display)";
        surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(context->format());
        surface->create();
        if (!context->makeCurrent(surface.get()))
            GTEST_SKIP() << "cannot make the OpenGL context current";
        fbo = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize);
        fbo->bind();
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    void TearDown() override
    {
        if (fbo)
            fbo->release();
        fbo.reset();
        if (context)
            context->doneCurrent();
    }

    // Window positions (x, y) of the vertices that a drawing issues, read
    // from the feedback buffer (identity matrices, kSize² viewport).
    template <typename Draw>
    std::vector<std::pair<float, float>> feedbackVertices(Draw draw)
    {
        std::vector<GLfloat> buffer(1 << 16);
        glFeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        const GLint used = glRenderMode(GL_RENDER);
        std::vector<std::pair<float, float>> vertices;
        for (GLint i = 0; i < used;)
        {
            const GLint token = GLint(buffer[i++]);
            int count = 0;
            if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN)
                count = 2;
            else if (token == GL_POINT_TOKEN)
                count = 1;
            else if (token == GL_POLYGON_TOKEN)
                count = GLint(buffer[i++]);
            else
                break;
            for (int k = 0; k < count; ++k, i += 2)
                vertices.emplace_back(buffer[i], buffer[i + 1]);
        }
        return vertices;
    }

    static constexpr int kSize = 64;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

// Window coordinate of a normalised device coordinate.
float toWindow(float ndc)
{
    return (ndc + 1.0f) * 0.5f * 64.0f;
}
}  // namespace

TEST_F(GLDrawTest, ColoursAndMaterials)
{
    float c[4];
    setGlColor4(QColor(255, 0, 0, 51), 1.0f);  // 1.0 means the colour's own alpha
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_NEAR(c[3], 0.2f, 1e-3f);
    setGlColor4(QColor(255, 0, 0, 51), 0.999f);
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_NEAR(c[3], 0.999f, 1e-4f);

    setGlColor3(QColor(0, 255, 0, 10));  // the colour's alpha is not passed on
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);

    setGlMaterialDiffuse(QColor(0, 0, 0));
    setGlMaterialDiffuseFront(QColor(255, 0, 0));
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    glGetMaterialfv(GL_BACK, GL_DIFFUSE, c);
    EXPECT_FLOAT_EQ(c[0], 0.0f);  // the front-only variant leaves the back alone
    setGlMaterialDiffuse(QColor(0, 0, 255));
    glGetMaterialfv(GL_BACK, GL_DIFFUSE, c);
    EXPECT_FLOAT_EQ(c[2], 1.0f);

    setGlMaterialSpecular(QColor(255, 255, 0, 102));  // alpha 0.4 → shininess 51.2
    glGetMaterialfv(GL_FRONT, GL_SHININESS, c);
    EXPECT_NEAR(c[0], 51.2f, 1e-3f);
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, c);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDrawTest, CircleIssues362VerticesClosedAtOneZero)
{
    const auto vertices = feedbackVertices([] { drawGlCircle(0.25f, -0.25f, 0.5f); });
    // A line strip of n vertices gives n − 1 segments of two vertices each.
    ASSERT_EQ(vertices.size(), size_t(2 * 361));
    const float ex = toWindow(0.25f + 0.5f), ey = toWindow(-0.25f);
    EXPECT_NEAR(vertices.front().first, ex, 1e-3f);
    EXPECT_NEAR(vertices.front().second, ey, 1e-3f);
    EXPECT_NEAR(vertices.back().first, ex, 1e-3f);
    EXPECT_NEAR(vertices.back().second, ey, 1e-3f);
    // The matrix is restored.
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[12], 0.0f);
}

TEST_F(GLDrawTest, OrientedQuadCoversTheSquare)
{
    const auto corners = feedbackVertices([] {
        glBegin(GL_LINES);
        drawOrientedTexturedQuad(Point3(0, 0, 0), Point3(0, 0, 1), 0.25f);
        glEnd();
    });
    ASSERT_EQ(corners.size(), 8u);
    for (const auto& c : corners)
    {
        const float dx = c.first - toWindow(0), dy = c.second - toWindow(0);
        // √2 · half size, in pixels (32 pixels per unit).
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), std::sqrt(2.0f) * 0.25f * 32.0f, 1e-2f);
    }

    // A normal parallel to (10, 20, 30) leaves no tangent: all corners meet.
    const auto collapsed = feedbackVertices([] {
        glBegin(GL_LINES);
        drawOrientedTexturedQuad(Point3(0.5f, 0, 0), Point3(1, 2, 3), 0.25f);
        glEnd();
    });
    for (const auto& c : collapsed)
    {
        EXPECT_NEAR(c.first, toWindow(0.5f), 1e-3f);
        EXPECT_NEAR(c.second, toWindow(0), 1e-3f);
    }

    // Filled inside GL_QUADS: the centre is covered, the window corners not.
    setGlColor3(QColor(255, 0, 0));
    glBegin(GL_QUADS);
    drawOrientedTexturedQuad(Point3(0, 0, 0), Point3(0, 0, 1), 0.5f);
    glEnd();
    glFinish();
    const QImage image = fbo->toImage();
    EXPECT_EQ(image.pixelColor(32, 32), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(31, 29), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(62, 62), QColor(0, 0, 0));
    int red = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            red += image.pixelColor(x, y) == QColor(255, 0, 0);
    // A square of side 1 (32 pixels): about 1024 pixels, whatever its turn.
    EXPECT_NEAR(red, 1024, 64);
}

TEST_F(GLDrawTest, PointHelpersIssueTheirCoordinates)
{
    const auto vertices = feedbackVertices([] {
        glBegin(GL_POINTS);
        glNormalPoint(Point3(0, 0, 1));
        glVertexPoint(Point3(0.5f, -0.5f, 0.25f));
        glVertex2Point(Point3(-0.5f, 0.5f, 9.0f));  // z ignored
        glEnd();
    });
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_NEAR(vertices[0].first, toWindow(0.5f), 1e-3f);
    EXPECT_NEAR(vertices[0].second, toWindow(-0.5f), 1e-3f);
    EXPECT_NEAR(vertices[1].first, toWindow(-0.5f), 1e-3f);
    float n[4];
    glGetFloatv(GL_CURRENT_NORMAL, n);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
}
