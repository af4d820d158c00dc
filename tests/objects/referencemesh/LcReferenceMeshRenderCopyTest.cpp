// The render copy (one normal and texture coordinate per vertex) and the
// cutting of groups into 16-bit batches, without a GPU.

#include "ReferenceMeshFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>

namespace
{

// A mesh built corner by corner: vertex, normal and texture index per corner.
struct Corner
{
    uint32_t v, n, t;
};

void build(LcReferenceMeshData& mesh, uint32_t V, uint32_t N, uint32_t U,
           const std::vector<std::array<Corner, 3>>& tris, const std::vector<uint8_t>& groupOf = {})
{
    mesh.vertexCount = V;
    mesh.positions.reset(new float[3 * size_t(V)]);
    for (uint32_t i = 0; i < 3 * V; ++i)
        mesh.positions[i] = float(i) + 0.25f;
    mesh.normalCount = N;
    mesh.normals.reset(new float[3 * size_t(N)]);
    for (uint32_t i = 0; i < 3 * N; ++i)
        mesh.normals[i] = -float(i);
    mesh.texCoordCount = U;
    mesh.hasTexCoords = U > 0;
    if (U)
    {
        mesh.texCoords.reset(new float[2 * size_t(U)]);
        for (uint32_t i = 0; i < 2 * U; ++i)
            mesh.texCoords[i] = 1000.0f + float(i);
    }
    mesh.triangleCount = uint32_t(tris.size());
    mesh.triangles.reset(new LcReferenceMeshTriangle[tris.size()]);
    uint8_t groupCount = 1;
    for (uint8_t g : groupOf)
        groupCount = std::max<uint8_t>(groupCount, uint8_t(g + 1));
    for (uint8_t g = 0; g < groupCount; ++g)
    {
        auto* group = new LcReferenceMeshGroup;
        group->name = group->initialName = g == 0 ? QString("world") : QString("g%1").arg(g);
        group->index = g;
        mesh.groups.push_back(group);
    }
    for (size_t t = 0; t < tris.size(); ++t)
    {
        for (int c = 0; c < 3; ++c)
        {
            mesh.triangles[t].cornerVertices[c] = tris[t][c].v;
            mesh.triangles[t].cornerNormals[c] = tris[t][c].n;
            mesh.triangles[t].cornerTexCoords[c] = tris[t][c].t;
        }
        const uint8_t g = t < groupOf.size() ? groupOf[t] : 0;
        mesh.triangles[t].group = g;
        mesh.groups[g]->triangles.push_back(uint32_t(t));
        ++mesh.groups[g]->triangleCount;
    }
}

// What a corner shows: position, normal and texture coordinate values.
struct Shown
{
    float p[3], n[3], t[2];
    bool operator==(const Shown& o) const
    {
        return std::equal(p, p + 3, o.p) && std::equal(n, n + 3, o.n) && std::equal(t, t + 2, o.t);
    }
};

// Index of the first corner that shows something else, -1 when none.
int firstDifference(const std::vector<Shown>& a, const std::vector<Shown>& b)
{
    if (a.size() != b.size())
        return int(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return int(i);
    return -1;
}

std::vector<Shown> shownCorners(const LcReferenceMeshData& m)
{
    std::vector<Shown> out;
    for (uint32_t t = 0; t < m.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            const auto& tri = m.triangles[t];
            Shown s{};
            for (int a = 0; a < 3; ++a)
            {
                s.p[a] = m.positions[3 * tri.cornerVertices[c] + a];
                s.n[a] = m.normals[3 * tri.cornerNormals[c] + a];
            }
            for (int a = 0; a < 2 && m.hasTexCoords; ++a)
                s.t[a] = m.texCoords[2 * tri.cornerTexCoords[c] + a];
            out.push_back(s);
        }
    return out;
}

int countSplitsLogged(const RecordedLog& log, int which)
{
    int seen = 0;
    for (const QString& line : log.lines)
        if (line.endsWith(" splits") && seen++ == which)
            return line.section(' ', 0, 0).toInt();
    return -1;
}

void expectUnified(const LcReferenceMeshData& m)
{
    for (uint32_t t = 0; t < m.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
        {
            const auto& tri = m.triangles[t];
            ASSERT_LT(tri.cornerVertices[c], m.vertexCount);
            EXPECT_EQ(tri.cornerNormals[c], tri.cornerVertices[c]);
            if (m.hasTexCoords)
            {
                EXPECT_EQ(tri.cornerTexCoords[c], tri.cornerVertices[c]);
            }
        }
    EXPECT_EQ(m.normalCount, m.vertexCount);
}

} // namespace

TEST(LcReferenceMeshRenderCopy, SeamsVertexZeroDegenerateCornersAndOrphans)
{
    struct Case
    {
        const char* what;
        uint32_t V, N, U;
        std::vector<std::array<Corner, 3>> tris;
        int firstPassSplits;
        uint32_t renderVertices;
    };
    const Case cases[] = {
        // Vertex 1 on a seam: two triangles on side A (tc 10) first, then two
        // on side B (tc 11): each side-B corner gets a vertex of its own.
        // Vertex 0 is used by nothing and dropped.
        {"seam", 6, 6, 12,
         {{{{1, 1, 10}, {2, 2, 2}, {3, 3, 3}}},
          {{{1, 1, 10}, {3, 3, 3}, {4, 4, 4}}},
          {{{1, 1, 11}, {4, 4, 4}, {5, 5, 5}}},
          {{{1, 1, 11}, {5, 5, 5}, {2, 2, 2}}}},
         2, 7},
        // Every corner of vertex 0 names texture coordinate 5: three splits,
        // vertex 0 itself is left unused and dropped.
        {"vertex zero", 4, 4, 6,
         {{{{0, 0, 5}, {1, 1, 1}, {2, 2, 2}}},
          {{{0, 0, 5}, {2, 2, 2}, {3, 3, 3}}},
          {{{0, 0, 5}, {3, 3, 3}, {1, 1, 1}}}},
         3, 6},
        // A degenerate triangle names vertex 2 twice with the same indices,
        // after vertex 2 was claimed with another normal: one split moves
        // both corners.
        {"degenerate", 4, 5, 0,
         {{{{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
          {{{2, 4, 0}, {2, 4, 0}, {1, 1, 0}}}},
         1, 4},
        // Already unified: nothing splits, the unused vertices 0, 4..9 go.
        {"orphans", 10, 10, 10, {{{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}}}, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestReference ref("case.obj");
        build(*ref, c.V, c.N, c.U, c.tris);
        const std::vector<Shown> before = shownCorners(*ref);
        std::vector<uint32_t> cornerVertex;
        for (const auto& tri : c.tris)
            for (const Corner& k : tri)
                cornerVertex.push_back(k.v);
        ASSERT_TRUE(ref->optimize());
        EXPECT_EQ(countSplitsLogged(ref.recorded, 0), c.firstPassSplits);
        EXPECT_EQ(ref->vertexCount, c.renderVertices);
        expectUnified(*ref);
        EXPECT_EQ(firstDifference(shownCorners(*ref), before), -1);
        for (size_t k = 0; k < cornerVertex.size(); ++k)
            EXPECT_EQ(ref->ancestors[ref->triangles[k / 3].cornerVertices[k % 3]], cornerVertex[k]);
    }
}

TEST(LcReferenceMeshRenderCopy, RandomIndicesKeepEveryCornerAndFitTheMaps)
{
    // Texture and normal indices unrelated to the vertex indices (the first
    // pass may split nothing, yet the arrays must be re-indexed), and many
    // vertices that no triangle uses next to many splits: the maps must
    // hold V + 3T indices (ASan checks the bounds).
    std::mt19937 random(7);
    for (uint32_t V : {40u, 5000u})
    {
        const uint32_t T = 300;
        std::vector<std::array<Corner, 3>> tris(T);
        for (auto& tri : tris)
            for (Corner& k : tri)
                k = {uint32_t(random() % 40), uint32_t(random() % 7), uint32_t(random() % 9)};
        TestReference ref("random.obj");
        build(*ref, V, 7, 9, tris);
        const std::vector<Shown> before = shownCorners(*ref);
        ASSERT_TRUE(ref->optimize());
        expectUnified(*ref);
        EXPECT_EQ(firstDifference(shownCorners(*ref), before), -1);
    }
    // One texture coordinate per vertex but permuted: no split, still rebuilt.
    TestReference ref("permuted.obj");
    build(*ref, 4, 4, 4, {{{{1, 1, 3}, {2, 2, 1}, {3, 3, 2}}}});
    const std::vector<Shown> before = shownCorners(*ref);
    ASSERT_TRUE(ref->optimize());
    EXPECT_EQ(countSplitsLogged(ref.recorded, 0), 0);
    EXPECT_EQ(firstDifference(shownCorners(*ref), before), -1);
}

TEST(LcReferenceMeshRenderCopy, ArraysThatAreTheCopyAlreadyMatchTheFullRebuild)
{
    // Every corner's three indices equal and every vertex used: optimize
    // keeps the arrays. The same mesh with one unused vertex more goes
    // through the split passes and the orphan removal, and must end in the
    // same copy, bit for bit, each vertex its own ancestor.
    const std::vector<std::array<Corner, 3>> tris = {{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
                                                     {{{0, 0, 0}, {2, 2, 2}, {3, 3, 3}}},
                                                     {{{3, 3, 3}, {2, 2, 2}, {4, 4, 4}}}};
    for (uint32_t U : {0u, 5u})
    {
        SCOPED_TRACE(U);
        TestReference kept("kept.obj"), rebuilt("rebuilt.obj");
        build(*kept, 5, 5, U, tris);
        build(*rebuilt, 6, 6, U ? 6 : 0, tris);
        ASSERT_TRUE(kept->arraysAreRenderCopy());
        ASSERT_FALSE(rebuilt->arraysAreRenderCopy());
        const float* keptPositions = kept->positions.get();
        ASSERT_TRUE(kept->optimize());
        ASSERT_TRUE(rebuilt->optimize());
        EXPECT_EQ(kept->positions.get(), keptPositions); // not rebuilt
        EXPECT_EQ(countSplitsLogged(kept.recorded, 0), 0);
        EXPECT_FALSE(kept->ancestors);
        for (uint32_t v = 0; v < rebuilt->vertexCount; ++v)
            EXPECT_EQ(rebuilt->ancestors[v], v);
        expectSameArrays(*kept, *rebuilt);
    }
    // Three texture coordinates or fewer are replaced by the first, and a
    // corner naming another normal needs a split: neither is the copy.
    TestReference few("few.obj"), split("split.obj");
    build(*few, 3, 3, 3, {{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}});
    build(*split, 4, 4, 0, {{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {{{1, 1, 0}, {3, 3, 0}, {2, 2, 0}}},
                            {{{1, 3, 0}, {2, 2, 0}, {3, 3, 0}}}});
    EXPECT_FALSE(few->arraysAreRenderCopy());
    EXPECT_FALSE(split->arraysAreRenderCopy());
}

TEST(LcReferenceMeshBatches, PlanSizesRefsAndEmptyGroups)
{
    // 10000 triangles with distinct vertices and B = 4096: a batch closes
    // once it holds 4098 vertices, so 1366 triangles a batch.
    {
        TestReference ref("big.obj");
        std::vector<std::array<Corner, 3>> tris(10000);
        for (uint32_t t = 0; t < 10000; ++t)
            for (uint32_t c = 0; c < 3; ++c)
                tris[t][c] = {3 * t + c, 3 * t + c, 0};
        build(*ref, 30000, 30000, 0, tris);
        std::vector<uint32_t> sizes;
        ASSERT_TRUE(ref->planBatches(4096, [&](LcReferenceMeshGroup&, const uint32_t*, uint32_t n,
                                               const uint16_t*, uint32_t d) {
            EXPECT_EQ(n, 3 * d);
            sizes.push_back(d);
            return true;
        }));
        std::vector<uint32_t> expected(7, 1366);
        expected.push_back(10000 - 7 * 1366);
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(ref->groups[0]->batchCount, 8);
    }
    // Two groups sharing vertex 2, plus an empty third group. Every local
    // index names the right vertex and each copy has one ref.
    TestReference ref("groups.obj");
    build(*ref, 5, 5, 0,
          {{{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}}, {{{2, 2, 0}, {3, 3, 0}, {4, 4, 0}}}},
          {0, 1});
    ref->groups.push_back(new LcReferenceMeshGroup);
    ref->renderVertexRefs.assign(5, {});
    uint32_t slots = 0;
    std::vector<uint32_t> perGroupTriangles;
    ASSERT_TRUE(ref->planBatches(4096, [&](LcReferenceMeshGroup& group, const uint32_t* vertices,
                                           uint32_t n, const uint16_t* indices, uint32_t d) {
        slots += n;
        perGroupTriangles.push_back(d);
        for (uint32_t j = 0; j < d; ++j)
            for (int c = 0; c < 3; ++c)
            {
                EXPECT_LT(indices[3 * j + c], n);
                EXPECT_EQ(vertices[indices[3 * j + c]],
                          ref->triangles[group.triangles[j]].cornerVertices[c]);
            }
        return true;
    }));
    EXPECT_EQ(perGroupTriangles, (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ(ref->groups[2]->batchCount, 1);
    ASSERT_EQ(ref->renderVertexRefs[2].size(), 2u);
    EXPECT_EQ(ref->renderVertexRefs[2][0].group, ref->groups[0]);
    EXPECT_EQ(ref->renderVertexRefs[2][1].group, ref->groups[1]);
    size_t refs = 0;
    for (const auto& list : ref->renderVertexRefs)
        refs += list.size();
    EXPECT_EQ(refs, slots);
}

TEST(LcReferenceMeshBatches, BatchSizePreference)
{
    const struct
    {
        int preference;
        uint32_t size;
        bool clamped;
    } cases[] = {{-1, 4096, false}, {0, 4096, false}, {1, 1, false},
                 {65534, 65534, false}, {65535, 65534, true}, {1000000, 65534, true}};
    for (const auto& c : cases)
    {
        bool clamped = !c.clamped;
        EXPECT_EQ(LcReferenceMeshData::batchSizeFromPreference(c.preference, &clamped), c.size);
        EXPECT_EQ(clamped, c.clamped) << c.preference;
    }
}

namespace
{

// The load with the render copy and the planning in place of the GPU.
class PlannedReference : public LcReferenceMeshData
{
public:
    using LcReferenceMeshData::LcReferenceMeshData;
    uint32_t slots = 0;
    bool fail = false;

protected:
    bool prepareRendering() override
    {
        if (!optimize())
            return false;
        renderVertexRefs.assign(vertexCount, {});
        return planBatches(batchSize, [this](LcReferenceMeshGroup&, const uint32_t*, uint32_t n,
                                             const uint16_t*, uint32_t) {
            slots += n;
            return !fail;
        });
    }
    void buildRefs() override { collectVertexRefs(); }
};

} // namespace

TEST(LcReferenceMeshBatches, LoadKeepsTheArraysAndRefsCoverTheSlots)
{
    // A cube with a texture seam on every face (24 texture coordinates),
    // one unused vertex and two groups.
    const QByteArray obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                           "v 9 9 9\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "g a\nf 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
                           "g b\nf 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\n";
    QTemporaryDir folder;
    const QString path = writeTemp(folder, "cube.obj", obj);
    RecordedLog plainLog, plannedLog;
    LcReferenceMeshData plain(path, path, plainLog.make());
    PlannedReference planned(path, path, plannedLog.make());
    plain.cacheFolder = planned.cacheFolder = folder.path() + "/";
    planned.batchSize = 5;
    ASSERT_TRUE(plain.load());
    ASSERT_TRUE(planned.load()) << plannedLog.lines.join("\n").toStdString();
    expectSameArrays(plain, planned);
    ASSERT_EQ(planned.vertexRefs.size(), planned.vertexCount);
    size_t refs = 0;
    for (uint32_t v = 0; v < planned.vertexCount; ++v)
        refs += planned.vertexRefs[v].size();
    EXPECT_EQ(refs, planned.slots);
    EXPECT_TRUE(planned.vertexRefs[8].empty()); // the unused vertex
    EXPECT_GT(planned.slots, 8u);               // seams split corners
    EXPECT_TRUE(planned.renderVertexRefs.empty());
    EXPECT_FALSE(planned.ancestors);

    // Without texture coordinates and unused vertices the cube is its own
    // render copy: the load keeps the arrays as they are and every vertex
    // gets the refs of its one copy.
    const QString plainPath = writeTemp(folder, "plain.obj",
                                        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\n"
                                        "v 1 1 1\nv 0 1 1\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\n"
                                        "f 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
    LcReferenceMeshData plainCube(plainPath, plainPath, plainLog.make());
    PlannedReference plannedCube(plainPath, plainPath, plannedLog.make());
    plainCube.cacheFolder = plannedCube.cacheFolder = folder.path() + "/";
    plannedCube.batchSize = 5;
    ASSERT_TRUE(plainCube.load());
    ASSERT_TRUE(plannedCube.load());
    expectSameArrays(plainCube, plannedCube);
    ASSERT_EQ(plannedCube.vertexRefs.size(), 8u);
    size_t cubeRefs = 0;
    for (uint32_t v = 0; v < 8; ++v)
    {
        EXPECT_FALSE(plannedCube.vertexRefs[v].empty()) << v;
        cubeRefs += plannedCube.vertexRefs[v].size();
    }
    EXPECT_EQ(cubeRefs, plannedCube.slots);
    EXPECT_TRUE(plannedCube.renderVertexRefs.empty());

    // A failing upload fails the load: alert, nothing left to draw.
    PlannedReference failing(path, path, plannedLog.make());
    failing.cacheFolder = folder.path() + "/";
    failing.fail = true;
    EXPECT_FALSE(failing.load());
    EXPECT_EQ(failing.vertexCount, 0u);
    EXPECT_TRUE(failing.groups.empty());
}
