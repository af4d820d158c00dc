/*
 * Checks the TGA and TIFF writers of the bake and its TGA reader against raw file bytes, libtiff,
 * Qt and ImageMagick. A buffer whose row 0 is the bottom row is written into a temporary folder,
 * then read back by a second route and compared with the buffer or with literal bytes. The TGA
 * writer exchanges red and blue in the caller's buffer, so tests that need the colours afterwards
 * keep a copy or write the TIFF first. Folder listings prove that failed or stopped writes leave
 * nothing behind. Checks that depend on external tools or a Qt plugin skip themselves when those
 * are absent.
 */
#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A file that cannot be opened yields an empty vector, so a missing map shows up in the callers as
// a wrong size or content.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the bytes
// are on file before the function returns. An existing file is truncated first.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every entry of a folder: no temporary file may be left behind.
QStringList entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Runs a shell command and returns its standard output. The exit status is dropped, so a caller
// that needs it appends "echo $?", and one that needs the error text adds "2>&1". If the pipe
// cannot be opened the result is empty, which the tool checks read as "not installed".
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

TEST(BakeImageFiles, TgaHeaderPixelsAndRoundTrip)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("map.tga").toStdString();
    // 2 x 2: row 0 (bottom) red, green; row 1 (top) blue, (10, 20, 30).
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    ASSERT_EQ(bakeWriteTga(path, 2, 2, 24, rgb.data()), 0);
    // The caller's buffer is left in B G R order.
    EXPECT_EQ(rgb[9], 30);
    // The last pixel (10, 20, 30) has become (30, 20, 10); its middle byte at index 10 stays where
    // it was.
    EXPECT_EQ(rgb[11], 10);
    const std::vector<uint8_t> file = readBytes(path);
    // Byte 2 is the image type, 2 for uncompressed colour. Width and height follow as
    // little-endian pairs from bytes 12 and 14, byte 16 holds the bits per pixel, and the zero in
    // byte 17 puts the origin at the bottom left.
    const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // 18 bytes of header, 2 * 2 * 3 = 12 of pixels and 26 of footer.
    ASSERT_EQ(file.size(), 18u + 12u + 26u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), header);
    // The fourth pixel starts at 18 + 3 * 3 = 27 and is stored as B G R.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 27, file.begin() + 30), (std::vector<uint8_t>{30, 20, 10}));
    // The signature takes the last 18 bytes including its closing zero; the range stops one byte
    // early to leave that zero out.
    EXPECT_EQ(std::string(file.end() - 18, file.end() - 1), "TRUEVISION-XFILE.");

    const LcBakeTgaRead read = bakeReadTga(path);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.imageType, 2);
    // The reader undoes the exchange, so the result equals the buffer as it was before the write,
    // not as it is now.
    EXPECT_EQ(read.image.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}));

    // Grey and 16 bits are type 3, without byte exchange.
    for (int bits : {8, 16})
    {
        // Eight bytes are what 2 x 2 texels need at 16 bits; the 8-bit pass uses the first four.
        std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(bakeWriteTga(path, 2, 2, bits, grey.data()), 0);
        const std::vector<uint8_t> g = readBytes(path);
        EXPECT_EQ(g[2], 3) << bits;
        EXPECT_EQ(g[16], bits);
        EXPECT_EQ(g[18], 1);
        EXPECT_EQ(grey[0], 1);
    }
    // Three writes went to the same name, so one entry proves both that the map was replaced and
    // that no temporary file stayed, hidden ones included.
    EXPECT_EQ(entries(dir), QStringList{"map.tga"});
}

