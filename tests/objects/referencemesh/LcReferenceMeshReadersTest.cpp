/*
 * Checks that OBJ, OFF, PLY, STL and FBX files become the expected vertex, triangle, group, colour
 * and texture arrays, and that a bad or cancelled read leaves a cleared mesh. Typically a test
 * builds the file in memory, writes it to the reference's temporary folder, sets filePath, runs
 * load() or single steps of it, and compares the arrays with counts worked out by hand or with a
 * second route through the readers. Cache files are written beside the read, so
 * finishCacheWrites() has to come before a test opens, alters or reads back one of them. The
 * recorded member collects log lines, alerts, progress and Escape polls, which tell which route a
 * read took and how it ended.
 */
#include "ReferenceMeshFixture.h"

#include "common/LcFbxSession.h"
#include "common/LcFbxWriter.h"
#include "common/LcMeshFiles.h"
#include "objects/referencemesh/LcFileIO.h"
#include "objects/referencemesh/LcReferenceMeshPolygons.h"
#include "support/ReaderCases.h"
#include "support/TestText.h"

#include "scene/LcRay.h"
#include "spatial/LcBVH.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <map>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace
{

// Copies the vertex indices of triangle t into a vector, so that a failed comparison prints both
// sides. Nothing checks t against triangleCount, so a test has to be sure of the count before it
// asks for a triangle.
std::vector<uint32_t> corners(const LcReferenceMeshData& mesh, uint32_t t)
{
    const uint32_t* c = mesh.triangles[t].cornerVertices;
    return {c[0], c[1], c[2]};
}

// The same for the texture coordinate indices. A corner without a texture coordinate holds 0, just
// like a corner that uses the first one, so the result is telling only for faces that name texture
// coordinates.
std::vector<uint32_t> texCorners(const LcReferenceMeshData& mesh, uint32_t t)
{
    const uint32_t* c = mesh.triangles[t].cornerTexCoords;
    return {c[0], c[1], c[2]};
}

// The text comes in by value, so the replacement works on the function's own copy. The input must
// have bare line feeds: a line that already ended in a carriage return would get a second one.
QByteArray toCrlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The quad ahead of the first g line gives triangles 0 and 1, head gets 2, body part gets 3, and
// the five-corner face after head is named again gives 4, 5 and 6. Corners come in the forms v,
// v/vt, v//vn and v/vt/vn, and the vp line must not count as a vertex. In the colour lines the
// first two of each eight digits are passed over: ff0a141e is (10, 20, 30).
const char* const kGroupsObj = "# groups\n"
                               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                               "vt 0 0\nvt 1 0\nvt 1 1\n"
                               "vn 0 0 1\n"
                               "vp 0.5 0.5\n"
                               "f 1 2 3 4\n"
                               "g head\n"
                               "f 1/1 2/2 3/3\n"
                               "g body part\n"
                               "f 1//1 2//1 5//1\n"
                               "g head\n"
                               "f 1/1/1 3/3/1 5/2/1 4/1/1 2/2/1\n"
                               "#MRGB ff0a141eff28323c\n"
                               "#MRGB ff010203ff040506zz07zz09\n";

} // namespace

