#include "support/HierarchyTestMeshes.h"

#include "objects/referencemesh/LcReferenceMeshData.h"
#include "scene/LcRay.h"
#include "spatial/LcBVH.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tbb/global_control.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <limits>
#include <cstring>
#include <cmath>
#include <set>

namespace
{

// Fills a reference mesh with a test mesh, every triangle in group 0.
void fill(LcReferenceMeshData& mesh, const TestMesh& m)
{
    mesh.vertexCount = m.vertexCount();
    mesh.positions.reset(new float[m.positions.size()]);
    std::copy(m.positions.begin(), m.positions.end(), mesh.positions.get());
    mesh.triangleCount = m.triangleCount();
    mesh.triangles.reset(new LcReferenceMeshTriangle[mesh.triangleCount]);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            mesh.triangles[t].cornerVertices[k] = m.faces[3 * t + k];
    mesh.triangleNormals.reset(new float[size_t(3) * mesh.triangleCount]);
    auto* world = new LcReferenceMeshGroup;
    world->name = world->initialName = "world";
    mesh.groups.push_back(world);
}

void process(LcReferenceMeshData& mesh)
{
    mesh.unitize();
    mesh.calculateTriangleNormals();
    ASSERT_TRUE(mesh.calculateVertexNormals());
    mesh.calculateStats();
    mesh.buildVertexNeighbours();
}

} // namespace

TEST(LcReferenceMeshData, NamesAndInitialState)
{
    const struct
    {
        const char* given;
        const char* name;
    } cases[] = {{"/scans/2024/head.scan.obj", "head"},
                 {"C:\\scans\\head.scan.obj", "head"},
                 {"bunny", "bunny"}};
    for (const auto& c : cases)
    {
        LcReferenceMeshData mesh(c.given, c.given);
        EXPECT_EQ(mesh.name, c.name);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(mesh.cacheTag).hasMatch());
        EXPECT_EQ(mesh.cacheBaseName, mesh.name + "_" + mesh.cacheTag);
        EXPECT_TRUE(mesh.fileFolder.endsWith('/'));
    }
    LcReferenceMeshData mesh("a.obj", "/tmp/a.obj");
    EXPECT_TRUE(mesh.groups.empty());
    EXPECT_FALSE(mesh.positions || mesh.triangles || mesh.normals || mesh.mask || mesh.bvh);
    EXPECT_EQ(mesh.vertexCount + mesh.triangleCount + mesh.normalCount, 0u);
    EXPECT_TRUE(mesh.wireframe && mesh.smoothShade && mesh.useVertexColors);
    EXPECT_FALSE(mesh.boundingBox || mesh.contour || mesh.active || mesh.hasMask);
    EXPECT_EQ(mesh.stats.boundsMin[0], INFINITY);
    EXPECT_EQ(mesh.stats.boundsMax[2], -INFINITY);
    EXPECT_EQ(LcReferenceMeshData::batchSizeFromPreference(0), 4096u);
    EXPECT_EQ(LcReferenceMeshData::batchSizeFromPreference(1000), 1000u);
}