TEST(BakeImageFiles, ImageMagickReadsTheBottomRowFirst)
{
    if (run("command -v identify").empty())
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    QTemporaryDir dir;
    // Row 0 (bottom) red, row 1 (top) blue: the top-left pixel is blue.
    std::vector<uint8_t> rgb = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    const std::string tga = dir.filePath("m.tga").toStdString(), tif = dir.filePath("m.tiff").toStdString();
    // The TIFF has to be written before the TGA: the TIFF writer takes the buffer as R G B, and
    // the TGA writer leaves it as B G R. In the other order red and blue would trade places in the
    // TIFF.
    ASSERT_TRUE(bakeWriteTiff8Bit(tif, 2, 2, rgb.data(), 3));
    ASSERT_EQ(bakeWriteTga(tga, 2, 2, 24, rgb.data()), 0);
    // ImageMagick keeps a TGA's rows in file order and declares the origin.
    const std::string format = "identify -format '%w %h %[orientation] %[pixel:p{0,0}] %[pixel:p{0,1}]' '";
    // The format string ends with an opening quote, which the text after the path closes. Both
    // files hold the same picture; the TGA reports the red bottom row first because its rows are
    // not turned, while the TIFF is stored from the top and starts with blue.
    EXPECT_EQ(run(format + tga + "' 2>&1"), "2 2 BottomLeft srgb(255,0,0) srgb(0,0,255)");
    EXPECT_EQ(run(format + tif + "' 2>&1"), "2 2 TopLeft srgb(0,0,255) srgb(255,0,0)");
}

TEST(BakeImageFiles, QtAndLibtiffToolsReadTheMaps)
{
    QTemporaryDir dir;
    // 3 x 2: row 0 (bottom) red, green, blue; row 1 (top) grey levels.
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 10, 10, 20, 20, 20, 30, 30, 30};
    const std::string tga = dir.filePath("m.tga").toStdString(), tif = dir.filePath("m.tiff").toStdString();
    // The TGA writer changes what it is given, and the untouched buffer is still needed for the
    // TIFF and for the libtiff reference.
    std::vector<uint8_t> copy = rgb;
    ASSERT_EQ(bakeWriteTga(tga, 3, 2, 24, copy.data()), 0);
    ASSERT_TRUE(bakeWriteTiff8Bit(tif, 3, 2, rgb.data(), 3));

    // Qt applies the bottom-left origin: its top row is buffer row 1.
    const QImage image(QString::fromStdString(tga));
    if (image.isNull())
        GTEST_SKIP() << "Qt's TGA plugin (qt5-image-formats-plugins) is not installed";
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 10, 10));
    // Row 1 in Qt is the bottom row, buffer row 0, whose third pixel is blue.
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 0, 255));
    EXPECT_EQ(QImage(QString::fromStdString(tif)).pixel(1, 1), qRgb(0, 255, 0));

    if (run("command -v tiffcmp").empty())
        GTEST_SKIP() << "libtiff-tools is not installed";
    // The same image written scanline by scanline with libtiff itself.
    const std::string reference = dir.filePath("reference.tiff").toStdString();
    TIFF* out = TIFFOpen(reference.c_str(), "w");
    ASSERT_TRUE(out);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 3u);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Scanline 0 is the top of a TIFF, so it takes buffer row 1, bytes 9 to 17; the first nine
    // bytes follow as scanline 1.
    std::vector<uint8_t> line(rgb.begin() + 9, rgb.end());
    TIFFWriteScanline(out, line.data(), 0);
    line.assign(rgb.begin(), rgb.begin() + 9);
    TIFFWriteScanline(out, line.data(), 1);
    TIFFClose(out);
    // tiffcmp's own output is thrown away and its exit status printed instead; "0" means that it
    // found no difference between the two files.
    EXPECT_EQ(run("tiffcmp '" + tif + "' '" + reference + "' >/dev/null 2>&1; echo $?"), "0\n");
    const std::string info = run("tiffinfo '" + tif + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 3 Image Length: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
    EXPECT_NE(info.find("Planar Configuration: single image plane"), std::string::npos) << info;
}