// Reads the same text with both kinds of line ending and expects the same mesh. A carriage return
// left on a line could otherwise end up in a group name or spoil the last number of a face.
TEST(LcReferenceMeshObj, FansGroupsIndicesAndColours)
{
    for (bool crlf : {false, true})
    {
        TestReference ref("groups.obj");
        ref->filePath = writeTemp(ref.folder, "groups.obj",
                                  crlf ? toCrlf(kGroupsObj) : QByteArray(kGroupsObj));
        ASSERT_TRUE(ref->load()) << ref.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(ref->vertexCount, 5u);
        // A face of n corners gives n - 2 triangles: 2 for the quad, 1 for each of the two
        // triangles and 3 for the pentagon, 7 in all.
        ASSERT_EQ(ref->triangleCount, 2u + 1 + 1 + 3);
        ASSERT_EQ(ref->groups.size(), 3u);
        EXPECT_EQ(ref->groups[0]->name, "world");
        EXPECT_EQ(ref->groups[1]->name, "head");
        EXPECT_EQ(ref->groups[2]->name, "body part"); // no '\r' in the name
        EXPECT_EQ(ref->groups[0]->triangles, (std::vector<uint32_t>{0, 1}));
        // Naming head a second time goes back to the existing group instead of adding another. Its
        // list is therefore 2 and then 4 to 6, with a gap where body part took triangle 3.
        EXPECT_EQ(ref->groups[1]->triangles, (std::vector<uint32_t>{2, 4, 5, 6}));
        EXPECT_EQ(ref->groups[2]->triangles, (std::vector<uint32_t>{3}));
        EXPECT_EQ(corners(*ref, 0), (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(corners(*ref, 1), (std::vector<uint32_t>{0, 2, 3}));
        // The last piece of the pentagon 1 3 5 4 2, cut as a fan from its first corner: the file's
        // vertices 1, 4 and 2, which are 0, 3 and 1 counted from zero.
        EXPECT_EQ(corners(*ref, 6), (std::vector<uint32_t>{0, 3, 1}));
        EXPECT_EQ(texCorners(*ref, 2), (std::vector<uint32_t>{0, 1, 2}));
        // Triangle 5 is the middle piece of that fan, 1/1 5/2 4/1. Two different vertices share
        // texture coordinate 1, so mixing up the two kinds of index would show here.
        EXPECT_EQ(texCorners(*ref, 5), (std::vector<uint32_t>{0, 1, 0}));
        // The list and the counter are separate members of the group and have to agree.
        EXPECT_EQ(ref->groups[1]->triangles.size(), ref->groups[1]->triangleCount);
        EXPECT_EQ(ref->triangles[3].group, 2);
        // Five colours for five vertices: kept; the first pair is skipped, "zz" reads as 0.
        ASSERT_TRUE(ref->hasVertexColors);
        // The two colour lines hold 2 + 3 = 5 colours, one for each vertex. With another number
        // they would be dropped, as the next test shows.
        ASSERT_EQ(ref->colorCount, 5u);
        const uint8_t expected[15] = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6, 7, 0, 9};
        EXPECT_EQ(0, std::memcmp(ref->colors.get(), expected, 15));
        EXPECT_TRUE(ref->useVertexColors);
        EXPECT_EQ(ref->texCoordCount, 3u);
        // Normals are computed, one per vertex.
        EXPECT_EQ(ref->normalCount, 5u);
    }
}

// Covers two limits at once. Three colours against 5000 vertices have to be dropped with a message
// while the load still succeeds. The face line is about 24000 characters long and has to be read
// as one line; a reader that cut it at a fixed buffer size would give fewer than 5000 - 2 = 4998
// triangles.
TEST(LcReferenceMeshObj, ColourCountMustMatchAndLongLinesStayWhole)
{
    // A face of 5000 corners on one line (far over 8191 characters) and
    // three colours for 5000 vertices: ignored.
    QByteArray text = "#MRGB ff0a141eff28323cff28323c\n";
    QByteArray face = "f";
    for (int i = 0; i < 5000; ++i)
    {
        // The points go once round a unit circle, so the outline does not cross itself and gives n
        // - 2 triangles however it is cut.
        const double a = 2 * M_PI * i / 5000;
        text += "v " + QByteArray::number(std::cos(a)) + " " + QByteArray::number(std::sin(a)) + " 0\n";
        face += " " + QByteArray::number(i + 1);
    }
    text += face + "\n";
    TestReference ref("long.obj");
    ref->filePath = writeTemp(ref.folder, "long.obj", text);
    ASSERT_TRUE(ref->load());
    EXPECT_EQ(ref->triangleCount, 4998u);
    EXPECT_FALSE(ref->hasVertexColors);
    EXPECT_EQ(ref->colorCount, 0u);
    EXPECT_FALSE(ref->useVertexColors);
    EXPECT_TRUE(ref.recorded.logged("Invalid number of vertex colors!"));
}

TEST(LcReferenceMeshObj, BadFilesFailWithAClearedMesh)
{
    const QByteArray tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const struct
    {
        const char* what;
        QByteArray text;
        const char* logged;
    } cases[] = {
        {"empty", "", "The mesh has no vertices!"},
        {"one coordinate", "v 1\n" + tri + "f 1 2 3\n", "Error reading component from line 0"},
        {"vt without value", tri + "vt\t \nf 1 2 3\n", "Error reading component from line 3"},
        {"index 0", tri + "f 0 1 2\n", "bad face corner '0' on line 4"},
        {"index -4 of 3", tri + "f -4 1 2\n", "a face refers to vertex 0 of 3"},
        {"vertex index too large", tri + "f 1 2 4\n", "a face refers to vertex 4 of 3"},
        {"texture index too large", tri + "vt 0 0\nf 1/1 2/1 3/2\n", "a face refers to texture coordinate 2 of 1"},
        {"short texture list", tri + "vt 0 0\nf 1/1 2 3\n", "texture indices for some corners only on line 5"},
        {"index beyond 32 bits", tri + "f 1 2 99999999999\n", "refers to a missing element"},
    };
    // Each failure has to log its reason, show exactly one alert that contains the path, drop the
    // groups and positions and close the progress display. Otherwise a half-filled mesh would be
    // left for later code to use.
    for (const auto& c : cases)
    {
        TestReference ref("bad.obj");
        ref->filePath = writeTemp(ref.folder, "bad.obj", c.text);
        EXPECT_FALSE(ref->load()) << c.what;
        EXPECT_TRUE(ref.recorded.logged(c.logged))
            << c.what << "\n" << ref.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(ref.recorded.alerts.size(), 1) << c.what;
        EXPECT_TRUE(ref.recorded.alerts[0].contains(ref->filePath)) << c.what;
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0) << c.what;
        EXPECT_FALSE(ref.recorded.progressOpen) << c.what;
    }
    // A vertex line with two numbers is (x, y, 0).
    TestReference ref("two.obj");
    // The third number defaults to 0, while a line with a single number is refused, as in the
    // table above. The other two vertices are complete, so just the first depends on the default.
    ref->filePath = writeTemp(ref.folder, "two.obj", "v 1 2\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(ref->load());
    EXPECT_EQ(ref->positions[2], 0.0f);
    EXPECT_EQ(ref->positions[1], 2.0f);
}

// Two matters share one text of 2000 vertices and one face: a load ended by Escape, and cache
// files altered between the read and the read-back. The mesh must end up empty in both. Escape is
// the user's own wish and shows no alert, while an altered file has to log what was wrong with it.
TEST(LcReferenceMeshObj, EscapeAndAlteredCache)
{
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "v " + QByteArray::number(i) + " 0 0\n";
    text += "f 1 2 3\n";
    {
        TestReference ref("esc.obj");
        ref->filePath = writeTemp(ref.folder, "esc.obj", text);
        std::vector<int> shown;
        // Called at a poll for Escape with the poll's number. It notes the percentage shown at
        // that moment and answers true at poll 1, which cancels the load.
        ref.recorded.cancelAt = [&](int poll) {
            shown.push_back(ref.recorded.lastPercent);
            return poll == 1;
        };
        EXPECT_FALSE(ref->load());
        // The bar never went to 0 (which would hide it and ignore Escape),
        // and each tenth was passed once.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), 0);
        EXPECT_LE(ref.recorded.progressCalls, 12);
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0);
        EXPECT_FALSE(ref.recorded.progressOpen);
        EXPECT_EQ(ref.recorded.busy, 0);
        EXPECT_TRUE(ref.recorded.alerts.isEmpty());
        // Cancelling empties the mesh in memory but leaves its four cache files on the disk.
        for (const char* suffix : {"_positions", "_texCoords", "_colors", "_triangles"})
            EXPECT_TRUE(QFileInfo::exists(ref->cacheFilePath(suffix))) << suffix;
    }
    // The cache changed between the read and a read-back from the files
    // (as after an FBX read: an OBJ read leaves its parsed lists, which the
    // arrays are set from): a triangle record pointing at another group or
    // past the vertices is refused, a short positions file too.
    const struct
    {
        // offset is a byte position in the first triangle record, which is 56 bytes of 4-byte
        // words: 4 is the second corner's vertex, 36 (word 9) the group and 40 (word 10) the place
        // in the group's list. With 2000 vertices, one group and one triangle, the values 7000, 3
        // and 1 are each out of range. Offset -1 cuts the positions file to 100 bytes instead,
        // where 2000 vertices need 24000.
        const char* what;
        int offset;
        uint32_t value;
        const char* logged;
    } alterations[] = {
        {"vertex index", 4, 7000, "Invalid index in triangle 0"},
        {"group index", 36, 3, "Invalid index in triangle 0"},
        {"in-group index", 40, 1, "Invalid index in triangle 0"},
        {"short positions", -1, 0, "elements, instead of"},
    };
    for (const auto& a : alterations)
    {
        TestReference ref("cache.obj");
        ref->filePath = writeTemp(ref.folder, "cache.obj", text);
        ASSERT_TRUE(ref->readObj());
        ASSERT_TRUE(ref->finishCacheWrites());
        // Without the parsed lists readCacheFiles() has to take its arrays from the files; with
        // them the altered bytes would go unnoticed. The writes are finished first, since one
        // still under way could overwrite the change made below.
        ref->parsedLists.reset();
        if (a.offset < 0)
            QFile::resize(ref->cacheFilePath("_positions"), 100);
        else
        {
            // The file object lives in this block, so its destructor has flushed and closed the
            // file before readCacheFiles() opens it.
            QFile file(ref->cacheFilePath("_triangles"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(a.offset);
            file.write(reinterpret_cast<const char*>(&a.value), 4);
        }
        EXPECT_FALSE(ref->readCacheFiles()) << a.what;
        EXPECT_TRUE(ref.recorded.logged(a.logged))
            << a.what << "\n" << ref.recorded.lines.join("\n").toStdString();
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0) << a.what;
    }
}

// The reference is made with z up, so the change of axes is tested together with the limit of a
// block.
TEST(LcReferenceMeshCache, BlocksOf30000AndAxisSwap)
{
    // 30001 vertices: a full block is written at the 30001st, the rest at the end.
    QByteArray text;
    for (int i = 0; i < 30001; ++i)
        text += "v 1 2 " + QByteArray::number(i) + "\n";
    text += "f 1 2 3\n";
    TestReference ref("block.obj", false);
    ref->filePath = writeTemp(ref.folder, "block.obj", text);
    ASSERT_TRUE(ref->readObj());
    ASSERT_TRUE(ref->finishCacheWrites());
    // A position is three floats, 12 bytes, so 30001 of them make 360012 bytes. If the last,
    // partly filled block were not written at the end, the file would stop at 360000. The one
    // triangle record is 14 words of 4 bytes.
    EXPECT_EQ(QFileInfo(ref->cacheFilePath("_positions")).size(), 12 * 30001);
    EXPECT_EQ(QFileInfo(ref->cacheFilePath("_triangles")).size(), 56);
    ASSERT_TRUE(ref->readCacheFiles());
    // Z up: (1, 2, z) becomes (1, z, 2); the triangle (0, 1, 2) becomes (2, 1, 0).
    EXPECT_EQ(ref->positions[3 * 30000 + 1], 30000.0f);
    EXPECT_EQ(ref->positions[3 * 30000 + 2], 2.0f);
    // Swapping two axes mirrors the mesh. The corner order is reversed along with it, so that each
    // face keeps its front side.
    EXPECT_EQ(corners(*ref, 0), (std::vector<uint32_t>{2, 1, 0}));
}

TEST(LcReferenceMeshCache, LargeBlocksGoThroughTheFilesUnchanged)
{
    // Positions of several megabytes are written and read back through
    // mappings: the cache file holds the parsed values byte for byte, after
    // a block already buffered, and the read-back gives them again.
    QByteArray text;
    const int count = 400000;
    // The coordinates are written with nine significant digits, which fill the low bits of the
    // floats as well. A few bytes lost or moved among the 4.8 million would therefore show in the
    // comparison.
    for (int i = 0; i < count; ++i)
        text += "v " + QByteArray::number(0.37 * i, 'g', 9) + " " + QByteArray::number(-1.0 / (i + 1), 'g', 9) +
                " " + QByteArray::number(i % 1000) + "\n";
    text += "f 1 2 3\n";
    // Parsing the same text directly gives the expected values without a cache file in between.
    // They are compared as raw bytes, so a change in the last bit fails too.
    LcPolygonLists lists;
    std::string error;
    ASSERT_TRUE(lcReadObj(text.constData(), size_t(text.size()), lists, error)) << error;
    TestReference ref("large.obj");
    ref->filePath = writeTemp(ref.folder, "large.obj", text);
    ASSERT_TRUE(ref->readObj());
    ASSERT_TRUE(ref->finishCacheWrites());
    const QByteArray cached = readAll(ref->cacheFilePath("_positions"));
    ASSERT_EQ(cached.size(), 12 * count);
    EXPECT_EQ(0, std::memcmp(cached.constData(), lists.positions.data(), cached.size()));
    ASSERT_TRUE(ref->readCacheFiles());
    ASSERT_EQ(ref->vertexCount, uint32_t(count));
    EXPECT_EQ(0, std::memcmp(ref->positions.get(), lists.positions.data(), cached.size()));

    // After one buffered position the block follows it.
    TestReference buffered("buffered.obj");
    // Runs the cache steps by hand. The single position is still in the buffer when
    // writeCacheBlock() is called, so that call must empty the buffer before it writes, or the
    // large block would land in front of the position. The flush and the close have to come before
    // the file is read.
    ASSERT_TRUE(buffered->writeCacheFiles());
    buffered->appendPosition(1, 2, 3);
    ASSERT_TRUE(buffered->writeCacheBlock(0, lists.positions.data(), lists.positions.size() * sizeof(float)));
    ASSERT_TRUE(buffered->flushImportBuffers());
    buffered->closeCacheFiles();
    const QByteArray both = readAll(buffered->cacheFilePath("_positions"));
    // One position more than the list holds: the first 12 bytes are the buffered one, and the
    // block starts at byte 12.
    ASSERT_EQ(both.size(), 12 * (count + 1));
    const float first[3] = {1, 2, 3};
    EXPECT_EQ(0, std::memcmp(both.constData(), first, 12));
    EXPECT_EQ(0, std::memcmp(both.constData() + 12, lists.positions.data(), 12 * size_t(count)));
}

TEST(LcReferenceMeshCache, UncachedAppendsKeepEveryByteInOrder)
{
    // Bytes appended past the file cache go out in whole aligned blocks and
    // the rest the ordinary way: pieces of odd sizes, one of them larger
    // than a block, from the file's start (direct writes where the file
    // system takes them) and after an odd-sized head (ordinary writes
    // throughout), each followed by an ordinary write through the stream,
    // must leave every byte in its place.
    QTemporaryDir folder;
    // The pieces take 7777 + 5 MiB + 1 + 3 MiB = 8396386 bytes, which leaves about 1 MiB of the
    // array for the ordinary write at the end. Neighbouring bytes of the pattern differ by 187 or
    // 188 modulo 256, so data shifted by one place cannot match.
    std::vector<unsigned char> bytes((size_t(9) << 20) + 12345);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    const size_t pieces[] = {7777, size_t(5) << 20, 1, size_t(3) << 20};
    for (const size_t head : {size_t(0), size_t(3)})
    {
        SCOPED_TRACE(head);
        const QString path = folder.path() + "/append" + QString::number(head);
        FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
        ASSERT_TRUE(file);
        // With head 0 this writes nothing. With head 3 the bytes may still sit in the stream's own
        // buffer when the appender takes over, so the appender has to place its data behind them
        // and not at the start of the file.
        ASSERT_EQ(std::fwrite(bytes.data(), 1, head, file), head);
        size_t at = head;
        {
            // The appender borrows the open stream for the length of this block. finish() has to
            // succeed before the stream is written again, because it puts out the bytes that did
            // not fill a whole block. The stream stays open and the test closes it.
            LcUncachedAppender out(file);
            for (const size_t piece : pieces)
            {
                ASSERT_TRUE(out.append(bytes.data() + at, piece));
                at += piece;
            }
            ASSERT_TRUE(out.finish());
        }
        const size_t tail = bytes.size() - at;
        // Shows that the stream's position was left right behind the appended bytes. A stale
        // position would overwrite some of them or leave a hole.
        ASSERT_EQ(std::fwrite(bytes.data() + at, 1, tail, file), tail);
        ASSERT_EQ(std::fclose(file), 0);
        const QByteArray written = readAll(path);
        ASSERT_EQ(size_t(written.size()), bytes.size());
        EXPECT_EQ(0, std::memcmp(written.constData(), bytes.data(), bytes.size()));
    }
}

TEST(LcReferenceMeshCache, NumberedRecordsMatchTheStreamedOnes)
{
    // Triangles, quads, concave hexagons (split by ear clipping) and faces
    // too small to keep, in groups that take turns, some with texture
    // coordinates, over several blocks of faces and after a record already
    // buffered: the records numbered in parallel ahead of the writes and
    // those numbered one by one as they are written are the same bytes, with
    // the same counts.
    const int side = 60;
    QByteArray obj;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            obj += "v " + QByteArray::number(i) + " " + QByteArray::number(j) + " 0\n";
    obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\nvt 0.2 0.8\n";
    auto at = [&](int i, int j) { return QByteArray::number(j * side + i + 1); };
    for (int f = 0; f < 40000; ++f)
    {
        // The group changes after 777 faces and comes back to part0 after part3. A group's records
        // thus lie in separate stretches, and its running index must go on from where the last
        // stretch ended.
        if (f % 777 == 0)
            obj += "g part" + QByteArray::number((f / 777) % 4) + "\n";
        // i and j stay at or below 56, so the widest shape, which reaches i + 2 and j + 2, still
        // lies within the 60 by 60 vertices.
        const int i = f % (side - 3), j = (f / (side - 3)) % (side - 3);
        QList<QByteArray> corners;
        // Of five faces in a row two are triangles, one is a quad, one an L-shaped hexagon whose
        // corner (i + 1, j + 1) points inwards, and one has just two corners and gives no
        // triangle.
        switch (f % 5)
        {
        case 0:
        case 1: corners = {at(i, j), at(i + 1, j), at(i + 1, j + 1)}; break;
        case 2: corners = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}; break;
        case 3:
            corners = {at(i, j), at(i + 2, j), at(i + 2, j + 1), at(i + 1, j + 1), at(i + 1, j + 2), at(i, j + 2)};
            break;
        default: corners = {at(i, j), at(i + 1, j)}; break;
        }
        // The shape repeats after 5 faces and the texture after 3. These have no common factor, so
        // each shape occurs both with and without texture coordinates.
        const bool textured = f % 3 == 0;
        obj += "f";
        for (int k = 0; k < corners.size(); ++k)
            obj += " " + corners[k] + (textured ? "/" + QByteArray::number(k + 1) : QByteArray());
        obj += "\n";
    }
    LcPolygonLists lists;
    std::string error;
    ASSERT_TRUE(lcReadObj(obj.constData(), size_t(obj.size()), lists, error)) << error;

    struct Written
    {
        QByteArray bytes;
        uint32_t triangles = 0;
        std::vector<uint32_t> groupCounts;
    };
    // Writes the whole triangles file once in one of the two ways and returns what came out. Each
    // call has its own reference, so the counters start afresh. The triangle added by hand becomes
    // record 0, in world, so the records of the faces must begin at 1 even when they are numbered
    // ahead of the writes.
    auto write = [&](bool streamed) {
        Written out;
        TestReference ref("order.obj");
        EXPECT_TRUE(ref->writeCacheFiles());
        ref->findOrAddGroup("world");
        ref->addCacheTriangle(0, 1, 2);
        bool tooMany = false;
        EXPECT_TRUE(lcWritePolygonTriangles(*ref, lists, true, nullptr, tooMany, streamed));
        EXPECT_TRUE(ref->flushImportBuffers());
        ref->closeCacheFiles();
        out.bytes = readAll(ref->cacheFilePath("_triangles"));
        out.triangles = ref->triangleCount;
        for (const LcReferenceMeshGroup* group : ref->groups)
            out.groupCounts.push_back(group->triangleCount);
        return out;
    };
    const Written streamed = write(true), numbered = write(false);
    // 40000 faces: 8000 of each kind; the two-corner faces give none.
    EXPECT_EQ(streamed.triangles, 1u + 16000u + 2u * 8000u + 4u * 8000u);
    // 1 + 16000 + 16000 + 32000 = 64001 records of 56 bytes. Checking the streamed result against
    // known numbers first keeps two equally wrong results from passing as a match.
    EXPECT_EQ(streamed.bytes.size(), 56 * int(streamed.triangles));
    EXPECT_EQ(numbered.triangles, streamed.triangles);
    EXPECT_EQ(numbered.groupCounts, streamed.groupCounts);
    EXPECT_TRUE(numbered.bytes == streamed.bytes);
}

