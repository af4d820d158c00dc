// The bulk welds, duplicate-edge removal and vertex-list deletion against
// the one-by-one loops they replace, on random meshes: the arrays left must
// be equal record for record. The meshes are quad grids cut into strips
// whose seam vertices are duplicated, with random jitter, random pairs
// (seam partners, neighbours, far vertices) and random placements, so that
// the welds delete faces, move edges, make duplicates and find new faces.
#include "objects/mesh/LcMesh.h"
#include "objects/mesh/objectfeatures/LcMeshModifyFeature.h"
#include "support/MeshInvariants.h"

#include "../MeshRecordsEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Arrays
{
    std::vector<LcMesh::Vertex> v;
    std::vector<LcMesh::Edge> e;
    std::vector<LcMesh::Face> f;
    std::vector<LcMesh::TexCoord> t;
    static Arrays of(const LcMesh& m) { return {m.vertices, m.edges, m.faces, m.texCoords}; }
};

// n x n quads cut every `strip` rows, each cut row of vertices duplicated;
// the same seed gives the same mesh. `loose` vertices without edges or
// faces (an import's stray points) come first.
std::unique_ptr<LcMesh> randomSeamGrid(unsigned seed, int n, int strip, int loose = 0)
{
    auto mesh = std::make_unique<LcMesh>(QStringLiteral("bulk"), nullptr, 0, nullptr);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
    for (int k = 0; k < loose; ++k)
        mesh->addVertex(Point3(-10.0f - float(k), -10.0f, 0.0f), Point3(0, 0, 1), false);
    const int w = n + 1;
    std::vector<int> rowStart;
    for (int j = 0; j <= n; ++j) {
        rowStart.push_back(int(mesh->vertices.size()));
        const int copies = j % strip == 0 && j > 0 && j < n ? 2 : 1;
        for (int c = 0; c < copies; ++c)
            for (int i = 0; i <= n; ++i)
                mesh->addVertex(Point3(float(i) + jitter(random), float(j) + jitter(random), 0.0f),
                                Point3(0, 0, 1), false);
    }
    for (int j = 0; j < n; ++j) {
        const int below = rowStart[size_t(j)] + (j % strip == 0 && j > 0 ? w : 0);
        const int above = rowStart[size_t(j + 1)];
        for (int i = 0; i < n; ++i)
            mesh->addFace(4, below + i, below + i + 1, above + i + 1, above + i);
    }
    mesh->buildEdgesFromFaces();
    for (LcMesh::Vertex& v : mesh->vertices)
        v.needsFaceSearch = 0;
    mesh->linkEdgesToVertices(true);
    return mesh;
}

// Disjoint pairs: every seam vertex with its duplicate in a random share of
// columns, then random other pairs (often neighbours), in random order.
std::vector<std::pair<int32_t, int32_t>> randomPairs(const LcMesh& mesh, unsigned seed, int n, int strip)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution coin(0.7);
    const int w = n + 1;
    std::vector<char> used(mesh.vertices.size(), 0);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    auto take = [&](int a, int b) {
        if (a == b || used[size_t(a)] || used[size_t(b)])
            return;
        used[size_t(a)] = used[size_t(b)] = 1;
        pairs.emplace_back(a, b);
    };
    int row = 0;
    for (int j = 0; j <= n; ++j) {
        const bool cut = j % strip == 0 && j > 0 && j < n;
        if (cut)
            for (int i = 0; i < w; ++i)
                if (coin(random))
                    coin(random) ? take(row + i, row + w + i) : take(row + w + i, row + i);
        row += cut ? 2 * w : w;
    }
    std::uniform_int_distribution<int> any(0, int(mesh.vertices.size()) - 1);
    std::uniform_int_distribution<int> step(-w - 1, w + 1);
    for (int k = 0; k < int(mesh.vertices.size()) / 6; ++k) {
        const int a = any(random);
        const int b = coin(random) ? std::clamp(a + step(random), 0, int(mesh.vertices.size()) - 1) : any(random);
        take(a, b);
    }
    std::shuffle(pairs.begin(), pairs.end(), random);
    return pairs;
}

