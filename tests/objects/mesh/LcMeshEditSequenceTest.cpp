// Random sequences of single edits on grids small and large (large enough
// for the parallel passes): after every edit and its render refresh, the
// mesh must equal the full recomputation of everything derived from its
// elements: edge lists, edge-face links, side slots, borders (the invariant
// checker), face centres and normals.
#include "MeshTestScene.h"
#include "support/MeshInvariants.h"

#include "objects/mesh/LcMeshParallel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

const Point3 kUp(0.0f, 0.0f, 1.0f);

// n × n quads as an importer leaves them: faces, then edges built from them.
void importGrid(LcMesh& mesh, int n)
{
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh.addVertex(Point3(float(i), float(j), 0.1f * float((i * 7 + j * 3) % 5)), kUp,
                           false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            mesh.addFace(4, v, v + 1, v + w + 1, v + w);
        }
    mesh.buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh.vertices)
        v.needsFaceSearch = 0;
    mesh.linkEdgesToVertices(true);
    mesh.generateRenderData();
}

::testing::AssertionResult matchesRecomputation(const LcMesh& mesh, MeshTestScene& env)
{
    // Face centres and normals recomputed one by one on a copy; side slots,
    // edge-face links and borders by updateBorders.
    auto copy = env.makeMesh();
    copy->vertices = mesh.vertices;
    copy->edges = mesh.edges;
    copy->faces = mesh.faces;
    copy->texCoords = mesh.texCoords;
    copy->vertexCount = mesh.vertexCount;
    copy->edgeCount = mesh.edgeCount;
    copy->faceCount = mesh.faceCount;
    copy->texCoordCount = mesh.texCoordCount;
    copy->updateBorders(false);
    for (int f = 0; f < int(copy->faces.size()); ++f) {
        copy->computeFaceCenter(f);
        copy->updateFaceNormal(f, false);
    }
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const LcMesh::Face& a = mesh.faces[f];
        const LcMesh::Face& b = copy->faces[f];
        if (!(a.center == b.center) || !(a.normal == b.normal))
            return ::testing::AssertionFailure() << "face " << f << " centre or normal is stale";
        if (!std::equal(a.edges, a.edges + a.count, b.edges))
            return ::testing::AssertionFailure() << "face " << f << " side slots differ";
    }
    for (size_t e = 0; e < mesh.edges.size(); ++e) {
        std::vector<int32_t> x = mesh.edges[e].faces, y = copy->edges[e].faces;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        if (x != y || mesh.edges[e].border != copy->edges[e].border)
            return ::testing::AssertionFailure() << "edge " << e << " faces or border differ";
    }
    return ::testing::AssertionSuccess();
}

// A digest of the whole element state, to compare runs of two builds.
uint64_t digest(const LcMesh& mesh, uint64_t h)
{
    auto mix = [&h](uint64_t x) { h = (h ^ x) * 0x100000001b3ull; };
    auto mixFloat = [&mix](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        mix(u);
    };
    for (const LcMesh::Vertex& v : mesh.vertices) {
        mixFloat(v.position.x), mixFloat(v.position.y), mixFloat(v.position.z);
        mix(uint64_t(v.border));
        for (int32_t e : v.edges)
            mix(uint64_t(e));
        for (int32_t f : v.faces)
            mix(uint64_t(f) << 20);
    }
    for (const LcMesh::Edge& e : mesh.edges) {
        mix(uint64_t(e.vertex0)), mix(uint64_t(e.vertex1)), mix(uint64_t(e.border));
        for (int32_t f : e.faces)
            mix(uint64_t(f) << 7);
    }
    for (const LcMesh::Face& f : mesh.faces) {
        for (int k = 0; k < 4; ++k)
            mix(uint64_t(f.vertices[k])), mix(uint64_t(f.edges[k]) << 3);
        mixFloat(f.normal.x), mixFloat(f.normal.y), mixFloat(f.normal.z);
    }
    return h;
}

// A face whose every side is shared by three or more faces.
bool hasInnerFace(const LcMesh& mesh)
{
    for (const LcMesh::Face& face : mesh.faces) {
        int shared = 0;
        for (int s = 0; s < face.count; ++s)
            if (face.edges[s] >= 0 && mesh.edges[size_t(face.edges[s])].faces.size() >= 3)
                ++shared;
        if (shared >= face.count)
            return true;
    }
    return false;
}

