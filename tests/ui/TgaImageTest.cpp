// The TGA decoder: true-colour images, plain and run-length encoded, and
// every way a file can lie about its contents.

#include "common/LcTgaImage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds the 18-byte TGA header, with width and height stored low byte first: 4000 becomes 160 and
// 15. Fields not set here stay zero. The image ID follows as idLength bytes of filler, so pixel
// data can be appended directly.
std::vector<uint8_t> header(int type, int width, int height, int bits, int idLength = 0)
{
    std::vector<uint8_t> h(18, 0);
    h[0] = uint8_t(idLength);
    h[2] = uint8_t(type);
    h[12] = uint8_t(width & 255);
    h[13] = uint8_t(width >> 8);
    h[14] = uint8_t(height & 255);
    h[15] = uint8_t(height >> 8);
    h[16] = uint8_t(bits);
    h.resize(18 + size_t(idLength), 0x55);
    return h;
}

// Takes the left side by value and returns it grown, so a header and several data pieces can be
// chained in one expression.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Also checks on each call that the returned flag and the error code agree.
LcTgaError decode(const std::vector<uint8_t>& file, LcTgaImage& image)
{
    LcTgaError error = LcTgaError::None;
    const bool ok = decodeTga(file.data(), file.size(), image, &error);
    EXPECT_EQ(ok, error == LcTgaError::None);
    return error;
}

}  // namespace

TEST(TgaImage, DecodesPlainAndRunLengthPixels)
{
    LcTgaImage image;
    // A run of four 24-bit pixels B=1, G=2, R=3.
    ASSERT_EQ(decode(header(10, 2, 2, 24) + std::vector<uint8_t>{0x83, 1, 2, 3}, image),
              LcTgaError::None);
    EXPECT_EQ(image.width, 2);
    EXPECT_FALSE(image.hasAlpha());
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}));

    // A raw packet then a run, 32 bits, after an image ID that is skipped.
    ASSERT_EQ(decode(header(10, 3, 1, 32, 5) +
                         std::vector<uint8_t>{0x00, 10, 20, 30, 40, 0x81, 1, 2, 3, 4},
                     image),
              LcTgaError::None);
    EXPECT_TRUE(image.hasAlpha());
    EXPECT_EQ(image.pixels,
              (std::vector<uint8_t>{30, 20, 10, 40, 3, 2, 1, 4, 3, 2, 1, 4}));

    // Uncompressed, rows kept in file order.
    ASSERT_EQ(decode(header(2, 1, 2, 24) + std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, image),
              LcTgaError::None);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));

    // Grey, uncompressed and run-length encoded: one byte per pixel.
    ASSERT_EQ(decode(header(3, 3, 1, 8) + std::vector<uint8_t>{7, 8, 9}, image), LcTgaError::None);
    EXPECT_EQ(image.imageType, 3);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{7, 8, 9}));
    // A run of two 5s, then one raw 6.
    ASSERT_EQ(decode(header(11, 3, 1, 8) + std::vector<uint8_t>{0x81, 5, 0x00, 6}, image), LcTgaError::None);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{5, 5, 6}));
}

TEST(TgaImage, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> file;
        LcTgaError error;
    };
    const std::vector<uint8_t> pixel{1, 2, 3};
    // Several files have more than one defect, so the expected error also fixes which check comes
    // first: the colour-mapped file is short of pixels too. At 65535 squared and 4 bytes per pixel
    // the size is about 17 billion bytes, beyond 32 bits. In "second run overflows", 0x82 gives 3
    // pixels and 0x81 two more, 5 into 4. The raw packet of 5 has all its 15 bytes, so the overrun
    // is its sole defect.
    const Case cases[] = {
        {"empty", {}, LcTgaError::ShortHeader},
        {"short header", std::vector<uint8_t>(17, 0), LcTgaError::ShortHeader},
        {"colour-mapped", header(1, 2, 2, 24) + pixel, LcTgaError::ColourMapped},
        {"grey-scale at 24 bits", header(3, 2, 2, 24) + pixel, LcTgaError::UnsupportedDepth},
        {"black and white", header(32, 2, 2, 8) + pixel, LcTgaError::UnsupportedType},
        {"16 bits", header(2, 1, 1, 16) + pixel, LcTgaError::UnsupportedDepth},
        {"zero width", header(2, 0, 2, 24) + pixel, LcTgaError::EmptyImage},
        {"zero height", header(10, 2, 0, 24) + pixel, LcTgaError::EmptyImage},
        {"65535 squared", header(10, 65535, 65535, 32) + pixel, LcTgaError::TooLarge},
        {"ID beyond the file", header(2, 1, 1, 24, 40), LcTgaError::Truncated},
        {"truncated plain", header(2, 2, 2, 24) + pixel, LcTgaError::Truncated},
        {"large plain, few bytes", header(2, 4000, 4000, 32) + pixel, LcTgaError::Truncated},
        {"large packed, few bytes", header(10, 4000, 4000, 32) + pixel, LcTgaError::Truncated},
        {"run of 5 into 4", header(10, 2, 2, 24) + std::vector<uint8_t>{0x84, 1, 2, 3},
         LcTgaError::RunBeyondImage},
        {"raw of 5 into 4",
         header(10, 2, 2, 24) + std::vector<uint8_t>(1, 0x04) + std::vector<uint8_t>(15, 9),
         LcTgaError::RunBeyondImage},
        {"second run overflows",
         header(10, 2, 2, 24) + std::vector<uint8_t>{0x82, 1, 2, 3, 0x81, 1, 2, 3},
         LcTgaError::RunBeyondImage},
        {"packets end early", header(10, 2, 2, 24) + std::vector<uint8_t>{0x81, 1, 2, 3},
         LcTgaError::Truncated},
        {"run pixel cut", header(10, 2, 2, 24) + std::vector<uint8_t>{0x83, 1, 2},
         LcTgaError::Truncated},
        {"raw pixels cut", header(10, 2, 2, 24) + std::vector<uint8_t>{0x03, 1, 2, 3, 4},
         LcTgaError::Truncated},
    };
    for (const Case& c : cases)
    {
        LcTgaImage image;
        EXPECT_EQ(decode(c.file, image), c.error) << c.what;
        // A refused file leaves no pixels and no size, even when the error turns up after some
        // packets were valid.
        EXPECT_TRUE(image.pixels.empty()) << c.what;
        EXPECT_EQ(image.width, 0) << c.what;
    }
}

TEST(TgaImage, ReadsFilesAndTheFactoryTexture)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("run.tga").toStdString();
    const std::vector<uint8_t> file = header(10, 2, 2, 24) + std::vector<uint8_t>{0x83, 1, 2, 3};
    // The temporary stream closes at the end of this statement, so the data is on disk before it
    // is read back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                std::streamsize(file.size()));
    LcTgaImage image;
    // The error argument may be left out.
    EXPECT_TRUE(readTgaFile(path, image));
    // Four pixels of three bytes each.
    EXPECT_EQ(image.pixels.size(), 12u);
    LcTgaError error = LcTgaError::None;
    EXPECT_FALSE(readTgaFile(folder.filePath("missing.tga").toStdString(), image, &error));
    EXPECT_EQ(error, LcTgaError::OpenFailed);

    ASSERT_TRUE(readTgaFile(ZV_DATA_DIR "/textures/symplane.tga", image, &error))
        << tgaErrorText(error);
    EXPECT_EQ(image.width, 64);
    EXPECT_TRUE(image.hasAlpha());
}
