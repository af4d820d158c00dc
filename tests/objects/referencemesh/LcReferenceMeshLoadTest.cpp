/*
 * Writes small OFF, OBJ and PLY files into a temporary folder and runs them through reading, the
 * processing after the read and saving, then compares the arrays, log lines, alerts and cache
 * files with known values. A test usually sets a TestReference's file path and calls load, or
 * calls readOff or processAfterRead to reach one stage alone. A load that fails or is cancelled is
 * expected to leave a cleared mesh and a closed progress display. The export and memory tests fill
 * the mesh's arrays by hand and read no mesh file. One test lowers a limit of the whole process,
 * so it must restore that before it goes on.
 */
#include "ReferenceMeshFixture.h"
#include "support/TestText.h"

#include "scene/LcRay.h"
#include "spatial/LcBVH.h"

#include <csignal>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

// Six quads over eight vertices, which fan into 12 triangles. Comment lines sit between the
// vertices and between the faces, and one face carries three extra numbers after its corners, so a
// reader that counts lines or takes all numbers on a face line as corners fails on it.
const char* const kCubeOff = "OFF\n"
                             "# a unit cube\n"
                             "8 6 12\n"
                             "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
                             "# top\n"
                             "0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                             "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n"
                             "# sides\n"
                             "4 1 2 6 5 255 0 0\n4 2 3 7 6\n4 3 0 4 7\n";

} // namespace

TEST(LcReferenceMeshOff, CubeFansAndAxes)
{
    // The same file is read under both axis settings, so the expected corner order and coordinates
    // differ only by that setting.
    for (bool yUp : {true, false})
    {
        TestReference ref("cube.off", yUp);
        ref->filePath = writeTemp(ref.folder, "cube.off", kCubeOff);
        ASSERT_TRUE(ref->readOff()) << ref.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(ref->vertexCount, 8u);
        ASSERT_EQ(ref->triangleCount, 12u);
        ASSERT_EQ(ref->groups.size(), 1u);
        EXPECT_EQ(ref->groups[0]->name, "world");
        // A quad gives 4 - 2 = 2 triangles, so six faces put 12 entries in the single group.
        EXPECT_EQ(ref->groups[0]->triangles.size(), 12u);
        // Fan (0, 3, 2), (0, 2, 1) of the first face; reversed when Z is up.
        const uint32_t* c = ref->triangles[1].cornerVertices;
        if (yUp)
        {
            EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{0, 2, 1}));
        }
        else
        {
            // The same fan triangle with its corners in the opposite order, which turns its normal
            // to the other side.
            EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{1, 2, 0}));
        }
        // Vertex 4 is (0, 0, 1); stored as (0, 1, 0) with Z up.
        EXPECT_EQ(ref->positions[3 * 4 + 1], yUp ? 0.0f : 1.0f);
        EXPECT_EQ(ref->positions[3 * 4 + 2], yUp ? 1.0f : 0.0f);
        // The cache files stay, sized by the records.
        EXPECT_EQ(QFileInfo(ref->cacheFilePath("_triangles")).size(), 12 * 56);
        // The triangle file checked above holds 12 records of 56 bytes, 672 in all. A change to
        // the record's size changes that number here and in the cache test below.
        EXPECT_TRUE(QFileInfo::exists(ref->cacheFilePath("_positions")));
    }
}