// What the weld of pair i does first, the same in both forms: select both
// vertices, and for every third pair place the result at a point of its own.
bool prepare(LcMesh& mesh, size_t i, int a, int b, Point3& position, Point3& normal)
{
    mesh.vertices[size_t(a)].selected = 1;
    mesh.vertices[size_t(b)].selected = 1;
    if (i % 3 != 0)
        return false;
    position = Point3(float(i) * 0.01f, 0.5f, 0.25f);
    normal = Point3(0, 0, 1);
    return true;
}

// A triangle's fourth corner slot names no vertex: the face search leaves
// in it whatever its path held, an index in the numbering of the moment,
// which the one-by-one loop and the bulk form number differently. Cleared
// before the records are compared.
void clearUnusedCorners(LcMesh& m)
{
    for (LcMesh::Face& f : m.faces)
        for (int k = std::max(0, int(f.count)); k < 4; ++k) {
            f.vertices[k] = -1;
            f.edges[k] = -1;
        }
}

// The removal of duplicate edges as one deletion after another.
void removeDuplicateEdgesOneByOne(LcMesh& m)
{
    for (LcMesh::Edge& e : m.edges)
        e.mark = 0;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> ends;
    for (int i = 0; i < int(m.edges.size()); ++i) {
        LcMesh::Edge& e = m.edges[size_t(i)];
        if (e.vertex0 == e.vertex1) {
            e.mark = 1;
            continue;
        }
        ends.emplace_back(std::min(e.vertex0, e.vertex1), std::max(e.vertex0, e.vertex1), i);
    }
    std::sort(ends.begin(), ends.end());
    for (size_t k = 0; k + 1 < ends.size(); ++k)
        if (std::get<0>(ends[k]) == std::get<0>(ends[k + 1]) && std::get<1>(ends[k]) == std::get<1>(ends[k + 1]))
            m.edges[size_t(std::get<2>(ends[k]))].mark = 1;
    for (int i = 0; i < int(m.edges.size());) {
        if (m.edges[size_t(i)].mark)
            m.deleteEdge(i, true);
        else
            ++i;
    }
    m.updateGeometry(false);
}

}  // namespace

TEST(LcMeshBulkWeld, PairsAndDuplicateRemovalEqualTheOneByOneLoop)
{
    for (unsigned round = 0; round < 12; ++round) {
        const int n = 4 + int(round % 5) * 2;
        const int strip = 2 + int(round % 3);
        auto single = randomSeamGrid(round, n, strip);
        auto bulk = randomSeamGrid(round, n, strip);
        const auto pairs = randomPairs(*single, 100 + round, n, strip);
        ASSERT_FALSE(pairs.empty());

        // One by one: each index mapped to its current one through the
        // vertices removed before it.
        std::vector<int32_t> removed;
        auto current = [&](int v) {
            return v - int(std::count_if(removed.begin(), removed.end(), [v](int32_t r) { return r < v; }));
        };
        for (size_t i = 0; i < pairs.size(); ++i) {
            const int a = current(pairs[i].first);
            const int b = current(pairs[i].second);
            Point3 position, normal;
            if (prepare(*single, i, a, b, position, normal))
                single->weldVertexAtPosition(a, b, position, normal, false);
            else
                single->weldVertex(a, b, false);
            removed.push_back(pairs[i].first);
        }
        bulk->weldVertexPairs(pairs, [&](size_t i, Point3& position, Point3& normal) {
            return prepare(*bulk, i, pairs[i].first, pairs[i].second, position, normal);
        });
        clearUnusedCorners(*single);
        clearUnusedCorners(*bulk);
        const Arrays welded = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, welded.v, welded.e, welded.f, welded.t), "") << "round " << round;
        EXPECT_EQ(bulk->vertices.size() + pairs.size(), size_t((n + 1) * (n + 1) + ((n - 1) / strip) * (n + 1)));

        removeDuplicateEdgesOneByOne(*single);
        bulk->removeDuplicateEdges(true);
        clearUnusedCorners(*single);
        clearUnusedCorners(*bulk);
        const Arrays cleaned = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, cleaned.v, cleaned.e, cleaned.f, cleaned.t), "") << "round " << round;
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
    }
}