TEST(LcReferenceMeshCache, ObjArraysAreWhatTheCacheFilesReadBackTo)
{
    // An OBJ read sets its arrays from the parsed lists while the cache
    // files are written beside the load. Over more than one block of faces,
    // with groups taking turns, faces with and without texture coordinates,
    // quads, concave hexagons, faces too small to keep and a colour per
    // vertex, y-up and z-up: the arrays are bit for bit those that reading
    // the same read's cache files back gives.
    const int side = 40;
    QByteArray obj;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            obj += "v " + QByteArray::number(0.1 * i, 'g', 9) + " " + QByteArray::number(j) + " " +
                   QByteArray::number((i * j) % 5) + "\n";
    obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\nvt 0.2 0.8\n";
    // Each line gives two colours, so 800 lines cover the 1600 vertices. The padding to six digits
    // matters: for v = 0 the first number is 7 and has to be written 000007, or the digits behind
    // it would slip into the wrong channels.
    for (int v = 0; v < side * side; v += 2)
        obj += "#MRGB ff" + QByteArray::number(0x10000 * (v % 251) + 0x100 * (v % 13) + 7, 16).rightJustified(6, '0') +
               "ff" + QByteArray::number(0x10000 * 3 + 0x100 * (v % 17) + v % 256, 16).rightJustified(6, '0') + "\n";
    auto at = [&](int i, int j) { return QByteArray::number(j * side + i + 1); };
    for (int f = 0; f < 20000; ++f)
    {
        // The first face already follows a g line, so no face falls to world. That group still
        // exists, empty, which is why four groups are expected below for three names.
        if (f % 999 == 0)
            obj += "g part" + QByteArray::number((f / 999) % 3) + "\n";
        const int i = f % (side - 3), j = (f / (side - 3)) % (side - 3);
        QList<QByteArray> c;
        // 5000 faces of each kind give 5000 + 10000 + 20000 + 0 = 35000 triangles, well over the
        // 20000 asserted below.
        switch (f % 4)
        {
        case 0: c = {at(i, j), at(i + 1, j), at(i + 1, j + 1)}; break;
        case 1: c = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}; break;
        case 2: c = {at(i, j), at(i + 2, j), at(i + 2, j + 1), at(i + 1, j + 1), at(i + 1, j + 2), at(i, j + 2)}; break;
        default: c = {at(i, j), at(i + 1, j)}; break;
        }
        const bool textured = f % 3 == 0;
        obj += "f";
        for (int k = 0; k < c.size(); ++k)
            obj += " " + c[k] + (textured ? "/" + QByteArray::number(k % 6 + 1) : QByteArray());
        obj += "\n";
    }
    for (const bool yUp : {true, false})
    {
        SCOPED_TRACE(yUp ? "y-up" : "z-up");
        TestReference fromLists("mixed.obj", yUp), fromFiles("mixed.obj", yUp);
        fromLists->filePath = writeTemp(fromLists.folder, "mixed.obj", obj);
        fromFiles->filePath = fromLists->filePath;
        // readCacheFiles() follows the read at once, while the cache files may still be in the
        // making. This works because the arrays come from the parsed lists, which the log line
        // checked next confirms.
        ASSERT_TRUE(fromLists->readObj() && fromLists->readCacheFiles())
            << fromLists.recorded.lines.join("\n").toStdString();
        EXPECT_TRUE(fromLists.recorded.logged("arrays from the parsed lists"));
        ASSERT_TRUE(fromLists->finishCacheWrites());
        ASSERT_TRUE(fromFiles->readObj());
        ASSERT_TRUE(fromFiles->finishCacheWrites());
        // Dropping the lists sends this reference through the files, the other side of the
        // comparison. The writes have to be finished by now, since the files are about to be read.
        fromFiles->parsedLists.reset();
        ASSERT_TRUE(fromFiles->readCacheFiles()) << fromFiles.recorded.lines.join("\n").toStdString();
        const LcReferenceMeshData &a = *fromLists, &b = *fromFiles;
        ASSERT_EQ(a.vertexCount, uint32_t(side * side));
        ASSERT_TRUE(a.hasVertexColors && a.hasTexCoords);
        ASSERT_GT(a.triangleCount, 20000u);
        ASSERT_EQ(a.triangleCount, b.triangleCount);
        ASSERT_EQ(a.colorCount, b.colorCount);
        ASSERT_EQ(a.texCoordCount, b.texCoordCount);
        // Raw bytes are compared, so even a different rounding or a negative zero would fail: 12
        // bytes per position, 3 per colour and 8 per texture coordinate.
        EXPECT_EQ(0, std::memcmp(a.positions.get(), b.positions.get(), 12 * size_t(a.vertexCount)));
        EXPECT_EQ(0, std::memcmp(a.colors.get(), b.colors.get(), 3 * size_t(a.colorCount)));
        EXPECT_EQ(0, std::memcmp(a.texCoords.get(), b.texCoords.get(), 8 * size_t(a.texCoordCount)));
        for (uint32_t t = 0; t < a.triangleCount; ++t)
        {
            const LcReferenceMeshTriangle &x = a.triangles[t], &y = b.triangles[t];
            ASSERT_TRUE(x.group == y.group && std::equal(x.cornerVertices, x.cornerVertices + 3, y.cornerVertices) &&
                        std::equal(x.cornerNormals, x.cornerNormals + 3, y.cornerNormals) &&
                        std::equal(x.cornerTexCoords, x.cornerTexCoords + 3, y.cornerTexCoords))
                << t;
        }
        ASSERT_EQ(a.groups.size(), 4u);
        for (size_t g = 0; g < a.groups.size(); ++g)
        {
            EXPECT_EQ(a.groups[g]->triangles, b.groups[g]->triangles) << g;
            EXPECT_EQ(a.groups[g]->triangleCount, b.groups[g]->triangleCount) << g;
        }
    }
}