TEST(LcReferenceMeshOff, BadFilesFailWithAClearedMesh)
{
    // Vertices and faces are counted from 0 in the messages, so a file with two of its three
    // vertices fails at vertex 2. The padding comment in that case adds bytes but no vertex, so
    // that it gets as far as the missing line instead of failing on the count.
    const struct
    {
        const char* what;
        QByteArray text;
        // Text the log must contain. It ties each failure to its own cause, since a false result
        // alone would also come from an earlier check.
        const char* logged;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"no OFF", "PLY\n3 1 0\n", "does not start with OFF"},
        {"no vertices", "OFF\n0 0 0\n", "Alloc 0 vertices..."},
        {"huge count", "OFF\n3535352353583 6 0\n0 0 0\n", "exceed what the file holds"},
        {"count beyond the file", "OFF\n100000 0 0\n0 0 0\n", "exceed what the file holds"},
        {"negative count", "OFF\n-3 1 0\n0 0 0\n", "bad counts"},
        {"truncated vertices", "OFF\n3 0 0\n0 0 0\n1 1 1\n# padding comment\n", "vertex 2 cannot be read"},
        {"bad vertex line", "OFF\n3 1 0\n0 0 0\nx y z\n1 1 1\n3 0 1 2\n", "vertex 1 cannot be read"},
        {"index out of range", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "face 0 refers to a missing vertex"},
        {"negative index", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", "face 0 refers to a missing vertex"},
        {"negative corner count", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n", "face 0 cannot be read"},
        {"truncated faces", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "face 1 cannot be read"},
    };
    for (const auto& c : cases)
    {
        TestReference ref("bad.off");
        ref->filePath = writeTemp(ref.folder, "bad.off", c.text);
        EXPECT_FALSE(ref->readOff()) << c.what;
        EXPECT_TRUE(ref.recorded.logged(c.logged))
            << c.what << "\n" << ref.recorded.lines.join("\n").toStdString();
        // Cases that fail at a face have already read their vertices by then, so this also shows
        // that arrays filled before the error are released.
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0) << c.what;
        // The error paths leave the read at different points, and each must still close the
        // progress display and bring the busy count back to 0.
        EXPECT_FALSE(ref.recorded.progressOpen) << c.what;
        EXPECT_EQ(ref.recorded.busy, 0) << c.what;
    }
}

TEST(LcReferenceMeshLoad, SuffixesAndFailedReads)
{
    // The object's own name has no suffix; the reader is chosen from the file path set below.
    TestReference ref("x");
    // Capitals select the same reader.
    ref->filePath = writeTemp(ref.folder, "Cube.OFF", kCubeOff);
    ASSERT_TRUE(ref->load());
    EXPECT_EQ(ref->triangleCount, 12u);
    EXPECT_TRUE(ref->bvh);
    // One list entry and one normal per vertex, although the file has no normals: they come from
    // the processing after the read.
    EXPECT_EQ(ref->vertexLists.size(), 8u);
    EXPECT_EQ(ref->normalCount, 8u);
    // A new mesh starts with this flag on. The file has a colour on one face and none on its
    // vertices, and the load turns the flag off.
    EXPECT_FALSE(ref->useVertexColors);

    // The content is a valid OFF cube, so only the file name can make these loads fail.
    for (const char* name : {"model.obj2", "model"})
    {
        TestReference other(name);
        other->filePath = writeTemp(other.folder, name, kCubeOff);
        EXPECT_FALSE(other->load());
        // Without a dot there is no suffix, and the message must then end right after the colon
        // and space.
        const QString suffix = QString(name).contains('.') ? "obj2" : "";
        ASSERT_EQ(other.recorded.alerts.size(), 1);
        EXPECT_TRUE(other.recorded.alerts[0].contains(other->filePath));
        EXPECT_TRUE(other.recorded.alerts[0].endsWith("Invalid reference mesh file format: " + suffix));
        EXPECT_TRUE(other.recorded.logged("Error: Invalid reference mesh file format:"));
    }

    // A FIFO named like a mesh must not block the load.
    TestReference fifo("pipe.off");
    const QString pipePath = fifo.folder.path() + "/pipe.off";
    // Opening a FIFO for reading normally waits until some process opens it for writing. Nothing
    // does so here, so a plain blocking open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipePath).constData(), 0600), 0);
    fifo->filePath = pipePath;
    EXPECT_FALSE(fifo->load());
    // The same check for the binary format, whose suffix selects another reader.
    fifo->filePath = fifo.folder.path() + "/pipe.lcr";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo->filePath).constData(), 0600), 0);
    EXPECT_FALSE(fifo->load());
}

