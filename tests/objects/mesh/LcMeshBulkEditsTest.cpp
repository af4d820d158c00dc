// The bulk invalidation, thin-vertex deletion, welding in turn and the joins
// and splits of a connect against the one-by-one loops they replace, on
// random meshes: the element arrays and the render data left must be equal
// record for record. The meshes are
// jittered quad grids with random diagonals (triangles, dissolvable
// vertices, inner cycles) and random selections, so that the loops delete
// faces, dissolve and remove vertices, repeat edges and find new faces.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/LcMeshFaceLookup.h"
#include "support/MeshInvariants.h"

#include "JitteredQuadGrid.h"
#include "MeshRecordsEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// n x n jittered quads with a few random diagonals; the same seed gives
// the same mesh.
std::unique_ptr<LcMesh> randomGrid(unsigned seed, int n)
{
    std::mt19937 random(seed);
    auto mesh = jitteredQuadGrid(QStringLiteral("bulk"), random, n);
    const int w = n + 1;
    std::uniform_int_distribution<int> cell(0, n * n - 1);
    for (int k = 0; k < n; ++k) {
        const int c = cell(random);
        const int i = c % n, j = c / n;
        if (k % 2 == 0)
            mesh->addEdge(j * w + i, (j + 1) * w + i + 1, true, true);
        else
            mesh->addEdge(j * w + i + 1, (j + 1) * w + i, true, true);
    }
    mesh->updateGeometry(false);
    mesh->generateRenderData();
    return mesh;
}

// A triangle's fourth slots name nothing; the face search leaves in them
// what its path held, numbered as at that moment.
void clearUnusedCorners(LcMesh& m)
{
    for (LcMesh::Face& f : m.faces)
        for (int k = std::max(0, int(f.count)); k < 4; ++k) {
            f.vertices[k] = -1;
            f.edges[k] = -1;
        }
}

// Arrays and render data of the two meshes, after the same finishing steps.
std::string meshesDiffer(LcMesh& single, LcMesh& bulk)
{
    clearUnusedCorners(single);
    clearUnusedCorners(bulk);
    const std::string records = meshArraysDiffer(bulk, single.vertices, single.edges, single.faces, single.texCoords);
    if (!records.empty())
        return records;
    single.generateRenderData();
    bulk.generateRenderData();
    return renderDataDiffers(single, bulk);
}

}  // namespace

TEST(LcMeshBulkEdits, VertexListInvalidationEqualsTheLoop)
{
    for (unsigned round = 0; round < 10; ++round) {
        const int n = 3 + int(round % 5) * 2;
        auto single = randomGrid(round, n);
        auto bulk = randomGrid(round, n);
        // Random vertices in random order, repeats and indices out of range.
        std::mt19937 random(50 + round);
        std::uniform_int_distribution<int> any(-2, int(single->vertices.size()) + 1);
        std::vector<int32_t> list;
        for (int k = 0; k < int(single->vertices.size()) / 2; ++k)
            list.push_back(any(random));
        for (int32_t v : list)
            single->invalidateVertex(v);
        bulk->invalidateVertexList(list);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round;
        single->updateGeometry(false);
        bulk->updateGeometry(false);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round << ", searched";
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
    }
}

TEST(LcMeshBulkEdits, ThinVertexDeletionEqualsTheInPlaceLoop)
{
    // Sparse and dense edge selections: dense ones put deleted vertices next
    // to each other, where the in-place loop leaves one for a later pass.
    for (unsigned round = 0; round < 15; ++round) {
        const int n = 3 + int(round % 4) * 3;
        auto single = randomGrid(100 + round, n);
        auto bulk = randomGrid(100 + round, n);
        std::mt19937 random(200 + round);
        std::bernoulli_distribution coin(0.1 + 0.2 * double(round % 4));
        std::vector<char> flagged(single->vertices.size(), 0);
        std::vector<int32_t> doomed;
        for (int e = 0; e < int(single->edges.size()); ++e) {
            if (!coin(random))
                continue;
            doomed.push_back(e);
            flagged[size_t(single->edges[size_t(e)].vertex0)] = 1;
            flagged[size_t(single->edges[size_t(e)].vertex1)] = 1;
        }
        single->deleteEdges(doomed);
        bulk->deleteEdges(doomed);

        // The loop over the array, deleting in place.
        std::vector<char> marked = flagged;
        bool found = true;
        while (found) {
            found = false;
            for (int v = 0; v < int(single->vertices.size()); ++v) {
                if (!marked[size_t(v)])
                    continue;
                found = true;
                marked[size_t(v)] = 0;
                if (single->vertices[size_t(v)].edges.size() > 2)
                    continue;
                const size_t before = single->vertices.size();
                single->deleteVertex(v, false);
                if (single->vertices.size() < before)
                    marked.erase(marked.begin() + v);
            }
        }
        bulk->deleteThinVertices(flagged);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round;
        single->updateGeometry(false);
        bulk->updateGeometry(false);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round << ", searched";
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
    }
}

