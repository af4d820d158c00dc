/*
 * Checks the binary .lcr format of the reference mesh from both sides, through writeBinary and
 * readBinary. Small meshes filled by hand are compared with literal bytes or written and read
 * back, while damaged files are made by patching a few bytes of a good one. The patches rely on
 * the file order: a 32-byte header, the group records with their triangle lists, the vertex
 * blocks, the 37-byte triangle records and last the triangle normals. The remaining tests cover a
 * write that fails halfway and meshes that come straight from the other file readers. Each case
 * works in the folder of its own TestReference, which also records the log messages that are
 * checked.
 */
#include "ReferenceMeshFixture.h"
#include "support/TestText.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>
#include <sys/resource.h>

namespace
{

// Three vertices, one triangle in group "world" coloured (10, 20, 30).
void fillTiny(LcReferenceMeshData& mesh)
{
    mesh.vertexCount = 3;
    mesh.positions.reset(new float[9]{0, 0, 0, 1, 0, 0, 0, 1, 0});
    mesh.normalCount = 3;
    mesh.normals.reset(new float[9]{0, 0, 1, 0, 0, 1, 0, 0, 1});
    // Takes no size, so it can only go by the counts already in the mesh; vertexCount is therefore
    // set first.
    mesh.allocateMask();
    mesh.triangleCount = 1;
    mesh.triangles.reset(new LcReferenceMeshTriangle[1]);
    // Vertex indices, normal indices, texture coordinate indices, then the index of the group.
    // With no texture coordinates the third triple stays zero.
    mesh.triangles[0] = {{0, 1, 2}, {0, 1, 2}, {0, 0, 0}, 0};
    mesh.triangleNormals.reset(new float[3]{0, 0, 1});
    // The first group added has index 0, which is the group the triangle above names. The group's
    // count and list have to agree with that.
    LcReferenceMeshGroup& world = mesh.findOrAddGroup("world");
    world.color = QColor(10, 20, 30);
    world.triangleCount = 1;
    world.triangles = {0};
}

// Two groups, colours, mask, texture coordinates: every block of the file.
void fillFull(LcReferenceMeshData& mesh)
{
    const uint32_t V = 5, T = 3;
    mesh.vertexCount = V;
    mesh.positions.reset(new float[3 * V]);
    mesh.normalCount = V;
    mesh.normals.reset(new float[3 * V]);
    mesh.hasVertexColors = true;
    mesh.colorCount = V;
    mesh.colors.reset(new uint8_t[3 * V]);
    for (uint32_t i = 0; i < 3 * V; ++i)
    {
        // The values run from -1 to 2.5 in quarters, which floats hold exactly, so a round trip
        // can be compared bit by bit.
        mesh.positions[i] = 0.25f * i - 1;
        mesh.normals[i] = i % 3 == 2 ? 1.0f : 0.0f;
        // The largest value is 17 * 14 = 238, so nothing wraps in a byte.
        mesh.colors[i] = uint8_t(17 * i);
    }
    mesh.allocateMask();
    // A single nonzero entry, so that the round trip can tell a kept mask from a zeroed or shifted
    // one.
    mesh.mask[3] = 200;
    mesh.hasTexCoords = true;
    mesh.texCoordCount = 4;
    mesh.texCoords.reset(new float[8]{0, 0, 1, 0, 1, 1, 0, 1});
    mesh.triangleCount = T;
    mesh.triangles.reset(new LcReferenceMeshTriangle[T]);
    // Triangles 0 and 2 belong to group 1 and triangle 1 to group 0. The lists below must say the
    // same and name each triangle exactly once.
    mesh.triangles[0] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, 1};
    mesh.triangles[1] = {{0, 2, 3}, {0, 2, 3}, {0, 2, 3}, 0};
    mesh.triangles[2] = {{2, 3, 4}, {2, 3, 4}, {1, 2, 3}, 1};
    mesh.triangleNormals.reset(new float[3 * T]{0, 0, 1, 0, 1, 0, 1, 0, 0});
    LcReferenceMeshGroup& world = mesh.findOrAddGroup("world");
    world.triangleCount = 1;
    world.triangles = {1};
    LcReferenceMeshGroup& head = mesh.findOrAddGroup("head");
    head.name = QString::fromUtf8("Kopf\xc3\xa4"); // Latin-1 ä is kept
    head.color = QColor(1, 2, 3);
    head.triangleCount = 2;
    // Deliberately not ascending: the order of a list is part of what is stored.
    head.triangles = {2, 0};
}

