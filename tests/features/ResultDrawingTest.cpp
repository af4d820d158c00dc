// The result-mesh features as the viewport draws them: the display modes
// decide what shows of the result and the reference mesh, and the wire
// overlay leaves the GL state as it found it.

#include "FeatureWindow.h"

#include "common/LcEigenMesh.h"
#include "objects/referencemesh/objectfeatures/LcExtractFeature.h"

#include <QImage>
#include <QOpenGLFunctions_2_0>

namespace
{

class ResultDrawingTest : public FeatureWindow
{
protected:
    void SetUp() override
    {
        FeatureWindow::SetUp();
        if (!window)
            return;
        reference = loadReference("grid.obj", gridObj(10, 10));
        ASSERT_NE(reference, nullptr);
        extract = feature<LcExtract>(reference);
        ASSERT_TRUE(reference->allocateMask());
        for (uint32_t v = 0; v < reference->vertexCount; ++v)
            reference->mask[v] = reference->getVertexPosition(v).x <= 1e-6f ? 255 : 0;
        reference->hasMask = true;
        click(reference, "extract_process");
        ASSERT_TRUE(extract->hasResult());
    }

    QImage frame()
    {
        window->viewport->update();
        return window->viewport->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }

    LcReferenceMesh* reference = nullptr;
    LcExtract* extract = nullptr;
};

}  // namespace

TEST_F(ResultDrawingTest, DisplayModesShowResultOriginalOrBoth)
{
    // The piece covers the left half of the grid; the reference mesh only
    // shows in the right half while the mode lets it.
    const QImage empty = [&] {
        reference->setButtonChecked("visible", false);
        const QImage image = frame();
        reference->setButtonChecked("visible", true);
        return image;
    }();
    struct Case
    {
        const char* radio;
        bool leftDrawn;   // the result (or the reference) on the left
        bool rightDrawn;  // the reference on the right
    };
    for (const Case c : {Case{"extract_showResult", true, false}, Case{"extract_showOriginal", true, true},
                         Case{"extract_showBoth", true, true}})
    {
        click(reference, c.radio);
        const QImage image = frame();
        ASSERT_EQ(image.size(), empty.size());
        const int y = image.height() / 2;
        const int left = image.width() / 2 - image.width() / 16;
        const int right = image.width() / 2 + image.width() / 16;
        EXPECT_EQ(image.pixel(left, y) != empty.pixel(left, y), c.leftDrawn) << c.radio;
        EXPECT_EQ(image.pixel(right, y) != empty.pixel(right, y), c.rightDrawn) << c.radio;
    }
}

TEST_F(ResultDrawingTest, TheWireOverlayLeavesTheGlStateAsItWas)
{
    reference->setButtonChecked("extract_wireframe", true);
    ASSERT_TRUE(extract->wireframe);
    window->viewport->makeCurrent();
    QOpenGLFunctions_2_0 gl;
    ASSERT_TRUE(gl.initializeOpenGLFunctions());
    gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.glDisable(GL_POLYGON_OFFSET_LINE);
    gl.glDisable(GL_BLEND);
    gl.glLineWidth(3.0f);
    gl.glColor3f(0.25f, 0.5f, 0.75f);
    extract->draw(1);
    GLint modes[2] = {0, 0};
    gl.glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    EXPECT_FALSE(gl.glIsEnabled(GL_POLYGON_OFFSET_LINE));
    EXPECT_FALSE(gl.glIsEnabled(GL_BLEND));
    GLfloat width = 0.0f;
    gl.glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 3.0f);
    GLint program = -1;
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    window->viewport->doneCurrent();
}
