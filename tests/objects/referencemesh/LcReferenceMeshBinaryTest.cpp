#include "ReferenceMeshFixture.h"
#include "support/TestText.h"

#include <csignal>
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
    mesh.allocateMask();
    mesh.triangleCount = 1;
    mesh.triangles.reset(new LcReferenceMeshTriangle[1]);
    mesh.triangles[0] = {{0, 1, 2}, {0, 1, 2}, {0, 0, 0}, 0};
    mesh.triangleNormals.reset(new float[3]{0, 0, 1});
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
        mesh.positions[i] = 0.25f * i - 1;
        mesh.normals[i] = i % 3 == 2 ? 1.0f : 0.0f;
        mesh.colors[i] = uint8_t(17 * i);
    }
    mesh.allocateMask();
    mesh.mask[3] = 200;
    mesh.hasTexCoords = true;
    mesh.texCoordCount = 4;
    mesh.texCoords.reset(new float[8]{0, 0, 1, 0, 1, 1, 0, 1});
    mesh.triangleCount = T;
    mesh.triangles.reset(new LcReferenceMeshTriangle[T]);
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
    head.triangles = {2, 0};
}

QByteArray tinyGolden()
{
    Bytes b;
    b.u32(1).u32(3).u32(3).u32(0).u32(1).u32(0).u32(0).u32(1);       // header
    b.u32(5).text("world").u32(1).u32(10).u32(20).u32(30).u32(0);     // group record
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})   // positions
        b.f32(f);
    for (int i = 0; i < 3; ++i)                                       // normals
        b.f32(0).f32(0).f32(1);
    b.u8(0).u32(0).u32(1).u32(2).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0); // 37-byte triangle
    b.f32(0).f32(0).f32(1);                                           // triangle normal
    return b.data;
}

} // namespace

TEST(LcReferenceMeshBinary, GoldenBytesOfATinyMesh)
{
    TestReference ref("tiny.lcr");
    fillTiny(*ref);
    const QString path = ref.folder.path() + "/tiny.lcr";
    ASSERT_TRUE(ref->writeBinary(path, false));
    const QByteArray bytes = readAll(path);
    // 32 + (20 + L + 4n) + 12V + 12N + 49T
    EXPECT_EQ(bytes.size(), 32 + (20 + 5 + 4) + 36 + 36 + 49);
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
    const int L = 5 + 5;
    EXPECT_EQ(bytes.size(), 32 + 2 * 20 + L + 4 * 3 + 12 * 5 + 12 * 5 + 5 + 15 + 8 * 4 + 49 * 3);

    TestReference copy(path);
    ASSERT_TRUE(copy->readBinary());
    expectSameArrays(*source, *copy);
    EXPECT_TRUE(copy->hasVertexColors && copy->hasTexCoords && copy->hasMask);
    EXPECT_EQ(copy->mask[3], 200);
    EXPECT_EQ(copy->mask[2], 0);
    EXPECT_EQ(copy->groups[1]->name, QString::fromUtf8("Kopf\xc3\xa4"));
    EXPECT_EQ(copy->groups[1]->color, QColor(1, 2, 3));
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
    twoGroups.data.append(QByteArray(36 + 49, '\0'));
    const int triangleAt = 32 + 29 + 72;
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
    {
        TestReference ref("bad.lcr");
        ref->filePath = writeTemp(ref.folder, "bad.lcr", c.bytes);
        EXPECT_FALSE(ref->readBinary()) << c.what;
        EXPECT_TRUE(ref.recorded.logged(c.logged)) << c.what << "\n"
                                                   << ref.recorded.lines.join("\n").toStdString();
        EXPECT_EQ(ref->vertexCount + ref->triangleCount, 0u) << c.what;
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && !ref->triangles) << c.what;
    }
    // A flag other than 1 counts as absent.
    TestReference ref("flag.lcr");
    ref->filePath = writeTemp(ref.folder, "flag.lcr", patched(20, 7));
    ASSERT_TRUE(ref->readBinary());
    EXPECT_FALSE(ref->hasVertexColors);
    ASSERT_TRUE(ref->mask);
    EXPECT_EQ(ref->mask[0], 0);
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
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = big->writeBinary(path, false);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(ref.folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"keep.lcr"});

    // A folder that does not exist: false with the message.
    EXPECT_FALSE(ref->writeBinary(ref.folder.path() + "/missing/x.lcr", false));
    EXPECT_TRUE(ref.recorded.logged("Couldn't open file for writing binary mesh:"));
}
