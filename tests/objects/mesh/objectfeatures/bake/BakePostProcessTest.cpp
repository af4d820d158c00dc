/*
 * Checks the step that turns baked float buffers into finished map files, along with its parts:
 * edge padding, cavity, file choice and byte conversion. Most tests build a MapFixture, put values
 * into a few texels by hand, mark them as covered, run bakePostProcessAndWrite and read the
 * written TGA back through pixel(). Alerts, log lines and panel texts are caught by the fixture
 * and compared as well. Padding and cavity are called directly, the padding also against a slow
 * serial reference in this code.
 */
#include "BakeFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"
#include "objects/mesh/objectfeatures/bake/LcBakePostProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <map>
#include <random>

namespace
{

// A map of w x h texels with every buffer allocated as the driver does,
// every kind switched on and written as TGA into a temporary folder.
struct MapFixture
{
    // Removed with its files when the fixture goes, so cases that build their own fixture cannot
    // see each other's maps.
    QTemporaryDir dir;
    LcBakeState s;
    BakeLog log;
    // The latest panel text for each key; a later text replaces an earlier one.
    std::map<std::string, std::string> texts;

    MapFixture(int w, int h)
    {
        log.attach(s);
        // The callback keeps a pointer to this fixture, so the state must not report through it
        // after the fixture is gone.
        s.report.setText = [this](const std::string& k, const std::string& v) { texts[k] = v; };
        LcBakeOptions& o = s.options;
        // The size has to be set before the texel count is taken, as the buffers are allocated
        // from that count.
        o.mapWidth = w;
        o.mapHeight = h;
        const size_t n = s.texelCount();
        s.coverageMask.allocate(n);
        // The second argument is the number of channels per texel, the third the value that every
        // texel starts with.
        s.normalMap.allocate(n, 3, kBakeEmpty);
        s.colorMap.allocate(n, 3, kBakeEmpty);
        s.curvatureMap.allocate(n, 1, 0.0f);
        s.displacementMap.allocate(n, 1, kBakeEmpty);
        s.cavityBuffer.allocate(n, 1, 0.0f);
        s.saoMap.allocate(n, 1, kBakeEmpty);
        s.transmissionMap.allocate(n, 1, kBakeEmpty);
        s.haoNormals.allocate(n, 4, kBakeEmpty);
        o.bakeNormal = o.bakeColor = o.bakeCurvature = o.bakeDisplacement = o.bakeCavity = o.bakeSao =
            o.bakeTransmission = o.bakeHao = true;
        // The address of the option field gives a throwaway file name. Two fields would share a
        // name if their addresses differed by a multiple of 9973; the four names set afterwards
        // are plain ones.
        for (std::string* f : {&o.normalFile, &o.colorFile, &o.curvatureFile, &o.displacementFile, &o.cavityFile,
                               &o.saoFile, &o.transmissionFile, &o.haoFile})
            *f = path(std::to_string(reinterpret_cast<uintptr_t>(f) % 9973) + ".tga");
        o.normalFile = path("normal.tga");
        o.displacementFile = path("displacement.tga");
        o.cavityFile = path("cavity.tga");
        o.saoFile = path("sao.tga");
    }
    std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    // Rows follow each other from the bottom of the map up: in a 4 x 4 map texel (2, 1) has index
    // 2 + 1 * 4 = 6.
    size_t index(int x, int y) const { return size_t(x) + size_t(y) * size_t(s.options.mapWidth); }
    // 255 marks a sampled texel and 0 an empty one. The value itself has to be written to the
    // buffers separately.
    void cover(int x, int y) { s.coverageMask.data[index(x, y)] = 255; }
    // The R G B bytes of texel (x, y) of a written TGA.
    std::array<uint8_t, 3> pixel(const std::string& file, int x, int y) const
    {
        // The file is read anew for each texel asked for. An unreadable file is recorded as a
        // failure and answered with black, since indexing its empty pixel list would be out of
        // bounds. The factor 3 below requires a map of 24 bits.
        const LcBakeTgaRead r = bakeReadTga(file);
        EXPECT_EQ(r.status, 0) << file;
        if (r.status != 0)
            return {0, 0, 0};
        const uint8_t* p = &r.image.pixels[3 * index(x, y)];
        return {p[0], p[1], p[2]};
    }
};

using Rgb = std::array<uint8_t, 3>;

TEST(BakePostProcess, EmptyTexelsWithoutPadding)
{
    for (bool tangentSpace : {true, false})
    {
        MapFixture m(4, 4);
        m.s.options.normalTangentSpace = tangentSpace;
        // Two sampled texels with different values, the rest empty.
        m.cover(1, 1);
        m.cover(2, 1);
        const size_t a = m.index(1, 1), b = m.index(2, 1);
        for (int c = 0; c < 3; ++c)
        {
            // The normal (0, 0, 1) points straight out and is written as (127, 127, 255), because
            // -1 to 1 is mapped onto 0 to 1 before scaling.
            m.s.normalMap.texel(a)[c] = m.s.normalMap.texel(b)[c] = c == 2 ? 1.0f : 0.0f;
            m.s.colorMap.texel(a)[c] = m.s.colorMap.texel(b)[c] = 200.0f;
        }
        for (LcBakeBuffer* buffer : {&m.s.curvatureMap, &m.s.cavityBuffer, &m.s.saoMap, &m.s.transmissionMap,
                                     &m.s.haoNormals})
        {
            buffer->data[a] = 0.5f;
            buffer->data[b] = 0.25f;
        }
        // The two distances span the range 1 to 3, which is stretched to 0 to 1. The larger one is
        // therefore written as 255, and empty texels take the middle, 127.
        m.s.displacementMap.data[a] = 1.0f;
        m.s.displacementMap.data[b] = 3.0f;
        bakePostProcessAndWrite(m.s);
        EXPECT_TRUE(m.log.alerts.empty());
        const LcBakeOptions& o = m.s.options;
        // An empty corner texel of every kind.
        EXPECT_EQ(m.pixel(o.normalFile, 0, 0), tangentSpace ? Rgb({127, 127, 255}) : Rgb({0, 0, 0}));
        EXPECT_EQ(m.pixel(o.colorFile, 0, 0), Rgb({0, 0, 0}));
        EXPECT_EQ(m.pixel(o.curvatureFile, 0, 0), Rgb({0, 0, 0}));
        EXPECT_EQ(m.pixel(o.displacementFile, 0, 0), Rgb({127, 127, 127}));
        for (const std::string& f : {o.cavityFile, o.saoFile, o.transmissionFile, o.haoFile})
            EXPECT_EQ(m.pixel(f, 3, 3), Rgb({0, 0, 0})) << f;
        // And the sampled ones.
        EXPECT_EQ(m.pixel(o.normalFile, 1, 1), Rgb({127, 127, 255}));
        // Colours are held as 0 to 255 already and are not scaled, unlike the occlusion value 0.5
        // in the next check, which becomes 127.
        EXPECT_EQ(m.pixel(o.colorFile, 1, 1), Rgb({200, 200, 200}));
        EXPECT_EQ(m.pixel(o.saoFile, 1, 1), Rgb({127, 127, 127}));
        EXPECT_EQ(m.pixel(o.displacementFile, 2, 1), Rgb({255, 255, 255}));
        // 14 is the 16 texels less the two sampled ones; in object space the count is expected to
        // be 0.
        EXPECT_TRUE(m.log.has(tangentSpace ? "numneg 14" : "numneg 0"));
    }
}

TEST(BakePostProcess, NormalFlipsAndSwap)
{
    struct Case
    {
        // The last case fixes the order of the two steps. Flipping red first turns (0, 1, 0) into
        // itself, and the swap then gives (1, 0, 0), written as 255, 127, 127. Swapping first
        // would let the flip act on the 1 and write red as 0.
        bool red, green, swap;
        Rgb expected;
    } cases[] = {
        {false, false, false, {127, 255, 127}},
        {false, true, false, {127, 0, 127}},
        {true, false, true, {255, 127, 127}},
    };
    for (const Case& c : cases)
    {
        MapFixture m(2, 2);
        // The other kinds are switched off because only the normal map is read back.
        m.s.options.bakeColor = m.s.options.bakeCurvature = m.s.options.bakeDisplacement = m.s.options.bakeCavity =
            m.s.options.bakeSao = m.s.options.bakeTransmission = m.s.options.bakeHao = false;
        m.s.options.normalFlipRed = c.red;
        m.s.options.normalFlipGreen = c.green;
        m.s.options.normalSwapRedGreen = c.swap;
        m.cover(0, 0);
        float* n = m.s.normalMap.texel(0);
        n[0] = 0.0f;
        n[1] = 1.0f;
        n[2] = 0.0f;
        bakePostProcessAndWrite(m.s);
        EXPECT_EQ(m.pixel(m.s.options.normalFile, 0, 0), c.expected);
    }
}

TEST(BakePostProcess, OneCoveredTexelPadsIntoABlockAndWrapsAtTheBorders)
{
    struct Case
    {
        // The middle of the map, its left border, its top row and a corner.
        int x, y;
    } cases[] = {{4, 4}, {0, 4}, {4, 8}, {0, 0}};
    for (const Case& c : cases)
    {
        // A side of 9 is wider than the block of 5 texels that two passes produce, so the wrapped
        // block cannot overlap itself and the count stays 25.
        const int w = 9, h = 9;
        LcBakeMask mask;
        mask.allocate(size_t(w * h));
        LcBakeBuffer buffer;
        buffer.allocate(size_t(w * h), 3, kBakeEmpty);
        const size_t i = size_t(c.x + c.y * w);
        mask.data[i] = 255;
        buffer.texel(i)[0] = 1.0f;
        buffer.texel(i)[1] = 2.0f;
        buffer.texel(i)[2] = 3.0f;
        // Each pass grows the filled area by one texel in all eight directions.
        ASSERT_TRUE(bakeExtendMapEdges(buffer, mask, w, h, 2));
        int filled = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Distance with wrap-around in both directions.
                const int dx = std::min((x - c.x + w) % w, (c.x - x + w) % w);
                // For a texel covered at y = 8, row 0 gives (0 - 8 + 9) % 9 = 1 one way and (8 - 0
                // + 9) % 9 = 8 the other; the smaller, 1, puts row 0 inside the block. Adding h
                // keeps the operand of % from going negative.
                const int dy = std::min((y - c.y + h) % h, (c.y - y + h) % h);
                const float* v = buffer.texel(size_t(x + y * w));
                const bool inBlock = dx <= 2 && dy <= 2;
                EXPECT_EQ(v[2], inBlock ? 3.0f : kBakeEmpty) << c.x << "," << c.y << ": " << x << "," << y;
                filled += inBlock;
            }
        // Two texels to each side of the covered one: (2 + 1 + 2) squared.
        EXPECT_EQ(filled, 25);
        // The mask itself is not changed.
        EXPECT_EQ(std::count(mask.data.get(), mask.data.get() + w * h, 0), w * h - 1);
    }
}

