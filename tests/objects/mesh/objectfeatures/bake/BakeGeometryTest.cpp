#include "BakeFixtures.h"

#include "objects/mesh/objectfeatures/bake/LcBakeGeometry.h"
#include "objects/mesh/objectfeatures/bake/LcBakeTriangles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace
{

LcBakeSourceFace quad(int a, int b, int c, int d, int ta, int tb, int tc, int td)
{
    LcBakeSourceFace f;
    f.cornerCount = 4;
    const int v[4] = {a, b, c, d}, t[4] = {ta, tb, tc, td};
    for (int k = 0; k < 4; ++k)
    {
        f.vertexIndex[k] = v[k];
        f.texCoordIndex[k] = t[k];
    }
    return f;
}

// Three quads in a row (vertices 0..7), the right one tilted, and a vertex 8
// no face uses; the right quad has its own texture island (a seam along
// x = 2 at vertices 2 and 6); a triangle has no texture coordinates.
LcBakeSourceMesh stripMesh()
{
    LcBakeSourceMesh m;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            m.positions.emplace_back(float(x), float(y), x == 3 ? 1.0f : 0.0f);
    m.positions.emplace_back(9.0f, 9.0f, 9.0f);
    m.texCoords = {0, 0, 0.3f, 0, 0.3f, 1, 0, 1, 0.6f, 0, 1, 0, 1, 1, 0.6f, 1, 0.5f, 0, 0.5f, 1};
    m.faces.push_back(quad(0, 1, 5, 4, 0, 1, 2, 3));
    m.faces.push_back(quad(1, 2, 6, 5, 1, 8, 9, 2));
    m.faces.push_back(quad(2, 3, 7, 6, 4, 5, 6, 7));
    LcBakeSourceFace triangle;
    triangle.cornerCount = 3;
    triangle.vertexIndex[0] = 4;
    triangle.vertexIndex[1] = 5;
    triangle.texCoordIndex[0] = triangle.texCoordIndex[1] = 0;  // the third corner has none
    m.faces.push_back(triangle);
    return m;
}

TEST(BakeGeometry, PartialTextureCoordinatesBakeOnlyThoseFaces)
{
    LcBakeState s;
    BakeLog log;
    log.attach(s);
    std::vector<uint8_t> marks;
    bakeGenerateCage(s, stripMesh(), &marks);
    EXPECT_EQ(marks, (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(log.alerts, std::vector<std::string>{"The mesh has some invalid texture coordinates!"});
    EXPECT_TRUE(log.has("Found 3 valid faces..."));
    EXPECT_TRUE(log.has("Gathered 9 vertices, 10 texture coordinates and 3 faces"));
    ASSERT_EQ(s.triangles.size(), 6u);
    EXPECT_TRUE(s.cageReady);
    // The unused vertex keeps (1, 0, 0) and is in no triangle.
    EXPECT_EQ(s.vertexNormals[8], Point3(1, 0, 0));
    for (const LcBakeTriangle& t : s.triangles)
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(t.vertexIndex[k], 8u);
    // Vertex 2 sits on the seam: its two texture coordinates (8 and 4) give
    // two texture vertices, but one normal, the mean of its two faces'.
    std::set<uint32_t> texAtVertex2;
    for (const LcBakeTriangle& t : s.triangles)
        for (int k = 0; k < 3; ++k)
            if (t.vertexIndex[k] == 2)
            {
                texAtVertex2.insert(t.texCoordIndex[k]);
                EXPECT_EQ(Point3(t.normal[k][0], t.normal[k][1], t.normal[k][2]), s.vertexNormals[2]);
            }
    EXPECT_EQ(texAtVertex2, (std::set<uint32_t>{4, 8}));
    const float rightZ = s.faces[2].faceNormal[2];
    EXPECT_LT(rightZ, 0.9f);
    EXPECT_NEAR(s.vertexNormals[2].z, (1.0f + rightZ) / 2, 1e-6f);
}

TEST(BakeGeometry, MeshesWithoutUsableFaces)
{
    struct Case
    {
        const char* name;
        LcBakeSourceMesh mesh;
    };
    LcBakeSourceMesh none = stripMesh();
    for (LcBakeSourceFace& f : none.faces)
        f.texCoordIndex[0] = -1;
    LcBakeSourceMesh nan = stripMesh();
    nan.faces.pop_back();
    nan.positions[1].x = NAN;     // the first two quads
    nan.texCoords[9] = INFINITY;  // texture coordinate 4: the right quad
    LcBakeSourceMesh outOfRange = stripMesh();
    outOfRange.faces = {quad(0, 1, 5, 40, 0, 1, 2, 3), quad(0, 1, 5, 4, 0, 1, 2, 30)};
    const Case cases[] = {{"no UVs", none}, {"NaN", nan}, {"indices", outOfRange}, {"empty", LcBakeSourceMesh()}};
    for (const Case& c : cases)
    {
        LcBakeState s;
        BakeLog log;
        log.attach(s);
        bakeGenerateCage(s, c.mesh);
        EXPECT_EQ(log.alerts, std::vector<std::string>{"The mesh has no valid texture coordinates!"}) << c.name;
        EXPECT_TRUE(s.triangles.empty()) << c.name;
        EXPECT_TRUE(s.cageReady);
    }
}

struct CageFile
{
    QTemporaryDir dir;
    std::string path;
    explicit CageFile(const std::string& text) : path(dir.filePath("cage.obj").toStdString())
    {
        std::ofstream(path) << text;
    }
};

TEST(BakeGeometry, CustomCageKeepsItsFileNormals)
{
    // A quad, a pentagon (fanned into three triangles) and a triangle
    // without normal indices.
    CageFile file("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\n"
                  "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 1\n"
                  "vn 0 0 3\nvn 0 0.5 0.5\n"
                  "f 1/1/1 2/2/1 3/3/1 4/4/2\n"
                  "f 1/1/1 2/2/1 3/3/1 5/5/2 4/4/1\n"
                  "f 1/1 2/2 3/3\n");
    LcBakeState s;
    BakeLog log;
    log.attach(s);
    s.options.useCustomCage = true;
    s.options.cageFile = file.path;
    s.options.subdivide = true;  // a custom cage is never subdivided
    bakeGenerateCage(s, LcBakeSourceMesh());
    EXPECT_EQ(log.alerts, std::vector<std::string>{"The mesh has some invalid texture coordinates!"});
    EXPECT_TRUE(log.has("Split 1 faces of more than four corners into triangles"));
    ASSERT_EQ(s.faces.size(), 4u);
    EXPECT_EQ(s.triangles.size(), 5u);
    EXPECT_EQ(s.vertexNormals, (std::vector<Point3>{{0, 0, 3}, {0, 0.5f, 0.5f}}));
    // The face normal is the file normal of the last corner.
    EXPECT_EQ(s.faces[0].faceNormal[1], 0.5f);
    EXPECT_EQ(s.faces[1].faceNormal[2], 3.0f);  // (1, 2, 3): normal 1
    EXPECT_EQ(s.faces[2].faceNormal[2], 0.5f);  // (1, 3, 5): normal 2
    EXPECT_EQ(s.triangles[0].normal[0][2], 3.0f);
    EXPECT_FALSE(log.has("Subdivide mesh..."));
}

TEST(BakeGeometry, CustomCageRefusals)
{
    struct Case
    {
        const char* name;
        const char* text;  // null: no file
        const char* alert;
    } cases[] = {
        {"no vn", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n", "The custom cage mesh has no normals!"},
        {"missing file", nullptr, "Couldn't load custom cage file!"},
        {"bad index", "v 0 0 0\nf 1 2 7\n", "Couldn't load custom cage file!"},
        {"no normal indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1 2/1 3/1\n",
         "The mesh has no valid texture coordinates!"},
        {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/2 3/1/1\n",
         "The mesh has no valid texture coordinates!"},
        {"NaN normal", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 nan 1\nf 1/1/1 2/1/1 3/1/1\n",
         "The mesh has no valid texture coordinates!"},
    };
    for (const Case& c : cases)
    {
        CageFile file(c.text ? c.text : "");
        LcBakeState s;
        BakeLog log;
        log.attach(s);
        int progressEnded = 0;
        s.report.endProgress = [&] { ++progressEnded; };
        s.options.useCustomCage = true;
        s.options.cageFile = c.text ? file.path : file.path + ".missing";
        bakeGenerateCage(s, stripMesh());
        EXPECT_EQ(log.alerts, std::vector<std::string>{c.alert}) << c.name;
        EXPECT_TRUE(s.triangles.empty()) << c.name;
        EXPECT_TRUE(s.faces.empty()) << c.name;
        EXPECT_EQ(progressEnded, std::string(c.alert).rfind("The mesh", 0) == 0 ? 0 : 1) << c.name;
    }
}

// A unit cube of six quads with one texture coordinate per corner of each
// face (24, every face its own island).
LcBakeSourceMesh cube()
{
    LcBakeSourceMesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f)
    {
        m.faces.push_back(quad(faces[f][0], faces[f][1], faces[f][2], faces[f][3], 4 * f, 4 * f + 1, 4 * f + 2,
                               4 * f + 3));
        m.texCoords.insert(m.texCoords.end(), {0, 0, 1, 0, 1, 1, 0, 1});
    }
    return m;
}

TEST(BakeSubdivision, LevelsAndOptions)
{
    struct Case
    {
        bool subdivide;
        int levels;
        size_t faces, vertices;
    } cases[] = {{false, 3, 6, 8}, {true, 0, 24, 26}, {true, -3, 24, 26}, {true, 1, 24, 26}, {true, 2, 96, 98},
                 {true, 3, 384, 386}};
    for (const Case& c : cases)
    {
        LcBakeState s;
        BakeLog log;
        log.attach(s);
        s.options.subdivide = c.subdivide;
        s.options.subdivideLevels = c.levels;
        ASSERT_TRUE(bakeGatherGeometry(s, cube()));
        EXPECT_EQ(s.faces.size(), c.faces) << c.levels;
        EXPECT_EQ(s.vertices.size(), c.vertices) << c.levels;
        EXPECT_EQ(log.has("Subdivide mesh..."), c.subdivide);
        for (const LcBakeFace& f : s.faces)
        {
            EXPECT_EQ(f.cornerCount, 4);
            EXPECT_EQ(f.faceNormal[0], 0.0f);
        }
        if (!c.subdivide)
        {
            EXPECT_EQ(s.vertices, cube().positions);
        }
    }
}

TEST(BakeSubdivision, KeepUVBorderHoldsTheIslandCorners)
{
    LcBakeState s;
    s.options.subdivide = true;
    s.options.keepUVBorder = true;
    s.options.smoothUV = true;
    ASSERT_TRUE(bakeGatherGeometry(s, cube()));
    // Every island is the unit square: its border coordinates stay on the
    // square's border, the corners at the corners.
    size_t corners = 0;
    for (size_t t = 0; t < s.texCoords.size() / 2; ++t)
    {
        const float u = s.texCoords[2 * t], v = s.texCoords[2 * t + 1];
        corners += (u == 0 || u == 1) && (v == 0 || v == 1);
    }
    EXPECT_EQ(corners, 24u);
}

TEST(BakeSubdivision, TooManyLevelsAreRefusedBeforeTheKernelRuns)
{
    LcBakeState s;
    BakeLog log;
    log.attach(s);
    s.options.subdivide = true;
    s.options.subdivideLevels = 12;
    bakeGenerateCage(s, cube());
    EXPECT_EQ(log.alerts, std::vector<std::string>{"Couldn't allocate enough memory!"});
    EXPECT_TRUE(s.triangles.empty());
    EXPECT_TRUE(s.cageReady);
    EXPECT_EQ(bakePredictedFaces(6, 12), size_t(6) << 24);
}

// A wavy 48 x 48 quad grid with one texture island: two subdivision levels
// make a cage of 37k quads, long enough for the kernel's loops and the
// triangle steps to pause many times.
LcBakeSourceMesh wavyGrid()
{
    constexpr int n = 48;
    LcBakeSourceMesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            m.positions.emplace_back(float(x), float(y), 2.0f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)));
            m.texCoords.insert(m.texCoords.end(), {float(x) / n, float(y) / n});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            m.faces.push_back(quad(a, b, c, d, a, b, c, d));
        }
    return m;
}