TEST(LcReferenceMeshLoad, EscapeEndsTheReadAndKeepsTheCacheFiles)
{
    // Escape pressed while the file is read.
    QByteArray text = "OFF\n300 1 0\n";
    for (int i = 0; i < 300; ++i)
        text += QByteArray::number(i) + " 0 0\n";
    text += "3 0 1 2\n";
    TestReference ref("big.off");
    ref->filePath = writeTemp(ref.folder, "big.off", text);
    // Says yes at poll 1 only and no at later ones, so the read has to act on the first yes;
    // asking again would not repeat it.
    ref.recorded.cancelAt = [](int poll) { return poll == 1; };
    EXPECT_FALSE(ref->load());
    EXPECT_TRUE(ref->groups.empty() && !ref->positions && ref->vertexCount == 0);
    EXPECT_FALSE(ref.recorded.progressOpen);
    // A cancelled load is the user's choice and not an error, so it raises no alert.
    EXPECT_TRUE(ref.recorded.alerts.isEmpty());
    for (const char* suffix : {"_positions", "_texCoords", "_colors", "_triangles"})
        EXPECT_TRUE(QFileInfo::exists(ref->cacheFilePath(suffix))) << suffix;
}

TEST(LcReferenceMeshLoad, ACacheThatCannotBeWrittenFailsTheLoad)
{
    // The OBJ and PLY cache files are written beside the load; one that
    // cannot be written in full (here past the file-size limit) still fails
    // the load, with a cleared mesh and one alert.
    const int count = 300;
    // A zigzag strip of 300 vertices, where each run of three neighbours forms one of 298
    // triangles. The same mesh is built as OBJ text and as binary PLY.
    QByteArray obj, ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(count) +
                          "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                          QByteArray::number(count - 2) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < count; ++i)
    {
        const float p[3] = {float(i), float(i % 2), 0};
        obj += "v " + QByteArray::number(i) + " " + QByteArray::number(i % 2) + " 0\n";
        // The floats are copied in the machine's own byte order, which agrees with the header only
        // on a little-endian machine.
        ply += QByteArray(reinterpret_cast<const char*>(p), 12);
    }
    for (int i = 0; i + 2 < count; ++i)
    {
        // OBJ numbers vertices from 1 and PLY from 0, so the first triangle is 1 2 3 here and 0 1
        // 2 below.
        obj += "f " + QByteArray::number(i + 1) + " " + QByteArray::number(i + 2) + " " + QByteArray::number(i + 3) + "\n";
        const int32_t corners[3] = {i, i + 1, i + 2};
        // One count byte and three 4-byte indices, 13 bytes per face, as the list property in the
        // header declares.
        ply += char(3) + QByteArray(reinterpret_cast<const char*>(corners), 12);
    }
    for (const auto& file : {std::make_pair("strip.obj", obj), std::make_pair("strip.ply", ply)})
    {
        SCOPED_TRACE(file.first);
        TestReference ref(file.first);
        // The mesh file has to be written before the limit is lowered, as it is itself longer than
        // 2048 bytes.
        ref->filePath = writeTemp(ref.folder, file.first, file.second);
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        struct rlimit small = old;
        small.rlim_cur = 2048; // fewer bytes than the triangle records
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the load can report.
        auto previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept until the limit and the signal handler are restored. A check made
        // earlier could return from the test with both still changed, or have its own output cut
        // off by the limit.
        const bool loaded = ref->load();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(ref.recorded.logged("Couldn't write the cache files"))
            << ref.recorded.lines.join("\n").toStdString();
        EXPECT_TRUE(ref->groups.empty() && !ref->positions && !ref->triangles && ref->vertexCount == 0);
        // The per-vertex lists, built while the writes ran, are gone too.
        EXPECT_TRUE(ref->vertexLists.empty());
        EXPECT_EQ(ref.recorded.alerts.size(), 1);
        EXPECT_FALSE(ref.recorded.progressOpen);
        EXPECT_EQ(ref.recorded.busy, 0);

        // Without the limit the same file loads, and its cache is complete.
        ASSERT_TRUE(ref->load());
        // 56 * 298 = 16688 bytes, so a file still cut short at 2048 bytes would be noticed.
        EXPECT_EQ(QFileInfo(ref->cacheFilePath("_triangles")).size(), 56 * (count - 2));
    }
}