// The padding walked column by column in one thread, as a reference.
std::vector<float> columnWalkReference(std::vector<float> values, std::vector<uint8_t> mask, int w, int h, int ch,
                                       int passes)
{
    std::vector<float> scratch(values.size());
    // Texels filled in this pass are entered here and not in the mask being read, so they cannot
    // feed their neighbours until the next pass. This makes the result independent of the order of
    // the walk.
    std::vector<uint8_t> next = mask;
    for (int p = 0; p < passes; ++p)
    {
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
            {
                const size_t i = size_t(x + y * w);
                std::vector<float> out(size_t(ch), 0.0f);
                if (!mask[i] && bakeFindFilledNeighbour(values.data(), mask.data(), w, h, x, y, ch, out.data()))
                {
                    std::copy(out.begin(), out.end(), scratch.begin() + long(i) * ch);
                    // Any value other than 0 counts as filled; 50 keeps padded texels apart from
                    // sampled ones, which hold 255.
                    next[i] = 50;
                }
                else
                    std::copy(values.begin() + long(i) * ch, values.begin() + long(i + 1) * ch,
                              scratch.begin() + long(i) * ch);
            }
        // Every texel was written to scratch, either padded or copied, so nothing stale from an
        // earlier pass comes back with the swap.
        values.swap(scratch);
        mask = next;
    }
    return values;
}

