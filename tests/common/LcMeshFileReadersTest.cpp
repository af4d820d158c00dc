// The shared file-format pieces: PLY parser, OBJ line tokenizer, STL reader,
// FBX writer and session (read back through Assimp).

#include "common/LcFbxSession.h"
#include "common/LcFbxWriter.h"
#include "common/LcFileBytes.h"
#include "common/LcMeshFiles.h"
#include "common/LcObjTokenizer.h"
#include "common/LcPlyParser.h"
#include "common/LcStlReader.h"

#include "support/TestText.h"

#include <QTemporaryDir>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <array>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
// Bytes are picked by shifting, lowest first, so the result does not depend on the byte order of
// the machine: 0x01020304 gives 04 03 02 01.
QByteArray le32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// The bits are copied with memcpy because reading a float through an integer pointer is undefined
// behaviour. 1.5f has the bits 0x3fc00000 and gives 00 00 c0 3f.
QByteArray leFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le32(bits);
}

QByteArray beFloat(float f)
{
    QByteArray b = leFloat(f);
    std::reverse(b.begin(), b.end());
    return b;
}

// Reads every element of a PLY text into vectors of records.
struct PlyContent
{
    // Set only after both elements were read to their end. While it is false, the lists may hold
    // the records that came before the failure.
    bool ok = false;
    std::vector<std::vector<double>> vertices;  // scalar values per record
    std::vector<std::vector<double>> faces;     // the first list per record
};

// Reads "vertex" first and "face" second, whatever else the header declares. An element that the
// header lacks is not an error: its list stays empty and ok still becomes true.
PlyContent readPly(const QByteArray& bytes)
{
    PlyContent content;
    LcPlyParser parser;
    if (!parser.parseHeader(bytes.constData(), size_t(bytes.size())))
        return content;
    // One record serves all reads; its values are copied into content before the next readRecord
    // fills it again.
    LcPly::Record record;
    const int v = parser.findElement("vertex"), f = parser.findElement("face");
    if (v >= 0)
    {
        if (!parser.beginElement(v))
            return content;
        // The count comes from the header and may be far larger than the data, so nothing is
        // reserved from it. The vectors grow by one record at a time, and the first failed read
        // ends the loop.
        for (uint64_t i = 0; i < parser.elements()[size_t(v)].count; ++i)
        {
            if (!parser.readRecord(record))
                return content;
            content.vertices.push_back(record.values);
        }
    }
    if (f >= 0)
    {
        if (!parser.beginElement(f))
            return content;
        for (uint64_t i = 0; i < parser.elements()[size_t(f)].count; ++i)
        {
            if (!parser.readRecord(record))
                return content;
            uint32_t n = 0;
            // The call returns the start of the record's first list and sets n to its length. The
            // numbers are copied at once, since the next readRecord may change what the pointer
            // refers to; n = 0 gives an empty face.
            const double* values = record.list(0, n);
            content.faces.emplace_back(values, values + n);
        }
    }
    content.ok = true;
    return content;
}
} // namespace

TEST(LcPlyParser, AsciiAndBothBinaryOrdersGiveTheSameRecords)
{
    // The part after the format line is shared, so the three files differ only in how the data is
    // encoded.
    const QByteArray header = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Also covers what hand-made files contain: CR LF and plain LF mixed, a header line with no
    // known keyword, and the number forms -2e1 and +3, which must read as -20 and 3.
    const QByteArray ascii = "ply\r\nformat ascii 1.0\r\ncomment made by hand\nbare text some writers add\n" + header
                             + "0 0 0\n1.5 0 0\n0 -2e1 +3\n3 0 1 2\n";
    QByteArray little = "ply\nformat binary_little_endian 1.0\n" + header;
    QByteArray big = "ply\nformat binary_big_endian 1.0\n" + header;
    const float coords[] = {0, 0, 0, 1.5f, 0, 0, 0, -20, 3};
    for (float c : coords)
    {
        little += leFloat(c);
        big += beFloat(c);
    }
    // A face is one count byte followed by three 4-byte indices, 13 bytes in all, as "list uchar
    // int" declares. There is no padding after the count.
    little += char(3) + le32(0) + le32(1) + le32(2);
    // Each group of four bytes is reversed by itself. Reversing all twelve at once would also turn
    // the index order 0 1 2 into 2 1 0.
    QByteArray bigFace = le32(0) + le32(1) + le32(2);
    for (int i = 0; i < 3; ++i)
        std::reverse(bigFace.begin() + 4 * i, bigFace.begin() + 4 * i + 4);
    big += char(3) + bigFace;

    // Exact comparison is fine here: 1.5 and -20 have exact float forms, so widening them to
    // double gives the same values as the ASCII text.
    const std::vector<std::vector<double>> vertices = {{0, 0, 0}, {1.5, 0, 0}, {0, -20, 3}};
    for (const QByteArray& file : {ascii, little, big})
    {
        const PlyContent content = readPly(file);
        ASSERT_TRUE(content.ok);
        EXPECT_EQ(content.vertices, vertices);
        ASSERT_EQ(content.faces.size(), 1u);
        EXPECT_EQ(content.faces[0], (std::vector<double>{0, 1, 2}));
    }
    // readPly does not hand out comments, so the header is parsed once more. Only the line with
    // the "comment" keyword counts, without that keyword; the bare text line is skipped.
    LcPlyParser parser;
    ASSERT_TRUE(parser.parseHeader(ascii.constData(), size_t(ascii.size())));
    ASSERT_EQ(parser.comments().size(), 1u);
    EXPECT_EQ(parser.comments()[0], "made by hand");
}

