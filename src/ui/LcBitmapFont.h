#pragma once

#include <array>
#include <cstdint>

// The viewport's 8 x 12 pixel bitmap font: 96 display lists for the
// character codes 32 to 127, drawn at a raster position of the current
// projection (the viewport's pixel projection).

// One glyph: 12 rows, bottom row first, most significant bit leftmost, and
// the advance trim (advance = 8 - trim).
struct LcBitmapGlyph
{
    std::array<uint8_t, 12> rows{};
    int trim = 0;
};

// The glyph of code 32 + index (index 0..95).
const LcBitmapGlyph& bitmapFontGlyph(int index);
// The display list offset of a character, or −1 for a character the font
// does not hold (outside 32..127; the test is on the unsigned byte, as
// char is signed on x86 Linux).
int bitmapFontListIndex(char c);

// Need a current OpenGL 2.0 compatibility context.
void buildBitmapFont();
void drawBitmapText(const char* text, float x, float y);
void deleteBitmapFont();
// The first display list of the font, 0 while no font exists.
unsigned bitmapFontBase();