QByteArray tinyGolden()
{
    Bytes b;
    // Version, vertices, normals, texture coordinates, triangles, colour flag, mask flag, groups:
    // eight words, 32 bytes.
    b.u32(1).u32(3).u32(3).u32(0).u32(1).u32(0).u32(0).u32(1);       // header
    // Name length, name, triangle count, red, green, blue and the triangle list: 4 + 5 + 4 + 12 +
    // 4 = 29 bytes.
    b.u32(5).text("world").u32(1).u32(10).u32(20).u32(30).u32(0);     // group record
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})   // positions
        b.f32(f);
    for (int i = 0; i < 3; ++i)                                       // normals
        b.f32(0).f32(0).f32(1);
    // The group index takes one byte, followed by nine words: three vertex, three normal and three
    // texture coordinate indices.
    b.u8(0).u32(0).u32(1).u32(2).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0); // 37-byte triangle
    b.f32(0).f32(0).f32(1);                                           // triangle normal
    return b.data;
}

// Reads `bytes` as an .lcr file: refused, `logged` in the log and nothing
// of the file left in the mesh.
void expectRefused(const char* what, const QByteArray& bytes, const char* logged)
{
    TestReference ref("bad.lcr");
    ref->filePath = writeTemp(ref.folder, "bad.lcr", bytes);
    EXPECT_FALSE(ref->readBinary()) << what;
    // The message is matched as well, so a file that is refused for a different reason than the
    // intended one fails the test.
    EXPECT_TRUE(ref.recorded.logged(logged)) << what << "\n"
                                             << ref.recorded.lines.join("\n").toStdString();
    EXPECT_EQ(ref->vertexCount + ref->triangleCount, 0u) << what;
    EXPECT_TRUE(ref->groups.empty() && !ref->positions && !ref->triangles) << what;
}

} // namespace

TEST(LcReferenceMeshBinary, GoldenBytesOfATinyMesh)
{
    TestReference ref("tiny.lcr");
    fillTiny(*ref);
    const QString path = ref.folder.path() + "/tiny.lcr";
    // With false the mask is left out although fillTiny allocated one: the flag in the header is 0
    // and there is no mask block.
    ASSERT_TRUE(ref->writeBinary(path, false));
    const QByteArray bytes = readAll(path);
    // 32 + (20 + L + 4n) + 12V + 12N + 49T
    EXPECT_EQ(bytes.size(), 32 + (20 + 5 + 4) + 36 + 36 + 49);
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(bytes.toHex(), tinyGolden().toHex());
    EXPECT_FALSE(ref->hasMask);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(ref.folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"tiny.lcr"});
}

TEST(LcReferenceMeshBinary, RoundTripOfEveryBlock)
{
    TestReference source("full.lcr");
    fillFull(*source);
    const QString path = source.folder.path() + "/full.lcr";
    ASSERT_TRUE(source->writeBinary(path, true));
    EXPECT_TRUE(source->hasMask);
    const QByteArray bytes = readAll(path);
    // The second name is five bytes as well: its last letter takes two bytes in UTF-8 but one in
    // Latin-1.
    const int L = 5 + 5;
    // After the group records and lists come 60 bytes each of positions and normals, 5 of mask, 15
    // of colours, 32 of texture coordinates and 49 per triangle, 413 in all.
    EXPECT_EQ(bytes.size(), 32 + 2 * 20 + L + 4 * 3 + 12 * 5 + 12 * 5 + 5 + 15 + 8 * 4 + 49 * 3);

    TestReference copy(path);
    ASSERT_TRUE(copy->readBinary());
    expectSameArrays(*source, *copy);
    EXPECT_TRUE(copy->hasVertexColors && copy->hasTexCoords && copy->hasMask);
    EXPECT_EQ(copy->mask[3], 200);
    EXPECT_EQ(copy->mask[2], 0);
    EXPECT_EQ(copy->groups[1]->name, QString::fromUtf8("Kopf\xc3\xa4"));
    EXPECT_EQ(copy->groups[1]->color, QColor(1, 2, 3));
    // Three triangles with three floats each are 36 bytes.
    EXPECT_EQ(0, std::memcmp(copy->triangleNormals.get(), source->triangleNormals.get(), 36));
    for (uint32_t t = 0; t < 3; ++t)
        EXPECT_TRUE(std::equal(copy->triangles[t].cornerNormals, copy->triangles[t].cornerNormals + 3,
                               source->triangles[t].cornerNormals));

    // A name outside Latin-1 ends before its first such character.
    source->groups[1]->name = QString::fromUtf8("ab\xe2\x82\xac" "cd");
    ASSERT_TRUE(source->writeBinary(path, false));
    TestReference again(path);
    ASSERT_TRUE(again->readBinary());
    EXPECT_EQ(again->groups[1]->name, "ab");
}