TEST(LcReferenceMeshData, UnitizeAndStatistics)
{
    // A flat right triangle with legs 2 and 4 plus a triangle whose corners
    // coincide: no area, no edges, but it counts in every mean.
    TestMesh m;
    m.positions = {1, 1, 0, 3, 1, 0, 1, 5, 0, 1, 1, 0};
    m.faces = {0, 1, 2, 3, 3, 3};
    LcReferenceMeshData mesh("flat", "flat.obj");
    fill(mesh, m);
    mesh.unitize();
    EXPECT_EQ(mesh.center[0], 2.0f);
    EXPECT_EQ(mesh.center[1], 3.0f);
    EXPECT_EQ(mesh.size[0], 2.0f);
    EXPECT_EQ(mesh.size[1], 4.0f);
    EXPECT_EQ(mesh.size[2], 0.0f);
    EXPECT_EQ(mesh.unitScale, 0.5f);
    mesh.calculateStats();
    const LcReferenceMeshStats& s = mesh.stats;
    EXPECT_EQ(s.minArea, 0.0f); // starts from the box volume, which is 0
    EXPECT_EQ(s.maxArea, 4.0f);
    EXPECT_EQ(s.totalArea, 4.0f);
    EXPECT_EQ(s.meanArea, 2.0f);
    EXPECT_EQ(s.minEdgeLength, 2.0f);
    EXPECT_FLOAT_EQ(s.maxEdgeLength, std::sqrt(20.0f));
    const float perimeter = 6.0f + std::sqrt(20.0f);
    EXPECT_FLOAT_EQ(s.maxPerimeter, perimeter);
    EXPECT_EQ(s.minPerimeter, 0.0f);
    EXPECT_FLOAT_EQ(s.meanPerimeter, perimeter / 2);
    EXPECT_FLOAT_EQ(s.meanEdgeLength, perimeter / 6);
    EXPECT_EQ(s.boundsMin[1], 1.0f);
    EXPECT_EQ(s.boundsMax[1], 5.0f);
    EXPECT_EQ(s.boundsCenter[1], 3.0f);
    EXPECT_EQ(s.boundsSize[1], 4.0f);
    EXPECT_EQ(s.meshSize[1], 4.0f);

    // All vertices in one point: unit scale +∞. No vertices: defaults stay.
    LcReferenceMeshData point("p", "p.obj");
    TestMesh single;
    single.positions = {2, 2, 2, 2, 2, 2};
    fill(point, single);
    point.unitize();
    EXPECT_EQ(point.unitScale, INFINITY);
    LcReferenceMeshData empty("e", "e.obj");
    empty.unitize();
    EXPECT_EQ(empty.unitScale, 1.0f);
    empty.calculateStats();
    EXPECT_EQ(empty.stats.totalArea, 0.0f);
    EXPECT_EQ(empty.stats.boundsMin[0], INFINITY);
}

TEST(LcReferenceMeshData, UnitizeBoxMatchesThePlainFold)
{
    // Several runs of vertices, with NaN coordinates (first and later), signed
    // zeros and equal extremes: centre and size are the plain serial fold's
    // (std::min and std::max from the first vertex on), bit for bit.
    auto plainBox = [](const std::vector<float>& p, float* center, float* size) {
        const size_t n = p.size() / 3;
        float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
        for (size_t v = 1; v < n; ++v)
            for (int i = 0; i < 3; ++i)
            {
                lo[i] = std::min(lo[i], p[3 * v + i]);
                hi[i] = std::max(hi[i], p[3 * v + i]);
            }
        for (int i = 0; i < 3; ++i)
            center[i] = (lo[i] + hi[i]) * 0.5f;
        for (int i = 0; i < 3; ++i)
        {
            float smallest = p[i] - center[i], largest = smallest;
            for (size_t v = 1; v < n; ++v)
            {
                const float d = p[3 * v + i] - center[i];
                smallest = std::min(smallest, d);
                largest = std::max(largest, d);
            }
            size[i] = std::fabs(smallest) + std::fabs(largest);
        }
    };
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    const size_t n = 300001;
    std::vector<float> base(3 * n);
    for (size_t v = 0; v < n; ++v)
        for (int i = 0; i < 3; ++i)
            base[3 * v + i] = std::sin(0.37f * float(v) + float(i)) * float(1 + i) + 0.001f * float(v % 97);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        std::vector<std::pair<size_t, float>> set; // (index into the array, value)
    } cases[] = {
        {"plain", {}},
        {"NaN later", {{3 * 70000, nan}, {3 * 200000 + 1, nan}, {3 * 300000 + 2, nan}}},
        {"NaN first", {{0, nan}, {4, nan}}},
        {"a whole run of NaN", {}},
        {"signed zeros at the extremes", {}},
    };
    for (const auto& c : cases)
    {
        std::vector<float> p = base;
        for (const auto& s : c.set)
            p[s.first] = s.second;
        if (std::string(c.what) == "a whole run of NaN")
            for (size_t v = 1; v < 140000; ++v)
                p[3 * v] = nan;
        if (std::string(c.what) == "signed zeros at the extremes")
            for (size_t v = 0; v < n; ++v)
                for (int i = 0; i < 3; ++i)
                    p[3 * v + i] = v % 3 == 0 ? 0.0f : v % 3 == 1 ? -0.0f : 0.0f;
        TestMesh m;
        m.positions = p;
        LcReferenceMeshData mesh("box", "box.obj");
        fill(mesh, m);
        mesh.unitize();
        float center[3], size[3];
        plainBox(p, center, size);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(bits(mesh.center[i]), bits(center[i])) << c.what << " axis " << i;
            EXPECT_EQ(bits(mesh.size[i]), bits(size[i])) << c.what << " axis " << i;
        }
    }
}