void runSequence(int gridSide, int steps, uint32_t seed, bool checkEveryStep, size_t minFaces = 0,
                 bool rejectInner = false)
{
    MeshTestScene env;
    auto mesh = env.makeMesh();
    mesh->rejectInner = rejectInner;
    importGrid(*mesh, gridSide);
    std::mt19937 random(seed);
    auto pick = [&random](size_t n) {
        return int(std::uniform_int_distribution<size_t>(0, n - 1)(random));
    };
    // A vertex near v: the far end of a walk of up to two edges.
    auto near = [&](int v) {
        for (int hop = 0; hop < 2; ++hop) {
            const auto& list = mesh->vertices[v].edges;
            if (list.empty())
                break;
            const LcMesh::Edge& e = mesh->edges[list[pick(list.size())]];
            v = e.vertex0 == v ? e.vertex1 : e.vertex0;
        }
        return v;
    };
    uint64_t h = 0xcbf29ce484222325ull;
    for (int step = 0; step < steps; ++step) {
        const int nv = int(mesh->vertices.size());
        const int ne = int(mesh->edges.size());
        const bool rebuild = pick(2) == 0;
        const int op = pick(7);
        const int v = pick(nv);
        std::string what;
        switch (op) {
        case 0: {
            const int b = near(v);
            if (b != v)
                mesh->addEdge(v, b, rebuild, true);
            what = "addEdge";
            break;
        }
        case 1:
            mesh->deleteVertex(v, rebuild);
            what = "deleteVertex";
            break;
        case 2:
            if (ne) {
                const int e = pick(ne);
                mesh->splitEdge(e, mesh->edgeMidpoint(e), kUp);
                what = "splitEdge";
            }
            break;
        case 3: {
            const int b = near(v);
            if (b != v)
                mesh->weldVertex(v, b, true);
            what = "weldVertex";
            break;
        }
        case 4:
            if (ne)
                mesh->deleteEdge(pick(ne), rebuild);
            what = "deleteEdge";
            break;
        case 5:
            mesh->removeVertex(v, rebuild);
            what = "removeVertex";
            break;
        default:
            if (ne) {
                const int e = pick(ne);
                const int m = near(mesh->edges[e].vertex0);
                if (m != mesh->edges[e].vertex0 && m != mesh->edges[e].vertex1)
                    mesh->splitEdgeWithVertex(e, m);
            }
            what = "splitEdgeWithVertex";
            break;
        }
        if (!rebuild)
            mesh->updateGeometry(false);
        mesh->generateRenderData();
        h = digest(*mesh, h);
        if (checkEveryStep || step + 1 == steps) {
            ASSERT_TRUE(meshInvariantsHold(*mesh)) << "after step " << step << " (" << what << ")";
            ASSERT_TRUE(matchesRecomputation(*mesh, env))
                << "after step " << step << " (" << what << ")";
            if (rejectInner) {
                ASSERT_FALSE(hasInnerFace(*mesh)) << "after step " << step << " (" << what << ")";
            }
        }
    }
    EXPECT_GE(mesh->faces.size(), minFaces);
    if (std::getenv("ZV_EDIT_DIGEST"))
        std::printf("digest %d/%u%s: %016llx\n", gridSide, seed, rejectInner ? " inner" : "",
                    (unsigned long long)h);
}

} // namespace

TEST(LcMeshEditSequence, SmallGridsMatchTheFullRecomputation)
{
    for (uint32_t seed : {1u, 2u, 3u})
        runSequence(8, 150, seed, true);
}

TEST(LcMeshEditSequence, LargeGridsTakeTheParallelPathsAndStillMatch)
{
    // 17k faces, 34k edges: past the sizes where the renumbering passes
    // run in parallel chunks.
    runSequence(130, 30, 7, false, 16500);
    runSequence(130, 8, 8, true, 16500);
}

TEST(LcMeshEditSequence, RejectingInnerFacesLeavesNoneAfterAnyEdit)
{
    // The searches inside one edit look for inner faces only around the
    // faces they make; every edit must still end with none.
    for (uint32_t seed : {4u, 5u, 6u})
        runSequence(8, 150, seed, true, 0, true);
    runSequence(130, 8, 9, true, 16500, true);
}