TEST(LcReferenceMeshBinary, DamagedFilesAreRefusedAndLeaveTheMeshCleared)
{
    const QByteArray good = tinyGolden();
    // Returns a copy of the good file with one word replaced, lowest byte first as in the format.
    // The value 257 becomes 01 01 00 00.
    auto patched = [&](int offset, uint32_t value) {
        QByteArray b = good;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = char((value >> (8 * i)) & 0xff);
        return b;
    };
    Bytes twoGroups; // two groups both named "world"
    twoGroups.u32(1).u32(3).u32(0).u32(0).u32(1).u32(0).u32(0).u32(2);
    twoGroups.u32(5).text("world").u32(1).u32(0).u32(0).u32(0).u32(0);
    twoGroups.u32(5).text("world").u32(0).u32(0).u32(0).u32(0);
    // Zeros for three positions, one triangle and its normal. They make the file as long as its
    // header promises, so the repeated name is what gets it refused and not a missing block.
    twoGroups.data.append(QByteArray(36 + 49, '\0'));
    // Header, group record, then 36 bytes each of positions and normals: the triangle record
    // starts at byte 133.
    const int triangleAt = 32 + 29 + 72;
    // Offsets used by the patches: 32 + 9 is the group's triangle count, behind the name length
    // and the name; 32 + 25 is the only entry of its list; triangleAt + 1 + 8 is the third vertex
    // index, behind the group byte and two words. The huge vertex count would need about 51 GB of
    // positions. Cutting five bytes damages only the triangle normal at the very end.
    const struct
    {
        const char* what;
        QByteArray bytes;
        const char* logged;
    } cases[] = {
        {"empty", QByteArray(), "(version)"},
        {"version 2", patched(0, 2), "Invalid file version: 2 instead of 1"},
        {"header cut", good.left(20), "(hasVertexColors)"},
        {"truncated blocks", good.left(good.size() - 5), "truncated"},
        {"huge vertex count", patched(4, 0xfffffff0u), "truncated"},
        {"G > 256", patched(28, 257), "Too many groups"},
        {"duplicate group names", twoGroups.data, "Duplicate group name"},
        {"group count too large", patched(32 + 9, 2), "numTriangles"},
        {"vertex index out of range", patched(triangleAt + 1 + 8, 3), "Invalid index"},
        {"group byte out of range",
         [&] { QByteArray b = good; b[triangleAt] = 1; return b; }(), "Invalid index"},
        {"group list not a partition", patched(32 + 25, 7), "Invalid triangle list"},
    };
    for (const auto& c : cases)
        expectRefused(c.what, c.bytes, c.logged);
    // A flag other than 1 counts as absent.
    TestReference ref("flag.lcr");
    // Byte 20 is the colour flag. The file has no colour block, so taking 7 as set would make the
    // reader expect bytes that are not there.
    ref->filePath = writeTemp(ref.folder, "flag.lcr", patched(20, 7));
    ASSERT_TRUE(ref->readBinary());
    EXPECT_FALSE(ref->hasVertexColors);
    // The file carries no mask, yet the mesh must have one after reading, filled with zeros.
    ASSERT_TRUE(ref->mask);
    EXPECT_EQ(ref->mask[0], 0);
}