TEST(LcReferenceMeshData, VertexNormalsMatchThePlainSum)
{
    // Scattered corners, repeated corners, vertices no triangle uses and
    // more vertices than one run: each vertex normal is the plain sum of its
    // triangles' normals in triangle order, divided and normalised, bit for bit.
    TestMesh m;
    const uint32_t V = 50021, T = 200003;
    for (uint32_t v = 0; v < V; ++v)
    {
        m.positions.push_back(std::sin(0.7f * float(v)));
        m.positions.push_back(std::cos(1.3f * float(v)));
        m.positions.push_back(0.001f * float(v % 1000));
    }
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (uint32_t t = 0; t < T; ++t)
    {
        const uint32_t a = next() % (V - 100);
        m.faces.push_back(a);
        m.faces.push_back(t % 7 == 0 ? a : next() % (V - 100));
        m.faces.push_back(next() % (V - 100));
    }
    LcReferenceMeshData mesh("n", "n.obj");
    fill(mesh, m);
    mesh.calculateTriangleNormals();
    ASSERT_TRUE(mesh.calculateVertexNormals());
    std::vector<float> sums(3 * size_t(V), 0.0f);
    std::vector<uint32_t> counts(V, 0);
    for (uint32_t t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t v = m.faces[3 * t + k];
            for (int i = 0; i < 3; ++i)
                sums[3 * v + i] += mesh.triangleNormals[3 * size_t(t) + i];
            ++counts[v];
        }
    ASSERT_EQ(mesh.normalCount, V);
    for (uint32_t v = 0; v < V; ++v)
    {
        float* s = &sums[3 * size_t(v)];
        if (counts[v] != 0)
        {
            for (int i = 0; i < 3; ++i)
                s[i] /= float(counts[v]);
            const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            if (len != 0.0f)
                for (int i = 0; i < 3; ++i)
                    s[i] /= len;
        }
        ASSERT_EQ(0, std::memcmp(s, &mesh.normals[3 * size_t(v)], 12)) << v;
    }
}

TEST(LcReferenceMeshData, NormalsOfASphere)
{
    TestMesh sphere = makeSphere(16, 24);
    sphere.positions.insert(sphere.positions.end(), {5, 5, 5}); // used by no triangle
    LcReferenceMeshData mesh("sphere", "sphere.obj");
    fill(mesh, sphere);
    process(mesh);
    ASSERT_EQ(mesh.normalCount, mesh.vertexCount);
    const uint32_t lonely = mesh.vertexCount - 1;
    for (uint32_t v = 0; v < lonely; ++v)
    {
        const Point3 p = mesh.getVertexPosition(v);
        const float* n = &mesh.normals[3 * v];
        EXPECT_GT(n[0] * p.x + n[1] * p.y + n[2] * p.z, 0.99f) << "vertex " << v;
        EXPECT_GT(mesh.getVertexNormal(v).dot(p), 0.99f);
    }
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
    {
        const auto& tri = mesh.triangles[t];
        EXPECT_TRUE(std::equal(tri.cornerNormals, tri.cornerNormals + 3, tri.cornerVertices));
        Point3 a, b, c;
        mesh.getTriangleVertices(t, a, b, c);
        EXPECT_GT(mesh.getTriangleNormal(t).dot((a + b + c) / 3), 0.0f); // outward
    }
    // The smallest perimeter is a real one, not the start value.
    EXPECT_GT(mesh.stats.minPerimeter, 0.0f);
    EXPECT_LT(mesh.stats.minPerimeter, mesh.stats.maxPerimeter);
    EXPECT_EQ(mesh.normals[3 * lonely], 0.0f);
    EXPECT_EQ(mesh.getVertexNormal(lonely), Point3(1, 0, 0));
    EXPECT_TRUE(mesh.vertexLists[lonely].neighbourVertices.empty());
    EXPECT_EQ(mesh.getVertexPosition(mesh.vertexCount), Point3(0, 0, 0));
    EXPECT_EQ(mesh.getVertexPosition(lonely), Point3(5, 5, 5));
}