TEST(LcMeshEditSequence, ParallelCompactionKeepsTheOrderOfTheRest)
{
    // Records with heap members, removed in sets of every size from a
    // random start, against copying the kept ones in order.
    std::mt19937 random(3);
    for (const size_t n : {size_t(100), size_t(150000)}) {
        for (const size_t removeCount : {size_t(1), size_t(7), size_t(40000)}) {
            if (removeCount >= n)
                continue;
            std::vector<std::vector<int32_t>> values(n), expected;
            for (size_t i = 0; i < n; ++i)
                values[i] = {int32_t(i), int32_t(i % 13)};
            std::vector<int32_t> removed;
            const size_t start = random() % (n / 2);
            while (removed.size() < removeCount)
                removed.push_back(int32_t(start + random() % (n - start)));
            std::sort(removed.begin(), removed.end());
            removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
            for (size_t i = 0; i < n; ++i)
                if (!std::binary_search(removed.begin(), removed.end(), int32_t(i)))
                    expected.push_back(values[i]);
            lcmesh::eraseSorted(values, removed);
            EXPECT_EQ(values, expected) << n << " records, " << removed.size() << " removed";
        }
    }
}

TEST(LcMeshEditSequence, TheFirstEditAfterAnImportMovesNoArray)
{
    // An import leaves room to grow: drawing one edge and splitting one
    // must not reallocate (and so copy) the whole arrays.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    importGrid(*mesh, 30);
    const LcMesh::Vertex* vertexData = mesh->vertices.data();
    const LcMesh::Edge* edgeData = mesh->edges.data();
    const LcMesh::Face* faceData = mesh->faces.data();
    mesh->addEdge(40, 72, false, true);
    mesh->updateGeometry(false);
    mesh->splitEdge(mesh->findEdge(100, 101), Point3(100.5f, 0, 0), kUp);
    EXPECT_EQ(mesh->vertices.data(), vertexData);
    EXPECT_EQ(mesh->edges.data(), edgeData);
    EXPECT_EQ(mesh->faces.data(), faceData);
    EXPECT_TRUE(meshInvariantsHold(*mesh));
}

TEST(LcMeshEditSequence, EditsNearTheStartRenumberLongTailsInChunks)
{
    // 190 × 190 quads: 36k vertices and faces, 72k edges. Edits in the
    // first rows move nearly all of every array, in parallel chunks, with
    // the faces deleted on the way leaving in the same sweeps as the vertex
    // and edge records. Every edit of an interior grid vertex has exact
    // counts; the lists must still match a full recomputation.
    MeshTestScene env;
    auto mesh = env.makeMesh();
    const int n = 190, w = n + 1;
    importGrid(*mesh, n);
    struct Case
    {
        const char* name;
        int vertex;
        int vertices, edges, faces;  // change of each count
    };
    const Case cases[] = {
        {"deleteVertex", w + 3, -1, -4, -4},     {"removeVertex", w + 9, -1, -4, -4},
        {"weldVertex", w + 15, -1, -1, 0},       {"deleteVertex rebuild false", w + 21, -1, -4, -4},
        {"weldVertex at the first row", 30, -1, -1, 0},  {"deleteEdge", w + 40, 0, -1, -2},
    };
    for (const Case& c : cases) {
        const int nv = int(mesh->vertices.size()), ne = int(mesh->edges.size());
        const int nf = int(mesh->faces.size());
        if (std::strcmp(c.name, "removeVertex") == 0) {
            mesh->removeVertex(c.vertex, true);
        } else if (std::strcmp(c.name, "deleteEdge") == 0) {
            mesh->deleteEdge(mesh->findEdge(c.vertex, c.vertex + 1), true);
        } else if (std::strncmp(c.name, "weldVertex", 10) == 0) {
            mesh->weldVertex(c.vertex, c.vertex + 1, true);
        } else {
            const bool rebuild = std::strstr(c.name, "false") == nullptr;
            mesh->deleteVertex(c.vertex, rebuild);
            if (!rebuild)
                mesh->updateGeometry(false);
        }
        mesh->generateRenderData();
        EXPECT_EQ(int(mesh->vertices.size()) - nv, c.vertices) << c.name;
        EXPECT_EQ(int(mesh->edges.size()) - ne, c.edges) << c.name;
        EXPECT_EQ(int(mesh->faces.size()) - nf, c.faces) << c.name;
        EXPECT_EQ(mesh->faceCount, uint32_t(mesh->faces.size())) << c.name;
        ASSERT_TRUE(meshInvariantsHold(*mesh)) << c.name;
        ASSERT_TRUE(matchesRecomputation(*mesh, env)) << c.name;
    }
}
