// One real draw of the matrix mesh's renderer into an offscreen OpenGL 2.0
// context: a triangle, a quad and a hexagon in their vertex colours.

#include "common/LcEigenMesh.h"
#include "common/LcMeshRenderer.h"
#include "support/OffscreenGL.h"

#include <QImage>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Each face has one colour for all its corners, so interpolation leaves its inside in that exact
// colour. That is what lets the checks compare pixels for equality and count them.
TEST(LcMeshRendererGL, DrawsTrianglesQuadsAndLargerPolygons)
{
    OffscreenGL offscreen;
    if (!offscreen.ok())
        GTEST_SKIP() << offscreen.failure;
    const int size = 90;
    QOpenGLFramebufferObject fbo(size, size);
    fbo.bind();
    glViewport(0, 0, size, size);
    // With both matrices at identity the vertex coordinates are already clip coordinates: -1 to 1
    // spans the 90 pixels, so one unit is 45 pixels.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    LcEigenMesh mesh;
    // Triangle left (red), quad middle (green), hexagon right (blue).
    std::vector<std::array<float, 3>> points = {{-0.95f, -0.5f, 0}, {-0.4f, -0.5f, 0}, {-0.675f, 0.5f, 0},
                                                {-0.3f, -0.3f, 0},  {0.3f, -0.3f, 0},  {0.3f, 0.3f, 0},
                                                {-0.3f, 0.3f, 0}};
    // Six corners on a circle of radius 0.3 around x = 0.65, which makes points 7 to 12 and keeps
    // the rightmost at 0.95, inside the viewport.
    for (int i = 0; i < 6; ++i)
        points.push_back({0.65f + 0.3f * float(std::cos(i * M_PI / 3)), 0.3f * float(std::sin(i * M_PI / 3)), 0});
    mesh.resizeVertices(uint32_t(points.size()), false);
    mesh.resizeFaces(3, 6, false);
    mesh.enableVertexColors(true);
    for (uint32_t i = 0; i < points.size(); ++i)
    {
        mesh.setVertex(i, points[i][0], points[i][1], points[i][2]);
        mesh.setVertexColor(i, i < 3 ? 255 : 0, i >= 3 && i < 7 ? 255 : 0, i >= 7 ? 255 : 0);
    }
    const std::vector<std::vector<int>> faces = {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    for (uint32_t f = 0; f < 3; ++f)
    {
        mesh.setFaceCornerCount(f, uint32_t(faces[f].size()));
        for (uint32_t k = 0; k < faces[f].size(); ++k)
            mesh.setFaceVertex(f, k, faces[f][k]);
    }
    mesh.computeNormals();
    mesh.visible = true;
    mesh.draw(1, true);
    glFinish();
    ASSERT_EQ(mesh.renderer->polygonLists.size(), 3u);
    const QImage image = fbo.toImage();
    fbo.release();

    auto pixel = [&](float x, float y) {
        // Image rows run downwards while y runs up, hence 1 - y. The point (0.65, 0) lands in
        // column int(1.65 / 2 * 90) = 74 and row 45.
        return image.pixelColor(int((x + 1) / 2 * size), int((1 - y) / 2 * size));
    };
    EXPECT_EQ(pixel(-0.675f, -0.2f), QColor(255, 0, 0));
    EXPECT_EQ(pixel(0.0f, 0.0f), QColor(0, 255, 0));
    EXPECT_EQ(pixel(0.65f, 0.0f), QColor(0, 0, 255));
    EXPECT_EQ(pixel(0.65f, 0.8f), QColor(0, 0, 0));
    EXPECT_EQ(pixel(0.0f, -0.8f), QColor(0, 0, 0));
    // Each shape covers about its area in pixels.
    int counts[3] = {0, 0, 0};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const QColor c = image.pixelColor(x, y);
            counts[0] += c == QColor(255, 0, 0);
            counts[1] += c == QColor(0, 255, 0);
            counts[2] += c == QColor(0, 0, 255);
        }
    // The viewport covers an area of 2 x 2 = 4 shared by 8100 pixels. The expected areas are 0.55
    // * 1 / 2 = 0.275 for the triangle, 0.6 * 0.6 = 0.36 for the quad and about 0.234 for the
    // hexagon. The tolerance of 0.03 is about 60 pixels, which leaves room for how the edges are
    // rasterized.
    const double pixelArea = 4.0 / (size * size);
    EXPECT_NEAR(counts[0] * pixelArea, 0.275, 0.03);
    EXPECT_NEAR(counts[1] * pixelArea, 0.36, 0.03);
    EXPECT_NEAR(counts[2] * pixelArea, 1.5 * std::sqrt(3.0) * 0.09, 0.03);
}