TEST(LcReferenceMeshData, VertexListsHoldEachNeighbourOnce)
{
    // A sphere plus one triangle that names vertex 0 twice.
    TestMesh m = makeSphere(12, 16);
    m.faces.insert(m.faces.end(), {0, 0, 5});
    LcReferenceMeshData mesh("s", "s.obj");
    fill(mesh, m);
    process(mesh);
    const uint32_t degenerate = mesh.triangleCount - 1;
    const LcIndexSpan incident = mesh.vertexLists[0].incidentTriangles;
    EXPECT_EQ(std::count(incident.begin(), incident.end(), degenerate), 2);
    std::vector<uint32_t> adjacency{99};
    mesh.getVertexAdjacency(0, adjacency, true);
    EXPECT_EQ(std::count(adjacency.begin(), adjacency.end(), degenerate), 1);
    EXPECT_EQ(adjacency.size(), incident.size() - 1);
    // Without clearing, the second vertex adds only triangles not yet listed.
    const size_t before = adjacency.size();
    mesh.getVertexAdjacency(5, adjacency, false);
    EXPECT_EQ(std::set<uint32_t>(adjacency.begin(), adjacency.end()).size(), adjacency.size());
    EXPECT_GT(adjacency.size(), before);

    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
    {
        const LcIndexSpan n = mesh.vertexLists[v].neighbourVertices;
        EXPECT_EQ(std::set<uint32_t>(n.begin(), n.end()).size(), n.size()) << "vertex " << v;
        for (uint32_t w : n)
        {
            const LcIndexSpan back = mesh.vertexLists[w].neighbourVertices;
            EXPECT_NE(std::find(back.begin(), back.end(), v), back.end());
        }
    }
    // The pole's neighbours: the 16 vertices of the first ring and, through
    // the triangle that names it twice, the pole itself.
    EXPECT_EQ(mesh.vertexLists[0].neighbourVertices.size(), 17u);
}

// The lists as a plain serial pass over the triangles in order builds them,
// entry for entry: each vertex's incident triangles once per corner in
// triangle order, and its neighbours each once, in the order its corners
// meet them (the next corner, then the one after).
static void expectSerialLists(const LcReferenceMeshData& mesh)
{
    std::vector<std::vector<uint32_t>> incident(mesh.vertexCount), neighbours(mesh.vertexCount);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint32_t* c = mesh.triangles[t].cornerVertices;
        for (int k = 0; k < 3; ++k)
        {
            incident[c[k]].push_back(t);
            for (uint32_t w : {c[(k + 1) % 3], c[(k + 2) % 3]})
                if (std::find(neighbours[c[k]].begin(), neighbours[c[k]].end(), w) == neighbours[c[k]].end())
                    neighbours[c[k]].push_back(w);
        }
    }
    ASSERT_EQ(mesh.vertexLists.size(), mesh.vertexCount);
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
    {
        const LcIndexSpan t = mesh.vertexLists[v].incidentTriangles;
        const LcIndexSpan n = mesh.vertexLists[v].neighbourVertices;
        ASSERT_EQ(std::vector<uint32_t>(t.begin(), t.end()), incident[v]) << "vertex " << v;
        ASSERT_EQ(std::vector<uint32_t>(n.begin(), n.end()), neighbours[v]) << "vertex " << v;
    }
}