TEST(LcReferenceMeshBinary, ManyBlocksAndGroupsReadBackAndDamageIsFoundAnywhere)
{
    // Triangles over several read blocks, dealt to three groups whose lists
    // run in no particular order.
    const uint32_t V = 40, T = 3 * 4096 + 5;
    TestReference source("many.lcr");
    LcReferenceMeshData& mesh = *source;
    mesh.vertexCount = V;
    mesh.positions.reset(new float[3 * V]);
    mesh.normalCount = V;
    mesh.normals.reset(new float[3 * V]);
    for (uint32_t i = 0; i < 3 * V; ++i)
    {
        mesh.positions[i] = 0.5f * float(i % 7) + float(i / 3);
        mesh.normals[i] = i % 3 == 2 ? 1.0f : 0.0f;
    }
    mesh.allocateMask();
    mesh.triangleCount = T;
    mesh.triangles.reset(new LcReferenceMeshTriangle[T]);
    mesh.triangleNormals.reset(new float[3 * T]);
    const char* names[3] = {"world", "a", "b"};
    for (const char* name : names)
        mesh.findOrAddGroup(name).triangleCount = 0;
    for (uint32_t t = 0; t < T; ++t)
    {
        // 7 leaves remainder 1 when divided by 3, so this equals t % 3 and deals the triangles in
        // turn. The 12293 triangles split into 4098, 4098 and 4097.
        const uint8_t g = uint8_t((t * 7) % 3);
        // The offsets 0, 1 and 5 stay distinct modulo 40, so no triangle repeats a vertex even
        // where the indices wrap.
        const uint32_t v[3] = {t % V, (t + 1) % V, (t + 5) % V};
        mesh.triangles[t] = {{v[0], v[1], v[2]}, {v[0], v[1], v[2]}, {0, 0, 0}, g};
        for (int k = 0; k < 3; ++k)
            mesh.triangleNormals[3 * t + uint32_t(k)] = float(k == 2);
        mesh.groups[g]->triangles.push_back(t);
    }
    for (LcReferenceMeshGroup* group : mesh.groups)
    {
        // The lists now run downwards, so a reader that rebuilt them from the group bytes in
        // ascending order would fail the comparison below.
        std::reverse(group->triangles.begin(), group->triangles.end());
        group->triangleCount = uint32_t(group->triangles.size());
    }
    const QString path = source.folder.path() + "/many.lcr";
    ASSERT_TRUE(source->writeBinary(path, false));
    TestReference copy(path);
    ASSERT_TRUE(copy->readBinary()) << copy.recorded.lines.join("\n").toStdString();
    expectSameArrays(*source, *copy);
    for (size_t g = 0; g < 3; ++g)
        EXPECT_EQ(copy->groups[g]->triangles, source->groups[g]->triangles);
    EXPECT_EQ(0, std::memcmp(copy->triangleNormals.get(), source->triangleNormals.get(), 12 * size_t(T)));

    const QByteArray good = readAll(path);
    // Where group g's list starts, and where the triangle records start.
    std::vector<int> listAt;
    int at = 32;
    for (size_t g = 0; g < 3; ++g)
    {
        // Skips the name length, the name, the triangle count and the colour. The list of "world"
        // starts at 32 + 25 = 57.
        at += 4 + int(std::strlen(names[g])) + 4 + 12;
        listAt.push_back(at);
        at += 4 * int(source->groups[g]->triangleCount);
    }
    // Behind the last list lie only positions and normals, 12 bytes each per vertex, because this
    // file has no mask, colours or texture coordinates.
    const int triangleAt = at + 12 * int(V) * 2;
    auto patched = [&](std::vector<std::pair<int, uint32_t>> words) {
        QByteArray b = good;
        for (const auto& w : words)
            for (int i = 0; i < 4; ++i)
                b[w.first + i] = char((w.second >> (8 * i)) & 0xff);
        return b;
    };
    // Entry 10 of the downward list of group a is triangle 3 * 4087 + 1 = 12262. The first case
    // writes it over entry 11 too, so 12262 appears twice and 12259 not at all, while all indices
    // stay in range.
    const uint32_t listed = source->groups[1]->triangles[10];
    // The second case puts V, the first invalid index, into triangle 9000 and V + 3 into triangle
    // 5000. They lie in different runs of 4096, and the message must name the lower one whichever
    // is found first.
    const struct
    {
        const char* what;
        QByteArray bytes;
        const char* logged;
    } cases[] = {
        // A triangle listed twice (its group's list one short of another).
        {"a triangle twice", patched({{listAt[1] + 4 * 11, listed}}), "Invalid triangle list of group a"},
        // Bad corners in two blocks: the first is named.
        {"bad corners in two blocks",
         patched({{triangleAt + 37 * 9000 + 1, V}, {triangleAt + 37 * 5000 + 5, V + 3}}), "Invalid index in triangle 5000"},
    };
    for (const auto& c : cases)
        expectRefused(c.what, c.bytes, c.logged);
}