TEST(LcPlyParser, EveryScalarTypeInBothByteOrders)
{
    // One record of every type, extreme values, read in both orders.
    const char* types[] = {"char", "uchar", "short", "ushort", "int", "uint", "float", "double"};
    // Entry i here belongs to entry i of types and sizes and to case i of the switch below, so a
    // new type needs all four. Every value has an exact double form, which lets the test compare
    // with equality.
    const double values[] = {-128, 255, -32768, 65535, -2147483648.0, 4294967295.0, 0.25, -1e300};
    const size_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
    for (bool bigEndian : {false, true})
    {
        QByteArray file = QByteArray("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian")
                          + " 1.0\nelement vertex 1\n";
        for (const char* t : types)
            file += QByteArray("property ") + t + " p" + t + "\n";
        file += "end_header\n";
        for (int i = 0; i < 8; ++i)
        {
            // memcpy leaves the value in the order of the host, which is taken to be
            // little-endian; the big-endian pass therefore reverses it. Only the first sizes[i]
            // bytes are set, so the reversal and the append must stop there.
            unsigned char raw[8];
            switch (i)
            {
            case 0: { int8_t v = -128; std::memcpy(raw, &v, 1); break; }
            case 1: { uint8_t v = 255; std::memcpy(raw, &v, 1); break; }
            case 2: { int16_t v = -32768; std::memcpy(raw, &v, 2); break; }
            case 3: { uint16_t v = 65535; std::memcpy(raw, &v, 2); break; }
            case 4: { int32_t v = INT32_MIN; std::memcpy(raw, &v, 4); break; }
            case 5: { uint32_t v = UINT32_MAX; std::memcpy(raw, &v, 4); break; }
            case 6: { float v = 0.25f; std::memcpy(raw, &v, 4); break; }
            case 7: { double v = -1e300; std::memcpy(raw, &v, 8); break; }
            }
            if (bigEndian)
                std::reverse(raw, raw + sizes[i]);
            // The values follow one another without alignment: the 2-byte short starts at offset
            // 2, the double at offset 18, and the record has 26 bytes.
            file.append(reinterpret_cast<const char*>(raw), int(sizes[i]));
        }
        const PlyContent content = readPly(file);
        ASSERT_TRUE(content.ok) << bigEndian;
        ASSERT_EQ(content.vertices.size(), 1u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(content.vertices[0][size_t(i)], values[i]) << types[i] << " big " << bigEndian;
    }
}

TEST(LcPlyParser, BadAndShortFilesFailWithoutLargeReservations)
{
    // A case that passes the header must name its element vertex or face. readPly passes over
    // other names and would return ok for them, so the check for a failed read would not hold.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // Tells at which stage the case must fail: false in parseHeader, true only when the
        // records are read. "short binary", for example, has 4 bytes of data, so its first float
        // is read and its second fails.
        bool headerOk;
    } cases[] = {
        {"not ply", "plx\nformat ascii 1.0\nend_header\n", false},
        {"no end", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", false},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n1\n", false},
        {"float list count", "ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n1 1\n", false},
        {"no format", "ply\nelement vertex 1\nproperty float x\nend_header\n1\n", false},
        {"bad count", "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\nend_header\n", false},
        {"short ascii", "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nend_header\n1 2\n", true},
        {"short binary", "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\nend_header\n" + le32(0), true},
        {"huge list", "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uint int i\nend_header\n" + le32(0xffffffffu), true},
        {"junk number", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1x\n", true},
    };
    for (const Case& c : cases)
    {
        LcPlyParser parser;
        const bool header = parser.parseHeader(c.bytes.constData(), size_t(c.bytes.size()));
        EXPECT_EQ(header, c.headerOk) << c.name << ": " << parser.error();
        // Without an accepted header there is no element to ask for a hint, so the remaining
        // checks apply only to the cases that fail later.
        if (!header)
            continue;
        // The hint never exceeds what the bytes after the header can hold.
        EXPECT_LE(parser.countHint(0), uint64_t(c.bytes.size())) << c.name;
        EXPECT_FALSE(readPly(c.bytes).ok) << c.name;
    }
}

TEST(LcObjTokenizer, LinesOfAnyLengthAndCrLf)
{
    // The empty line between the two CR LF pairs must come back as an empty string, and the final
    // "last" with a CR but no LF must still count as a line.
    std::string text = "v 1 2 3\r\n\r\nf 1 2 3";
    const std::string longLine = "# " + std::string(20000, 'x');
    text += "\n" + longLine + "\r\nlast\r";
    LcObjTokenizer lines(text.data(), text.size());
    std::vector<std::string> got;
    // The view is copied into a string for each line, so the collected lines do not depend on what
    // the next call does with it.
    std::string_view line;
    while (lines.nextLine(line))
        got.emplace_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"v 1 2 3", "", "f 1 2 3", longLine, "last"}));
}

// In a German locale the decimal sign is a comma, so a conversion that follows the locale would
// stop after the 1 of "1.5".
TEST(LcObjTokenizer, NumbersFollowTheCLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may reuse the memory it returned, so the name is copied before the locale is
    // changed.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; then the test still checks C
    // All four calls share this view. Each successful one moves it past the number it read, across
    // blanks and tabs, so the last call meets the x and must fail.
    std::string_view text = " 1.5\t-2e2 +3 x";
    float a = 0, b = 0, c = 0, d = 0;
    EXPECT_TRUE(LcObjTokenizer::readFloat(text, a));
    EXPECT_TRUE(LcObjTokenizer::readFloat(text, b));
    EXPECT_TRUE(LcObjTokenizer::readFloat(text, c));
    EXPECT_FALSE(LcObjTokenizer::readFloat(text, d));
    // Restored before the values are compared. The EXPECT lines above do not leave the function,
    // so this line is reached even after a failure and later tests keep their locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, -200.0f);
    EXPECT_EQ(c, 3.0f);
}