TEST(LcReferenceMeshData, VertexListsMatchASerialPass)
{
    // Random triangles over few vertices (so valences are high and spread,
    // with repeated corners and repeated triangles), and a fan whose centre
    // also closes a second fan: valences from 1 to well past a short list.
    struct Case
    {
        uint32_t vertices, triangles, seed;
    };
    for (const Case c : {Case{5, 40, 1}, Case{30, 400, 2}, Case{200, 3000, 3}, Case{2, 10, 4}})
    {
        SCOPED_TRACE(c.seed);
        std::srand(c.seed);
        TestMesh m;
        for (uint32_t v = 0; v < c.vertices; ++v)
            m.positions.insert(m.positions.end(), {float(v), float(v * v % 7), 0.0f});
        for (uint32_t t = 0; t < c.triangles; ++t)
            for (int k = 0; k < 3; ++k)
                m.faces.push_back(uint32_t(std::rand()) % c.vertices);
        LcReferenceMeshData mesh("random", "random.obj");
        fill(mesh, m);
        mesh.buildVertexNeighbours();
        expectSerialLists(mesh);
    }
    TestMesh fan;
    for (uint32_t v = 0; v < 402; ++v)
        fan.positions.insert(fan.positions.end(), {float(v), 1.0f, 0.0f});
    for (uint32_t i = 1; i < 200; ++i)
        fan.faces.insert(fan.faces.end(), {0, i, i + 1});
    for (uint32_t i = 201; i < 401; ++i)
        fan.faces.insert(fan.faces.end(), {i + 1, 0, i});
    LcReferenceMeshData mesh("fan", "fan.obj");
    fill(mesh, fan);
    mesh.buildVertexNeighbours();
    expectSerialLists(mesh);
}

TEST(LcReferenceMeshData, VertexListsOfALargeShuffledGridMatchASerialPass)
{
    // A grid with borders (valences 2 to 6), its vertices numbered at random
    // so that each triangle's corners lie far apart in the arrays, a fan of
    // 300 triangles around one of its vertices, a degenerate triangle and
    // vertices no triangle uses: tens of thousands of vertices and
    // triangles, so the lists are built in many parts on every thread.
    constexpr uint32_t columns = 180, rows = 130;
    std::vector<uint32_t> number(columns * rows + 310);
    for (uint32_t i = 0; i < number.size(); ++i)
        number[i] = i;
    std::srand(17);
    for (size_t i = number.size() - 1; i > 0; --i)
        std::swap(number[i], number[size_t(std::rand()) % (i + 1)]);
    TestMesh m;
    m.positions.assign(3 * number.size(), 0.0f);
    auto at = [&](uint32_t x, uint32_t y) { return number[y * columns + x]; };
    for (uint32_t y = 0; y + 1 < rows; ++y)
        for (uint32_t x = 0; x + 1 < columns; ++x)
            m.faces.insert(m.faces.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1),
                                           at(x, y + 1)});
    const uint32_t centre = at(columns / 2, rows / 2);
    for (uint32_t i = 0; i < 300; ++i)
        m.faces.insert(m.faces.end(), {centre, number[columns * rows + i], number[columns * rows + i + 1]});
    m.faces.insert(m.faces.end(), {centre, at(0, 0), centre});
    LcReferenceMeshData mesh("grid", "grid.obj");
    fill(mesh, m);
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        mesh.buildVertexNeighbours();
        expectSerialLists(mesh);
    }
    EXPECT_EQ(mesh.vertexLists[centre].neighbourVertices.size(), 6u + 301u + 2u);
    EXPECT_EQ(mesh.vertexLists[number.back()].incidentTriangles.size(), 0u);
}

TEST(LcReferenceMeshData, VertexListsInAHandedOnBlockKeepNoneOfItsValues)
{
    // The block a load's normal step leaves holds the corners, which the
    // lists then overwrite with their incident triangles; any stale value
    // left in it would name a wrong triangle. A block too small is passed
    // over for one of the lists' own.
    const TestMesh m = makeSphere(120, 90);
    LcReferenceMeshData mesh("grid", "grid.obj");
    fill(mesh, m);
    const size_t corners = 3 * size_t(mesh.triangleCount);
    for (const size_t count : {corners, corners + 4096, corners - 1})
    {
        SCOPED_TRACE(count);
        LcIndexBlock block;
        block.indices.reset(new uint32_t[count]);
        std::fill_n(block.indices.get(), count, 0xFFFFFFF0u);
        block.count = count;
        const uint32_t* given = block.indices.get();
        mesh.buildVertexNeighbours(std::move(block));
        expectSerialLists(mesh);
        EXPECT_EQ(mesh.vertexLists[0].incidentTriangles.begin() == given, count >= corners);
    }
    // The normals step's own block, as a load hands it on.
    mesh.unitize();
    mesh.calculateTriangleNormals();
    LcIndexBlock left;
    ASSERT_TRUE(mesh.calculateVertexNormals(&left));
    ASSERT_EQ(left.count, corners);
    const uint32_t* given = left.indices.get();
    mesh.buildVertexNeighbours(std::move(left));
    expectSerialLists(mesh);
    EXPECT_EQ(mesh.vertexLists[0].incidentTriangles.begin(), given);
}

