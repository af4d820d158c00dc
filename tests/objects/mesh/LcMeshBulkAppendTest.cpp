// Appending many vertices and edges at once against the one-by-one calls it
// replaces: on random grids, a strip of new vertices joined to the grid's
// border and to each other (new edges, edges that exist already in either
// direction, invalid pairs) must leave the same arrays and, after the face
// search, the normals and one render-data rebuild, the same render data.
#include "objects/mesh/LcMesh.h"
#include "support/MeshInvariants.h"

#include "JitteredQuadGrid.h"
#include "MeshRecordsEqual.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::unique_ptr<LcMesh> jitteredGrid(unsigned seed, int n)
{
    std::mt19937 random(seed);
    auto mesh = jitteredQuadGrid(QStringLiteral("append"), random, n);
    mesh->updateGeometry(false);
    mesh->generateRenderData();
    return mesh;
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

TEST(LcMeshBulkAppend, RepeatedSmallAppendsMoveTheVertexArrayRarely)
{
    // A tool appends a few vertices per step: the array's room must grow by
    // a factor, not by exactly what each step adds, or every step copies
    // the whole mesh.
    auto mesh = jitteredGrid(3, 20);
    mesh->vertices.shrink_to_fit();
    int moves = 0;
    for (int step = 0; step < 200; ++step) {
        const auto* before = mesh->vertices.data();
        mesh->appendVertices({{Point3(float(step), 30.0f, 0.0f), Point3(0, 0, 1)},
                              {Point3(float(step), 31.0f, 0.0f), Point3(0, 0, 1)}});
        moves += mesh->vertices.data() != before;
    }
    EXPECT_EQ(mesh->vertices.size(), size_t(21 * 21 + 400));
    EXPECT_LE(moves, 4);
}