TEST(LcObjTokenizer, NumbersConvertExactlyAsFromChars)
{
    // The direct conversion must give the bits std::from_chars gives.
    std::vector<std::string> texts = {"0",          "-0",        "1",        "+1.5",     ".5",        "5.",
                                      "1e",         "1e+",       "2.5E-3x",  "16777216", "16777217",  "0.1",
                                      "3.4028235e38", "1e-45",   "1e-50",    "123456789012345678901234", "-7.000000e+00",
                                      "9007199254740993", "1e22", "1e23",    "0.000000000000000000000001"};
    // A fixed start value gives the same sequence on each run, so a failing text can be
    // reproduced.
    uint64_t state = 12345;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly; dividing by
        // 2^53 then gives a value from 0 up to but not including 1.
        return state >> 11;
    };
    char buffer[64];
    for (int i = 0; i < 20000; ++i)
    {
        // The result lies between -0.5 and 0.5 times a power of ten from -12 to 11, so at most
        // about 5e10 in size. Even the %.6f form fits easily into the 64-byte buffer.
        const double v = (double(next()) / double(1ull << 53) - 0.5) * std::pow(10.0, double(int(next() % 24) - 12));
        // The formats take turns, so the texts range from a few digits up to 17, enough to
        // identify any double.
        const char* formats[] = {"%e", "%.6f", "%g", "%.9g", "%.17g"};
        std::snprintf(buffer, sizeof buffer, formats[i % 5], v);
        texts.emplace_back(buffer);
    }
    for (const std::string& text : texts)
    {
        const char* first = text.data();
        const char* last = first + text.size();
        // std::from_chars accepts no leading plus, while parseNumber does. Only the reference call
        // skips it, and both must still stop at the same place.
        const char* start = first + (text[0] == '+');
        float f = 0, fExpected = 0;
        double d = 0, dExpected = 0;
        const char* fEnd = LcObjTokenizer::parseNumber(first, last, f);
        const auto fr = std::from_chars(start, last, fExpected);
        // This skips the double comparison as well. 1e-50, for instance, is too small for float
        // but an ordinary double, so the table of extremes below checks both types for it.
        if (fr.ec == std::errc::result_out_of_range)
            continue;  // read as 0 or infinity below
        ASSERT_EQ(fEnd != nullptr, fr.ec == std::errc()) << text;
        if (fEnd)
        {
            // The end pointer shows how much was consumed: "2.5E-3x" must stop before the x, and
            // "1e" must take only the 1, because an exponent without digits is not part of the
            // number.
            EXPECT_EQ(fEnd, fr.ptr) << text;
            // Bits are compared instead of values because 0 and -0 are equal as numbers, and the
            // "-0" text must keep its sign.
            EXPECT_EQ(std::memcmp(&f, &fExpected, 4), 0) << text << " " << f << " " << fExpected;
        }
        const char* dEnd = LcObjTokenizer::parseNumber(first, last, d);
        const auto dr = std::from_chars(start, last, dExpected);
        ASSERT_EQ(dEnd != nullptr, dr.ec == std::errc()) << text;
        if (dEnd)
        {
            EXPECT_EQ(dEnd, dr.ptr) << text;
            EXPECT_EQ(std::memcmp(&d, &dExpected, 8), 0) << text;
        }
    }
    // Values beyond the range read as zero or infinity instead of failing.
    struct Extreme
    {
        const char* text;
        float f;
        double d;
    } extremes[] = {{"1e-50", 0.0f, 1e-50}, {"-1e50", -INFINITY, -1e50}, {"1e-400", 0.0f, 0.0}, {"-1e400", -INFINITY, -INFINITY}};
    for (const Extreme& e : extremes)
    {
        // Both start at 1, a value that no entry expects, so a call that returned success without
        // writing a result would be noticed.
        float f = 1;
        double d = 1;
        const char* last = e.text + std::strlen(e.text);
        EXPECT_EQ(LcObjTokenizer::parseNumber(e.text, last, f), last) << e.text;
        EXPECT_EQ(LcObjTokenizer::parseNumber(e.text, last, d), last) << e.text;
        EXPECT_EQ(f, e.f) << e.text;
        EXPECT_EQ(d, e.d) << e.text;
    }
}

TEST(LcObjTokenizer, CornerForms)
{
    struct Case
    {
        const char* token;
        bool ok;
        // A part that is not given reads as 0: "7//2" yields t = 0. That is why a written 0, as in
        // "1/0", must be refused; it could not be told from a missing part.
        int64_t v, t, n;
    } cases[] = {
        {"7", true, 7, 0, 0},       {"7/3", true, 7, 3, 0},     {"7//2", true, 7, 0, 2},
        {"7/3/2", true, 7, 3, 2},   {"-1/-2/-3", true, -1, -2, -3}, {"0", false, 0, 0, 0},
        {"a", false, 0, 0, 0},      {"1/x", false, 0, 0, 0},    {"1/2/3/4", false, 0, 0, 0},
        {"1/2/", false, 0, 0, 0},   {"1/0", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        LcObjTokenizer::Corner corner;
        const bool ok = LcObjTokenizer::parseCorner(c.token, corner);
        EXPECT_EQ(ok, c.ok) << c.token;
        if (ok && c.ok)
        {
            EXPECT_EQ(corner.v, c.v) << c.token;
            EXPECT_EQ(corner.t, c.t) << c.token;
            EXPECT_EQ(corner.n, c.n) << c.token;
        }
    }
    // Positive indices count from 1 and negative ones back from the end, so with 3 elements both 3
    // and -1 give 2. Index 0 and anything beyond either end give -1, so callers must test for it
    // before using the result.
    EXPECT_EQ(LcObjTokenizer::resolveIndex(1, 3), 0);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(3, 3), 2);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(4, 3), -1);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(-1, 3), 2);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(-3, 3), 0);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(-4, 3), -1);
    EXPECT_EQ(LcObjTokenizer::resolveIndex(0, 3), -1);
}