TEST(BakePostProcess, PaddingEqualsTheSerialColumnWalkAndStopsWhenNothingIsLeft)
{
    // Widths on both sides of the sixteen-texel blocks of the inner rows,
    // thin maps whose rows and columns wrap onto themselves, and the
    // channel counts of the map kinds.
    struct Case
    {
        // About one texel in `sparsity` is covered.
        int w, h, ch, sparsity;
    };
    for (const Case c : {Case{67, 45, 3, 23}, Case{67, 45, 1, 23}, Case{131, 40, 1, 97}, Case{18, 17, 4, 11},
                         Case{1, 9, 3, 4}, Case{9, 1, 1, 4}, Case{2, 2, 3, 3}, Case{300, 3, 3, 151}})
    {
        // A fixed seed, so that every run tests the same masks and values.
        std::mt19937 random(7);
        std::vector<uint8_t> mask(size_t(c.w * c.h));
        std::vector<float> values(mask.size() * size_t(c.ch), kBakeEmpty);
        for (size_t i = 0; i < mask.size(); ++i)
            if (random() % unsigned(c.sparsity) == 0)
            {
                mask[i] = 255;
                for (int k = 0; k < c.ch; ++k)
                    values[i * size_t(c.ch) + size_t(k)] = float(random() % 1000) / 7.0f;
            }
        // -1 and 0 must leave the map as it is. With 1000000 passes the padding has to end by
        // itself once nothing more can be filled, or the test would run for very long.
        for (int passes : {-1, 0, 1, 3, 1000000})
        {
            // The padding changes the buffer in place, so every pass count starts from fresh
            // copies.
            LcBakeMask m;
            m.allocate(mask.size());
            std::copy(mask.begin(), mask.end(), m.data.get());
            LcBakeBuffer buffer;
            buffer.allocate(mask.size(), c.ch, 0.0f);
            std::copy(values.begin(), values.end(), buffer.data.get());
            ASSERT_TRUE(bakeExtendMapEdges(buffer, m, c.w, c.h, passes));
            // 320 passes stand in for the million. The widest map has 300 texels, and with
            // wrap-around no texel is further than 150 from a covered one, so the later passes of
            // the reference change nothing. The results are compared without a tolerance.
            const std::vector<float> expected =
                columnWalkReference(values, mask, c.w, c.h, c.ch, std::min(passes, 320));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data.get()))
                << c.w << "x" << c.h << "x" << c.ch << ", " << passes << " passes";
        }
    }
}