namespace
{

// extra holds further vertex properties, each line with its own line feed. It lands between z and
// the face element, so those values must follow z in each vertex record. In the binary formats a
// face is a one-byte corner count and then 4-byte signed indices.
QByteArray plyHeader(const char* format, int vertices, int faces, const char* extra = "")
{
    return QByteArray("ply\nformat ") + format + " 1.0\nelement vertex " +
           QByteArray::number(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\n" + extra +
           "element face " + QByteArray::number(faces) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// A quad and a triangle over five coloured vertices, in three encodings.
QByteArray plyFile(const char* format)
{
    const float p[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
    // Each row is a corner count and room for four corners. The last 0 of the second row is
    // filler: the loops stop at f[0] and do not reach it.
    const int faces[2][5] = {{4, 0, 1, 2, 3}, {3, 0, 1, 4, 0}};
    QByteArray out = plyHeader(format, 5, 2,
                               "property uchar red\nproperty uchar green\nproperty uchar blue\n");
    const bool ascii = std::strcmp(format, "ascii") == 0;
    const bool big = std::strcmp(format, "binary_big_endian") == 0;
    // Takes the bytes as they lie in memory and turns them round for the big-endian file, so it
    // relies on a little-endian host. Numbers have to be put one at a time, because reversing
    // several together would reverse their order as well.
    auto put = [&](const void* data, int size) {
        QByteArray bytes(static_cast<const char*>(data), size);
        if (big)
            std::reverse(bytes.begin(), bytes.end());
        out += bytes;
    };
    for (int v = 0; v < 5; ++v)
    {
        if (ascii)
            out += QByteArray::number(p[v][0]) + " " + QByteArray::number(p[v][1]) + " " +
                   QByteArray::number(p[v][2]) + " " + QByteArray::number(10 * v) + " 7 255\n";
        else
        {
            for (float f : p[v])
                put(&f, 4);
            // Red is 10 times the vertex number, so vertex 4 has 40, the value the test looks up.
            // Single bytes have no byte order and go out without put().
            const uint8_t rgb[3] = {uint8_t(10 * v), 7, 255};
            out += QByteArray(reinterpret_cast<const char*>(rgb), 3);
        }
    }
    for (const auto& f : faces)
    {
        if (ascii)
        {
            out += QByteArray::number(f[0]);
            for (int k = 1; k <= f[0]; ++k)
                out += " " + QByteArray::number(f[k]);
            out += "\n";
        }
        else
        {
            out += char(f[0]);
            for (int k = 1; k <= f[0]; ++k)
            {
                const int32_t i = f[k];
                put(&i, 4);
            }
        }
    }
    return out;
}

} // namespace

TEST(LcReferenceMeshPly, SameArraysFromEveryEncoding)
{
    // The ASCII file is read first and becomes the measure for the two binary ones. It is held by
    // a pointer outside the loop because the references made in the loop would otherwise end with
    // each round.
    std::unique_ptr<TestReference> first;
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"})
    {
        auto ref = std::make_unique<TestReference>("quad.ply");
        (*ref)->filePath = writeTemp(ref->folder, "quad.ply", plyFile(format));
        ASSERT_TRUE((*ref)->load()) << format << ref->recorded.lines.join("\n").toStdString();
        EXPECT_EQ((*ref)->triangleCount, 3u);
        EXPECT_EQ(corners(**ref, 1), (std::vector<uint32_t>{0, 2, 3}));
        EXPECT_TRUE((*ref)->hasVertexColors && (*ref)->useVertexColors);
        EXPECT_EQ((*ref)->colors[3 * 4], 40);
        if (first)
            expectSameArrays(**first, **ref);
        else
            first = std::move(ref);
    }
}

namespace
{

// How one PLY file of a triangle mesh is encoded.
struct PlyEncoding
{
    // A label for test messages that does not reach the file. The tests fill this struct by
    // position, so a new field belongs at the end; a changed order would give their initialisers
    // another meaning.
    const char* what;
    const char* format = "binary_little_endian";
    const char* coordinate = "float";   // "float" or "double"
    const char* index = "int";          // "int" or "uint"
    const char* count = "uchar";        // the list's length type
    const char* list = "vertex_indices";
    const char* extra = "";             // a property ahead of x, y, z (one byte, 9)
    int notANumber = -1;                // this vertex's x is NaN
    int badIndex = -1;                  // this face's first corner names no vertex
    bool otherElements = false;         // fixed-size elements ahead of the vertices and the faces
    int fourCorners = -1;               // this face gets a fourth corner
};

// p holds x, y and z per vertex and t three corners per triangle, both flat. The body follows the
// order of the header: material records, vertices, the edge record, faces. A change on one side
// needs the same change on the other, or the reader takes the wrong bytes for numbers.
QByteArray plyTriangles(const PlyEncoding& e, const std::vector<float>& p, const std::vector<uint32_t>& t)
{
    const bool ascii = std::strcmp(e.format, "ascii") == 0;
    const bool big = std::strcmp(e.format, "binary_big_endian") == 0;
    const bool doubles = std::strcmp(e.coordinate, "double") == 0;
    const size_t V = p.size() / 3, T = t.size() / 3;
    // A material record is 1 + 4 = 5 bytes in binary and two words in ASCII, the edge record 4
    // bytes or one word. The mesh has no use for them, but a reader has to step over exactly that
    // much to find the vertices and the faces.
    const QByteArray material = e.otherElements ? "element material 2\nproperty uchar a\nproperty float b\n" : "";
    const QByteArray edge = e.otherElements ? "element edge 1\nproperty int c\n" : "";
    QByteArray out = QByteArray("ply\nformat ") + e.format + " 1.0\n" + material + "element vertex " +
                     QByteArray::number(qulonglong(V)) + "\n" +
                     (*e.extra ? QByteArray("property uchar ") + e.extra + "\n" : QByteArray()) + "property " +
                     e.coordinate + " x\nproperty " + e.coordinate + " y\nproperty " + e.coordinate + " z\n" + edge +
                     "element face " + QByteArray::number(qulonglong(T)) + "\nproperty list " + e.count + " " +
                     e.index + " " + e.list + "\nend_header\n";
    auto put = [&](const void* data, int size) {
        QByteArray bytes(static_cast<const char*>(data), size);
        if (big)
            std::reverse(bytes.begin(), bytes.end());
        out += bytes;
    };
    // A material record of one byte and a float, an edge of one int.
    auto putOther = [&](int bytes) {
        // The argument counts bytes in a binary file and words in an ASCII one, with a line feed
        // after the last word. That is why the callers pass different numbers for the same record.
        for (int i = 0; i < bytes; ++i)
            out += ascii ? QByteArray(i + 1 < bytes ? "7 " : "7\n") : QByteArray(1, char(7));
    };
    if (e.otherElements)
        for (int m = 0; m < 2; ++m)
            ascii ? putOther(2) : putOther(5);
    for (size_t v = 0; v < V; ++v)
    {
        // With float coordinates this one byte makes the record 13 bytes long, so the floats of
        // successive vertices cannot all be aligned, and a reader that reads whole records into an
        // array of floats would go wrong.
        if (*e.extra)
            out += ascii ? QByteArray("9 ") : QByteArray(1, char(9));
        for (int k = 0; k < 3; ++k)
        {
            // One coordinate is enough to make the vertex unusable, so y and z keep their values.
            // The default of -1 matches no vertex.
            const double value = int(v) == e.notANumber && k == 0 ? std::nan("") : double(p[3 * v + size_t(k)]);
            if (ascii)
                out += QByteArray::number(value, 'g', 9) + (k < 2 ? " " : "\n");
            else if (doubles)
                put(&value, 8);
            else
            {
                const float single = float(value);
                put(&single, 4);
            }
        }
    }
    if (e.otherElements)
        ascii ? putOther(1) : putOther(4);
    // A type other than uchar and ushort is written as a 4-byte length, which covers int and uint.
    const int countBytes = std::strcmp(e.count, "uchar") == 0 ? 1 : std::strcmp(e.count, "ushort") == 0 ? 2 : 4;
    for (size_t f = 0; f < T; ++f)
    {
        const int corners = int(f) == e.fourCorners ? 4 : 3;
        const uint32_t length = uint32_t(corners);
        if (ascii)
            out += QByteArray::number(corners);
        else if (countBytes == 1)
            out += char(corners);
        else if (countBytes == 2)
        {
            const uint16_t shortLength = uint16_t(corners);
            put(&shortLength, 2);
        }
        else
            put(&length, 4);
        // A bad face gets V as its first corner. Valid indices end at V - 1, so this is the
        // smallest value that must be refused and catches a check that is off by one.
        for (int k = 0; k < corners; ++k)
        {
            // The fourth corner repeats the third's neighbour across the
            // face's first edge: any vertex will do.
            const uint32_t index = int(f) == e.badIndex && k == 0 ? uint32_t(V)
                                   : k == 3                        ? t[3 * f + 1] + 1
                                                                   : t[3 * f + size_t(k)];
            if (ascii)
                out += " " + QByteArray::number(index);
            else
                put(&index, 4);
        }
        if (ascii)
            out += "\n";
    }
    return out;
}

} // namespace

TEST(LcReferenceMeshPly, TriangleFilesOfEveryEncodingGiveTheSameMeshAndCache)
{
    // A grid of more triangles than one block of cache records, read from
    // binary files of every shape against the ASCII file of the same mesh
    // (read the general way): the same arrays and the same triangles cache
    // file, y-up and z-up (the read alone; the later steps are common). A
    // coordinate that is no number leaves the vertex and its triangles out
    // with a warning, as the general way does.
    const int side = 190;
    std::vector<float> p;
    std::vector<uint32_t> t;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            p.insert(p.end(), {0.25f * float(i), 0.5f * float(j), float((i * j) % 7)});
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i)
        {
            // a and b are one edge of a grid cell, c and d the opposite one, and the cell is cut
            // from a to d. 189 * 189 cells give 71442 triangles over 36100 vertices, above the
            // 65536 asserted below.
            const uint32_t a = uint32_t(j * side + i), b = a + 1, c = a + uint32_t(side), d = c + 1;
            t.insert(t.end(), {a, b, d, a, d, c});
        }
    ASSERT_GT(t.size() / 3, size_t(65536));
    const PlyEncoding encodings[] = {
        {"little-endian"},
        {"big-endian", "binary_big_endian"},
        {"doubles, unsigned indices", "binary_little_endian", "double", "uint"},
        {"int lengths, vertex_index, a property first", "binary_little_endian", "float", "int", "int", "vertex_index", "quality"},
        {"big-endian, short lengths", "binary_big_endian", "float", "uint", "ushort"},
        {"elements of fixed records read over", "binary_little_endian", "float", "int", "uchar", "vertex_indices", "",
         -1, -1, true},
    };
    for (const bool yUp : {true, false})
    {
        TestReference general("grid.ply", yUp);
        // The mesh read from ASCII is the measure for each encoding that follows. It is read anew
        // for y up and z up, because the direction changes the axes and the corner order in the
        // arrays.
        general->filePath = writeTemp(general.folder, "grid.ply", plyTriangles({"ascii", "ascii"}, p, t));
        ASSERT_TRUE(general->readPly()) << general.recorded.lines.join("\n").toStdString();
        ASSERT_TRUE(general->finishCacheWrites());
        const QByteArray generalCache = readAll(general->cacheFilePath("_triangles"));
        ASSERT_EQ(size_t(generalCache.size()), 56 * t.size() / 3);
        for (const PlyEncoding& e : encodings)
        {
            SCOPED_TRACE(std::string(e.what) + (yUp ? " y-up" : " z-up"));
            TestReference ref("grid.ply", yUp);
            ref->filePath = writeTemp(ref.folder, "grid.ply", plyTriangles(e, p, t));
            ASSERT_TRUE(ref->readPly()) << ref.recorded.lines.join("\n").toStdString();
            ASSERT_TRUE(ref->finishCacheWrites());
            // Read straight into the arrays, not through the general lists.
            EXPECT_TRUE(ref.recorded.logged("Read time split"));
            expectSameArrays(*general, *ref);
            EXPECT_EQ(general->groups[0]->triangles, ref->groups[0]->triangles);
            // The file is compared as well as the arrays: good arrays alone would hide a wrong
            // record, which would turn up only when the cache is read back.
            EXPECT_TRUE(readAll(ref->cacheFilePath("_triangles")) == generalCache);
        }
        // A list of four corners in the last block of faces, after the
        // arrays are half made, leaves the file to the general way: the
        // same mesh as the ASCII file's.
        PlyEncoding quad{"four corners late"};
        // Of 71442 triangles this is number 71440, far behind the first 65536. Its corners are
        // 35908, 35909 and 36099, and the added fourth is 35909 + 1 = 35910, still one of the
        // 36100 vertices.
        quad.fourCorners = int(t.size() / 3) - 2;
        TestReference quadGeneral("grid.ply", yUp), quadBinary("grid.ply", yUp);
        quadGeneral->filePath = writeTemp(quadGeneral.folder, "grid.ply", plyTriangles({"ascii", "ascii", "float", "int",
                                                                                       "uchar", "vertex_indices", "", -1,
                                                                                       -1, false, quad.fourCorners},
                                                                                      p, t));
        quadBinary->filePath = writeTemp(quadBinary.folder, "grid.ply", plyTriangles(quad, p, t));
        ASSERT_TRUE(quadGeneral->readPly());
        ASSERT_TRUE(quadBinary->readPly()) << quadBinary.recorded.lines.join("\n").toStdString();
        ASSERT_TRUE(quadGeneral->finishCacheWrites() && quadBinary->finishCacheWrites());
        // The log line belongs to the direct route, so its absence shows that the route was given
        // up. What it had already set up must not remain, which the comparisons below check: the
        // changed face gives two triangles in place of one, and nothing else differs in number.
        EXPECT_FALSE(quadBinary.recorded.logged("Read time split"));
        EXPECT_EQ(quadBinary->triangleCount, general->triangleCount + 1);
        expectSameArrays(*quadGeneral, *quadBinary);
        EXPECT_EQ(quadGeneral->groups[0]->triangles, quadBinary->groups[0]->triangles);
        EXPECT_TRUE(readAll(quadGeneral->cacheFilePath("_triangles")) == readAll(quadBinary->cacheFilePath("_triangles")));
        PlyEncoding holed{"a vertex with no number"};
        // Vertex 191 is the grid point (1, 1). It lies inside the grid, where six triangles meet
        // because the cells are all cut the same way. Leaving it out costs one vertex and six
        // triangles, and the indices behind it have to move down by one.
        holed.notANumber = side + 1;
        TestReference ref("grid.ply", yUp);
        ref->filePath = writeTemp(ref.folder, "grid.ply", plyTriangles(holed, p, t));
        ASSERT_TRUE(ref->readPly()) << ref.recorded.lines.join("\n").toStdString();
        EXPECT_EQ(ref->vertexCount, general->vertexCount - 1);
        EXPECT_EQ(ref->triangleCount, general->triangleCount - 6);
        EXPECT_TRUE(ref.recorded.logged("Warning:"));
    }
}

TEST(LcReferenceMeshPly, BadFilesFailWithAClearedMesh)
{
    const QByteArray ascii = plyHeader("ascii", 3, 1);
    PlyEncoding bad{"binary"};
    // With three vertices, the first corner of face 1 becomes 3. Face 0 is good, so the message
    // must name the right face and not simply the first.
    bad.badIndex = 1;
    const QByteArray badBinary = plyTriangles(bad, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 2, 1, 0});
    // Two cases test the arithmetic of sizes. A million vertices are announced with no data behind
    // the header. The junk element claims 4000000000000000000 records of 8 bytes, 3.2e19 bytes in
    // all, which is more than 64 bits can hold: a plain product would wrap round to a smaller
    // number, yet the reader still has to find that the data ends early.
    const struct
    {
        const char* what;
        QByteArray text;
        const char* logged;
    } cases[] = {
        {"empty", "", "Couldn't read"},
        {"count larger than the file", plyHeader("binary_little_endian", 1000000, 0), "the data ends early"},
        {"index out of range", ascii + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "refers to a missing vertex"},
        {"negative index", ascii + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", "refers to a missing vertex"},
        {"truncated faces", ascii + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n", "Warning:"},
        {"no vertex element", "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n3 0 1 2\n", "no vertex element"},
        {"no x", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float y\nend_header\n1\n", "have no x, y and z"},
        {"binary triangles, index out of range", badBinary, "face 1 refers to a missing vertex"},
        {"an element ahead of the vertices larger than the file",
         "ply\nformat binary_little_endian 1.0\nelement junk 4000000000000000000\nproperty double a\n"
         "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nelement face 0\n"
         "property list uchar int vertex_indices\nend_header\n" + QByteArray(64, '\0'),
         "the data ends early"},
    };
    for (const auto& c : cases)
    {
        TestReference ref("bad.ply");
        ref->filePath = writeTemp(ref.folder, "bad.ply", c.text);
        EXPECT_FALSE(ref->load()) << c.what;
        EXPECT_TRUE(ref.recorded.logged(c.logged))
            << c.what << "\n" << ref.recorded.lines.join("\n").toStdString();
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0) << c.what;
        EXPECT_FALSE(ref.recorded.progressOpen) << c.what;
    }
}

TEST(LcReferenceMeshPly, PointCloudKeepsItsNormalsAndIsPicked)
{
    // The model belongs to a package that need not be installed, so without it the test is skipped
    // and does not fail.
    const QString path = "/usr/share/assimp/models/PLY/points.ply";
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    TestReference ref("points.ply");
    ref->filePath = path;
    ASSERT_TRUE(ref->load()) << ref.recorded.lines.join("\n").toStdString();
    // With no triangles there are no faces to compute normals from, and the bvh has to be built
    // over the points themselves.
    ASSERT_EQ(ref->triangleCount, 0u);
    ASSERT_EQ(ref->normalCount, ref->vertexCount);
    ASSERT_TRUE(ref->bvh);
    // Every normal has unit length; a ray down onto a point hits the cloud.
    for (uint32_t v = 0; v < ref->vertexCount; ++v)
    {
        const float* n = &ref->normals[3 * v];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
    }
    const Point3 target = ref->getVertexPosition(0);
    const float* n = &ref->normals[0];
    const Point3 normal(n[0], n[1], n[2]);
    // The ray starts 10 units out along the vertex's own normal and runs straight back, so it
    // passes through the point wherever the cloud lies. The index in hit is not compared, as
    // another point near the ray may be met first.
    LcRay ray(target + normal * 10.0f, normal * -1.0f);
    uint32_t hit = 0;
    float t = 0, u = 0, v = 0;
    EXPECT_TRUE(ref->bvh->intersectRay(ray, hit, t, u, v, false, false));
}

TEST(LcReferenceMeshStl, CubeWeldsToEightVertices)
{
    // Twelve facets of a unit cube, binary, plus one corner that differs
    // from (1, 1, 1) in the last bit: it stays its own vertex.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    const float cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // The file is an 80-byte header, a 4-byte facet count and 50 bytes for each facet: 12 for the
    // normal, 36 for three corners and 2 more. With 13 facets that makes 84 + 650 = 734 bytes.
    QByteArray out(80, ' ');
    std::vector<std::array<std::array<float, 3>, 3>> facets;
    // Cutting each side from its first to its third corner gives 12 facets. Their 36 corners name
    // just 8 different points, which the reader has to merge.
    for (const auto& q : quads)
        for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}})
            facets.push_back({std::array<float, 3>{cube[tri[0]][0], cube[tri[0]][1], cube[tri[0]][2]},
                              std::array<float, 3>{cube[tri[1]][0], cube[tri[1]][1], cube[tri[1]][2]},
                              std::array<float, 3>{cube[tri[2]][0], cube[tri[2]][1], cube[tri[2]][2]}});
    // Facet 0 is (0, 0, 0), (0, 1, 0), (1, 1, 0). In the copy the first corner becomes (x, 0, 0),
    // with x the next float above 1, right beside the cube's (1, 0, 0), and the second becomes (1,
    // 1, 5). The third stays a cube vertex. So the copy adds two vertices; merging within a
    // tolerance would give 9 in place of 10.
    auto facet = facets[0];
    facet[0][0] = std::nextafter(1.0f, 2.0f);
    facet[1] = {1, 1, 5};
    facets.push_back(facet);
    const uint32_t count = uint32_t(facets.size());
    out += QByteArray(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : facets)
    {
        // The normals in the file are all zero, so the mesh cannot depend on them.
        const float zero[3] = {0, 0, 0};
        out += QByteArray(reinterpret_cast<const char*>(zero), 12);
        for (const auto& c : f)
            out += QByteArray(reinterpret_cast<const char*>(c.data()), 12);
        out += QByteArray(2, '\0');
    }
    for (bool yUp : {true, false})
    {
        TestReference ref("cube.STL", yUp);
        ref->filePath = writeTemp(ref.folder, "cube.STL", out);
        ASSERT_TRUE(ref->load()) << ref.recorded.lines.join("\n").toStdString();
        EXPECT_EQ(ref->vertexCount, 8u + 2);
        EXPECT_EQ(ref->triangleCount, 13u);
        ASSERT_EQ(ref->groups.size(), 1u);
        EXPECT_EQ(ref->groups[0]->triangles.size(), 13u);
        // Vertices come in lexicographic order: the first is (0, 0, 0).
        EXPECT_EQ(ref->getVertexPosition(0), Point3(0, 0, 0));
        // With z up the corners are stored in reverse: the facet's first corner is found at place
        // 2, while the middle one stays at place 1.
        const auto first = corners(*ref, 0);
        const Point3 a = ref->getVertexPosition(first[yUp ? 0 : 2]);
        EXPECT_EQ(a, Point3(0, 0, 0));
        if (!yUp) // facet corner 1 of facet 0 is (0, 1, 0): stored as (0, 0, 1)
        {
            EXPECT_EQ(ref->getVertexPosition(first[1]), Point3(0, 0, 1));
        }
    }
    TestReference bad("cut.stl");
    // 734 - 20 = 714 bytes remain. The count still says 13, but the last facet has lost half of
    // its corner data.
    bad->filePath = writeTemp(bad.folder, "cut.stl", out.left(out.size() - 20));
    EXPECT_FALSE(bad->load());
    EXPECT_TRUE(bad.recorded.logged("Couldn't load"));
}