namespace
{
// Ends with a line break, so copies can be joined directly to build solids with several facets.
const char* asciiFacet = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n";

// Builds 80 header bytes, a 4-byte count and 50 bytes per facet. The declared count and the number
// written are separate so that a file can claim more than it holds. The header text is copied
// without its end mark and must not exceed 80 characters.
QByteArray binaryStl(uint32_t declared, int written, const char* header = "binary")
{
    QByteArray b(80, 0);
    std::memcpy(b.data(), header, std::strlen(header));
    b += le32(declared);
    for (int k = 0; k < written; ++k)
    {
        // The normal 0 0 1 comes first, then three corners. The first corner has x = k, which lets
        // a test tell which facet it is looking at.
        for (float v : {0.f, 0.f, 1.f, float(k), 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
            b += leFloat(v);
        // The two attribute bytes that end each binary STL facet; 12 floats of 4 bytes and these
        // make 50.
        b += QByteArray(2, 0);
    }
    return b;
}

struct StlResult
{
    bool ok;
    long facets;
};

// The facet count is reported after a failure too, so the tests can check that a rejected file
// leaves no facets behind.
StlResult readStlBytes(const QByteArray& bytes)
{
    std::vector<LcStlFacet> facets;
    const bool ok = readStlStream(bytes.constData(), size_t(bytes.size()), facets);
    return {ok, long(facets.size())};
}
} // namespace

TEST(LcObjReader, FilesOfManyPiecesJoinInFileOrder)
{
    // Several megabytes, so the file is parsed in several pieces: relative
    // and absolute corners (also reaching back into an earlier piece), faces
    // with and without texture coordinates, groups that come back, group
    // lines after a piece's last face and vertices after faces. The lists
    // hold exactly what the file says, in file order; a bad corner in a
    // later piece is reported before one in a piece after it.
    std::string text;
    // The expected lists are built beside the text: the file counts from 1 or backwards, the lists
    // count from 0.
    std::vector<float> positions;
    std::vector<int32_t> corners, cornerTex;
    // Starts with 0 and gains the corner total after each face, so it has one entry more than
    // there are faces, and face i covers the corners from faceStarts[i] up to faceStarts[i + 1].
    std::vector<uint32_t> faceStarts{0}, faceGroups;
    // "world" is entry 0 even though no face ends up in it here: block 0 names its group before
    // its first face, so the faces use groups 1 to 3.
    std::vector<std::string> names{"world"};
    uint32_t group = 0;
    int vertices = 0, texCoords = 0;
    text += "vt 0 0\nvt 1 0\nvt 1 1\n";
    texCoords = 3;
    for (int block = 0; block < 60000; ++block)
    {
        for (int k = 0; k < 4; ++k)
        {
            const float p[3] = {float(block), float(k), float(block % 7)};
            text += "v " + std::to_string(block) + " " + std::to_string(k) + " " + std::to_string(block % 7) + "\n";
            positions.insert(positions.end(), p, p + 3);
            ++vertices;
        }
        if (block % 5000 == 0)
        {
            // Cycles through three names: blocks 0, 5000 and 10000 introduce part0, part1 and
            // part2, and block 15000 returns to part0, which must get its old number back.
            const std::string name = "part" + std::to_string(block / 5000 % 3);
            text += "g " + name + "\n";
            const auto at = std::find(names.begin(), names.end(), name);
            // Taken before push_back, which may invalidate the iterator. For a new name the
            // iterator is at the end, so the difference is exactly the index the name is about to
            // receive.
            group = uint32_t(at - names.begin());
            if (at == names.end())
                names.push_back(name);
        }
        if (block % 3 == 0)
        {
            // Relative corners: the last four vertices.
            text += "f -4 -3 -2 -1\n";
            for (int k = 0; k < 4; ++k)
                corners.push_back(vertices - 4 + k);
            cornerTex.insert(cornerTex.end(), {-1, -1, -1, -1});
        }
        else if (block % 3 == 1)
        {
            // Absolute corners with texture coordinates, one far back.
            const int far = (block * 37) % vertices;
            // In block 1 there are 8 vertices and far is 37 % 8 = 5, so the line is "f 5/1 6/-2
            // 6/3". It must give corners 4, 5, 5 and texture coordinates 0, 1, 2, since -2 counts
            // back from the three in the file.
            text += "f " + std::to_string(vertices - 3) + "/1 " + std::to_string(vertices - 2) + "/-2 " +
                    std::to_string(far + 1) + "/3\n";
            corners.insert(corners.end(), {vertices - 4, vertices - 3, far});
            cornerTex.insert(cornerTex.end(), {0, texCoords - 2, 2});
        }
        else
        {
            // Mixes both kinds of index in one face. In block 2, with 12 vertices, "f 12 -2 9"
            // must give 11, 10, 8.
            text += "f " + std::to_string(vertices) + " -2 " + std::to_string(vertices - 3) + "\n";
            corners.insert(corners.end(), {vertices - 1, vertices - 2, vertices - 4});
            // Since other faces do name texture coordinates, the list covers all corners, and
            // those without one hold -1.
            cornerTex.insert(cornerTex.end(), {-1, -1, -1});
        }
        faceStarts.push_back(uint32_t(corners.size()));
        faceGroups.push_back(group);
    }
    // Guards the purpose of the test: with fewer blocks the text might no longer be cut into
    // pieces, and the joining would go unchecked.
    ASSERT_GT(text.size(), size_t(3) << 20);

    LcPolygonLists lists;
    std::string error;
    ASSERT_TRUE(lcReadObj(text.data(), text.size(), lists, error)) << error;
    EXPECT_EQ(lists.positions, positions);
    EXPECT_EQ(lists.corners, corners);
    EXPECT_EQ(lists.cornerTexCoords, cornerTex);
    EXPECT_EQ(lists.faceStarts, faceStarts);
    EXPECT_EQ(lists.faceGroups, faceGroups);
    EXPECT_EQ(lists.groupNames, names);
    EXPECT_EQ(lists.texCoordCount(), 3u);

    // Two bad corners, the first about a third into the file: that one is
    // reported.
    std::string bad = text;
    // Both searches look for a quad line, which every third block has. The search for the second
    // starts at two thirds of the text, far behind the first.
    const size_t first = bad.find("f -4 -3 -2 -1\n", bad.size() / 3);
    const size_t second = bad.find("f -4 -3 -2 -1\n", 2 * bad.size() / 3);
    ASSERT_TRUE(first != std::string::npos && second != std::string::npos);
    // The later place is replaced first because the new text is one character longer and would
    // shift any position behind it. The length 13 leaves the line break in place.
    bad.replace(second, 13, "f 1 2 3 999999");
    bad.replace(first, 13, "f 1 2 3 888888");
    EXPECT_FALSE(lcReadObj(bad.data(), bad.size(), lists, error));
    // The message gives the vertex total of the whole file, 240000, and not the number read up to
    // the bad line.
    EXPECT_EQ(error, "a face refers to vertex 888888 of " + std::to_string(vertices));
}

TEST(LcObjReader, IndexListsOnlyWhenTheFileGivesThem)
{
    // The per-corner texture and normal lists exist only when some corner
    // really names one: a slash with nothing after it does not count.
    const std::string head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n";
    const struct
    {
        const char* faces;
        // When false, normals named by the corners are left out of the lists, as the second case
        // shows; the third has the same normals with this set to true.
        bool keepNormals;
        std::vector<int32_t> tex, normals;
    } cases[] = {
        {"f 1 2 3\n", true, {}, {}},
        {"f 1//1 2//1 3//1\n", false, {}, {}},
        {"f 1//1 2//1 3//-1\n", true, {}, {0, 0, 0}},
        {"f 1/1 2/2 3/-1\nf 1 2 3\n", true, {0, 1, 1, -1, -1, -1}, {}},
        {"f 1/ 2/ 3/\n", false, {}, {}},
    };
    for (const auto& c : cases)
    {
        const std::string text = head + c.faces;
        LcPolygonLists lists;
        std::string error;
        ASSERT_TRUE(lcReadObj(text.data(), text.size(), lists, error, c.keepNormals)) << c.faces << error;
        EXPECT_EQ(lists.cornerTexCoords, c.tex) << c.faces;
        EXPECT_EQ(lists.cornerNormals, c.normals) << c.faces;
        // Counts the vn lines of the file, so it is 1 even where the corners name no normal or the
        // normals are not kept.
        EXPECT_EQ(lists.normalCount, 1u) << c.faces;
    }
}

TEST(LcStlReader, DetectionAndGrammar)
{
    const QByteArray facet = asciiFacet;
    QByteArray sized = "solid x\n" + facet + "endsolid x\n";
    // Makes the size 84 plus a multiple of 50, the size of a binary file with whole facets. Each
    // pass adds one byte after "solid ", so at most 49 are needed.
    while ((sized.size() - 84) % 50 != 0)
        sized.insert(6, 'x');  // lengthen the solid's name
    // The cases lead from telling binary from ASCII to the ASCII grammar and then the binary
    // count. Size can outweigh the first word: "binary with solid header" has 184 bytes, 84 and
    // two facets of 50, and must be read as binary.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool ok;
        long facets;
    } cases[] = {
        {"binary with solid header", binaryStl(2, 2, "solid fake"), true, 2},
        {"ascii sized like binary", sized, false, 0},  // read as binary: count from the text, too short
        {"84 bytes starting with solid is ascii", "solid" + QByteArray(79, ' '), true, 0},  // as binary its count would be 0x20202020
        {"leading blank is binary", " solid x\n" + facet + "endsolid\n", false, 0},
        {"capitals are binary", "SOLID x\n" + facet + "endsolid\n", false, 0},
        {"solid glued to name", "solidx\n" + facet + "endsolid\n", false, 0},
        // Blank lines inside a solid are passed over.
        {"empty line between facets", "solid x\n" + facet + "\n" + facet + "endsolid\n", true, 2},
        {"empty line after solid line", "solid x\n\n" + facet + "endsolid\n", true, 1},
        {"empty line between vertices", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n", true, 1},
        {"one empty line at the end", "solid x\n" + facet + "endsolid x\n\n", true, 1},
        {"two empty lines at the end", "solid x\n" + facet + "endsolid x\n\n\n", true, 1},
        {"text after a blank line after endsolid", "solid x\n" + facet + "endsolid x\n\njunk\n", false, 0},
        {"junk after endsolid", "solid x\n" + facet + "endsolid x\njunk\n", false, 0},
        {"no endsolid", "solid x\n" + facet, true, 1},
        {"two solids", "solid a\n" + facet + "endsolid a\nsolid b\n" + facet + facet + "endsolid b\n", true, 3},
        {"four vertices", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nendloop\nendfacet\n", false, 0},
        {"facet without normal word", "solid\nfacet 0 0 1\nouter loop\nendloop\nendfacet\n", false, 0},
        {"ends inside a facet", "solid\n" + facet + "facet normal 0 0 1\nouter loop\nvertex 1 2 3\n", false, 0},
        {"missing endfacet", "solid\nfacet normal 0 0 1\nouter loop\nendloop\n", false, 0},
        {"crlf", QByteArray("solid x\r\n" + facet + "endsolid x\r\n").replace("\n", "\r\n"), true, 1},
        {"solid without facets", "solid x\nendsolid x\n", true, 0},
        {"binary count 0", binaryStl(0, 0), true, 0},
        {"binary extra bytes", binaryStl(1, 1) + "trailing", true, 1},
        {"binary short", binaryStl(3, 2), false, 0},
        {"binary huge count", binaryStl(0xffffffffu, 1), false, 0},
        {"shorter than a header", QByteArray(40, 'x'), false, 0},
        {"empty", QByteArray(), false, 0},
    };
    for (const Case& c : cases)
    {
        const StlResult r = readStlBytes(c.bytes);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.facets, c.facets) << c.name;
    }
}

TEST(LcStlReader, ValuesAndMatrices)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("m.stl");
    // The first facet has a normal without numbers, one unreadable coordinate and only two
    // corners. It must still load, with zeros in the gaps, and must not disturb the facet after
    // it.
    writeFile(path, "solid\nfacet normal\nouter loop\nvertex 1 2 3\nvertex 4 x 6\nendloop\nendfacet\n"
                    "facet normal 0 0 -1\nouter loop\nvertex 7 8 9\nvertex 1 1 1\nvertex 2 2 2\nendloop\nendfacet\n");
    Eigen::MatrixXf v, n;
    Eigen::MatrixXi f;
    ASSERT_TRUE(loadStlMeshFromPath(path, v, f, n));
    // Corners are not welded here: two facets give six vertex rows, and each normal is repeated
    // for its three corners.
    ASSERT_EQ(v.rows(), 6);
    ASSERT_EQ(n.rows(), 6);
    ASSERT_EQ(f.rows(), 2);
    EXPECT_EQ(v.row(0), Eigen::RowVector3f(1, 2, 3));
    EXPECT_EQ(v.row(1), Eigen::RowVector3f(4, 0, 6));  // unreadable number stays 0
    EXPECT_EQ(v.row(2), Eigen::RowVector3f(0, 0, 0));  // missing corner
    // Facet i always uses the rows 3i to 3i + 2, so the missing third corner of the first facet
    // does not move the second one.
    EXPECT_EQ(f.row(1), Eigen::RowVector3i(3, 4, 5));
    EXPECT_EQ(n.row(0), Eigen::RowVector3f(0, 0, 0));
    EXPECT_EQ(n.row(5), Eigen::RowVector3f(0, 0, -1));

    // A failed read keeps the matrices.
    writeFile(path, binaryStl(5, 1));
    // The header claims five facets and only one follows. The sizes and values from the load above
    // must survive.
    EXPECT_FALSE(loadStlMeshFromPath(path, v, f, n));
    EXPECT_EQ(v.rows(), 6);

    // The C-file form: one normal row per facet, and the file is closed.
    writeFile(path, binaryStl(2, 2));
    std::FILE* file = std::fopen(path.toUtf8().constData(), "rb");
    ASSERT_NE(file, nullptr);
    // Returns 0 for success. The call takes over the file, so the test must not close it again.
    EXPECT_EQ(loadStlMesh(file, v, f, n), 0);
    EXPECT_EQ(v.rows(), 6);
    EXPECT_EQ(n.rows(), 2);
    // Row 3 is the first corner of the second facet, where binaryStl wrote k = 1 as x.
    EXPECT_EQ(v(3, 0), 1.0f);
}

TEST(LcStlReader, WeldNumbersVerticesAsASortedSetDoes)
{
    // A soup of facets over a small grid of values, so that most corners
    // repeat, with negative zero beside zero, tiny and huge magnitudes of
    // both signs: every corner must get the rank of its point among the
    // distinct points sorted by x, y, z (zero and negative zero one point),
    // as a plain sorted set numbers them. Large enough for many buckets.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 1e-30f, -1e-30f, 3e30f, -3e30f, 7.0f};
    std::mt19937 random(7);
    // Both ends of the distribution are included, hence the minus one.
    std::uniform_int_distribution<int> pick(0, int(std::size(values)) - 1);
    const uint32_t facetCount = 40000;
    std::vector<float> corners(size_t(9) * facetCount);
    // With zero and negative zero merged, ten different values remain, so the 120000 corners share
    // at most 1000 points.
    for (float& v : corners)
        v = values[pick(random)];
    QByteArray binary(80, 0);
    binary += le32(facetCount);
    for (uint32_t f = 0; f < facetCount; ++f)
    {
        binary += QByteArray(12, 0);
        for (int k = 0; k < 9; ++k)
            binary += leFloat(corners[9 * f + size_t(k)]);
        binary += QByteArray(2, 0);
    }
    auto key = [](const float* p) {
        // Adding positive zero turns -0 into +0 and leaves every other value unchanged, so the
        // stored keys have one fixed bit pattern for zero.
        return std::array<float, 3>{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
    };
    std::map<std::array<float, 3>, int32_t> sorted;
    for (size_t c = 0; c < corners.size() / 3; ++c)
        sorted.emplace(key(&corners[3 * c]), 0);
    // The map is ordered by x, then y, then z. The ranks can only be given once all points are in
    // it, so the zeros stored above are replaced here while walking in that order.
    std::vector<float> positions;
    for (auto& entry : sorted)
    {
        entry.second = int32_t(positions.size() / 3);
        positions.insert(positions.end(), entry.first.begin(), entry.first.end());
    }
    LcPolygonLists lists;
    std::string error;
    ASSERT_TRUE(lcReadStl(binary.constData(), size_t(binary.size()), lists, error)) << error;
    ASSERT_EQ(lists.faceCount(), facetCount);
    ASSERT_EQ(lists.positions.size(), positions.size());
    // Compares bits, so a negative zero left in the positions would fail although it equals zero
    // as a number.
    EXPECT_EQ(0, std::memcmp(lists.positions.data(), positions.data(), positions.size() * sizeof(float)));
    // Mismatches are counted and reported once; a check per corner could print up to 120000
    // messages.
    size_t wrong = 0;
    for (size_t c = 0; c < corners.size() / 3; ++c)
        wrong += lists.corners[c] != sorted.at(key(&corners[3 * c]));
    EXPECT_EQ(wrong, 0u);

    // ASCII facets weld the same way: two facets sharing an edge, one
    // corner written as negative zero.
    const char* text = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 0\n"
                       "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex -0 0 0\nvertex 1 0 0\n"
                       "vertex 1 1 0\nendloop\nendfacet\nendsolid s\n";
    // The lists still hold the large mesh from above, so this also checks that a read replaces the
    // earlier content.
    ASSERT_TRUE(lcReadStl(text, std::strlen(text), lists, error)) << error;
    EXPECT_EQ(lists.positions, (std::vector<float>{0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}));
    // The sorted points are (0,0,0), (0,1,0), (1,0,0) and (1,1,0). The first facet names them as
    // 2, 1, 0, and the second, starting with the negative zero corner, as 0, 2, 3.
    EXPECT_EQ(lists.corners, (std::vector<int32_t>{2, 1, 0, 0, 2, 3}));
    // The vector comparison above cannot see the sign of a zero, so it is tested here.
    EXPECT_FALSE(std::signbit(lists.positions[0]));
}

TEST(LcFileBytes, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("x.obj").toStdString();
    // A plain open of a named pipe waits for the other end, so a reader or writer that did not
    // check the file type would hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LcFileBytes bytes;
    EXPECT_FALSE(bytes.open(fifo));  // returns at once instead of waiting for a writer
    EXPECT_FALSE(bytes.open(dir.path().toStdString()));
    EXPECT_FALSE(bytes.open(dir.filePath("missing").toStdString()));
    // Writing has the same trap: opening a pipe for writing waits for a reader.
    EXPECT_EQ(lcOpenRegularForWrite(fifo, "w"), nullptr);
    Eigen::MatrixXf v, n;
    Eigen::MatrixXi f;
    EXPECT_FALSE(loadStlMeshFromPath(QString::fromStdString(fifo), v, f, n));
}

TEST(LcFileBytes, ReleasedPagesReadBackUnchanged)
{
    // Ranges handed back, aligned and not, at the start, inside and up to
    // the end (and past it): the bytes read afterwards are the file's, from
    // a mapped file and from one read into memory (which keeps them all).
    QTemporaryDir dir;
    // Five pages of 4096 bytes and a partial sixth, so the end of the file does not fall on a page
    // border.
    QByteArray content(5 * 4096 + 123, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131 + 7) % 251);
    const QString path = dir.filePath("pages.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    for (const bool mapped : {true, false})
    {
        LcFileBytes bytes;
        std::FILE* input = mapped ? nullptr : std::fopen(path.toUtf8().constData(), "rb");
        ASSERT_TRUE(mapped ? bytes.open(path) : bytes.readAll(input));
        // Closed before the bytes are looked at: the content read into memory must not depend on
        // the open file. In the mapped pass there is nothing to close.
        if (input)
            std::fclose(input);
        ASSERT_EQ(bytes.size(), size_t(content.size()));
        // The second range runs from 100 to 9100 and covers only one 4096-byte page completely,
        // 4096 to 8191. The last one reaches far beyond the end but is small enough that start
        // plus length does not overflow.
        const std::pair<size_t, size_t> ranges[] = {{0, 4096}, {100, 9000}, {4096 * 3 + 1, 2 * 4096}, {0, SIZE_MAX / 2}};
        for (const auto& range : ranges)
        {
            // The releases add up on the same object, and the comparison reads the whole content
            // after each, so pages given back earlier are read again too.
            bytes.release(range.first, range.second);
            EXPECT_EQ(0, std::memcmp(bytes.data(), content.constData(), bytes.size())) << mapped << " " << range.first;
        }
    }
}

namespace
{
// Five points with one UV pair each; the triangle shares points 1 and 2 with the quad. The sizes 4
// + 3 must equal the number of polygon vertices. Point 4, the middle corner of the triangle, has
// three different coordinates that are exact in float, so the tests can find it and notice swapped
// axes.
LcFbxWriterMesh quadAndTriangle()
{
    LcFbxWriterMesh mesh;
    mesh.nodeName = "patch_node";
    mesh.meshName = "patch";
    mesh.controlPoints = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5, 0.125};
    mesh.polygonSizes = {4, 3};
    mesh.polygonVertices = {0, 1, 2, 3, 1, 4, 2};
    mesh.uvs = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.25};
    mesh.uvIndices = {0, 1, 2, 3, 1, 4, 2};
    return mesh;
}
} // namespace