TEST(LcReferenceMeshData, VertexListsOfAVertexOfAMillionTriangles)
{
    // One polygon of a million corners split as a fan: the centre's lists
    // must be built in time linear in its valence (a search per candidate
    // takes minutes here).
    constexpr uint32_t n = 1000000;
    LcReferenceMeshData mesh("fan", "fan.obj");
    mesh.vertexCount = n + 2;
    mesh.positions.reset(new float[size_t(3) * mesh.vertexCount]());
    mesh.triangleCount = n;
    mesh.triangles.reset(new LcReferenceMeshTriangle[n]);
    for (uint32_t t = 0; t < n; ++t)
    {
        const uint32_t corners[3] = {0, t + 1, t + 2};
        std::copy(corners, corners + 3, mesh.triangles[t].cornerVertices);
    }
    mesh.buildVertexNeighbours();
    const LcIndexSpan centre = mesh.vertexLists[0].neighbourVertices;
    std::vector<uint32_t> sorted(centre.begin(), centre.end());
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), size_t(n) + 1);
    for (uint32_t i = 0; i <= n; ++i)
        ASSERT_EQ(sorted[i], i + 1);
    EXPECT_EQ(mesh.vertexLists[0].incidentTriangles.size(), n);
    EXPECT_EQ(mesh.vertexLists[n / 2].neighbourVertices.size(), 3u);
    EXPECT_EQ(mesh.vertexLists[n + 1].neighbourVertices.size(), 2u);
}

TEST(LcReferenceMeshData, VertexListsDoNotDependOnTheThreadCount)
{
    TestMesh m = makeTriangleSoup(150000, 11);
    std::vector<std::vector<uint32_t>> lists[2];
    for (int run = 0; run < 2; ++run)
    {
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, run ? 8 : 1);
        LcReferenceMeshData mesh("soup", "soup.obj");
        fill(mesh, m);
        mesh.buildVertexNeighbours();
        for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        {
            const LcIndexSpan n = mesh.vertexLists[v].neighbourVertices;
            const LcIndexSpan t = mesh.vertexLists[v].incidentTriangles;
            lists[run].emplace_back(n.begin(), n.end());
            lists[run].emplace_back(t.begin(), t.end());
        }
    }
    EXPECT_TRUE(lists[0] == lists[1]);
}

TEST(LcReferenceMeshData, ClearAndHierarchy)
{
    QStringList log;
    LcReferenceMeshLog sink;
    sink.line = [&](const QString& s) { log << s; };
    LcReferenceMeshData mesh("sphere", "sphere.obj", sink);
    fill(mesh, makeSphere(10, 12));
    process(mesh);
    mesh.buildHierarchy(LcBVHLog());
    ASSERT_TRUE(mesh.bvh);
    EXPECT_FALSE(mesh.bvh->isVertexTree());
    const float scale = mesh.unitScale;
    log.clear();
    mesh.clear();
    EXPECT_EQ(log, QStringList({"Clear render data...", "Clear refs...", "Clear bvh...",
                                "Clear groups...", "Clear ancestors...",
                                "Clear triangles per vertex...", "Clear vertex neighbours...",
                                "Clear vertices...", "Clear mask...", "Clear vertex colors...",
                                "Clear vertex normals...", "Clear triangle normals...",
                                "Clear texture coordinates...", "Clear triangles..."}));
    EXPECT_FALSE(mesh.bvh || mesh.positions || mesh.triangles || mesh.normals);
    EXPECT_EQ(mesh.vertexCount + mesh.triangleCount + mesh.normalCount, 0u);
    EXPECT_TRUE(mesh.groups.empty() && mesh.vertexLists.empty());
    EXPECT_EQ(mesh.unitScale, scale); // the box and scale outlive a clear

    // A point cloud: no triangles, so the statistics have no box; the tree
    // over its vertices still finds every vertex.
    LcReferenceMeshData cloud("cloud", "cloud.ply");
    TestMesh points = makePointCloud(500, 3);
    fill(cloud, points);
    cloud.normals.reset(new float[points.normals.size()]);
    std::copy(points.normals.begin(), points.normals.end(), cloud.normals.get());
    cloud.normalCount = cloud.vertexCount;
    cloud.calculateStats();
    cloud.buildHierarchy(LcBVHLog());
    ASSERT_TRUE(cloud.bvh && cloud.bvh->isVertexTree());
    for (uint32_t v = 0; v < cloud.vertexCount; v += 37)
    {
        uint32_t found = 0;
        ASSERT_TRUE(cloud.bvh->closestVertex(cloud.getVertexPosition(v), found));
        EXPECT_EQ(found, v);
    }
    // Its disks need a normal per vertex: with fewer (a file's own count)
    // the vertices stay points that rays do not hit but nearest queries find.
    LcRay down(Point3(0, 0, 2), Point3(0, 0, -1));
    uint32_t prim;
    float tt, u, v;
    ASSERT_TRUE(cloud.bvh->intersectRay(down, prim, tt, u, v, false, false));
    cloud.normalCount = 10;
    cloud.buildHierarchy(LcBVHLog());
    EXPECT_GT(cloud.bvh->getDiskRadius(), 0.0f);
    down = LcRay(Point3(0, 0, 2), Point3(0, 0, -1));
    EXPECT_FALSE(cloud.bvh->intersectRay(down, prim, tt, u, v, false, false));
    uint32_t found = 0;
    ASSERT_TRUE(cloud.bvh->closestVertex(cloud.getVertexPosition(7), found));
    EXPECT_EQ(found, 7u);
}