TEST(LcMeshBulkWeld, VertexListDeletionEqualsTheOneByOneLoop)
{
    for (unsigned round = 0; round < 12; ++round) {
        const int n = 4 + int(round % 4) * 3;
        // Every third round starts with loose vertices; every sixth deletes
        // only some of those, so that only vertex records leave and every
        // edge end and face corner is renumbered.
        const int loose = round % 3 == 0 ? 7 : 0;
        auto single = randomSeamGrid(round, n, 3, loose);
        auto bulk = randomSeamGrid(round, n, 3, loose);
        // Random vertices (corners, borders, seams, interior: two edges are
        // dissolved, others removed), repeats and indices out of range.
        std::mt19937 random(200 + round);
        std::uniform_int_distribution<int> any(-2, int(single->vertices.size()) + 2);
        std::vector<int32_t> list;
        if (round % 6 == 0)
            list = {5, 1, 3, 1};
        else
            for (int k = 0; k < int(single->vertices.size()) / 3; ++k)
                list.push_back(any(random));

        std::vector<int32_t> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        int gone = 0;
        for (int32_t v : sorted) {
            if (v < 0 || v - gone >= int(single->vertices.size()))
                continue;
            const size_t before = single->vertices.size();
            single->deleteVertex(v - gone, false);
            gone += single->vertices.size() < before;
        }
        bulk->deleteVertexList(list);
        const Arrays expected = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, expected.v, expected.e, expected.f, expected.t), "") << "round " << round;
        bulk->updateGeometry(false);
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
    }
}

TEST(LcMeshBulkWeld, OneSearchAfterTheWeldsEqualsTheSearchesAfterEachStep)
{
    // The welds of a click and the duplicate removal after them, with the
    // face searches made once at the end, against the two run with a search
    // after every step. Seams and random pairs on meshes with holes, with
    // a gap cutting them in two pieces, with vertices flagged before the
    // call, and with inner faces rejected. The last rounds are large
    // enough for the end searches' walks to run in many blocks side by
    // side.
    enum Kind { Plain, Holes, TwoPieces, Flagged, RejectInner };
    for (unsigned round = 0; round < 24; ++round) {
        const Kind kind = Kind(round % 5);
        const int n = round >= 20 ? 40 : 5 + int(round % 4) * 2;
        const int strip = 2 + int(round % 3);
        auto single = randomSeamGrid(300 + round, n, strip);
        auto bulk = randomSeamGrid(300 + round, n, strip);
        std::mt19937 random(400 + round);
        if (kind == Holes || kind == TwoPieces) {
            std::vector<int32_t> doomed;
            if (kind == Holes) {
                std::bernoulli_distribution coin(0.08);
                for (int e = 0; e < int(single->edges.size()); ++e)
                    if (coin(random))
                        doomed.push_back(e);
            } else {
                // Every edge across the vertical line between two columns.
                const int x = n / 2;
                for (int e = 0; e < int(single->edges.size()); ++e) {
                    const LcMesh::Edge& edge = single->edges[size_t(e)];
                    const float x0 = single->vertices[size_t(edge.vertex0)].position.x;
                    const float x1 = single->vertices[size_t(edge.vertex1)].position.x;
                    if (std::min(x0, x1) < float(x) && std::max(x0, x1) > float(x) + 0.5f)
                        doomed.push_back(e);
                }
            }
            for (LcMesh* m : {single.get(), bulk.get()}) {
                m->deleteEdges(doomed);
                m->updateGeometry(false);
            }
        }
        const auto pairs = randomPairs(*single, 500 + round, n, strip);
        ASSERT_FALSE(pairs.empty());
        for (LcMesh* m : {single.get(), bulk.get()}) {
            m->rejectInner = kind == RejectInner;
            if (kind == Flagged)
                for (int v = int(round); v < int(m->vertices.size()); v += 7)
                    m->invalidateVertex(v);
        }

        single->weldVertexPairs(pairs, [&](size_t i, Point3& position, Point3& normal) {
            return prepare(*single, i, pairs[i].first, pairs[i].second, position, normal);
        });
        single->removeDuplicateEdges(true);
        bulk->weldVertexPairsAndRemoveRepeats(pairs, [&](size_t i, Point3& position, Point3& normal) {
            return prepare(*bulk, i, pairs[i].first, pairs[i].second, position, normal);
        });
        clearUnusedCorners(*single);
        clearUnusedCorners(*bulk);
        const Arrays expected = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, expected.v, expected.e, expected.f, expected.t), "") << "round " << round;
        EXPECT_TRUE(meshInvariantsHold(*bulk)) << "round " << round;
        single->generateRenderData();
        bulk->generateRenderData();
        EXPECT_EQ(renderDataDiffers(*single, *bulk), "") << "round " << round;

        // Nothing of the edit's own is left to steer a later search.
        for (LcMesh* m : {single.get(), bulk.get()}) {
            m->invalidateVertexList({0, int32_t(m->vertices.size()) / 2, int32_t(m->vertices.size()) - 1});
            m->updateGeometry(false);
            clearUnusedCorners(*m);
        }
        const Arrays searched = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, searched.v, searched.e, searched.f, searched.t), "")
            << "round " << round << ", searched again";
    }
}

