// Appending many vertices and edges at once against the one-by-one calls it
// replaces: on random grids, a strip of new vertices joined to the grid's
// border and to each other (new edges, edges that exist already in either
// direction, invalid pairs) must leave the same arrays and, after the face
// search, the normals and one render-data rebuild, the same render data.
#include "objects/mesh/LcMesh.h"
#include "support/MeshInvariants.h"

#include "MeshRecordsEqual.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::unique_ptr<LcMesh> jitteredGrid(unsigned seed, int n)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("append"), nullptr, 0, nullptr);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
    const int w = n + 1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->addVertex(Point3(float(i) + jitter(random), float(j) + jitter(random), jitter(random)),
                            Point3(0, 0, 1), false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh->addFace(4, j * w + i, j * w + i + 1, (j + 1) * w + i + 1, (j + 1) * w + i);
    mesh->buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh->vertices)
        v.needsFaceSearch = 0;
    mesh->linkEdgesToVertices(true);
    mesh->updateGeometry(false);
    mesh->generateRenderData();
    return mesh;
}

std::string renderDataDiffers(const LcMesh& a, const LcMesh& b)
{
    if (a.renderPositions != b.renderPositions)
        return "render positions";
    if (a.renderNormals != b.renderNormals)
        return "render normals";
    for (int k = 0; k < 4; ++k) {
        if (a.vertexBucketSizes[k] != b.vertexBucketSizes[k] || a.edgeBucketSizes[k] != b.edgeBucketSizes[k])
            return "bucket sizes " + std::to_string(k);
        if (!std::equal(a.vertexBuckets[k].begin(), a.vertexBuckets[k].begin() + a.vertexBucketSizes[k],
                        b.vertexBuckets[k].begin()))
            return "vertex bucket " + std::to_string(k);
        if (!std::equal(a.edgeBuckets[k].begin(), a.edgeBuckets[k].begin() + 2 * long(a.edgeBucketSizes[k]),
                        b.edgeBuckets[k].begin()))
            return "edge bucket " + std::to_string(k);
    }
    return "";
}

}  // namespace

TEST(LcMeshBulkAppend, VerticesEdgesAndOneFaceSearchEqualTheOneByOneCalls)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const int n = 4 + int(seed);
        const int w = n + 1;
        auto single = jitteredGrid(seed, n);
        auto bulk = jitteredGrid(seed, n);
        const int first = int(single->vertices.size());

        // A row of new vertices beyond the grid's top border, one per border
        // vertex, and a second row beyond that: quads between the border and
        // the rows, a few diagonals, some sides named twice (both ways) and a
        // few pairs the mesh refuses.
        std::mt19937 random(seed * 7u);
        std::vector<std::pair<Point3, Point3>> added;
        for (int row = 1; row <= 2; ++row)
            for (int i = 0; i <= n; ++i)
                added.emplace_back(Point3(float(i), float(n + row), 0.05f * float(i % 3)), Point3(0, 0, 1));
        auto top = [&](int i) { return n * w + i; };
        auto newAt = [&](int row, int i) { return first + (row - 1) * w + i; };
        std::vector<std::pair<int32_t, int32_t>> sides;
        for (int i = 0; i < n; ++i) {
            for (int row = 1; row <= 2; ++row) {
                const int a = row == 1 ? top(i) : newAt(1, i), b = row == 1 ? top(i + 1) : newAt(1, i + 1);
                const int c = newAt(row, i + 1), d = newAt(row, i);
                sides.insert(sides.end(), {{b, a}, {c, b}, {d, c}, {a, d}});
            }
            if (random() % 3 == 0)
                sides.emplace_back(newAt(1, i), newAt(2, i + 1));
            if (random() % 4 == 0)
                sides.emplace_back(top(i + 1), top(i));  // an edge the grid has
        }
        sides.emplace_back(first, first);                    // a self edge
        sides.emplace_back(first, first + int(added.size())); // past the end

        std::vector<int32_t> touched;
        for (const auto& [p, nrm] : added) {
            single->addVertex(p, nrm, false);
            touched.push_back(int32_t(single->vertices.size()) - 1);
        }
        for (const auto& [a, b] : sides)
            single->addEdge(a, b, false, false);
        for (int i = 0; i <= n; ++i)
            touched.push_back(top(i));
        single->rebuildFacesAt(touched);
        single->computeNormals();
        single->generateRenderData();

        bulk->appendVertices(added);
        bulk->appendEdges(sides);
        bulk->searchFacesAt(touched);
        bulk->computeNormals();
        bulk->generateRenderData();

        EXPECT_EQ(meshArraysDiffer(*bulk, single->vertices, single->edges, single->faces, single->texCoords), "")
            << "seed " << seed;
        EXPECT_EQ(renderDataDiffers(*single, *bulk), "") << "seed " << seed;
        // The strip closed its quads: 2 rows of n faces more than the grid.
        EXPECT_GE(bulk->faces.size(), size_t(n * n + 2 * n)) << "seed " << seed;
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "seed " << seed;
    }
}
