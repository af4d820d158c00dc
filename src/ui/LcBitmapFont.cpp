/*
 * Draws text with OpenGL display lists, one per character code from 32 to 127. Glyph bitmaps are
 * made once on first use, buildBitmapFont compiles them into lists, drawBitmapText calls a list
 * per character and deleteBitmapFont frees them. These share fontBase, so text appears only after
 * a build, and their GL work needs a current context offering the OpenGL 2.0 functions.
 */
#include "ui/LcBitmapFont.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QPainter>

#include <algorithm>

namespace {

// First of 96 consecutive lists; 0 means not built, which is also what glGenLists returns on
// failure.
unsigned fontBase = 0;

// Rasterises the printable characters once from a monospaced system font
// into the 8 x 12 cell, left-aligned, with the advance fitted to the ink;
// a few glyphs are fixed by hand.
std::array<LcBitmapGlyph, 96> makeGlyphs()
{
    std::array<LcBitmapGlyph, 96> glyphs{};
    const bool canRender = QGuiApplication::instance() != nullptr;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    for (int i = 1; canRender && i < 95; ++i)
    {
        QImage cell(8, 12, QImage::Format_Grayscale8);
        cell.fill(0);
        {
            QPainter painter(&cell);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QRect(0, 0, 8, 12), Qt::AlignLeft | Qt::AlignBottom,
                             QString(QChar(32 + i)));
        }
        int left = 8;
        int right = -1;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 8; ++x)
                if (cell.pixelColor(x, y).value() > 127)
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        LcBitmapGlyph& glyph = glyphs[size_t(i)];
        if (right < 0)
        {
            glyph.trim = 5;
            continue;
        }
        for (int y = 0; y < 12; ++y)
        {
            uint8_t row = 0;
            // The leftmost inked column moves to the high bit, which glBitmap takes as the left
            // edge: with left at 2, ink in columns 2 and 4 gives 0x80 | 0x20 = 0xA0.
            for (int x = left; x < 8; ++x)
                if (cell.pixelColor(x, y).value() > 127)
                    row |= uint8_t(0x80 >> (x - left));
            glyph.rows[size_t(11 - y)] = row;  // bottom row first
        }
        // The advance, 8 minus trim, is the ink width plus one blank column: ink in columns 1 to 5
        // gives trim 2 and advance 6. Ink across all 8 columns would give -1 and is held at 0.
        glyph.trim = std::clamp(8 - (right - left + 2), 0, 7);
    }
    glyphs[0] = LcBitmapGlyph{{}, 5};  // space
    glyphs[1] = LcBitmapGlyph{{0x00, 0x00, 0x40, 0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00,
                               0x00},
                              4};
    glyphs[3].trim = 0;   // '#'
    glyphs[5].trim = -1;  // '%' is one pixel wider than the cell
    glyphs[95] = LcBitmapGlyph{{0x00, 0x00, 0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF, 0x00,
                                0x00},
                               0};
    return glyphs;
}

QOpenGLFunctions_2_0* legacyFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    auto* functions = context->versionFunctions<QOpenGLFunctions_2_0>();
    if (!functions || !functions->initializeOpenGLFunctions())
        return nullptr;
    return functions;
}

}  // namespace

const LcBitmapGlyph& bitmapFontGlyph(int index)
{
    // Built on the first call and kept, so the application object must exist by then for the font
    // to be rasterised at all.
    static const std::array<LcBitmapGlyph, 96> glyphs = makeGlyphs();
    return glyphs[size_t(std::clamp(index, 0, 95))];
}

int bitmapFontListIndex(char c)
{
    const unsigned code = static_cast<unsigned char>(c);
    return code >= 32 && code <= 127 ? int(code - 32) : -1;
}

void buildBitmapFont()
{
    QOpenGLFunctions_2_0* gl = legacyFunctions();
    if (!gl || fontBase != 0)
        return;
    fontBase = gl->glGenLists(96);
    if (fontBase == 0)
        return;
    // Each row is one byte; with the default alignment of 4, glBitmap would read the rows four
    // bytes apart.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 96; ++i)
    {
        const LcBitmapGlyph& glyph = bitmapFontGlyph(i);
        gl->glNewList(fontBase + unsigned(i), GL_COMPILE);
        gl->glBitmap(8, 12, 0.0f, 0.0f, float(8 - glyph.trim), 0.0f, glyph.rows.data());
        gl->glEndList();
    }
}

void drawBitmapText(const char* text, float x, float y)
{
    QOpenGLFunctions_2_0* gl = legacyFunctions();
    if (!gl || fontBase == 0 || !text)
        return;
    gl->glPushAttrib(GL_LIST_BIT);
    // The raster position takes up the current colour and matrices here, so both must be set
    // before the call. If it falls outside the view volume, none of the text is drawn.
    gl->glRasterPos2f(x, y);
    for (const char* c = text; *c; ++c)
    {
        const int index = bitmapFontListIndex(*c);
        if (index >= 0)
            gl->glCallList(fontBase + unsigned(index));
    }
    gl->glPopAttrib();
}

void deleteBitmapFont()
{
    QOpenGLFunctions_2_0* gl = legacyFunctions();
    if (gl && fontBase != 0)
        gl->glDeleteLists(fontBase, 96);
    // Cleared even without a context, so a later build makes new lists.
    fontBase = 0;
}

unsigned bitmapFontBase()
{
    return fontBase;
}