TEST(LcReferenceMeshBinary, OneGroupsListIsCheckedOverEveryBlock)
{
    // One group over several read blocks: its list alone shows a triangle
    // listed twice, next to its first entry (one word of the seen bits) or
    // blocks away from it.
    const uint32_t V = 40, T = 3 * 4096 + 5;
    TestReference source("one.lcr");
    LcReferenceMeshData& mesh = *source;
    mesh.vertexCount = V;
    mesh.positions.reset(new float[3 * V]);
    for (uint32_t i = 0; i < 3 * V; ++i)
        mesh.positions[i] = 0.5f * float(i % 7) + float(i / 3);
    mesh.allocateMask();
    mesh.triangleCount = T;
    mesh.triangles.reset(new LcReferenceMeshTriangle[T]);
    LcReferenceMeshGroup& world = mesh.findOrAddGroup("world");
    for (uint32_t t = 0; t < T; ++t)
    {
        const uint32_t v[3] = {t % V, (t + 1) % V, (t + 5) % V};
        mesh.triangles[t] = {{v[0], v[1], v[2]}, {0, 0, 0}, {0, 0, 0}, 0};
        world.triangles.push_back(t);
    }
    world.triangleCount = T;
    // No normals were filled in above; these two calls supply them before the file is written.
    mesh.calculateTriangleNormals();
    ASSERT_TRUE(mesh.calculateVertexNormals());
    const QString path = source.folder.path() + "/one.lcr";
    ASSERT_TRUE(source->writeBinary(path, false));
    TestReference copy(path);
    ASSERT_TRUE(copy->readBinary()) << copy.recorded.lines.join("\n").toStdString();
    EXPECT_EQ(copy->groups[0]->triangles, world.triangles);

    const QByteArray good = readAll(path);
    // The only group's list starts behind the header, the name length, five letters, the count and
    // the colour, at byte 57.
    const int listAt = 32 + 4 + 5 + 4 + 12;
    // The list was filled in ascending order, so entry t holds t. Replacing one entry by a smaller
    // number therefore repeats that triangle and drops another.
    auto listing = [&](uint32_t entry, uint32_t t) {
        QByteArray b = good;
        for (int i = 0; i < 4; ++i)
            b[listAt + 4 * int(entry) + i] = char((t >> (8 * i)) & 0xff);
        return b;
    };
    // Entry 11 becomes 10, a direct repeat of the entry before it.
    expectRefused("listed twice, side by side", listing(11, 10), "Invalid triangle list of group world");
    // Entry 12291 becomes 3, whose first mention is almost the whole list away.
    expectRefused("listed twice, blocks apart", listing(T - 2, 3), "Invalid triangle list of group world");
    // T itself is one more than the last triangle index, the smallest value that must be refused.
    expectRefused("listed past the end", listing(T - 1, T), "Invalid triangle list of group world");
}

TEST(LcReferenceMeshBinary, FailedWriteKeepsTheOldFile)
{
    TestReference ref("tiny.lcr");
    fillTiny(*ref);
    const QString path = ref.folder.path() + "/keep.lcr";
    ASSERT_TRUE(ref->writeBinary(path, false));
    const QByteArray before = readAll(path);

    // A bigger mesh under a file-size limit: the write fails with EFBIG.
    TestReference big("big.lcr");
    fillFull(*big);
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write call return an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Below the 408 bytes this mesh needs without its mask, so the write stops partway. Only the
    // soft limit is lowered, because an unprivileged process could not raise the hard one again.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = big->writeBinary(path, false);
    // The limit applies to the whole process, so it is lifted before the expectations run. That is
    // why the result is kept in a variable first.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(path), before);
    // Hidden files are listed too, so a leftover temporary file would show up even with a leading
    // dot.
    EXPECT_EQ(QDir(ref.folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"keep.lcr"});

    // A folder that does not exist: false with the message.
    EXPECT_FALSE(ref->writeBinary(ref.folder.path() + "/missing/x.lcr", false));
    EXPECT_TRUE(ref.recorded.logged("Couldn't open file for writing binary mesh:"));
}