TEST(LcMeshBulkEdits, WeldingInTurnEqualsTheWeldLoop)
{
    // Selections: a patch (welds of neighbours, repeated edges, collapsing
    // faces), scattered vertices, and a patch gathered at its centroid as
    // the merge does it; a mesh that already repeats an edge takes the loop.
    for (unsigned round = 0; round < 15; ++round) {
        const int n = 3 + int(round % 4) * 2;
        auto single = randomGrid(300 + round, n);
        auto bulk = randomGrid(300 + round, n);
        std::mt19937 random(400 + round);
        const int w = n + 1;
        const int kind = int(round % 3);
        std::vector<int> chosen;
        if (kind == 1) {
            std::bernoulli_distribution coin(0.3);
            for (int v = 0; v < int(single->vertices.size()); ++v)
                if (coin(random))
                    chosen.push_back(v);
        } else {
            std::uniform_int_distribution<int> corner(0, n - 2);
            const int i0 = corner(random), j0 = corner(random);
            for (int j = j0; j < j0 + 2 + int(round % 2); ++j)
                for (int i = i0; i < i0 + 3; ++i)
                    if (i <= n && j <= n)
                        chosen.push_back(j * w + i);
        }
        for (LcMesh* m : {single.get(), bulk.get()}) {
            for (int v : chosen)
                m->vertices[size_t(v)].selected = 1;
            if (kind == 2)
                for (int v : chosen)
                    m->vertices[size_t(v)].position = Point3(0.5f, 0.5f, 0.0f);
            if (round == 14) {
                // A repeated edge (between two unselected vertices).
                m->edges.push_back(m->edges[size_t(m->edges.size() - 1)]);
                m->edges.back().faces.clear();
                m->linkEdgesToVertices(true);
                m->generateRenderData();
            }
        }
        int loopWelds = 0;
        while (single->weldSelectedPair() != 0)
            ++loopWelds;
        const int welds = bulk->weldSelectedInTurn();
        EXPECT_EQ(welds, loopWelds) << "round " << round;
        EXPECT_EQ(welds, std::max(0, int(chosen.size()) - 1)) << "round " << round;
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round;
        if (round != 14) {
            EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
        }
    }
}

TEST(LcMeshBulkEdits, MergingLargePatchesEqualsTheWeldLoop)
{
    // The merge's case: many selected vertices gathered at one point and
    // welded in turn, so the vertex gathering them grows a long ring of
    // neighbours whose faces the welds delete and find again. Full and
    // holed patches (some inside, some on the border, some of two pieces),
    // and inner faces rejected in a few rounds.
    for (unsigned round = 0; round < 12; ++round) {
        const int n = 6 + int(round % 3) * 2;
        auto single = randomGrid(700 + round, n);
        auto bulk = randomGrid(700 + round, n);
        std::mt19937 random(800 + round);
        const int w = n + 1;
        const int side = 3 + int(round % 4);
        std::uniform_int_distribution<int> corner(0, n + 1 - side);
        std::bernoulli_distribution keep(round % 2 == 0 ? 1.0 : 0.7);
        std::vector<int> chosen;
        for (int patch = 0; patch < 1 + int(round % 3 == 2); ++patch) {
            const int i0 = corner(random), j0 = corner(random);
            for (int j = j0; j < j0 + side; ++j)
                for (int i = i0; i < i0 + side; ++i)
                    if (keep(random))
                        chosen.push_back(j * w + i);
        }
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        for (LcMesh* m : {single.get(), bulk.get()}) {
            m->rejectInner = round % 4 == 3;
            for (int v : chosen) {
                m->vertices[size_t(v)].selected = 1;
                m->vertices[size_t(v)].position = Point3(float(n) * 0.5f, float(n) * 0.5f, 0.0f);
            }
        }
        int loopWelds = 0;
        while (single->weldSelectedPair() != 0)
            ++loopWelds;
        const int welds = bulk->weldSelectedInTurn();
        EXPECT_EQ(welds, loopWelds) << "round " << round;
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round;
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
        // Nothing of the edit's own is left to steer a later search.
        bulk->invalidateVertexList({0, int32_t(bulk->vertices.size()) - 1});
        single->invalidateVertexList({0, int32_t(single->vertices.size()) - 1});
        single->updateGeometry(false);
        bulk->updateGeometry(false);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round << ", searched again";
    }
}