TEST(LcReferenceMeshFbx, ExportReadsBackWithNamesAndUVs)
{
    TestReference ref("scan");
    ref->name = "scan";
    ref->vertexCount = 4;
    // Two triangles share an edge, and the fourth point is raised to z = 0.5, so a lost or
    // exchanged axis would show.
    ref->positions.reset(new float[12]{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f});
    ref->triangleCount = 2;
    ref->triangles.reset(new LcReferenceMeshTriangle[2]);
    ref->triangles[0] = {{0, 1, 2}, {0, 0, 0}, {0, 1, 2}, 0};
    ref->triangles[1] = {{0, 2, 3}, {0, 0, 0}, {0, 2, 3}, 0};
    ref->hasTexCoords = true;
    ref->texCoordCount = 4;
    ref->texCoords.reset(new float[8]{0, 0, 1, 0, 1, 1, 0, 1});
    const QString path = ref.folder.path() + "/scan.FBX";
    ASSERT_TRUE(ref->save(path)) << ref.recorded.lines.join("\n").toStdString();
    // Hidden files are listed too, so a temporary file with scan in its name that the save left
    // behind would appear as a second entry.
    EXPECT_EQ(QDir(ref.folder.path()).entryList(QDir::Files | QDir::Hidden).filter("scan"),
              QStringList{"scan.FBX"});
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("scan_node"));

    TestReference back("scan.fbx");
    back->filePath = path;
    ASSERT_TRUE(back->load()) << back.recorded.lines.join("\n").toStdString();
    EXPECT_EQ(back->vertexCount, 4u);
    EXPECT_EQ(back->triangleCount, 2u);
    // World comes first and stays group 0; the mesh adds one group. It takes the name scan,
    // although the node in the file is called scan_node.
    ASSERT_EQ(back->groups.size(), 2u);
    EXPECT_EQ(back->groups[1]->name, "scan");
    // Goes through the indices corner by corner, because the reader is free to number vertices and
    // texture coordinates in another order than the one written.
    for (uint32_t t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const Point3 p = back->getVertexPosition(back->triangles[t].cornerVertices[k]);
            const Point3 q = ref->getVertexPosition(ref->triangles[t].cornerVertices[k]);
            EXPECT_EQ(p, q) << t << " " << k;
            const float* uvBack = &back->texCoords[2 * back->triangles[t].cornerTexCoords[k]];
            const float* uv = &ref->texCoords[2 * ref->triangles[t].cornerTexCoords[k]];
            EXPECT_EQ(uvBack[0], uv[0]);
            EXPECT_EQ(uvBack[1], uv[1]);
        }

    // Not an FBX file: the importer's message and the alert.
    TestReference bad("bad.fbx");
    bad->filePath = writeTemp(bad.folder, "bad.fbx", "hello");
    EXPECT_FALSE(bad->load());
    EXPECT_TRUE(bad.recorded.logged("The fbx scene containes no mesh node!"));
    ASSERT_EQ(bad.recorded.alerts.size(), 1);
    EXPECT_TRUE(bad.recorded.alerts[0].contains(bad->filePath));
    EXPECT_TRUE(bad.recorded.alerts[0].contains("no mesh node"));
    EXPECT_TRUE(bad->groups.empty());
}