TEST(LcReferenceMeshBinary, WrittenStraightAfterEveryReaderReadsBack)
{
    // Small files of every reader; the .lcr written before any processing
    // must be accepted, keep the geometry and groups, and load as a mesh.
    struct Case
    {
        const char* file;
        QByteArray bytes;
    };
    // A binary STL: an 80-byte header, the triangle count, then 50 bytes per triangle with the
    // normal, nine corner floats and a two-byte attribute field.
    Bytes stl;
    stl.data = QByteArray(80, ' ');
    stl.u32(2);
    const float squareCorners[2][9] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 0, 1, 0}};
    for (const float* corners : squareCorners)
    {
        stl.f32(0).f32(0).f32(1);
        for (int i = 0; i < 9; ++i)
            stl.f32(corners[i]);
        stl.u8(0).u8(0);
    }
    // Between them the files bring groups with mixed polygons, plain quads, vertex colours,
    // normals given in the file, unindexed triangles, and points without any triangle.
    const Case cases[] = {
        {"groups.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                       "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                       "g a\nf 1/1/1 2/2/2 3/3/3\ng b\nf 1/1/3 3/3/3 4/1/3 5/2/3\n"},
        {"cube.off", "OFF\n8 6 12\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                     "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n"},
        {"coloured.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                         "property float y\nproperty float z\nproperty uchar red\n"
                         "property uchar green\nproperty uchar blue\nelement face 2\n"
                         "property list uchar int vertex_indices\nend_header\n"
                         "0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n0 1 0 9 9 9\n"
                         "3 0 1 2\n3 0 2 3\n"},
        {"normals.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nproperty float nx\n"
                        "property float ny\nproperty float nz\nelement face 1\n"
                        "property list uchar int vertex_indices\nend_header\n"
                        "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n"},
        {"square.stl", stl.data},
        {"cloud.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                      "property float y\nproperty float z\nend_header\n"
                      "0 0 0\n1 0 0\n0 1 0\n0 0 1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestReference source(c.file);
        source->filePath = writeTemp(source.folder, c.file, c.bytes);
        const QString suffix = QFileInfo(c.file).suffix();
        bool read = false;
        if (suffix == "obj")
            read = source->readObj() && source->readCacheFiles();
        else if (suffix == "off")
            read = source->readOff();
        else if (suffix == "ply")
            read = source->readPly();
        else
            read = source->readStl();
        // A failed assertion ends the whole test, not just this file; the trace above tells which
        // file it was.
        ASSERT_TRUE(read) << source.recorded.lines.join("\n").toStdString();
        const QString path = source.folder.path() + "/copy.lcr";
        ASSERT_TRUE(source->writeBinary(path, false));

        TestReference copy(path);
        ASSERT_TRUE(copy->readBinary()) << copy.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(copy->vertexCount, source->vertexCount);
        ASSERT_EQ(copy->triangleCount, source->triangleCount);
        // Compared bit by bit, as the floats are stored unchanged.
        EXPECT_EQ(0, std::memcmp(copy->positions.get(), source->positions.get(),
                                 12 * size_t(source->vertexCount)));
        EXPECT_EQ(copy->hasVertexColors, source->hasVertexColors);
        EXPECT_EQ(copy->texCoordCount, source->texCoordCount);
        ASSERT_EQ(copy->groups.size(), source->groups.size());
        for (size_t g = 0; g < source->groups.size(); ++g)
            EXPECT_EQ(copy->groups[g]->triangles, source->groups[g]->triangles);
        for (uint32_t t = 0; t < source->triangleCount; ++t)
        {
            const LcReferenceMeshTriangle &a = source->triangles[t], &b = copy->triangles[t];
            EXPECT_TRUE(std::equal(a.cornerVertices, a.cornerVertices + 3, b.cornerVertices));
            EXPECT_EQ(a.group, b.group);
            // The stored triangle normals are the computed ones.
            const float* n = &copy->triangleNormals[3 * t];
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << t;
        }
        if (source->triangleCount)
        {
            // Holds whatever normals the source file had: groups.obj lists three for its five
            // vertices. The point cloud is left out because it has no triangles.
            EXPECT_EQ(copy->normalCount, copy->vertexCount);
        }

        // Loaded as a file, it is a whole reference mesh.
        TestReference loaded(path);
        // Unlike readBinary alone, load must also leave the search tree and one vertex list per
        // vertex, even for the cloud without triangles.
        ASSERT_TRUE(loaded->load()) << loaded.recorded.lines.join("\n").toStdString();
        EXPECT_TRUE(loaded->bvh);
        EXPECT_EQ(loaded->vertexLists.size(), loaded->vertexCount);
    }
}