TEST(LcFbxWriter, AssimpReadsTheFileBack)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("out.fbx").toStdString();
    LcFbxWriterScene scene;
    scene.meshes.push_back(quadAndTriangle());
    std::string error;
    ASSERT_TRUE(lcWriteFbxAscii(path, scene, &error)) << error;

    // The importer owns the scene it returns, so it must outlive every use of the pointers below.
    Assimp::Importer importer;
    // No processing flags: with triangulation the quad would become two triangles and the corner
    // counts below would not hold.
    const aiScene* read = importer.ReadFile(path, 0);
    ASSERT_NE(read, nullptr) << importer.GetErrorString();
    ASSERT_EQ(read->mNumMeshes, 1u);
    const aiMesh* mesh = read->mMeshes[0];
    ASSERT_EQ(mesh->mNumFaces, 2u);
    EXPECT_EQ(mesh->mFaces[0].mNumIndices, 4u);
    EXPECT_EQ(mesh->mFaces[1].mNumIndices, 3u);
    ASSERT_NE(mesh->mTextureCoords[0], nullptr);
    // Looked up through the face because Assimp may number the vertices differently from the
    // control points in the file. The middle corner of the triangle must be point 4.
    const aiVector3D last = mesh->mVertices[mesh->mFaces[1].mIndices[1]];
    EXPECT_EQ(last, aiVector3D(2, 0.5f, 0.125f));
    EXPECT_FLOAT_EQ(mesh->mTextureCoords[0][mesh->mFaces[1].mIndices[1]].y, 0.25f);

    // Inconsistent meshes are refused before anything is written.
    scene.meshes[0].polygonVertices[0] = 9;
    EXPECT_FALSE(lcWriteFbxAscii(path, scene, &error));
    scene.meshes[0] = quadAndTriangle();
    // The sum is still 7, so the lengths agree; the mesh must be refused because a polygon of two
    // corners has no area.
    scene.meshes[0].polygonSizes = {2, 5};
    EXPECT_FALSE(lcWriteFbxAscii(path, scene, &error));
    EXPECT_FALSE(lcWriteFbxAscii(dir.filePath("no/such/folder.fbx").toStdString(), scene, &error));
}