TEST(LcMeshBulkEdits, FaceOfTwoEdgesFromAVertexEqualsTheWholeScan)
{
    // Every pair of edges meeting at a vertex (sides of one face, of two
    // faces, or of none: border and diagonal corners), pairs that share no
    // vertex, and indices out of range; after deletions too, so that some
    // faces have gone and some vertices have no face left.
    for (unsigned round = 0; round < 6; ++round) {
        auto mesh = randomGrid(500 + round, 3 + int(round));
        if (round % 2 == 1) {
            std::vector<int32_t> doomed;
            for (int e = int(round); e < int(mesh->edges.size()); e += 5)
                doomed.push_back(e);
            mesh->deleteEdges(doomed);
            mesh->updateGeometry(false);
        }
        const int edges = int(mesh->edges.size());
        int found = 0;
        for (const LcMesh::Vertex& v : mesh->vertices)
            for (int32_t a : v.edges)
                for (int32_t b : v.edges) {
                    const int expected = mesh->findFaceWithEdges(a, b);
                    ASSERT_EQ(lcFaceWithEdges(*mesh, a, b), expected) << "round " << round;
                    found += expected >= 0;
                }
        EXPECT_GT(found, 0);
        std::mt19937 random(round);
        std::uniform_int_distribution<int> any(-2, edges + 1);
        for (int k = 0; k < 200; ++k) {
            const int a = any(random), b = any(random);
            ASSERT_EQ(lcFaceWithEdges(*mesh, a, b), mesh->findFaceWithEdges(a, b)) << a << " " << b;
        }
    }
}

TEST(LcMeshBulkEdits, ConnectJoinsAndSplitsEqualTheStepByStepLoop)
{
    // Selections: edge rings (quads split on two sides), scattered edges
    // (one split side, or three on a triangle: a triangle of new edges that
    // finds a face of its own), and dense ones (quads split on all four
    // sides, new edges meeting existing ones).
    for (unsigned round = 0; round < 12; ++round) {
        const int n = 3 + int(round % 4) * 2;
        auto single = randomGrid(600 + round, n);
        auto bulk = randomGrid(600 + round, n);
        std::mt19937 random(700 + round);
        const int kind = int(round % 3);
        std::vector<int> chosen;
        if (kind == 0) {
            // The ring walk leaves its scratch marks: both meshes take it.
            std::uniform_int_distribution<int> any(0, int(single->edges.size()) - 1);
            const int seed = any(random);
            for (LcMesh* m : {single.get(), bulk.get()}) {
                m->edges[size_t(seed)].selected = 1;
                m->selectEdgeRing();
            }
            for (int e = 0; e < int(single->edges.size()); ++e)
                if (single->edges[size_t(e)].selected)
                    chosen.push_back(e);
            for (LcMesh* m : {single.get(), bulk.get()})
                for (LcMesh::Edge& edge : m->edges)
                    edge.selected = 0;
        } else {
            std::bernoulli_distribution coin(kind == 1 ? 0.15 : 0.6);
            for (int e = 0; e < int(single->edges.size()); ++e)
                if (coin(random))
                    chosen.push_back(e);
        }
        ASSERT_FALSE(chosen.empty());
        // The new vertices, made alike on both meshes.
        const int firstNew = int(single->vertices.size());
        const int edgeTotal = int(single->edges.size());
        std::vector<int32_t> splitVertex(size_t(edgeTotal), -1);
        for (LcMesh* m : {single.get(), bulk.get()}) {
            for (int e : chosen) {
                const LcMesh::Edge& edge = m->edges[size_t(e)];
                m->addVertex((m->vertices[size_t(edge.vertex0)].position + m->vertices[size_t(edge.vertex1)].position)
                                 * 0.5f,
                             Point3(0, 0, 1), false);
                m->vertices.back().selected = 1;
                splitVertex[size_t(e)] = int(m->vertices.size()) - 1;
            }
        }
        // The steps one by one, each edge added with its own update.
        const int faceTotal = int(single->faces.size());
        for (int f = 0; f < faceTotal && f < int(single->faces.size()); ++f) {
            const int sides = single->faces[size_t(f)].count;
            int cut[4] = {-1, -1, -1, -1};
            int count = 0;
            for (int side = 0; side < sides; ++side) {
                const int e = single->getFaceEdge(f, side);
                if (e >= 0 && e < edgeTotal && splitVertex[size_t(e)] >= 0)
                    cut[count++] = splitVertex[size_t(e)];
            }
            if (count == 4) {
                for (int s = 0; s < 4; ++s)
                    single->addEdge(cut[s], cut[(s + 1) % 4], true, true);
            } else {
                for (int a = 0; a < count; ++a)
                    for (int b = a + 1; b < count; ++b)
                        single->addEdge(cut[a], cut[b], true, true);
            }
        }
        for (size_t i = 0; i < chosen.size(); ++i) {
            const int k = firstNew + int(i);
            const int e = chosen[i];
            const int b = single->edges[size_t(e)].vertex1;
            single->invalidateVertex(b);
            single->invalidateVertex(k);
            single->splitEdgeWithVertex(e, k);
            single->invalidateVertex(b);
            single->invalidateVertex(k);
            single->setEdgeSelected(single->findEdge(k, b), 1);
        }
        single->updateGeometry(false);

        std::vector<int32_t> madeFrom(chosen.begin(), chosen.end());
        bulk->joinAndSplitConnectedEdges(splitVertex, madeFrom, firstNew);
        bulk->updateGeometry(false);
        ASSERT_EQ(meshesDiffer(*single, *bulk), "") << "round " << round;
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
    }
}
