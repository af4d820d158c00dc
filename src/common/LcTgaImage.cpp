/*
 * Decodes true-colour and grey TGA images, stored plain or run-length packed, into tightly packed
 * RGB, RGBA or grey bytes. `readTgaFile` loads a file up to a size limit and hands the bytes to
 * `decodeTga`, which checks the header, then the size the data could yield, and only then
 * allocates and unpacks. Failures go through `fail`, so an unsuccessful call leaves an empty
 * image.
 */
#include "common/LcTgaImage.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr size_t kHeaderSize = 18;

// Returns false so that a caller can reset the image, set the reason and leave in one statement.
// `error` may be null.
bool fail(LcTgaImage& image, LcTgaError* error, LcTgaError reason)
{
    image = LcTgaImage();
    if (error)
        *error = reason;
    return false;
}

// B, G, R (A) in the file to R, G, B (A) in the image; grey as it is.
inline void storePixel(uint8_t* out, const uint8_t* in, int bytes)
{
    if (bytes == 1)
    {
        out[0] = in[0];
        return;
    }
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (bytes == 4)
        out[3] = in[3];
}

}  // namespace

bool decodeTga(const uint8_t* data, size_t size, LcTgaImage& image, LcTgaError* error)
{
    image = LcTgaImage();
    if (error)
        *error = LcTgaError::None;
    if (!data || size < kHeaderSize)
        return fail(image, error, LcTgaError::ShortHeader);

    // Length of the optional field between header and pixels; its content is skipped.
    const size_t idLength = data[0];
    const int type = data[2];
    // Width and height are 16-bit little-endian: the bytes 0x00, 0x02 give 512.
    const uint32_t width = uint32_t(data[12]) | (uint32_t(data[13]) << 8);
    const uint32_t height = uint32_t(data[14]) | (uint32_t(data[15]) << 8);
    const int bits = data[16];
    if (type == 1 || type == 9)
        return fail(image, error, LcTgaError::ColourMapped);
    if (type != 2 && type != 10 && type != 3 && type != 11)
        return fail(image, error, LcTgaError::UnsupportedType);
    if (width == 0 || height == 0)
        return fail(image, error, LcTgaError::EmptyImage);
    const bool grey = type == 3 || type == 11;
    if (grey ? bits != 8 : (bits != 24 && bits != 32))
        return fail(image, error, LcTgaError::UnsupportedDepth);
    const bool runLength = type >= 9;

    // Computed in 64 bits, since multiplying two 16-bit sizes can exceed the range of int, and the
    // byte count grows up to four times larger still.
    const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
    if (pixelCount > kMaxTgaPixels)
        return fail(image, error, LcTgaError::TooLarge);
    const size_t bytes = size_t(bits / 8);
    // Must precede the subtraction below, which would wrap around to a huge value for a file
    // ending inside the id field.
    if (size < kHeaderSize + idLength)
        return fail(image, error, LcTgaError::Truncated);
    size_t at = kHeaderSize + idLength;
    const size_t available = size - at;

    // What the file can hold at all: every pixel stored for type 2; at most
    // 128 pixels per packet of 1 + bytes for type 10.
    if (!runLength && pixelCount * bytes > available)
        return fail(image, error, LcTgaError::Truncated);
    // With 24 bits and 100 bytes left there is room for 25 packets, so more than 25 · 128 + 128 =
    // 3328 pixels is refused. This keeps a tiny file from causing a large allocation; the exact
    // checks follow per packet.
    if (runLength && pixelCount > uint64_t(available / (1 + bytes)) * 128 + 128)
        return fail(image, error, LcTgaError::Truncated);

    std::vector<uint8_t> pixels;
    try
    {
        pixels.resize(size_t(pixelCount) * bytes);
    }
    catch (const std::bad_alloc&)
    {
        return fail(image, error, LcTgaError::OutOfMemory);
    }

    if (!runLength)
    {
        for (size_t i = 0; i < size_t(pixelCount); ++i)
            storePixel(&pixels[i * bytes], data + at + i * bytes, int(bytes));
    }
    else
    {
        size_t written = 0;
        while (written < pixelCount)
        {
            if (at >= size)
                return fail(image, error, LcTgaError::Truncated);
            const unsigned header = data[at++];
            if (header >= 128)
            {
                // Repeat packet: 128 stands for 1 pixel, 255 for 128, and a single stored pixel
                // follows.
                const size_t count = header - 127;
                // Checked before writing, as `pixels` has exactly pixelCount entries. A packet
                // reaching past the last pixel is an error and is not cut short.
                if (written + count > pixelCount)
                    return fail(image, error, LcTgaError::RunBeyondImage);
                if (size - at < bytes)
                    return fail(image, error, LcTgaError::Truncated);
                for (size_t k = 0; k < count; ++k)
                    storePixel(&pixels[(written + k) * bytes], data + at, int(bytes));
                at += bytes;
                written += count;
            }
            else
            {
                // Literal packet: 0 stands for 1 pixel, 127 for 128, and that many stored pixels
                // follow.
                const size_t count = header + 1;
                if (written + count > pixelCount)
                    return fail(image, error, LcTgaError::RunBeyondImage);
                if ((size - at) / bytes < count)
                    return fail(image, error, LcTgaError::Truncated);
                for (size_t k = 0; k < count; ++k)
                    storePixel(&pixels[(written + k) * bytes], data + at + k * bytes, int(bytes));
                at += count * bytes;
                written += count;
            }
        }
    }

    // Filled in only after all pixels are decoded. Rows keep the order they have in the file.
    image.width = int(width);
    image.height = int(height);
    image.bitsPerPixel = bits;
    image.imageType = type;
    image.pixels = std::move(pixels);
    return true;
}

bool readTgaFile(const std::string& path, LcTgaImage& image, LcTgaError* error)
{
    image = LcTgaImage();
    // The smart pointer closes the file on every return path; its deleter is not run for a null
    // pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return fail(image, error, LcTgaError::OpenFailed);
    // Largest readable file: a full uncompressed image at the pixel cap.
    const size_t limit = size_t(kMaxTgaPixels) * 4 + 18 + 255 + 4096;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    {
        // Tested before appending, so the buffer never holds more than `limit` bytes.
        if (bytes.size() + got > limit)
            return fail(image, error, LcTgaError::TooLarge);
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // `fread` returns 0 both at the end and on an error; only `ferror` tells them apart.
    if (std::ferror(file.get()))
        return fail(image, error, LcTgaError::ReadFailed);
    return decodeTga(bytes.data(), bytes.size(), image, error);
}

// Returns string literals, which the caller must not free. A value outside the enumeration reaches
// the final return.
const char* tgaErrorText(LcTgaError error)
{
    switch (error)
    {
    case LcTgaError::None: return "no error";
    case LcTgaError::ShortHeader: return "missing or short header";
    case LcTgaError::UnsupportedType: return "not a true-colour or grey image (type 2, 3, 10 or 11)";
    case LcTgaError::ColourMapped: return "a colour-mapped image";
    case LcTgaError::EmptyImage: return "width or height is 0";
    case LcTgaError::UnsupportedDepth: return "not 24 or 32 bits per pixel (8 for grey)";
    case LcTgaError::TooLarge: return "image too large";
    case LcTgaError::Truncated: return "file ends before the image";
    case LcTgaError::RunBeyondImage: return "run-length packet beyond the image";
    case LcTgaError::OutOfMemory: return "out of memory";
    case LcTgaError::OpenFailed: return "the file cannot be opened";
    case LcTgaError::ReadFailed: return "the file cannot be read";
    }
    return "unknown error";
}