TEST(LcFbxSession, RoundTripWithWeldingAndAxisConversion)
{
    QTemporaryDir dir;
    for (bool zUp : {false, true})
    {
        const QString path = dir.filePath(zUp ? "z.fbx" : "y.fbx");
        // Writer and reader share this log, but each pass starts a new one, so an axis message of
        // the first pass cannot satisfy the second.
        QStringList log;
        {
            // The inner block ends the writing session before the file is read, so the reader has
            // only the file to go by.
            LcFbxSession writer("w", [&](const QString& line) { log << line; });
            writer.addMesh("patch_node", "patch") = quadAndTriangle();
            LcFbxWriterMesh& second = writer.addMesh("tri_node", "tri");
            second.controlPoints = {0, 0, 5, 1, 0, 5, 0, 1, 5};
            second.polygonSizes = {3};
            second.polygonVertices = {0, 1, 2};
            // Only the node is moved; the control points stay as given, so the 10 can reach the
            // result only through the transform.
            second.translation[0] = 10;
            if (zUp)
            {
                // Describes a scene with Z up and its front along negative Y; without these lines
                // the defaults are read back as already fitting.
                writer.exportScene().upAxis = 2;
                writer.exportScene().frontAxis = 1;
                writer.exportScene().frontAxisSign = -1;
            }
            ASSERT_TRUE(writer.exportFile(path));
        }
        LcFbxSession session("r", [&](const QString& line) { log << line; });
        ASSERT_TRUE(session.importFile(path)) << log.join("\n").toStdString();
        // The log line must match as a whole. It shows which path was taken, so a conversion that
        // was skipped or done without need is noticed.
        EXPECT_TRUE(log.contains(zUp ? "Convert axis system" : "Axis system OK")) << log.join("\n").toStdString();
        std::vector<LcFbxSession::Node> nodes;
        ASSERT_TRUE(session.collectMeshNodes(nodes));
        ASSERT_EQ(nodes.size(), 2u);
        std::vector<std::array<float, 3>> points;
        std::vector<std::array<float, 2>> uvs;
        std::vector<std::vector<int32_t>> polygons, uvIndices;
        session.getVertices(nodes[0], points);
        ASSERT_EQ(points.size(), 5u);  // welded back from one vertex per corner
        ASSERT_TRUE(session.getUVs(nodes[0], uvs));
        EXPECT_EQ(uvs.size(), 5u);
        session.getPolygons(nodes[0], polygons, uvIndices);
        ASSERT_EQ(polygons.size(), 2u);
        ASSERT_EQ(polygons[0].size(), 4u);
        ASSERT_EQ(uvIndices.size(), 2u);
        // Corner order and positions survive; Z-up files come out Y-up.
        const auto& p = points[size_t(polygons[1][1])];
        // Turning Z-up into Y-up maps (x, y, z) to (x, z, -y), so (2, 0.5, 0.125) becomes (2,
        // 0.125, -0.5).
        const std::array<float, 3> expected = zUp ? std::array<float, 3>{2, 0.125f, -0.5f}
                                                  : std::array<float, 3>{2, 0.5f, 0.125f};
        EXPECT_EQ(p, expected);
        EXPECT_EQ(uvs[size_t(uvIndices[1][1])], (std::array<float, 2>{0.5f, 0.25f}));
        // The second mesh has no UV set and is moved by its node.
        EXPECT_EQ(session.getUVElement(nodes[1]), nullptr);
        session.getVertices(nodes[1], points);
        ASSERT_EQ(points.size(), 3u);
        // The point has x = 0 and the node adds 10. The axis conversion leaves x alone, so the
        // same value holds in both passes.
        EXPECT_FLOAT_EQ(points[0][0], 10.0f);
    }
}

TEST(LcFbxSession, NonFbxAndOldFilesFail)
{
    QTemporaryDir dir;
    QStringList log;
    auto sink = [&](const QString& line) { log << line; };
    const QString obj = dir.filePath("cube.fbx");
    // OBJ text under an .fbx name: the content has to decide, not the extension.
    writeFile(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_FALSE(LcFbxSession("s", sink).importFile(obj));
    EXPECT_FALSE(LcFbxSession("s", sink).importFile(dir.filePath("missing.fbx")));
    const QString old = dir.filePath("old.fbx");
    // The file has the right header form but version 6100, so it must fail because of its age and
    // not as an unknown format.
    writeFile(old, "; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n");
    EXPECT_FALSE(LcFbxSession("s", sink).importFile(old));
    // At least one error line for each of the three failed imports, so none of them fails
    // silently.
    EXPECT_TRUE(log.filter("Error:").size() >= 3) << log.join("\n").toStdString();
    EXPECT_EQ(LcFbxSession::getNodeAttributeTypeName(4), "mesh");
    // A number without a name must give a plain word instead of failing.
    EXPECT_EQ(LcFbxSession::getNodeAttributeTypeName(20), "unknown");
}