TEST(BakeImageFiles, TiffTagsRowsAndFloatLayout)
{
    QTemporaryDir dir;
    const std::string path8 = dir.filePath("map.tiff").toStdString();
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3 x 2
    ASSERT_TRUE(bakeWriteTiff8Bit(path8, 3, 2, rgb.data(), 3));
    TIFF* tif = TIFFOpen(path8.c_str(), "r");
    ASSERT_TRUE(tif);
    uint32_t w = 0, h = 0, rows = 0;
    uint16_t spp = 0, bps = 0, planar = 0, photometric = 0, format = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The defaulted getter also gives a value when the tag is absent from the file, so this check
    // does not require the tag to be written.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bps, 8);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    // All rows sit in a single strip, as does the float map below with its 2 rows per strip.
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    std::vector<uint8_t> line(9);
    ASSERT_EQ(TIFFReadScanline(tif, line.data(), 0), 1);
    EXPECT_EQ(line, std::vector<uint8_t>(rgb.begin() + 9, rgb.end()));  // the top row is buffer row 1
    ASSERT_EQ(TIFFReadScanline(tif, line.data(), 1), 1);
    EXPECT_EQ(line, std::vector<uint8_t>(rgb.begin(), rgb.begin() + 9));
    TIFFClose(tif);

    // Float, 2 x 2: a, b on row 0 and c, d on row 1 are stored (c c c, d d d)
    // then (a a a, b b b).
    const std::string pathF = dir.filePath("map.tif").toStdString();
    // The values lie partly outside 0 to 1 on purpose: a float map has to keep them as they are,
    // without clamping or scaling.
    const float values[4] = {1.5f, -2.0f, 3.25f, 1e6f};
    ASSERT_TRUE(bakeWriteTiffFloat(pathF, 2, 2, values));
    tif = TIFFOpen(pathF.c_str(), "r");
    ASSERT_TRUE(tif);
    uint16_t orientation = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    EXPECT_EQ(bps, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    // One scanline is 2 texels of 3 equal samples.
    std::vector<float> f(6);
    ASSERT_EQ(TIFFReadScanline(tif, f.data(), 0), 1);
    EXPECT_EQ(f, (std::vector<float>{3.25f, 3.25f, 3.25f, 1e6f, 1e6f, 1e6f}));
    ASSERT_EQ(TIFFReadScanline(tif, f.data(), 1), 1);
    EXPECT_EQ(f, (std::vector<float>{1.5f, 1.5f, 1.5f, -2.0f, -2.0f, -2.0f}));
    TIFFClose(tif);
}

TEST(BakeImageFiles, FailedWritesLeaveNoFileAndKeepTheOldMap)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::vector<uint8_t> rgb(64 * 64 * 3, 7);
    std::vector<float> values(64 * 64, 0.5f);
    // Sends one path through all three writers and turns their results into "succeeded": the TGA
    // writer reports success as 0, the TIFF writers as true. The path's suffix plays no part here.
    // Every byte of the colour buffer is 7, so the TGA writer's exchange of red and blue does not
    // alter it between calls.
    auto writeAll = [&](const std::string& path) {
        const bool tga = bakeWriteTga(path, 64, 64, 24, rgb.data()) == 0;
        const bool tiff8 = bakeWriteTiff8Bit(path, 64, 64, rgb.data(), 3);
        const bool tiffF = bakeWriteTiffFloat(path, 64, 64, values.data());
        return std::array<bool, 3>{tga, tiff8, tiffF};
    };
    const std::array<bool, 3> none = {false, false, false};

    EXPECT_EQ(writeAll(folder + "/missing/map.tga"), none);
    QDir(dir.path()).mkdir("sub");
    // The target is an existing folder, named without and then with a trailing slash.
    EXPECT_EQ(writeAll(folder + "/sub"), none);
    EXPECT_EQ(writeAll(folder + "/sub/"), none);

    const std::string old = folder + "/old.tga";
    writeBytes(old, {1, 2, 3});
    ::chmod(old.c_str(), 0444);
    // Root is not bound by the permission bits, so these expectations would not hold for it.
    if (::geteuid() != 0)
    {
        // Replacing a file by renaming another over it needs write permission on the folder alone,
        // so a read-only map is kept only if the writer respects the file's own mode.
        EXPECT_EQ(writeAll(old), none);
        EXPECT_EQ(readBytes(old), (std::vector<uint8_t>{1, 2, 3}));
        ::chmod((folder + "/sub").c_str(), 0555);
        // Here the folder refuses new files. Its mode is put back right after, since the temporary
        // folder could not be emptied otherwise if something had been left in it.
        EXPECT_EQ(writeAll(folder + "/sub/map.tga"), none);
        ::chmod((folder + "/sub").c_str(), 0755);
    }
    ::chmod(old.c_str(), 0644);

    // A full disk: a file-size limit below the map's size.
    struct sigaction ignore = {}, previous = {};
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error that the writers can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The smallest of the maps has 64 * 64 * 3 = 12288 bytes of pixels, three times this limit.
    // The hard limit stays as it was, so the soft one can be raised again without privileges.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is stored and checked after the limit is lifted, because the limit holds for the
    // whole process, including any file the test output goes to.
    const std::array<bool, 3> full = writeAll(old);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(full, none);
    EXPECT_EQ(readBytes(old), (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_EQ(entries(dir), (QStringList{"old.tga", "sub"}));
    // The attempts below "sub" must not have left a temporary file there either.
    EXPECT_TRUE(QDir(dir.filePath("sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // A successful write replaces the old map.
    EXPECT_EQ(bakeWriteTga(old, 64, 64, 24, rgb.data()), 0);
    EXPECT_EQ(readBytes(old).size(), 18u + rgb.size() + 26u);
}

// Maps large enough to be written in several chunks, with sizes that split
// the pixels unevenly, against a byte-by-byte reference: the pixel order
// within and across chunks, the exchanged caller's buffer, and a stop in
// the middle that leaves no file.
TEST(BakeImageFiles, MapsWrittenInChunksMatchAPixelByPixelReference)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    struct Case
    {
        int width, height, bits;
    };
    // The small maps hold a few thousand bytes, the large ones 2100 * 1400 * 3 = 8820000 and 1500
    // * 1500 * 4 = 9000000.
    for (const Case c : {Case{37, 29, 24}, Case{37, 29, 32}, Case{2100, 1400, 24}, Case{1500, 1500, 32}})
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        const size_t stride = size_t(c.bits / 8), count = size_t(c.width) * size_t(c.height);
        std::vector<uint8_t> pixels(count * stride);
        // i * 131 alone repeats every 256 bytes in a uint8_t. The second term breaks that: byte 0
        // is 0 and byte 256 is 1, so data shifted by such a block is noticed.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 131 + i / 251);
        std::vector<uint8_t> swapped = pixels;
        // Bytes 0 and 2 of a pixel trade places; with 32 bits the fourth byte stays.
        for (size_t p = 0; p < count; ++p)
            std::swap(swapped[p * stride], swapped[p * stride + 2]);
        // Saved before the TGA write, which exchanges the bytes of pixels in place.
        const std::vector<uint8_t> original = pixels;

        const std::string tga = folder + "/map.tga";
        ASSERT_EQ(bakeWriteTga(tga, c.width, c.height, c.bits, pixels.data()), 0);
        EXPECT_EQ(pixels, swapped);
        const std::vector<uint8_t> file = readBytes(tga);
        ASSERT_EQ(file.size(), 18 + pixels.size() + 26);
        EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), file.begin() + 18));

        // The TIFF checks use three channels per pixel, so the 32-bit cases end here.
        if (c.bits != 24)
            continue;
        const std::string tiff = folder + "/map.tiff", floats = folder + "/float.tiff";
        ASSERT_TRUE(bakeWriteTiff8Bit(tiff, c.width, c.height, original.data(), 3));
        // Multiples of a quarter below 2940000 * 0.25 are exact and distinct as floats, which
        // allows the comparison with == further down.
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = float(i) * 0.25f;
        ASSERT_TRUE(bakeWriteTiffFloat(floats, c.width, c.height, values.data()));
        TIFF* t8 = TIFFOpen(tiff.c_str(), "r");
        TIFF* tf = TIFFOpen(floats.c_str(), "r");
        ASSERT_TRUE(t8 && tf);
        std::vector<uint8_t> row(size_t(c.width) * 3);
        std::vector<float> floatRow(size_t(c.width) * 3);
        // One flag gathers millions of comparisons, so a wrong map gives one failure instead of a
        // flood of messages.
        bool rowsEqual = true;
        for (int r = 0; r < c.height; ++r)
        {
            // The file's first row is the buffer's last.
            const size_t y = size_t(c.height - 1 - r);
            ASSERT_EQ(TIFFReadScanline(t8, row.data(), uint32_t(r)), 1);
            ASSERT_EQ(TIFFReadScanline(tf, floatRow.data(), uint32_t(r)), 1);
            rowsEqual = rowsEqual && std::equal(row.begin(), row.end(), original.begin() + long(y * row.size()));
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k)
                    rowsEqual = rowsEqual && floatRow[size_t(3 * x + k)] == values[y * size_t(c.width) + size_t(x)];
        }
        EXPECT_TRUE(rowsEqual);
        TIFFClose(t8);
        TIFFClose(tf);

        // A stop asked for after the first chunk: no file, no temporary file.
        std::remove(tga.c_str());
        // The maps of the successful writes must go first: a failed write keeps an existing file,
        // and the folder could not be empty at the end.
        std::remove(tiff.c_str());
        std::remove(floats.c_str());
        // Asks to stop at the first question, which even the 37 x 29 map has to obey.
        const LcBakeWriteStop stop = [] { return true; };
        EXPECT_NE(bakeWriteTga(tga, c.width, c.height, 24, pixels.data(), stop), 0);
        EXPECT_FALSE(bakeWriteTiff8Bit(tiff, c.width, c.height, original.data(), 3, stop));
        EXPECT_FALSE(bakeWriteTiffFloat(floats, c.width, c.height, values.data(), stop));
        EXPECT_TRUE(entries(dir).isEmpty());
    }
}