TEST(LcMeshBulkWeld, DuplicateRemovalEqualsTheSortOfAllPairs)
{
    // Repeats of every multiplicity, at a vertex of high valence (many
    // edges share the lower end) and scattered over a grid, in random
    // index order, with and without their ends swapped.
    for (unsigned round = 0; round < 6; ++round) {
        std::unique_ptr<LcMesh> meshes[2] = {randomSeamGrid(round, 8, 3), randomSeamGrid(round, 8, 3)};
        std::mt19937 random(40 + round);
        const int n = int(meshes[0]->vertices.size());
        std::vector<std::pair<int, int>> extra;
        const int hub = int(round) * 7 % n;
        for (int k = 0; k < 60; ++k) {
            const int other = std::uniform_int_distribution<int>(0, n - 1)(random);
            if (other != hub)
                extra.emplace_back(k % 2 ? hub : other, k % 2 ? other : hub);
        }
        for (int k = 0; k < 40; ++k) {
            const int e = std::uniform_int_distribution<int>(0, int(meshes[0]->edges.size()) - 1)(random);
            const LcMesh::Edge& edge = meshes[0]->edges[size_t(e)];
            extra.emplace_back(k % 3 ? edge.vertex0 : edge.vertex1, k % 3 ? edge.vertex1 : edge.vertex0);
        }
        for (auto& mesh : meshes) {
            // Appended unlinked, so that repeats stay repeats.
            for (const auto& p : extra)
                mesh->appendEdge(p.first, p.second);
            mesh->linkEdgesToVertices(true);
            mesh->updateGeometry(false);
        }
        removeDuplicateEdgesOneByOne(*meshes[0]);
        meshes[1]->removeDuplicateEdges(true);
        clearUnusedCorners(*meshes[0]);
        clearUnusedCorners(*meshes[1]);
        const Arrays expected = Arrays::of(*meshes[0]);
        ASSERT_EQ(meshArraysDiffer(*meshes[1], expected.v, expected.e, expected.f, expected.t), "")
            << "round " << round;
        EXPECT_TRUE(meshInvariantsHold(*meshes[1])) << "round " << round;
    }
}

TEST(LcMeshBulkWeld, FaceAndEdgeListDeletionEqualsTheOneByOneLoop)
{
    // The lists symmetry delete hands over: unsorted, with repeats and
    // indices out of range, which the loop skips.
    for (unsigned round = 0; round < 8; ++round) {
        const bool faces = round % 2 == 0;
        auto single = randomSeamGrid(round, 6 + int(round), 2 + int(round % 3));
        auto bulk = randomSeamGrid(round, 6 + int(round), 2 + int(round % 3));
        const int size = int(faces ? single->faces.size() : single->edges.size());
        std::mt19937 random(70 + round);
        std::vector<int32_t> list;
        for (int k = 0; k < size / 3; ++k)
            list.push_back(std::uniform_int_distribution<int32_t>(-2, size + 2)(random));
        list.push_back(list.front());

        std::vector<int32_t> order;
        for (int32_t i : list)
            if (i >= 0 && i < size)
                order.push_back(i);
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
        for (size_t k = 0; k < order.size(); ++k) {
            // Each index less the ones already deleted below it.
            const int now = order[k] - int(k);
            if (faces)
                single->deleteFace(now);
            else
                single->deleteEdge(now, false);
        }
        if (faces)
            bulk->deleteFaces(list);
        else
            bulk->deleteEdges(list);
        const Arrays expected = Arrays::of(*single);
        ASSERT_EQ(meshArraysDiffer(*bulk, expected.v, expected.e, expected.f, expected.t), "")
            << (faces ? "faces" : "edges") << ", round " << round;
    }
}