// The cavity is a texel's value divided by the mean of its covered neighbours, limited to 1.
// Unlike the padding it does not wrap at the borders: a corner has three neighbours, not eight.
TEST(BakePostProcess, CavityCountsNeighboursOutsideTheImageAsUncovered)
{
    MapFixture m(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
        {
            m.cover(x, y);
            // The values run from 1 at (0, 0) to 9 at (2, 2), row by row.
            m.s.cavityBuffer.data[m.index(x, y)] = float(1 + x + 3 * y);
        }
    // Reads cavityBuffer and leaves the result in cavityMap. For (2, 2) that is 9 / (19 / 3) =
    // 1.42, limited to 1; for (0, 0) it is 3 / 11, about 0.27.
    ASSERT_TRUE(bakeComputeCavity(m.s));
    const float* c = m.s.cavityMap.data.get();
    // (0, 0): neighbours (0, 1), (1, 1), (1, 0) only: mean (4 + 5 + 2) / 3.
    EXPECT_FLOAT_EQ(c[m.index(0, 0)], 1.0f / (11.0f / 3.0f));
    // (2, 2) on the last row and column: (1, 1), (2, 1), (1, 2): 5, 6, 8.
    EXPECT_FLOAT_EQ(c[m.index(2, 2)], 1.0f);
    // (0, 2): (1, 2), (0, 1), (1, 1): 8, 4, 5 -> 7 / (17 / 3) clamps to 1.
    EXPECT_FLOAT_EQ(c[m.index(0, 2)], 1.0f);
    // (1, 1) sees all eight: mean of the others is 5.
    EXPECT_FLOAT_EQ(c[m.index(1, 1)], 1.0f);
    // (2, 0): (1, 1), (2, 1), (1, 0): 5, 6, 2 -> 3 / (13 / 3).
    EXPECT_FLOAT_EQ(c[m.index(2, 0)], 3.0f / (13.0f / 3.0f));
}

TEST(BakePostProcess, DisplacementPanelTextsAndFloatOutput)
{
    MapFixture m(2, 2);
    LcBakeOptions& o = m.s.options;
    o.bakeNormal = o.bakeColor = o.bakeCurvature = o.bakeCavity = o.bakeSao = o.bakeTransmission = o.bakeHao = false;
    o.cageDistance = 0.1f;
    // 2 asks for a 32-bit float map, which a TGA cannot hold.
    o.displacementBits = 2;
    m.cover(0, 0);
    m.cover(1, 1);
    m.s.displacementMap.data[0] = 0.0234567f;
    m.s.displacementMap.data[3] = 2.4f;
    // A float map asked for under a TGA name: warning, then the 8-bit map.
    bakePostProcessAndWrite(m.s);
    EXPECT_EQ(m.log.alerts, std::vector<std::string>{"Only .tiff files can be saved as 32 Bit Float!"});
    // The fallback is written back into the options, so the request for floats is gone after this
    // call.
    EXPECT_EQ(o.displacementBits, 1);
    EXPECT_EQ(m.pixel(o.displacementFile, 1, 1), Rgb({255, 255, 255}));
    EXPECT_EQ(m.pixel(o.displacementFile, 1, 0), Rgb({127, 127, 127}));
    // The range of the covered distances, 2.4 - 0.0234567 = 2.3765433, with six significant
    // digits. The offset is the smallest distance plus the cage distance: 0.0234567 + 0.1 =
    // 0.1234567.
    EXPECT_EQ(m.texts["bake_displacement_displacement"], "2.37654");
    EXPECT_EQ(m.texts["bake_displacement_offset"], "0.123457");

    // Under a TIFF name: the un-normalised distances, empty texels at the
    // middle, and no 8-bit file.
    MapFixture f(2, 2);
    // The copied options carry the lowered bit setting and a file name in the first fixture's
    // folder, so both are set again. The upper-case suffix shows that case does not matter.
    f.s.options = o;
    f.s.options.displacementBits = 2;
    f.s.options.displacementFile = f.path("d.TIFF");
    f.cover(0, 0);
    f.cover(1, 1);
    f.s.displacementMap.data[0] = 1.0f;
    f.s.displacementMap.data[3] = 2.0f;
    bakePostProcessAndWrite(f.s);
    EXPECT_TRUE(f.log.alerts.empty());
    EXPECT_TRUE(f.log.has("Write floating displacement map file \"" + f.s.options.displacementFile + "\""));
    TIFF* tif = TIFFOpen(f.s.options.displacementFile.c_str(), "r");
    ASSERT_TRUE(tif);
    // Two texels with the same value in three samples each, so the second texel starts at index 3.
    float row[6];
    ASSERT_EQ(TIFFReadScanline(tif, row, 1), 1);  // the bottom row: texels (0, 0), (1, 0)
    // The cage distance of 0.1 is added to the distances: 1.0 becomes 1.1, and the empty texel
    // takes the middle of 1 and 2, 1.5, and becomes 1.6.
    EXPECT_FLOAT_EQ(row[0], 1.1f);
    EXPECT_FLOAT_EQ(row[3], 1.6f);
    TIFFClose(tif);
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"d.TIFF"});
}