// A concave FBX polygon is cut like a concave OBJ face: its triangles cover
// the U-shaped outline (area 7), where a fan from the first corner covers 11.
TEST(LcReferenceMeshFbx, ConcavePolygonsKeepTheirOutline)
{
    LcFbxWriterScene scene;
    LcFbxWriterMesh mesh;
    mesh.nodeName = "u_node";
    mesh.meshName = "u";
    // The first eight points are a 3 by 3 square with a notch 1 wide and 2 deep in its top edge, 9
    // - 2 = 7. The last four are a unit square at x = 5, which shows that the polygon after a long
    // one starts at the right corner.
    mesh.controlPoints = {0, 0, 0, 3, 0, 0, 3, 3, 0, 2, 3, 0, 2, 1, 0, 1, 1, 0, 1, 3, 0, 0, 3, 0,
                          5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
    mesh.polygonSizes = {8, 4};
    mesh.polygonVertices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    scene.meshes.push_back(mesh);
    TestReference ref("u.fbx");
    const QString path = ref.folder.path() + "/u.fbx";
    std::string error;
    ASSERT_TRUE(lcWriteFbxAscii(path.toStdString(), scene, &error)) << error;
    ref->filePath = path;
    ASSERT_TRUE(ref->load()) << ref.recorded.lines.join("\n").toStdString();
    ASSERT_EQ(ref->triangleCount, 6u + 2u);
    double area = 0;
    for (uint32_t t = 0; t < ref->triangleCount; ++t)
    {
        const Point3 a = ref->getVertexPosition(ref->triangles[t].cornerVertices[0]);
        const Point3 b = ref->getVertexPosition(ref->triangles[t].cornerVertices[1]);
        const Point3 c = ref->getVertexPosition(ref->triangles[t].cornerVertices[2]);
        // The length of a cross product has no sign, so triangles that overlap or fold back add to
        // the sum instead of cancelling. A wrong cut therefore shows as too large an area, even
        // with the right number of triangles.
        area += 0.5 * double((b - a).cross(c - a).length());
    }
    EXPECT_NEAR(area, 7.0 + 1.0, 1e-5);
}

TEST(LcReferenceMeshFbx, EscapeBetweenMeshes)
{
    const QString path = "/usr/share/assimp/models/FBX/cubes_with_names.fbx";
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    TestReference ref("cubes.fbx");
    ref->filePath = path;
    // The full load proves first that the model is good and has several groups, so the failure
    // below has to come from Escape.
    ASSERT_TRUE(ref->load());
    EXPECT_GT(ref->groups.size(), 2u);
    TestReference esc("cubes.fbx");
    esc->filePath = path;
    // Poll 4 comes after the import proper: the log then says that the loading was cancelled, not
    // the import, as in the next test. Escape still shows no alert, and the busy count must be
    // back at 0.
    esc.recorded.cancelAt = [](int poll) { return poll == 4; };
    EXPECT_FALSE(esc->load());
    EXPECT_TRUE(esc->groups.empty() && esc->vertexCount == 0);
    EXPECT_TRUE(esc.recorded.alerts.isEmpty());
    EXPECT_TRUE(esc.recorded.logged("Loading cancelled:"));
    EXPECT_FALSE(esc.recorded.progressOpen);
    EXPECT_EQ(esc.recorded.busy, 0);
}

// A file that crashes Assimp's FBX reader, and Escape while the reader is
// still busy: the load fails cleanly and this process lives on.
TEST(LcReferenceMeshFbx, CrashingReaderAndEscapeDuringTheImport)
{
    // The import runs in a program of its own. A crash ends that program, and here it arrives as a
    // failed load with a log line and an alert.
    TestReference crash("damaged.fbx");
    crash->filePath = QStringLiteral(ZV_SOURCE_DIR "/tests/common/data/damaged-ascii-7500.fbx");
    EXPECT_FALSE(crash->load());
    EXPECT_TRUE(crash.recorded.logged("Warning: The fbx importer crashed on the file"))
        << crash.recorded.lines.join("\n").toStdString();
    ASSERT_EQ(crash.recorded.alerts.size(), 1);
    EXPECT_TRUE(crash.recorded.alerts[0].contains("damaged-ascii-7500.fbx"));
    EXPECT_TRUE(crash->groups.empty() && crash->vertexCount == 0);
    EXPECT_FALSE(crash.recorded.progressOpen);
    EXPECT_EQ(crash.recorded.busy, 0);

    const QString path = "/usr/share/assimp/models/FBX/cubes_with_names.fbx";
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    QTemporaryDir dir;
    const QString slow = dir.filePath("slow-import");
    // The script takes the importer's place and does nothing for a minute, so Escape surely comes
    // while the import is still running. exec puts sleep in the place of the shell, so ending the
    // started process ends the sleep too.
    writeTemp(dir, "slow-import", "#!/bin/sh\nexec sleep 60\n");
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program is static state shared by later imports. It has to be set back right after
    // load(), ahead of the checks, or the FBX tests that follow would start the sleeping script.
    LcFbxSession::setImportProgram(slow);
    TestReference esc("cubes.fbx");
    esc->filePath = path;
    esc.recorded.cancelAt = [](int poll) { return poll == 3; };
    const bool loaded = esc->load();
    LcFbxSession::setImportProgram(QString());
    EXPECT_FALSE(loaded);
    // Three polls and no more: the load stops at the poll that reports Escape and does not wait
    // for the script to end.
    EXPECT_EQ(esc.recorded.polls, 3);
    EXPECT_TRUE(esc.recorded.logged("Fbx import cancelled"));
    EXPECT_TRUE(esc.recorded.alerts.isEmpty());
    EXPECT_TRUE(esc->groups.empty() && esc->vertexCount == 0);
    EXPECT_FALSE(esc.recorded.progressOpen);
}

// Every OBJ, OFF, PLY, STL and FBX model of assimp-testmodels, broken ones
// included, loads or fails with a message and a cleared mesh.
TEST(LcReferenceMeshReaders, AssimpTestModels)
{
    const QString root = "/usr/share/assimp/models";
    if (!QFileInfo::exists(root))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // Counted for the lower bounds at the end. Without them the test would pass even if no model
    // had been found; exact numbers would tie it to one set of models.
    int loaded = 0, failed = 0;
    for (const char* folder : {"OBJ", "OFF", "PLY", "STL", "FBX", "invalid"})
    {
        QDirIterator it(root + "/" + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString path = it.next();
            const QString suffix = QFileInfo(path).suffix().toLower();
            // Files of other kinds lie beside the models and are passed over. The suffix was put
            // in lower case above, so a name ending in STL counts as well.
            if (!QStringList{"obj", "off", "ply", "stl", "fbx"}.contains(suffix))
                continue;
            TestReference ref(path);
            ref->filePath = path;
            // The right result of each file is not known here, so the test just demands one of two
            // clear outcomes: a mesh with vertices and a bvh, or a cleared mesh, a closed progress
            // display and at least one log line.
            if (ref->load())
            {
                ++loaded;
                EXPECT_TRUE(ref->bvh) << path.toStdString();
                EXPECT_GT(ref->vertexCount, 0u) << path.toStdString();
            }
            else
            {
                ++failed;
                EXPECT_TRUE(ref->groups.empty() && ref->vertexCount == 0) << path.toStdString();
                EXPECT_FALSE(ref.recorded.progressOpen) << path.toStdString();
                EXPECT_FALSE(ref.recorded.lines.isEmpty()) << path.toStdString();
            }
        }
    }
    EXPECT_GT(loaded, 30);
    EXPECT_GT(failed, 3);
}

namespace
{
// Half the length of the cross product of two edges, worked out in double so that sums over float
// corners stay accurate. The result is never negative, so overlapping triangles make a mesh's sum
// too large, and a triangle without extent adds 0.
double triangleArea(const float* a, const float* b, const float* c)
{
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}
} // namespace

TEST(LcReferenceMeshReaders, SmallFilesOfEveryReader)
{
    // An entry gives a file's name and content, whether it loads, a log text if one is expected,
    // and the vertex count, triangle count and area of the result. A further small file needs a
    // new entry in readerCases() and no new test.
    for (const ReaderCase& c : readerCases())
    {
        SCOPED_TRACE(c.name);
        TestReference ref(c.fileName);
        ref->filePath = writeTemp(ref.folder, c.fileName, c.content);
        const bool loaded = ref->load();
        const std::string log = ref.recorded.lines.join("\n").toStdString();
        // An assertion ends the whole test, so the entries behind a wrong outcome are not run. It
        // has to stop here, since the checks below read arrays that a failed load does not have.
        ASSERT_EQ(loaded, c.loads) << log;
        if (c.logged)
        {
            EXPECT_TRUE(ref.recorded.logged(c.logged)) << log;
        }
        if (!c.loads)
        {
            // One alert that names the file and says what is wrong.
            ASSERT_EQ(ref.recorded.alerts.size(), 1) << log;
            EXPECT_TRUE(ref.recorded.alerts[0].contains(QDir::toNativeSeparators(ref->filePath)));
            // Asks for at least three lines with text, so an alert that holds nothing but the path
            // does not pass.
            EXPECT_GT(ref.recorded.alerts[0].split('\n', Qt::SkipEmptyParts).size(), 2);
            EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0);
            continue;
        }
        EXPECT_TRUE(ref.recorded.alerts.isEmpty()) << log;
        EXPECT_EQ(ref->vertexCount, c.vertices);
        ASSERT_EQ(ref->triangleCount, c.triangles);
        // The total area tells a good cut of a concave polygon from a bad one with the same number
        // of triangles.
        double area = 0;
        for (uint32_t t = 0; t < ref->triangleCount; ++t)
        {
            const uint32_t* v = ref->triangles[t].cornerVertices;
            area += triangleArea(&ref->positions[3 * size_t(v[0])], &ref->positions[3 * size_t(v[1])],
                                 &ref->positions[3 * size_t(v[2])]);
        }
        EXPECT_NEAR(area, c.area, 1e-5);
        for (uint32_t v = 0; v < 3 * ref->vertexCount; ++v)
            ASSERT_TRUE(std::isfinite(ref->positions[v]));
    }
}