// Builds the 18 header bytes, with width and height split into low and high byte: 0xFFFF becomes
// 255, 255. The ID length in byte 0 announces bytes between the header and the pixels, which the
// caller has to append.
std::vector<uint8_t> tgaHeader(int type, int width, int height, int bits, int idLength = 0)
{
    return {uint8_t(idLength), 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
            uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), uint8_t(bits), 0};
}

// Joins header and pixel bytes in the table below. The left operand is taken by value, so the
// append works on a copy.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BakeImageFiles, ReadTgaStatusCodes)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ref.tga").toStdString();
    struct Case
    {
        const char* what;
        // The complete file. In the run-length case 0x81 has its top bit set for a run and 1 in
        // the lower bits for 1 + 1 = 2 repeats of the pixel after it.
        std::vector<uint8_t> bytes;
        // 0 for success, otherwise a negative code. The "too large" file has no pixel bytes at all
        // yet expects -2 rather than -4, so the size has to be judged before the pixels are read.
        int status;
        // Expected pixels in R G B order; a failed read must return none.
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"24 bits", tgaHeader(2, 1, 1, 24) + std::vector<uint8_t>{3, 2, 1}, 0, {1, 2, 3}},
        {"grey", tgaHeader(3, 2, 1, 8) + std::vector<uint8_t>{9, 8}, 0, {9, 8}},
        {"run-length", tgaHeader(10, 2, 1, 24) + std::vector<uint8_t>{0x81, 3, 2, 1}, 0, {1, 2, 3, 1, 2, 3}},
        // An image ID of 5 bytes: the pixels start at offset 23.
        {"image ID", tgaHeader(2, 1, 1, 24, 5) + std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 2, 1}, 0, {1, 2, 3}},
        {"colour-mapped", tgaHeader(1, 1, 1, 8) + std::vector<uint8_t>{0}, -3, {}},
        {"unknown type", tgaHeader(32, 1, 1, 8) + std::vector<uint8_t>{0}, -1, {}},
        {"empty image", tgaHeader(2, 0, 1, 24), -1, {}},
        {"short pixels", tgaHeader(2, 2, 2, 24) + std::vector<uint8_t>{1, 2, 3}, -4, {}},
        {"short header", std::vector<uint8_t>{0, 0, 2}, -4, {}},
        {"too large", tgaHeader(2, 0xFFFF, 0xFFFF, 32), -2, {}},
    };
    for (const Case& c : cases)
    {
        writeBytes(path, c.bytes);
        const LcBakeTgaRead read = bakeReadTga(path);
        EXPECT_EQ(read.status, c.status) << c.what;
        EXPECT_EQ(read.image.pixels, c.pixels) << c.what;
    }
    // This name was never written, so the file cannot be opened.
    EXPECT_EQ(bakeReadTga(dir.filePath("none.tga").toStdString()).status, -5);
    EXPECT_STREQ(bakeTgaStatusMessage(-5), "Error loading reference colormap: FILE OPEN ERROR");
    EXPECT_STREQ(bakeTgaStatusMessage(-1), "Error loading reference colormap: COMPRESSED FILE");
}

} // namespace