// Equal distances give a range of 0, which cannot be used as a divisor; the covered texels then
// take the middle value that empty ones have, and the offset still reports the distance.
TEST(BakePostProcess, EqualDisplacementsWriteMidGrey)
{
    MapFixture m(2, 1);
    m.s.options.bakeNormal = false;
    m.cover(0, 0);
    m.cover(1, 0);
    m.s.displacementMap.data[0] = m.s.displacementMap.data[1] = 0.75f;
    bakePostProcessAndWrite(m.s);
    EXPECT_EQ(m.pixel(m.s.options.displacementFile, 0, 0), Rgb({127, 127, 127}));
    EXPECT_EQ(m.texts["bake_displacement_displacement"], "0");
    EXPECT_EQ(m.texts["bake_displacement_offset"], "0.75");
}

TEST(BakePostProcess, FileSuffixChoosesTheWriter)
{
    struct Case
    {
        // Upper and lower case are accepted alike. An unknown suffix, no suffix and a folder that
        // does not exist all end in the same alert.
        const char* name;
        bool written;
    } cases[] = {{"m.tga", true}, {"m.TGA", true}, {"m.tiff", true}, {"m.Tif", true}, {"m.png", false},
                 {"m", false}, {"missing/m.tga", false}};
    for (const Case& c : cases)
    {
        MapFixture m(2, 2);
        m.s.options.bakeNormal = m.s.options.bakeColor = m.s.options.bakeDisplacement = m.s.options.bakeCavity =
            m.s.options.bakeSao = m.s.options.bakeTransmission = m.s.options.bakeHao = false;
        m.s.options.curvatureFile = m.path(c.name);
        // No texel is covered in these maps; an empty map is still written.
        bakePostProcessAndWrite(m.s);
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(m.s.options.curvatureFile)), c.written) << c.name;
        EXPECT_EQ(m.log.alerts, c.written ? std::vector<std::string>{}
                                          : std::vector<std::string>{"Couldn't write curvature map file!"})
            << c.name;
        // The failure goes to the log as well as to the alert, and neither appears after a
        // successful write.
        EXPECT_EQ(m.log.has("Warning: Couldn't write curvature map file!"), !c.written);
    }
}

TEST(BakePostProcess, ByteConversionsSaturate)
{
    struct Case
    {
        float value;
        // `scaled` is the value times 255, `plain` the value itself, both cut off and not rounded:
        // 0.5 gives 127 from 127.5, and 254.9 gives 254. Values outside the byte range must be
        // limited before the cast, which is undefined for them in C++, and NaN needs a result of
        // its own, here 0.
        uint8_t scaled, plain;
    } cases[] = {{0.0f, 0, 0},     {0.5f, 127, 0},   {1.0f, 255, 1},        {-0.2f, 0, 0},      {2.0f, 255, 2},
                 {254.9f, 255, 254}, {300.0f, 255, 255}, {kBakeEmpty, 0, 0}, {NAN, 0, 0}, {INFINITY, 255, 255}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(bakeScaledByte(c.value), c.scaled) << c.value;
        EXPECT_EQ(bakePlainByte(c.value), c.plain) << c.value;
    }
    // Six significant digits, with an exponent for very large and very small numbers.
    EXPECT_EQ(bakeFormatNumber(1234567.0), "1.23457e+06");
    EXPECT_EQ(bakeFormatNumber(0.5), "0.5");
    EXPECT_EQ(bakeFormatNumber(1e-5), "1e-05");
}

} // namespace
