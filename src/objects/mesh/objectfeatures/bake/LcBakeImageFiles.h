#pragma once

// The map files of the bake: uncompressed TGA and TIFF writers, and the
// reader of the reference meshes' TGA colour maps.
//
// Every writer puts its bytes into a temporary file in the target's folder
// and renames it over the target only when everything was written and
// synced; on any failure the temporary file is removed and an existing map
// stays as it was. Rows are written as they are converted, so a map is
// never held twice. Pixel buffers are in texel order (row 0 first); row 0
// is the bottom row of every image.

#include "common/LcTgaImage.h"

#include <cstdint>
#include <functional>
#include <string>

// Called by the writers between chunks of a file; true abandons the file
// (nothing is left behind, an existing map stays as it was).
using LcBakeWriteStop = std::function<bool()>;

// Writes an uncompressed TGA: image type 2 for 24 and 32 bits per pixel,
// 3 otherwise, bottom-left origin, followed by the 26-byte TGA 2.0 footer. Bytes 0 and 2 of every pixel of the
// caller's buffer are exchanged (R G B in, B G R left behind) when a pixel
// has three or more bytes. 0 when written, -5 when the file cannot be
// created, -4 when a write, sync or rename fails, -1 for a size the header
// cannot hold or when `stop` abandoned the file.
int bakeWriteTga(const std::string& path, int width, int height, int bitsPerPixel, uint8_t* pixels,
                 const LcBakeWriteStop& stop = {});

// An uncompressed 8-bit RGB TIFF in one strip; `channels` bytes per pixel
// (three or more). False when it cannot be written.
bool bakeWriteTiff8Bit(const std::string& path, int width, int height, const uint8_t* pixels, int channels,
                       const LcBakeWriteStop& stop = {});

// An uncompressed 32-bit float RGB TIFF in one strip, the value of each
// texel in all three samples. False when it cannot be written.
bool bakeWriteTiffFloat(const std::string& path, int width, int height, const float* values,
                        const LcBakeWriteStop& stop = {});

// The status codes of the TGA reader.
enum LcTgaStatus : int
{
    LcTgaStatusRead = 0,
    LcTgaStatusCompressed = -1,  // a type the reader does not decode, or an empty image
    LcTgaStatusMemory = -2,
    LcTgaStatusIndexed = -3,
    LcTgaStatusReadError = -4,
    LcTgaStatusOpenError = -5,
    LcTgaStatusNoImage = -6,
};

// A TGA read for the bake: the status and, with status 0, the image
// (pixels in file row order, R G B (A) or grey bytes).
struct LcBakeTgaRead
{
    int status = LcTgaStatusNoImage;
    int imageType = 0;
    LcTgaImage image;
};

LcBakeTgaRead bakeReadTga(const std::string& path);
// The status of a failed decode.
int bakeTgaStatus(LcTgaError error);
// The loader's message for a failed status ("" for 0 and -6).
const char* bakeTgaStatusMessage(int status);
