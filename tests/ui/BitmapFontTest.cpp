// The bitmap font: which characters it draws, the fixed glyphs, and text
// read back from a framebuffer at its raster position.

#include "ui/LcBitmapFont.h"
#include "support/OffscreenGL.h"

#include <QImage>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>
#include <gtest/gtest.h>

TEST(BitmapFont, CharactersAndFixedGlyphs)
{
    struct Case
    {
        char c;
        int index;
    };
    for (const Case& c : {Case{' ', 0}, Case{'!', 1}, Case{'~', 94}, Case{'\x7f', 95},
                          Case{'\x1f', -1}, Case{'\x80', -1}, Case{'\xe9', -1}, Case{'\xff', -1}})
        EXPECT_EQ(bitmapFontListIndex(c.c), c.index) << int(c.c);

    EXPECT_EQ(bitmapFontGlyph(0).trim, 5);
    const LcBitmapGlyph& bang = bitmapFontGlyph(1);
    EXPECT_EQ(bang.trim, 4);
    EXPECT_EQ(bang.rows, (std::array<uint8_t, 12>{0, 0, 0x40, 0, 0x40, 0x40, 0x40, 0x40, 0x40,
                                                  0x40, 0, 0}));
    EXPECT_EQ(bitmapFontGlyph(3).trim, 0);
    EXPECT_EQ(bitmapFontGlyph(5).trim, -1);
    EXPECT_EQ(bitmapFontGlyph(95).rows[2], 0xFF);
    EXPECT_EQ(bitmapFontGlyph(95).rows[5], 0x81);
    // Every glyph advances at least one pixel and draws within its cell.
    for (int i = 0; i < 96; ++i)
        EXPECT_LT(bitmapFontGlyph(i).trim, 8) << i;
}

TEST(BitmapFont, TextAtItsRasterPositionSkipsWideCharacters)
{
    OffscreenGL offscreen;
    if (!offscreen.ok())
        GTEST_SKIP() << offscreen.failure;
    QOpenGLFramebufferObject fbo(64, 32);
    fbo.bind();
    glViewport(0, 0, 64, 32);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 64, 0, 32, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    EXPECT_EQ(bitmapFontBase(), 0u);
    drawBitmapText("!", 10, 10);  // no font yet: nothing, no crash
    buildBitmapFont();
    ASSERT_NE(bitmapFontBase(), 0u);

    for (const char* text : {"!", "\xe9!"})
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1, 1, 1);
        drawBitmapText(text, 10, 10);
        glFinish();
        const QImage image = fbo.toImage();
        // GL y from the bottom: the dot at row 2, the stem at rows 4 to 9,
        // all in column 1 of the cell.
        auto lit = [&](int x, int y) { return qGray(image.pixel(x, 31 - y)) > 128; };
        EXPECT_TRUE(lit(11, 12)) << text;
        EXPECT_FALSE(lit(11, 13)) << text;
        EXPECT_TRUE(lit(11, 16)) << text;
        EXPECT_FALSE(lit(10, 16)) << text;
        EXPECT_FALSE(lit(12, 16)) << text;
    }
    deleteBitmapFont();
    EXPECT_EQ(bitmapFontBase(), 0u);
    fbo.release();
    offscreen.context.doneCurrent();
}
