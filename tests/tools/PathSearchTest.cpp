// The unit-cost path search shared by the Bridge, Patch and Cut tools: the
// behaviours that decide which path a tool gets, as one table, and the fast
// search against a literal one (lowest-index minimum scan, neighbours found
// by walking every edge or face in index order) on random meshes full of
// equally short paths.
#include "objects/mesh/LcMesh.h"
#include "support/MeshInvariants.h"
#include "tools/common/LcVertexPathSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Path = std::vector<int32_t>;

std::unique_ptr<LcMesh> emptyMesh()
{
    return std::make_unique<LcMesh>(QStringLiteral("work"), nullptr, 0, nullptr);
}

// nx × ny quads; vertex (i, j) has index j·(nx + 1) + i. Quads listed in
// `skip` (index j·nx + i) are left out, opening holes.
std::unique_ptr<LcMesh> gridMesh(int nx, int ny, const std::vector<int>& skip = {})
{
    auto mesh = emptyMesh();
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            mesh->addVertex(Point3(float(i), float(j), 0.0f), Point3(0.0f, 0.0f, 1.0f), false);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (std::find(skip.begin(), skip.end(), j * nx + i) != skip.end())
                continue;
            const int a = j * (nx + 1) + i;
            mesh->addFace(4, a, a + 1, a + nx + 2, a + nx + 1);
        }
    mesh->buildEdgesFromFaces();
    return mesh;
}

int edgeOf(const LcMesh& mesh, int a, int b)
{
    const int e = mesh.findEdge(a, b);
    EXPECT_GE(e, 0) << "no edge " << a << "-" << b;
    return e;
}

// --- The literal search --------------------------------------------------------
struct Literal
{
    std::vector<float> distance;
    std::vector<int32_t> predecessor;
};

template <typename Neighbours>
Literal literalSearch(int n, int start, Neighbours neighbours)
{
    const float inf = std::numeric_limits<float>::infinity();
    Literal r{std::vector<float>(size_t(n), inf), std::vector<int32_t>(size_t(n), -1)};
    std::vector<bool> settled(size_t(n), false);
    r.distance[size_t(start)] = 0.0f;
    r.predecessor[size_t(start)] = start;
    for (int round = 0; round < n; ++round) {
        int chosen = -1;
        float best = inf;
        for (int i = 0; i < n; ++i)
            if (!settled[size_t(i)] && r.distance[size_t(i)] >= 0.0f && r.distance[size_t(i)] < best) {
                best = r.distance[size_t(i)];
                chosen = i;
            }
        if (chosen < 0)
            break;
        settled[size_t(chosen)] = true;
        const float d = r.distance[size_t(chosen)];
        for (int m : neighbours(chosen)) {
            if (settled[size_t(m)])
                continue;
            if (r.distance[size_t(m)] > d + 1.0f) {
                r.distance[size_t(m)] = d + 1.0f;
                r.predecessor[size_t(m)] = chosen;
            }
        }
    }
    return r;
}

float literalWalk(const Literal& r, int start, int target, Path& path)
{
    float result = 0.0f;
    int current = target;
    while (current != start) {
        const int p = r.predecessor[size_t(current)];
        if (p == -1)
            return -1.0f;
        path.push_back(p);
        result += r.distance[size_t(current)];
        current = p;
    }
    return result;
}

Literal literalBorder(const LcMesh& mesh, int start, bool markedOnly)
{
    return literalSearch(int(mesh.vertices.size()), start, [&](int u) {
        std::vector<int> out;
        for (const LcMesh::Edge& e : mesh.edges) {
            if (!e.border || (markedOnly && e.mark == 0))
                continue;
            if (e.vertex0 == u)
                out.push_back(e.vertex1);
            else if (e.vertex1 == u)
                out.push_back(e.vertex0);
        }
        return out;
    });
}

Literal literalEdges(const LcMesh& mesh, int start, const std::vector<uint8_t>& crossed,
                     const std::vector<int32_t>& cutPoints)
{
    return literalSearch(int(mesh.edges.size()), start, [&](int u) {
        std::vector<int> out;
        if (!crossed[size_t(u)])
            return out;
        for (const LcMesh::Face& f : mesh.faces) {
            if (std::find(f.edges, f.edges + f.count, u) == f.edges + f.count)
                continue;
            for (int s = 0; s < f.count; ++s) {
                const int e = f.edges[s];
                if (e < 0 || e == u || !crossed[size_t(e)] ||
                    std::find(cutPoints.begin(), cutPoints.end(), e) != cutPoints.end())
                    continue;
                out.push_back(e);
                break;
            }
        }
        return out;
    });
}

}  // namespace