TEST(LcReferenceMeshReaders, ConvexPolygonsKeepTheirFan)
{
    TestReference ref("fan.obj");
    // The outline is convex, so a fan and ear clipping would cover the same area with three
    // triangles each. Comparing the indices pins down that such a face is cut as a fan from its
    // first corner.
    ref->filePath = writeTemp(ref.folder, "fan.obj", "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 2 0\nv -1 1 0\nf 1 2 3 4 5\n");
    ASSERT_TRUE(ref->load());
    ASSERT_EQ(ref->triangleCount, 3u);
    EXPECT_EQ(corners(*ref, 0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(corners(*ref, 1), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(corners(*ref, 2), (std::vector<uint32_t>{0, 3, 4}));
}

// A folder or a FIFO under a mesh file's name fails at once (never waits for
// a writer) and tells the user, whatever the format.
TEST(LcReferenceMeshReaders, UnreadablePathsAlert)
{
    for (const char* suffix : {"obj", "off", "ply", "stl"})
    {
        SCOPED_TRACE(suffix);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/folder." + suffix;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString fifo = dir.path() + "/pipe." + suffix;
        // Opening a FIFO for reading normally waits until something opens it for writing, which
        // nothing does here. A reader that opened it that way would hang the test.
        ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
        for (const QString& path : {folder, fifo, dir.path() + "/missing." + suffix})
        {
            SCOPED_TRACE(path.toStdString());
            TestReference ref(path);
            ref->filePath = path;
            EXPECT_FALSE(ref->load());
            ASSERT_EQ(ref.recorded.alerts.size(), 1);
            EXPECT_TRUE(ref.recorded.alerts[0].contains(path)) << ref.recorded.alerts[0].toStdString();
            EXPECT_FALSE(ref.recorded.progressOpen);
            EXPECT_EQ(ref.recorded.busy, 0);
        }
    }
}

TEST(LcReferenceMeshReaders, LargeFilesKeepFileOrderAcrossBlocks)
{
    // A grid of quads with more faces than one round of the parallel record
    // blocks, in groups that take turns: every triangle, its group, each
    // group's list and the per-vertex lists follow the file's order exactly,
    // and the PLY encodings of the same faces read the same as the OBJ.
    const int n = 520;
    // 520 by 520 quads need 521 vertices a side: 270400 faces over 271441 vertices, which give
    // 540800 triangles.
    const int side = n + 1;
    auto vertex = [&](int i, int j) { return j * side + i; };
    std::vector<std::array<int, 4>> quads;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            quads.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j + 1)});
    // The group changes after 1000 faces and repeats after three: face 2500 is in part2, face 3000
    // in part0 again. The same rule writes the g lines and gives the expected groups, so the two
    // cannot drift apart.
    auto groupOf = [](size_t face) { return QString("part%1").arg((face / 1000) % 3); };

    QByteArray obj, ascii, binary;
    const QByteArray header = plyHeader("ascii", side * side, int(quads.size()));
    ascii = header;
    binary = plyHeader("binary_little_endian", side * side, int(quads.size()));
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
        {
            const QByteArray line = QByteArray::number(i) + " " + QByteArray::number(j) + " 0";
            obj += "v " + line + "\n";
            ascii += line + "\n";
            const float p[3] = {float(i), float(j), 0.0f};
            binary += QByteArray(reinterpret_cast<const char*>(p), 12);
        }
    for (size_t f = 0; f < quads.size(); ++f)
    {
        if (f % 1000 == 0)
            obj += "g " + groupOf(f).toLatin1() + "\n";
        const auto& q = quads[f];
        // OBJ counts vertices from 1 and PLY from 0, hence the + 1 here and none in the two PLY
        // texts below.
        obj += "f " + QByteArray::number(q[0] + 1) + " " + QByteArray::number(q[1] + 1) + " " +
               QByteArray::number(q[2] + 1) + " " + QByteArray::number(q[3] + 1) + "\n";
        ascii += "4 " + QByteArray::number(q[0]) + " " + QByteArray::number(q[1]) + " " +
                 QByteArray::number(q[2]) + " " + QByteArray::number(q[3]) + "\n";
        binary += char(4);
        for (int c : q)
        {
            const int32_t i = c;
            binary += QByteArray(reinterpret_cast<const char*>(&i), 4);
        }
    }

    TestReference fromObj("grid.obj");
    fromObj->filePath = writeTemp(fromObj.folder, "grid.obj", obj);
    ASSERT_TRUE(fromObj->load()) << fromObj.recorded.lines.join("\n").toStdString();
    const LcReferenceMeshData& mesh = *fromObj;
    ASSERT_EQ(mesh.triangleCount, 2 * quads.size());
    std::map<QString, std::vector<uint32_t>> expectedLists;
    for (size_t f = 0; f < quads.size(); ++f)
    {
        const auto& q = quads[f];
        // Each face is a quad, so face f gives exactly triangles 2 f and 2 f + 1, a fan from its
        // first corner. Face 1000, for example, gives 2000 and 2001, the first two of part1.
        const uint32_t fan[2][3] = {{uint32_t(q[0]), uint32_t(q[1]), uint32_t(q[2])},
                                    {uint32_t(q[0]), uint32_t(q[2]), uint32_t(q[3])}};
        for (int k = 0; k < 2; ++k)
        {
            const uint32_t t = uint32_t(2 * f + size_t(k));
            ASSERT_TRUE(std::equal(fan[k], fan[k] + 3, mesh.triangles[t].cornerVertices)) << t;
            ASSERT_EQ(mesh.groups[mesh.triangles[t].group]->name, groupOf(f)) << t;
            expectedLists[groupOf(f)].push_back(t);
        }
    }
    // Looking up a name without faces adds an empty list to the map, so for world this demands
    // that its own list be empty.
    for (const LcReferenceMeshGroup* group : mesh.groups)
        EXPECT_EQ(group->triangles, expectedLists[group->name]) << group->name.toStdString();

    // Per-vertex lists against a direct count over the triangles.
    std::vector<std::vector<uint32_t>> incident(mesh.vertexCount), near(mesh.vertexCount);
    // Walking the triangles in order makes each incident list ascending. The mesh's list is
    // compared without sorting, so its order is part of the check. near collects the other two
    // corners of each triangle and so holds repeats, which are removed further down.
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint32_t* c = mesh.triangles[t].cornerVertices;
        for (int k = 0; k < 3; ++k)
        {
            incident[c[k]].push_back(t);
            near[c[k]].push_back(c[(k + 1) % 3]);
            near[c[k]].push_back(c[(k + 2) % 3]);
        }
    }
    ASSERT_EQ(mesh.vertexLists.size(), mesh.vertexCount);
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
    {
        const LcReferenceMeshVertexLists lists = mesh.vertexLists[v];
        ASSERT_EQ(std::vector<uint32_t>(lists.incidentTriangles.begin(), lists.incidentTriangles.end()),
                  incident[v])
            << v;
        std::sort(near[v].begin(), near[v].end());
        near[v].erase(std::unique(near[v].begin(), near[v].end()), near[v].end());
        // The order of the neighbours is left open, so both sides are sorted before the
        // comparison. Repeats are not removed from got, so a neighbour listed twice fails.
        std::vector<uint32_t> got(lists.neighbourVertices.begin(), lists.neighbourVertices.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, near[v]) << v;
    }

    for (const QByteArray* ply : {&ascii, &binary})
    {
        TestReference fromPly("grid.ply");
        fromPly->filePath = writeTemp(fromPly.folder, "grid.ply", *ply);
        ASSERT_TRUE(fromPly->load()) << fromPly.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(fromPly->triangleCount, mesh.triangleCount);
        EXPECT_EQ(0, std::memcmp(fromPly->positions.get(), mesh.positions.get(), 12 * size_t(mesh.vertexCount)));
        for (uint32_t t = 0; t < mesh.triangleCount; ++t)
            ASSERT_TRUE(std::equal(mesh.triangles[t].cornerVertices, mesh.triangles[t].cornerVertices + 3,
                                   fromPly->triangles[t].cornerVertices))
                << t;
        // The PLY files name no groups, so their triangles all belong to group 0. The comparison
        // with the OBJ therefore leaves the groups out.
        EXPECT_EQ(fromPly->groups[0]->triangles.size(), mesh.triangleCount);
    }
}

