#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A TGA image decoded to R, G, B (and A) bytes, or one grey byte per pixel,
// rows in file order (the first row is the bottom row of a GL texture).
// True-colour images of type 2 (uncompressed) and type 10 (run-length
// encoded) at 24 or 32 bits per pixel and grey images of type 3 and 11 at 8
// bits are read; colour-mapped images (type 1) are not. The decoder trusts no size from the file: the
// pixel count is taken in 64 bits and capped, and the header must fit the
// bytes that are there before anything is allocated.
struct LcTgaImage
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int imageType = 0;  // 2, 3, 10 or 11
    std::vector<uint8_t> pixels;

    bool hasAlpha() const { return bitsPerPixel == 32; }
    int bytesPerPixel() const { return bitsPerPixel / 8; }
};

enum class LcTgaError
{
    None,
    ShortHeader,
    UnsupportedType,
    ColourMapped,
    EmptyImage,
    UnsupportedDepth,
    TooLarge,
    Truncated,
    RunBeyondImage,
    OutOfMemory,
    OpenFailed,  // the file could not be opened
    ReadFailed   // the stream reported an error
};

// Images above this many pixels are refused (a 8192 x 8192 texture).
constexpr uint64_t kMaxTgaPixels = uint64_t(8192) * 8192;

// Decodes a whole file held in memory. On failure the image is left empty.
bool decodeTga(const uint8_t* data, size_t size, LcTgaImage& image,
               LcTgaError* error = nullptr);
// Reads and decodes a file; false when it cannot be read or decoded.
bool readTgaFile(const std::string& path, LcTgaImage& image, LcTgaError* error = nullptr);
const char* tgaErrorText(LcTgaError error);