// --- The behaviours, one row each ---------------------------------------------------
TEST(VertexPathSearch, EdgeCasesOfTheVariants)
{
    // Strip of three quads: bottom 0..3, top 4..7. Vertices 1 and 5 share an
    // inner edge; along the border they are three steps apart.
    auto strip = gridMesh(3, 1);
    ASSERT_TRUE(meshInvariantsHold(*strip));
    // One quad: 0-1 bottom, 3-2 top; from 0 to 3 across, both ways two steps.
    auto quad = gridMesh(1, 1);
    // Two quads that share nothing: the second has vertices 4..7.
    auto apart = gridMesh(1, 1);
    for (int i = 0; i < 4; ++i)
        apart->addVertex(strip->vertices[size_t(i)].position + Point3(5, 0, 0), Point3(0, 0, 1), false);
    apart->addFace(4, 4, 5, 7, 6);
    apart->buildEdgesFromFaces();

    struct Row
    {
        const char* name;
        const LcMesh* mesh;
        int start, target;
        bool markedOnly;
        Path expected;  // after the target the caller put in
        float sign;     // -1 missing, 0 equal ends, +1 found
    };
    const std::vector<Row> rows = {
        {"border path wins over a shorter inner edge", strip.get(), 1, 5, false, {5, 4, 0, 1}, 1},
        {"equal paths: the lowest-index vertex one step closer", quad.get(), 0, 3, false, {3, 1, 0}, 1},
        {"no path over eligible edges", apart.get(), 0, 5, false, {5}, -1},
        {"start equals target", strip.get(), 2, 2, false, {2}, 0},
        {"marked variant: no marks, no path", strip.get(), 1, 5, true, {5}, -1},
    };
    for (const Row& row : rows) {
        Path path{row.target};
        const float result = row.markedOnly
            ? LcVertexPathSearch::shortestMarkedBorderVertexPath(*row.mesh, row.start, row.target,
                  int(row.mesh->vertices.size()), int(row.mesh->edges.size()), path)
            : LcVertexPathSearch::shortestBorderVertexPath(*row.mesh, row.start, row.target,
                  int(row.mesh->vertices.size()), int(row.mesh->edges.size()), path);
        EXPECT_EQ(path, row.expected) << row.name;
        if (row.sign < 0)
            EXPECT_EQ(result, -1.0f) << row.name;
        else if (row.sign == 0)
            EXPECT_EQ(result, 0.0f) << row.name;
        else
            EXPECT_GT(result, 0.0f) << row.name;
    }

    // Marked variant: with the marks on the short way round the strip's end,
    // the path follows them; the unmarked way is never taken.
    for (int e : {edgeOf(*strip, 1, 2), edgeOf(*strip, 2, 3), edgeOf(*strip, 3, 7),
                  edgeOf(*strip, 7, 6), edgeOf(*strip, 6, 5)})
        strip->edges[size_t(e)].mark = 1;
    Path marked{5};
    EXPECT_GT(LcVertexPathSearch::shortestMarkedBorderVertexPath(*strip, 1, 5, 8,
                  int(strip->edges.size()), marked), 0.0f);
    EXPECT_EQ(marked, (Path{5, 6, 7, 3, 2, 1}));

    // Bridge variant: the start is its own predecessor, an unreached vertex
    // keeps -1, and every reached one points one step closer.
    std::vector<int32_t> predecessors{42};
    LcVertexPathSearch::borderPredecessors(*apart, 1, predecessors, 8, int(apart->edges.size()));
    EXPECT_EQ(predecessors, (std::vector<int32_t>{1, 1, 0, 1, -1, -1, -1, -1}));
}