TEST(LcReferenceMeshLoad, ReloadAndBinaryKeepTheArrays)
{
    TestReference ref("cube.off");
    ref->filePath = writeTemp(ref.folder, "cube.off", kCubeOff);
    ASSERT_TRUE(ref->load());

    TestReference second("cube.off");
    second->filePath = ref->filePath;
    ASSERT_TRUE(second->load());
    // This object loads the file twice, with its arrays and load state reset in between. Anything
    // left over from the first load would show as a difference from the mesh that was loaded once.
    second->clear();
    second->resetLoadState();
    ASSERT_TRUE(second->load());
    expectSameArrays(*ref, *second);

    // Saved as .lcr and loaded again: the stored normals come back as they were.
    const QString lcr = ref.folder.path() + "/cube.LCR";
    // The suffix selects the format without regard to case, on saving here and on loading below.
    ASSERT_TRUE(ref->save(lcr));
    TestReference binary("cube.lcr");
    binary->filePath = lcr;
    ASSERT_TRUE(binary->load());
    expectSameArrays(*ref, *binary);
    EXPECT_EQ(binary->unitScale, ref->unitScale);
    EXPECT_TRUE(binary->bvh);
}

TEST(LcReferenceMeshLoad, PointCloudsGetNormalsAndArePicked)
{
    // A sphere of points without faces: fitted normals point outwards.
    QByteArray plain = "OFF\n";
    QByteArray withNormals = "NOFF\n";
    const int rings = 20, segments = 40;
    // The rings run from 1 to 19, which leaves out both poles: 19 * 40 = 760 points.
    const int count = (rings - 1) * segments;
    plain += QByteArray::number(count) + " 0 0\n";
    withNormals += QByteArray::number(count) + " 0 0\n";
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
            const double p[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph),
                                 std::cos(th)};
            // Nine significant digits are enough to bring a float back exactly from its decimal
            // text.
            const QByteArray xyz = QByteArray::number(p[0], 'g', 9) + " " +
                                   QByteArray::number(p[1], 'g', 9) + " " +
                                   QByteArray::number(p[2], 'g', 9);
            plain += xyz + "\n";
            // File normals of length 2, pointing inwards: kept, normalised.
            withNormals += xyz + " " + QByteArray::number(-2 * p[0], 'g', 9) + " " +
                           QByteArray::number(-2 * p[1], 'g', 9) + " " +
                           QByteArray::number(-2 * p[2], 'g', 9) + "\n";
        }
    for (bool fileNormals : {false, true})
    {
        TestReference ref("cloud.off");
        ref->filePath = writeTemp(ref.folder, "cloud.off", fileNormals ? withNormals : plain);
        ASSERT_TRUE(ref->load()) << ref.recorded.lines.join("\n").toStdString();
        ASSERT_EQ(ref->triangleCount, 0u);
        ASSERT_EQ(ref->normalCount, ref->vertexCount);
        for (uint32_t v = 0; v < ref->vertexCount; ++v)
        {
            const float* p = &ref->positions[3 * v];
            const float* n = &ref->normals[3 * v];
            const float dot = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            EXPECT_NEAR(len, 1.0f, 1e-5f);
            if (fileNormals)
            {
                // The points lie on the unit sphere, so an inward normal of length 1 gives -1. The
                // file's length of 2, left as it was, would give -2.
                EXPECT_NEAR(dot, -1.0f, 1e-4f) << v;
            }
            else
            {
                // Both vectors have length 1, so this is the cosine of their angle: above 0.95
                // means within about 18 degrees of straight outwards. A normal fitted with the
                // wrong sign would come out near -1.
                EXPECT_GT(dot, 0.95f) << v;
            }
        }
        ASSERT_TRUE(ref->bvh);
        // The ray runs down about 0.05 from the axis, inside the first ring, whose radius is
        // sin(9°), about 0.156. No point lies on its path, so it can hit only if the disks around
        // the points reach across that gap.
        LcRay ray(Point3(0.05f, 0.02f, 5), Point3(0, 0, -1));
        uint32_t hit = 0;
        float t = 0, u = 0, v = 0;
        EXPECT_TRUE(ref->bvh->intersectRay(ray, hit, t, u, v, false, false))
            << "file normals " << fileNormals;
    }
}