// Long cage steps give the window turns through the pause hook without
// changing a bit of the triangles; Escape at any of those turns leaves an
// empty cage and no half-made one.
TEST(BakeSubdivision, PausesKeepTheCageAndEscapeAtAnyPauseEmptiesIt)
{
    const LcBakeSourceMesh grid = wavyGrid();
    auto generate = [&](LcBakeState& s) {
        s.options.subdivide = true;
        s.options.subdivideLevels = 2;
        bakeGenerateCage(s, grid);
    };
    LcBakeState plain;
    generate(plain);
    ASSERT_EQ(plain.triangles.size(), size_t(2 * 48 * 48 * 16));

    LcBakeState paused;
    size_t pauses = 0;
    paused.report.pause = [&]() { return ++pauses == 0; };
    generate(paused);
    ASSERT_EQ(paused.triangles.size(), plain.triangles.size());
    EXPECT_EQ(0, std::memcmp(paused.triangles.data(), plain.triangles.data(),
                             plain.triangles.size() * sizeof(LcBakeTriangle)));
    EXPECT_EQ(paused.uvVertices, plain.uvVertices);
    // Copies, kernel steps and slices, normals, triangles and frames.
    EXPECT_GT(pauses, 60u) << pauses;

    for (size_t k : {size_t(1), pauses / 4, pauses / 2, 3 * pauses / 4, pauses - 1})
    {
        SCOPED_TRACE(k);
        LcBakeState s;
        size_t asked = 0;
        bool cancelled = false;
        // Cancelled stays cancelled, as the driver's hook does.
        s.report.pause = [&]() { return cancelled = cancelled || ++asked == k; };
        generate(s);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(s.triangles.empty());
    }
}

