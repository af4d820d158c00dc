// A cut's edits in one batch (LcMesh::splitEdgesAndJoin) must leave exactly
// the mesh that the single operations leave one by one (splitEdge per
// crossing, each with its render data rebuild, then addEdge per join and
// invalidateVertex per joined vertex), render data included, and undo back
// to the mesh before: on random meshes of quads and triangles with holes,
// with several splits of one edge, splits of edges made earlier in the same
// batch, joins between the new vertices and to old corners, repeated and
// invalid joins.
#include "objects/mesh/LcMeshUndoCommand.h"
#include "objects/mesh/MeshRecordsEqual.h"
#include "objects/mesh/MeshTestScene.h"
#include "support/MeshInvariants.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const Point3 kUp(0.0f, 0.0f, 1.0f);

// An n × n grid with a random height, some quads cut into two triangles
// and some cells left open, as an importer leaves it.
void randomMesh(LcMesh& mesh, int n, std::mt19937& random)
{
    std::uniform_real_distribution<float> height(-0.3f, 0.3f);
    std::uniform_int_distribution<int> kind(0, 9);
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh.addVertex(Point3(float(i), float(j), height(random)), kUp, false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int v = j * w + i;
            const int k = kind(random);
            if (k == 0)
                continue;
            if (k <= 3) {
                mesh.addFace(3, v, v + 1, v + w + 1, -1);
                mesh.addFace(3, v, v + w + 1, v + w, -1);
            } else {
                mesh.addFace(4, v, v + 1, v + w + 1, v + w);
            }
        }
    mesh.buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh.vertices)
        v.needsFaceSearch = 0;
    mesh.linkEdgesToVertices(true);
    mesh.generateRenderData();
}

}  // namespace

TEST(SliceSplits, ABatchLeavesTheSameMeshAsTheOperationsOneByOneAndUndoesExactly)
{
    MeshTestScene env;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const int n = 3 + int(seed % 5) * 3;
        auto single = env.makeMesh();
        auto* batched = new LcMesh(QStringLiteral("batched"), nullptr, 0, &env.connection);
        env.scene.addObject(batched, 100 + seed);
        randomMesh(*single, n, random);
        std::mt19937 same(seed);
        randomMesh(*batched, n, same);
        ASSERT_EQ(meshArraysDiffer(*single, batched->vertices, batched->edges, batched->faces,
                                   batched->texCoords),
                  "");
        batched->backupGeometry();
        const auto v0 = batched->vertices;
        const auto e0 = batched->edges;
        const auto f0 = batched->faces;
        const auto t0 = batched->texCoords;

        // Random edges, some twice, some appended by an earlier split of the
        // batch (indices past the original count), one out of range.
        const int edgeCount = int(single->edges.size());
        const int vertexCount = int(single->vertices.size());
        std::uniform_int_distribution<int> pick(0, edgeCount - 1);
        std::uniform_real_distribution<float> along(0.1f, 0.9f);
        std::vector<LcMesh::EdgeSplit> splits;
        const int count = 1 + int(seed * 7) % (edgeCount / 2);
        for (int k = 0; k < count; ++k) {
            LcMesh::EdgeSplit s;
            s.edge = k % 9 == 8 ? edgeCount + k / 9 : pick(random);
            s.position = Point3(along(random), along(random), along(random));
            s.normal = Point3(0.0f, along(random), 1.0f);
            splits.push_back(s);
        }
        splits.push_back({-1, Point3(), kUp});
        const int made = count;  // every entry but the last is in range

        // Joins between consecutive new vertices (a new edge line, as a cut
        // makes), some to old corners, one repeated, one to itself, one out
        // of range; the new vertices joined are invalidated again.
        std::vector<std::pair<int32_t, int32_t>> joins;
        std::vector<int32_t> invalidated;
        std::uniform_int_distribution<int> old(0, vertexCount - 1);
        for (int k = 0; k + 1 < made; k += 2) {
            joins.emplace_back(vertexCount + k, vertexCount + k + 1);
            if (k % 3 == 0)
                joins.emplace_back(old(random), vertexCount + k);
            invalidated.push_back(vertexCount + k);
            invalidated.push_back(vertexCount + k + 1);
        }
        if (!joins.empty())
            joins.push_back(joins.front());
        joins.emplace_back(vertexCount, vertexCount);
        joins.emplace_back(vertexCount, vertexCount + made + 5);

        for (const LcMesh::EdgeSplit& s : splits)
            single->splitEdge(s.edge, s.position, s.normal);
        for (const auto& j : joins)
            single->addEdge(j.first, j.second, false, true);
        for (int32_t v : invalidated)
            single->invalidateVertex(v);
        single->updateGeometry(false);
        single->generateRenderData();
        const std::vector<int32_t> created = batched->splitEdgesAndJoin(splits, joins, invalidated);
        batched->updateGeometry(false);
        batched->generateRenderData();

        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(splits.size()) + " splits, " +
                     std::to_string(joins.size()) + " joins");
        EXPECT_EQ(meshArraysDiffer(*batched, single->vertices, single->edges, single->faces,
                                   single->texCoords),
                  "");
        EXPECT_EQ(renderDataDiffers(*batched, *single), "");
        EXPECT_TRUE(meshInvariantsHold(*batched));
        ASSERT_EQ(created.size(), splits.size());
        EXPECT_EQ(created.back(), -1);
        for (int k = 0; k < made; ++k)
            EXPECT_EQ(created[size_t(k)], vertexCount + k) << "entry " << k;

        // One undo step from before the batch to after it, both ways.
        const auto v1 = batched->vertices;
        const auto e1 = batched->edges;
        const auto f1 = batched->faces;
        const auto t1 = batched->texCoords;
        LcMeshUndoCommand step(QStringLiteral("Slice Geometry"), 100 + seed, &env.connection);
        step.undo();
        EXPECT_EQ(meshArraysDiffer(*batched, v0, e0, f0, t0), "");
        EXPECT_TRUE(meshInvariantsHold(*batched));
        step.redo();
        EXPECT_EQ(meshArraysDiffer(*batched, v1, e1, f1, t1), "");
        EXPECT_TRUE(meshInvariantsHold(*batched));
    }
}