TEST(LcReferenceMeshReaders, IndexedFormatsSetTheArraysTheTrianglesFileReadsBackTo)
{
    // PLY and OFF set their triangles and the group's list beside the cache
    // writes. Over more faces than three waves of record blocks, with
    // triangles, quads, concave pentagons (ear clipping) and faces too small
    // to keep, y-up and z-up: the arrays are what the read-back rule gives
    // for the triangles file the load leaves behind, record by record.
    const int side = 260;
    auto vertex = [&](int i, int j) { return j * side + i; };
    std::vector<std::vector<int>> faces;
    // The shapes take turns along the grid: a triangle, a quad, a pentagon with its corner (i + 1,
    // j + 1) drawn inwards, and a face of two corners that is dropped. They give 1, 2, 3 and 0
    // triangles, about 1.5 per face on average.
    for (int j = 0; j + 2 < side; ++j)
        for (int i = 0; i + 2 < side; ++i)
            switch ((i + j) % 4)
            {
            case 0: faces.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1)}); break;
            case 1: faces.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j + 1)}); break;
            case 2:
                faces.push_back({vertex(i, j), vertex(i + 2, j), vertex(i + 2, j + 2), vertex(i + 1, j + 1),
                                 vertex(i, j + 2)});
                break;
            default: faces.push_back({vertex(i, j), vertex(i + 1, j)}); break;
            }
    // 258 * 258 = 66564 faces and five copies of them make 399384, just above 3 * 8 * 16384 =
    // 393216. The number is taken before the loop because faces grows inside it.
    const size_t once = faces.size();
    for (int copy = 0; copy < 5; ++copy) // past three waves of 8 x 16384 faces
        for (size_t f = 0; f < once; ++f)
        {
            // Copied out first, since push_back may move the vector's storage while it grows.
            const std::vector<int> face = faces[f];
            faces.push_back(face);
        }
    ASSERT_GT(faces.size(), size_t(3 * 8 * 16384));

    QByteArray ply = plyHeader("binary_little_endian", side * side, int(faces.size()));
    QByteArray off = "OFF\n" + QByteArray::number(side * side) + " " + QByteArray::number(int(faces.size())) + " 0\n";
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
        {
            const float p[3] = {float(i), float(j), float((i * j) % 7)};
            ply += QByteArray(reinterpret_cast<const char*>(p), 12);
            off += QByteArray::number(p[0]) + " " + QByteArray::number(p[1]) + " " + QByteArray::number(p[2]) + "\n";
        }
    for (const auto& face : faces)
    {
        ply += char(face.size());
        off += QByteArray::number(int(face.size()));
        for (int c : face)
        {
            const int32_t i = c;
            ply += QByteArray(reinterpret_cast<const char*>(&i), 4);
            off += " " + QByteArray::number(c);
        }
        off += "\n";
    }

    for (const char* name : {"shapes.ply", "shapes.off"})
        for (const bool yUp : {true, false})
        {
            SCOPED_TRACE(std::string(name) + (yUp ? " y-up" : " z-up"));
            TestReference ref(name, yUp);
            const bool isPly = QByteArray(name).endsWith("ply");
            ref->filePath = writeTemp(ref.folder, name, isPly ? ply : off);
            // The read alone: the normals step sets the normal indices later.
            ASSERT_TRUE(isPly ? ref->readPly() : ref->readOff()) << ref.recorded.lines.join("\n").toStdString();
            ASSERT_TRUE(ref->finishCacheWrites());
            const LcReferenceMeshData& mesh = *ref;
            const QByteArray file = readAll(ref->cacheFilePath("_triangles"));
            ASSERT_EQ(size_t(file.size()), 56 * size_t(mesh.triangleCount));
            // Three per triangle, one per quad, three per pentagon: more than
            // the faces, fewer than their corners.
            ASSERT_GT(mesh.triangleCount, faces.size());
            ASSERT_EQ(mesh.groups.size(), 1u);
            ASSERT_EQ(mesh.groups[0]->triangles.size(), mesh.triangleCount);
            // UINT32_MAX marks a place not yet filled. If two records claimed the same place in
            // the group, another place would keep the mark and the comparison at the end would
            // fail.
            std::vector<uint32_t> groupList(mesh.triangleCount, UINT32_MAX);
            for (uint32_t t = 0; t < mesh.triangleCount; ++t)
            {
                // The record's words, as the checks below use them: 0 to 2 the vertices, 3 to 5
                // the normals, 6 to 8 the texture coordinates, 9 the group, 10 the place in the
                // group's list, 11 the triangle's own number, and 12 and 13 whether the normals
                // and the texture coordinates count. Where a flag is 0 the array must hold 0,
                // whatever the record says.
                uint32_t r[14];
                std::memcpy(r, file.constData() + 56 * size_t(t), 56);
                const LcReferenceMeshTriangle& got = mesh.triangles[t];
                for (int k = 0; k < 3; ++k)
                {
                    // The file keeps the corners in the order they were read, and the turn for z
                    // up happens on the way into the arrays: place 0 takes corner 2, place 1 keeps
                    // corner 1, place 2 takes corner 0.
                    const int corner = yUp ? k : 2 - k;
                    ASSERT_EQ(got.cornerVertices[k], r[corner]) << t;
                    ASSERT_EQ(got.cornerNormals[k], r[12] ? r[3 + corner] : 0u) << t;
                    ASSERT_EQ(got.cornerTexCoords[k], r[13] ? r[6 + corner] : 0u) << t;
                }
                ASSERT_EQ(got.group, r[9]) << t;
                ASSERT_EQ(r[11], t);
                // Has to come before the next line, which uses the value as an index into
                // groupList.
                ASSERT_LT(r[10], mesh.triangleCount);
                groupList[r[10]] = t;
            }
            EXPECT_EQ(mesh.groups[0]->triangles, groupList);
        }
}