// The cage's normals, texture-vertex gather and frames run in parallel
// slices with turns between them: three levels of the grid (295k
// triangles, several slices) give on eight threads with turns the cage of
// one thread without them, bit for bit.
TEST(BakeSubdivision, ParallelSlicesGiveTheOneThreadCage)
{
    const LcBakeSourceMesh grid = wavyGrid();
    auto generate = [&](int threads, bool turns) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        auto s = std::make_unique<LcBakeState>();
        s->options.subdivide = true;
        s->options.subdivideLevels = 3;
        size_t pauses = 0;
        if (turns)
            s->report.pause = [&pauses]() { return ++pauses == 0; };
        bakeGenerateCage(*s, grid);
        EXPECT_EQ(turns, pauses > 0);
        return s;
    };
    const auto one = generate(1, false), many = generate(8, true);
    ASSERT_EQ(one->triangles.size(), size_t(2 * 48 * 48 * 64));
    ASSERT_EQ(many->triangles.size(), one->triangles.size());
    EXPECT_EQ(0, std::memcmp(many->triangles.data(), one->triangles.data(),
                             one->triangles.size() * sizeof(LcBakeTriangle)));
    EXPECT_EQ(many->uvVertices, one->uvVertices);
    ASSERT_EQ(many->vertexNormals.size(), one->vertexNormals.size());
    EXPECT_EQ(0, std::memcmp(many->vertexNormals.data(), one->vertexNormals.data(),
                             one->vertexNormals.size() * sizeof(Point3)));
}

} // namespace