TEST(VertexPathSearch, EdgePathAcrossFaces)
{
    // 2 × 1 quads. Crossing flags on every edge unless said otherwise.
    auto mesh = gridMesh(2, 1);
    const int ne = int(mesh->edges.size());
    const int nf = int(mesh->faces.size());
    const int left = edgeOf(*mesh, 0, 3), middle = edgeOf(*mesh, 1, 4), right = edgeOf(*mesh, 2, 5);
    std::vector<uint8_t> all(size_t(ne), 1);

    // A start edge whose flag is clear reaches nothing.
    std::vector<uint8_t> noStart = all;
    noStart[size_t(left)] = 0;
    Path path{right};
    EXPECT_EQ(LcVertexPathSearch::shortestEdgePath(*mesh, left, right, ne, nf, noStart, {}, path), -1.0f);
    EXPECT_EQ(path, Path{right});
    path = {left};
    EXPECT_EQ(LcVertexPathSearch::shortestEdgePath(*mesh, left, left, ne, nf, noStart, {}, path), 0.0f);
    EXPECT_EQ(path, Path{left});

    // In the first quad the sides after `left` in side order: the first
    // crossed one is the only neighbour there. Clearing all but `middle`
    // leads across; with `middle` a cut point the way is closed.
    const LcMesh::Face& q = mesh->faces[0];
    int firstOther = -1;
    for (int s = 0; s < 4 && firstOther < 0; ++s)
        if (q.edges[s] != left)
            firstOther = q.edges[s];
    std::vector<uint8_t> twoCrossed(size_t(ne), 0);
    twoCrossed[size_t(left)] = twoCrossed[size_t(middle)] = twoCrossed[size_t(right)] = 1;
    path = {right};
    EXPECT_GT(LcVertexPathSearch::shortestEdgePath(*mesh, left, right, ne, nf, twoCrossed, {}, path), 0.0f);
    EXPECT_EQ(path, (Path{right, middle, left}));
    path = {right};
    EXPECT_EQ(LcVertexPathSearch::shortestEdgePath(*mesh, left, right, ne, nf, twoCrossed, {middle}, path), -1.0f);
    // With every side crossed, each face offers only its first crossed side
    // in side order: the path runs along the bottom border edges, not
    // straight across.
    ASSERT_EQ(firstOther, edgeOf(*mesh, 0, 1));
    path = {right};
    EXPECT_GT(LcVertexPathSearch::shortestEdgePath(*mesh, left, right, ne, nf, all, {}, path), 0.0f);
    EXPECT_EQ(path, (Path{right, edgeOf(*mesh, 1, 2), middle, edgeOf(*mesh, 0, 1), left}));
}

TEST(VertexPathSearch, SameOrderAsTheLiteralSearchOnRandomMeshes)
{
    std::mt19937 random(7);
    // The last trials are larger: levels of dozens of nodes, reached from
    // several parents in no particular order.
    for (int trial = 0; trial < 64; ++trial) {
        const bool large = trial >= 60;
        const int nx = large ? 14 + int(random() % 7) : 2 + int(random() % 5);
        const int ny = large ? 10 + int(random() % 7) : 1 + int(random() % 4);
        const int stride = large ? 29 : 1;
        std::vector<int> skip;
        for (int f = 0; f < nx * ny; ++f)
            if (random() % 4 == 0)
                skip.push_back(f);
        auto mesh = gridMesh(nx, ny, skip);
        const int nv = int(mesh->vertices.size());
        // Stray edges and isolated links make uneven degrees and index orders.
        for (int k = 0; k < 3; ++k) {
            const int a = int(random() % unsigned(nv)), b = int(random() % unsigned(nv));
            if (a != b)
                mesh->addEdge(a, b, false, false);
        }
        for (LcMesh::Edge& e : mesh->edges)
            e.mark = int(random() % 3 != 0);
        const int ne = int(mesh->edges.size()), nf = int(mesh->faces.size());
        std::vector<uint8_t> crossed(static_cast<size_t>(ne), 0);
        for (auto& c : crossed)
            c = uint8_t(random() % 4 != 0);
        std::vector<int32_t> cutPoints{int32_t(random() % unsigned(ne))};

        const std::string where = "trial " + std::to_string(trial);
        for (int start = 0; start < nv; start += 3 * stride) {
            for (bool marked : {false, true}) {
                const Literal lit = literalBorder(*mesh, start, marked);
                if (!marked) {
                    std::vector<int32_t> preds;
                    LcVertexPathSearch::borderPredecessors(*mesh, start, preds, nv, ne);
                    ASSERT_EQ(preds, lit.predecessor) << where;
                }
                for (int target = 0; target < nv; ++target) {
                    Path fast{target}, slow{target};
                    const float a = marked
                        ? LcVertexPathSearch::shortestMarkedBorderVertexPath(*mesh, start, target, nv, ne, fast)
                        : LcVertexPathSearch::shortestBorderVertexPath(*mesh, start, target, nv, ne, fast);
                    const float b = literalWalk(lit, start, target, slow);
                    ASSERT_EQ(fast, slow) << where << " " << start << "->" << target;
                    ASSERT_EQ(a, b) << where;
                }
            }
        }
        for (int start = 0; start < ne; start += 2 * stride) {
            const Literal lit = literalEdges(*mesh, start, crossed, cutPoints);
            for (int target = 0; target < ne; ++target) {
                Path fast{target}, slow{target};
                const float a = LcVertexPathSearch::shortestEdgePath(*mesh, start, target, ne, nf,
                                                                     crossed, cutPoints, fast);
                const float b = literalWalk(lit, start, target, slow);
                ASSERT_EQ(fast, slow) << where << " edge " << start << "->" << target;
                ASSERT_EQ(a, b) << where;
            }
        }
    }
}