TEST(LcReferenceMeshExport, GoldenObjWithAndWithoutTexCoords)
{
    TestReference ref("quad");
    ref->vertexCount = 4;
    ref->positions.reset(new float[12]{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5f});
    ref->triangleCount = 2;
    ref->triangles.reset(new LcReferenceMeshTriangle[2]);
    ref->triangles[0] = {{0, 1, 2}, {0, 0, 0}, {0, 1, 2}, 0};
    // Vertex 3 is paired with texture coordinate 4, so the file must say 4/5. Writing the vertex
    // index for both would give 4/4.
    ref->triangles[1] = {{0, 2, 3}, {0, 0, 0}, {0, 2, 4}, 0};
    const QString plainPath = ref.folder.path() + "/plain.OBJ";
    // The corners already hold texture coordinate indices, but with the flag off the faces must
    // carry vertex numbers alone.
    ASSERT_TRUE(ref->save(plainPath));
    EXPECT_EQ(readAll(plainPath), QByteArray("v 0.000000 0.000000 0.000000\n"
                                             "v 1.000000 0.000000 0.000000\n"
                                             "v 1.000000 1.000000 0.000000\n"
                                             "v 0.000000 1.000000 0.500000\n"
                                             "f 1 2 3\n"
                                             "f 1 3 4\n"));
    ref->hasTexCoords = true;
    // The unused entry must still be written; dropping it would shift the numbers of those after
    // it.
    ref->texCoordCount = 5; // the fourth is used by no triangle
    ref->texCoords.reset(new float[10]{0, 0, 1, 0, 1, 1, 0.25f, 0.25f, 0, 1});
    const QString uvPath = ref.folder.path() + "/uv.obj";
    ASSERT_TRUE(ref->save(uvPath));
    EXPECT_EQ(readAll(uvPath), QByteArray("v 0.000000 0.000000 0.000000\n"
                                          "v 1.000000 0.000000 0.000000\n"
                                          "v 1.000000 1.000000 0.000000\n"
                                          "v 0.000000 1.000000 0.500000\n"
                                          "vt 0.000000 0.000000\n"
                                          "vt 1.000000 0.000000\n"
                                          "vt 1.000000 1.000000\n"
                                          "vt 0.250000 0.250000\n"
                                          "vt 0.000000 1.000000\n"
                                          "f 1/1 2/2 3/3\n"
                                          "f 1/1 3/3 4/5\n"));
    // Two ways for a save to fail: a suffix with no writer, and a folder that does not exist.
    EXPECT_FALSE(ref->save(ref.folder.path() + "/x.stl"));
    EXPECT_FALSE(ref->save(ref.folder.path() + "/missing/x.obj"));
}

TEST(LcReferenceMeshLoad, OutOfMemoryForTheBackupAbandonsTheLoad)
{
    QFile meminfo("/proc/meminfo");
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    double totalKb = 0;
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemTotal:") || line.startsWith("SwapTotal:"))
            totalKb += line.simplified().split(' ').value(1).toDouble();
    // The limit is 40 GB of memory and swap together, below what the copy needs. With more than
    // that the allocation might succeed, and the copy would then read far past the small array.
    if (totalKb > 40e6)
        GTEST_SKIP() << "too much memory to provoke the failure";
    // A count far beyond the machine: the 48 GB copy cannot be made (the
    // array itself is never read).
    TestReference ref("huge.obj");
    // Gives the mesh a group, so that the check for empty groups below proves something was
    // cleared.
    ref->findOrAddGroup("world");
    // 4294967280 vertices of 12 bytes each come to 51539607360 bytes, which is the 48 GB.
    ref->vertexCount = 0xFFFFFFF0u;
    // Room for a single vertex behind that huge count, so the allocation has to fail before any
    // position is copied.
    ref->positions.reset(new float[3]);
    EXPECT_FALSE(ref->processAfterRead());
    EXPECT_EQ(ref.recorded.alerts, QStringList{"Couldn't allocate enough memory!"});
    EXPECT_EQ(ref->vertexCount, 0u);
    EXPECT_TRUE(!ref->positions && ref->groups.empty() && !ref->bvh);
    EXPECT_FALSE(ref.recorded.progressOpen);
}