namespace
{
// Caps this process's address space at what it uses now plus `headroom`
// for its lifetime, so a huge allocation fails at once on any machine
// (however much memory it has, whatever its overcommit rule) instead of
// being granted and touched.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(unsigned long long headroom)
    {
        ok = ::getrlimit(RLIMIT_AS, &previous) == 0;
        QFile status("/proc/self/status");
        unsigned long long usedKb = 0;
        if (ok && status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    usedKb = line.simplified().split(' ').value(1).toULongLong();
        ok = ok && usedKb > 0;
        if (!ok)
            return;
        struct rlimit capped = previous;
        capped.rlim_cur = rlim_t(usedKb * 1024 + headroom);
        if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < capped.rlim_cur)
            capped.rlim_cur = previous.rlim_cur;
        ok = ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        if (ok)
            ::setrlimit(RLIMIT_AS, &previous);
    }
    bool ok = false;

private:
    struct rlimit previous = {};
};
}  // namespace

TEST(LcReferenceMeshData, OutOfMemoryFailsTheLoadOnly)
{
    // 4 billion vertices need 64 GB of scratch memory; with the address
    // space capped at 1 GB above today's use that cannot be granted.
    AddressSpaceCap cap(1ull << 30);
    ASSERT_TRUE(cap.ok);
    int alerts = 0;
    LcReferenceMeshLog sink;
    sink.alertOutOfMemory = [&] { ++alerts; };
    LcReferenceMeshData mesh("huge", "huge.obj", sink);
    mesh.vertexCount = 0xFFFFFFF0u;
    EXPECT_FALSE(mesh.calculateVertexNormals());
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(mesh.vertexCount, 0u); // cleared
}

// The import cache folder is shared by every running copy of the program:
// two programs loading a mesh of one name at the same moment must not get
// one set of cache files. A forked copy starts with this process's state,
// so it shows what two programs started alike would do.
TEST(LcReferenceMeshCacheNames, TwoProcessesNeverShareACacheName)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray tag = LcReferenceMeshData::makeCacheTag("head").toLatin1();
        [[maybe_unused]] const ssize_t written = ::write(fds[1], tag.constData(), size_t(tag.size()));
        ::_exit(0);
    }
    const QString mine = LcReferenceMeshData::makeCacheTag("head");
    ::close(fds[1]);
    char buffer[64] = {};
    const ssize_t got = ::read(fds[0], buffer, sizeof(buffer) - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 32);
    EXPECT_NE(QString::fromLatin1(buffer, int(got)), mine);
    // Within one process as well.
    EXPECT_NE(LcReferenceMeshData::makeCacheTag("head"), LcReferenceMeshData::makeCacheTag("head"));
}
