// The Slice tool's batch of edge splits must leave exactly the mesh that
// LcMesh::splitEdge once per crossing leaves (each with its render data
// rebuild), render data included, on random meshes of quads and triangles
// with holes, with several splits of one edge and splits of edges made
// earlier in the same batch.
#include "objects/mesh/MeshRecordsEqual.h"
#include "objects/mesh/MeshTestScene.h"
#include "support/MeshInvariants.h"
#include "tools/slice/LcSliceSplits.h"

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

std::string renderDataDiffers(const LcMesh& a, const LcMesh& b)
{
    if (a.renderPositions != b.renderPositions || a.renderNormals != b.renderNormals)
        return "render positions or normals";
    for (int k = 0; k < 4; ++k)
        if (a.vertexBuckets[k] != b.vertexBuckets[k] || a.edgeBuckets[k] != b.edgeBuckets[k])
            return "bucket " + std::to_string(k);
    if (a.vertexCount != b.vertexCount || a.edgeCount != b.edgeCount || a.faceCount != b.faceCount)
        return "counts";
    return std::string();
}

}  // namespace

TEST(SliceSplits, ABatchLeavesTheSameMeshAsSplitEdgeOneByOne)
{
    MeshTestScene env;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const int n = 3 + int(seed % 5) * 3;
        auto single = env.makeMesh();
        auto batched = env.makeMesh();
        randomMesh(*single, n, random);
        std::mt19937 same(seed);
        randomMesh(*batched, n, same);
        ASSERT_EQ(meshArraysDiffer(*single, batched->vertices, batched->edges, batched->faces,
                                   batched->texCoords),
                  "");

        // Random edges, some twice, some appended by an earlier split of the
        // batch (indices past the original count), one out of range.
        const int edgeCount = int(single->edges.size());
        std::uniform_int_distribution<int> pick(0, edgeCount - 1);
        std::uniform_real_distribution<float> along(0.1f, 0.9f);
        std::vector<LcSliceSplit> splits;
        const int count = 1 + int(seed * 7) % (edgeCount / 2);
        for (int k = 0; k < count; ++k) {
            LcSliceSplit s;
            s.edge = k % 9 == 8 ? edgeCount + k / 9 : pick(random);
            s.position = Point3(along(random), along(random), along(random));
            s.normal = Point3(0.0f, along(random), 1.0f);
            splits.push_back(s);
        }
        splits.push_back({-1, Point3(), kUp});

        for (const LcSliceSplit& s : splits)
            single->splitEdge(s.edge, s.position, s.normal);
        single->generateRenderData();
        const std::vector<int32_t> created = lcSplitEdgesAtCrossings(*batched, splits);
        batched->updateGeometry(false);
        batched->generateRenderData();

        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(splits.size()) + " splits");
        EXPECT_EQ(meshArraysDiffer(*batched, single->vertices, single->edges, single->faces,
                                   single->texCoords),
                  "");
        EXPECT_EQ(renderDataDiffers(*batched, *single), "");
        EXPECT_TRUE(meshInvariantsHold(*batched));
        ASSERT_EQ(created.size(), splits.size());
        EXPECT_EQ(created.back(), -1);
        int next = int((n + 1) * (n + 1));
        for (size_t k = 0; k < created.size(); ++k) {
            const bool valid = splits[k].edge >= 0 && splits[k].edge < edgeCount + int(k);
            if (valid) {
                EXPECT_EQ(created[k], next) << "entry " << k;
                ++next;
            }
        }
    }
}
