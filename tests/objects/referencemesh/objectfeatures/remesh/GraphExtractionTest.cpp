// Graph extraction from hand-made fields, the graph cleanup and the
// concurrent union-find.

#include "objects/referencemesh/objectfeatures/remesh/ConcurrentUnionFind.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldKernels.h"
#include "objects/referencemesh/objectfeatures/remesh/GraphExtraction.h"

#include "RemeshFixtures.h"

#include <boost/pending/disjoint_sets.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace remeshtest;

namespace
{

// ---------------------------------------------------------------------------
// Union-find

TEST(ConcurrentUnionFind, RanksTiesLocksAndFind)
{
    ConcurrentUnionFind uf(4);
    const uint64_t before = uf.word(2);
    EXPECT_EQ(uf.find(2), 2u);
    EXPECT_EQ(uf.word(2), before) << "find of a root writes nothing";

    ASSERT_TRUE(uf.lock(3));
    EXPECT_FALSE(uf.lock(3)) << "a locked root cannot be locked again";
    ASSERT_TRUE(uf.lock(1));
    uf.unite_and_unlock(3, 1);  // equal rank 0: the smaller index wins
    EXPECT_EQ(uf.find(3), 1u);
    EXPECT_EQ(uf.rank(1), 1u);
    EXPECT_FALSE(uf.locked(1));
    EXPECT_FALSE(uf.locked(3));
    EXPECT_FALSE(uf.lock(3)) << "not a root any more";
    EXPECT_EQ(uf.find(3), 1u);

    ASSERT_TRUE(uf.lock(0));
    ASSERT_TRUE(uf.lock(1));
    uf.unite_and_unlock(0, 1);  // rank 1 beats rank 0 whatever the index
    EXPECT_EQ(uf.find(0), 1u);
    EXPECT_EQ(uf.rank(1), 1u);
}

TEST(ConcurrentUnionFind, ConcurrentUnionsMatchBoostDisjointSets)
{
    const uint32_t n = 20000;
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(60000);
    for (auto& p : pairs)
        p = {random() % n, random() % n};

    ConcurrentUnionFind uf(n);
    auto unite = [&](size_t k) {
        uint32_t a = pairs[k].first, b = pairs[k].second;
        while (true)
        {
            a = uf.find(a);
            if (!uf.lock(a))
                continue;
            b = uf.find(b);
            if (a == b)
            {
                uf.unlock(a);
                return;
            }
            if (!uf.lock(b))
            {
                uf.unlock(a);
                continue;
            }
            uf.unite_and_unlock(a, b);
            return;
        }
    };
    // Plain threads taking the pairs from one counter: a ThreadSanitizer
    // build then sees only the union-find's own synchronisation (the
    // system's task scheduler is not instrumented and would flood it).
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&]() {
            for (size_t k = next++; k < pairs.size(); k = next++)
                unite(k);
        });
    for (std::thread& w : workers)
        w.join();

    std::vector<int> rank(n), parent(n);
    boost::disjoint_sets<int*, int*> reference(rank.data(), parent.data());
    for (uint32_t i = 0; i < n; ++i)
        reference.make_set(int(i));
    for (const auto& p : pairs)
        reference.union_set(int(p.first), int(p.second));
    for (uint32_t i = 0; i < n; ++i)
    {
        EXPECT_FALSE(uf.locked(i));
        for (uint32_t j : {0u, i / 2, (i * 7919u) % n})
            ASSERT_EQ(uf.find(i) == uf.find(j),
                      reference.find_set(int(i)) == reference.find_set(int(j)))
                << i << " " << j;
    }
}

// The graph collapse runs its unions on one thread with the exclusive find:
// the same unions through either find must leave the same forest word for
// word (roots, ranks and halved paths) and the partition of a reference.
TEST(ConcurrentUnionFind, ExclusiveFindLeavesTheSameForestAsFind)
{
    const uint32_t n = 5000;
    std::mt19937 random(11);
    ConcurrentUnionFind shared(n), exclusive(n);
    std::vector<int> rank(n), parent(n);
    boost::disjoint_sets<int*, int*> reference(rank.data(), parent.data());
    for (uint32_t i = 0; i < n; ++i)
        reference.make_set(int(i));
    for (int k = 0; k < 12000; ++k)
    {
        const uint32_t x = random() % n, y = random() % n;
        const uint32_t a = shared.find(x), b = shared.find(y);
        ASSERT_EQ(exclusive.find_exclusive(x), a);
        ASSERT_EQ(exclusive.find_exclusive(y), b);
        reference.union_set(int(x), int(y));
        if (a == b)
            continue;
        for (ConcurrentUnionFind* uf : {&shared, &exclusive})
        {
            ASSERT_TRUE(uf->lock(a));
            ASSERT_TRUE(uf->lock(b));
            uf->unite_and_unlock(a, b);
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(shared.word(i), exclusive.word(i)) << i;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t j = (i * 7919u) % n;
        ASSERT_EQ(exclusive.find_exclusive(i) == exclusive.find_exclusive(j),
                  reference.find_set(int(i)) == reference.find_set(int(j)))
            << i << " " << j;
    }
}

// ---------------------------------------------------------------------------
// Hierarchy fixtures: level 0 only, fields set by hand.

struct Sample
{
    Eigen::Vector3f position, origin;
};

std::unique_ptr<MultiResolutionHierarchy> levelZero(const std::vector<Sample>& samples,
                                                    const std::vector<std::vector<uint32_t>>& links,
                                                    float scale)
{
    auto h = std::make_unique<MultiResolutionHierarchy>();
    const uint32_t n = uint32_t(samples.size());
    uint64_t total = 0;
    for (const auto& l : links)
        total += l.size();
    AdjacencyMatrix adj = allocate_adjacency(n, total);
    Link* cursor = adj.links.get();
    for (uint32_t i = 0; i < n; ++i)
    {
        adj.rows[i] = cursor;
        for (uint32_t j : links[i])
            *cursor++ = Link(j);
    }
    h->adjacency.push_back(std::move(adj));
    Eigen::MatrixXf V(3, n), N(3, n), Q(3, n), O(3, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        V.col(i) = samples[i].position;
        O.col(i) = samples[i].origin;
        N.col(i) = Eigen::Vector3f::UnitZ();
        Q.col(i) = Eigen::Vector3f::UnitX();
    }
    h->vertices.push_back(V);
    h->normals.push_back(N);
    h->orientation_field.push_back(Q);
    h->position_field.push_back(O);
    h->position_weights.emplace_back();
    h->scale = scale;
    return h;
}

// A grid of w x h samples, spacing `step`, linked to their 4-neighbours and
// one diagonal, each with the origin `origin(x, y)`.
template <class Origin>
std::unique_ptr<MultiResolutionHierarchy> gridLevel(int w, int hgt, float step, float scale,
                                                    const Origin& origin)
{
    std::vector<Sample> samples;
    std::vector<std::vector<uint32_t>> links(size_t(w) * size_t(hgt));
    auto id = [w](int x, int y) { return uint32_t(y * w + x); };
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
        {
            samples.push_back({Eigen::Vector3f(x * step, y * step, 0), origin(x, y)});
            auto link = [&](int x2, int y2) {
                if (x2 >= 0 && y2 >= 0 && x2 < w && y2 < hgt)
                    links[id(x, y)].push_back(id(x2, y2));
            };
            link(x + 1, y);
            link(x, y + 1);
            link(x - 1, y);
            link(x, y - 1);
            link(x + 1, y + 1);
            link(x - 1, y - 1);
        }
    return levelZero(samples, links, scale);
}

struct Graph
{
    GraphAdjacency adj;
    Eigen::MatrixXf P, N;
    std::set<uint32_t> creases;
    std::string log;
};

Graph extract(const MultiResolutionHierarchy& h, int rosy, int posy, bool serial = true,
              bool spurious = true, bool snap = true, const std::set<uint32_t>& crease_samples = {})
{
    Graph g;
    ProgressCallback log = [&g](const std::string& text, float) { g.log += text; };
    extract_graph(h, true, rosy, posy, g.adj, g.P, g.N, crease_samples, g.creases, serial, spurious,
                  snap, false, log);
    return g;
}

void expectSymmetricWithoutSelf(const GraphAdjacency& adj)
{
    for (uint32_t i = 0; i < adj.size(); ++i)
        for (const TaggedLink& l : adj[i])
        {
            ASSERT_NE(l.id, i);
            ASSERT_LT(l.id, adj.size());
            const auto& back = adj[l.id];
            EXPECT_TRUE(std::any_of(back.begin(), back.end(),
                                    [i](const TaggedLink& x) { return x.id == i; }))
                << i << " -> " << l.id << " has no reverse";
            EXPECT_EQ(l.flag, 0);
        }
}

} // namespace


TEST(ExtractGraph, EmptyHierarchyGivesEmptyOutputs)
{
    MultiResolutionHierarchy h;
    Graph g = extract(h, 4, 4);
    EXPECT_TRUE(g.adj.empty());
    EXPECT_EQ(g.P.cols(), 0);
    EXPECT_EQ(g.log.find("Warning"), std::string::npos);
    EXPECT_NE(g.log.find("Step 1: Classifying 0 edges .. "), std::string::npos) << g.log;
}

// Two linked samples sitting on their own lattice points, (dx, dy) lattice
// steps apart.
TEST(ExtractGraph, LatticeOffsetsDecideEdgesAndCollapses)
{
    struct Case
    {
        int dx, dy, posy;
        int vertices, edges;
    } cases[] = {
        {1, 0, 4, 2, 1}, {0, 1, 4, 2, 1}, {1, 1, 4, 0, 0},  // a quad diagonal joins nothing
        {1, 1, 3, 2, 1},                                     // a triangle-lattice edge
        {2, 0, 4, 0, 0}, {0, 2, 3, 0, 0},                    // too far apart
        {0, 0, 4, 0, 0},                                     // one cluster without an edge
    };
    for (const Case& c : cases)
    {
        // The lattice axes in the frame the orientation kernel picks; the
        // triangular lattice's second axis is the first turned by 60 degrees.
        const Eigen::Vector3f x = Eigen::Vector3f::UnitX(), z = Eigen::Vector3f::UnitZ();
        const Eigen::Vector3f axis1 =
            c.posy == 4 ? align_orientation_extrinsic_4(x, z, x, z).first
                        : align_orientation_extrinsic_6(x, z, x, z).first;
        const Eigen::Vector3f axis2 = c.posy == 4 ? Eigen::Vector3f(z.cross(axis1))
                                                  : rotate60_step(axis1, z);
        const Eigen::Vector3f p1 = float(c.dx) * axis1 + float(c.dy) * axis2;
        auto h = levelZero({{Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero()}, {p1, p1}},
                           {{1}, {0}}, 1.0f);
        Graph g = extract(*h, c.posy == 4 ? 4 : 6, c.posy, true, false, false);
        size_t links = 0;
        int vertices = 0;
        for (const auto& l : g.adj)
        {
            links += l.size();
            vertices += l.empty() ? 0 : 1;
        }
        EXPECT_EQ(vertices, c.vertices) << c.dx << "," << c.dy << " posy " << c.posy;
        EXPECT_EQ(int(links / 2), c.edges) << c.dx << "," << c.dy << " posy " << c.posy;
        if (c.dx == 0 && c.dy == 0)
        {
            EXPECT_NE(g.log.find("Step 2: Collapsing 1 edges"), std::string::npos) << g.log;
        }
    }
}

// Three samples in a row whose position field puts 0 and 1 on one lattice
// point, 1 and 2 on one lattice point, but 0 and 2 a lattice step apart.
// The closer pair (1, 2) collapses first; the cluster it makes is then joined
// to 0 by the lattice edge 0-2, so the candidate (0, 1) is counted as a
// conflict and not collapsed.
TEST(ExtractGraph, CandidateAcrossALatticeEdgeIsAConflict)
{
    const Eigen::Vector3f x = Eigen::Vector3f::UnitX(), z = Eigen::Vector3f::UnitZ();
    const Eigen::Vector3f axis = align_orientation_extrinsic_4(x, z, x, z).first;
    const Eigen::Vector3f p0 = 0.0f * axis, p1 = 0.45f * axis, p2 = 0.85f * axis;
    auto h = levelZero({{p0, p0}, {p1, p1}, {p2, p2}}, {{1, 2}, {0, 2}, {0, 1}}, 1.0f);
    Graph g = extract(*h, 4, 4, true, false, false);
    EXPECT_NE(g.log.find("Step 2: Collapsing 2 edges .. done. (ignored 1 conflicting edges"), std::string::npos)
        << g.log;
    ASSERT_EQ(g.adj.size(), 2u) << g.log;
    ASSERT_EQ(g.adj[0].size(), 1u);
    ASSERT_EQ(g.adj[1].size(), 1u);
    EXPECT_EQ(g.adj[0][0].id, 1u);
    // Vertex 1 is the cluster of samples 1 and 2: its position lies between them.
    EXPECT_GT(g.P.col(1).dot(axis), 0.44f);
    EXPECT_LT(g.P.col(1).dot(axis), 0.86f);
}

// Samples on a fine grid whose position field is the exact nearest point of
// a square lattice four steps wide: the graph is that lattice.
TEST(ExtractGraph, ExactLatticeFieldGivesValenceFourGrid)
{
    const int w = 33;
    const float step = 0.25f, scale = 1.0f;
    auto h = gridLevel(w, w, step, scale, [&](int x, int y) {
        return Eigen::Vector3f(std::round(x * step), std::round(y * step), 0.0f);
    });
    for (bool serial : {true, false})
    {
        Graph g = extract(*h, 4, 4, serial);
        expectSymmetricWithoutSelf(g.adj);
        EXPECT_EQ(g.adj.size(), 81u) << "9 x 9 lattice points";
        EXPECT_NE(g.log.find("removed 0 vertices"), std::string::npos) << g.log;
        EXPECT_EQ(g.log.find("Warning"), std::string::npos) << g.log;
        int interior = 0;
        for (uint32_t v = 0; v < g.adj.size(); ++v)
        {
            const Eigen::Vector3f p = g.P.col(v);
            EXPECT_NEAR(p.x(), std::round(p.x()), 1e-5f);
            EXPECT_NEAR(p.y(), std::round(p.y()), 1e-5f);
            for (const TaggedLink& l : g.adj[v])
                EXPECT_NEAR((g.P.col(l.id) - p).norm(), 1.0f, 1e-5f);
            if (p.x() > 0.5f && p.x() < 7.5f && p.y() > 0.5f && p.y() < 7.5f)
            {
                ++interior;
                EXPECT_EQ(g.adj[v].size(), 4u);
            }
        }
        EXPECT_EQ(interior, 49);
        EXPECT_NE(g.log.find(serial ? "edges .. " : "edges in parallel .. "), std::string::npos);
    }
    // The serial mode repeats itself exactly.
    Graph a = extract(*h, 4, 4), b = extract(*h, 4, 4), c = extract(*h, 4, 4, false);
    ASSERT_EQ(a.P.cols(), b.P.cols());
    EXPECT_TRUE(a.P == b.P && a.N == b.N);
    EXPECT_TRUE(a.P == c.P) << "the parallel classification joins in sample order";
    for (size_t v = 0; v < a.adj.size(); ++v)
        for (size_t k = 0; k < a.adj[v].size(); ++k)
            EXPECT_EQ(a.adj[v][k].id, b.adj[v][k].id);
}

// A wavy field over some forty blocks of samples (collapses, spurious
// vertices, snaps and diagonals all happen), its graph pinned bit for bit: the value was
// taken from the one-list-per-block classification and equals that of the
// level-wide arrays, so any change to how step 1 stores and joins what it
// finds must keep the candidates' order and every list.
TEST(ExtractGraph, WavyFieldOverManyBlocksPinnedBitForBit)
{
    const int w = 210;
    const float step = 0.2f;
    auto h = gridLevel(w, w, step, 1.0f, [&](int x, int y) {
        // Lattice points along wavy cell borders, each off by a small
        // scatter that is not a lattice step.
        const float scatter = 0.3f * std::sin(12.9898f * float(x) + 78.233f * float(y));
        return Eigen::Vector3f(
            std::round(x * step + 0.45f * std::sin(0.37f * float(x) + 0.11f * float(y))) + scatter,
            std::round(y * step + 0.45f * std::cos(0.05f * float(x) - 0.29f * float(y))) - scatter,
            0.0f);
    });
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    };
    Graph g = extract(*h, 4, 4);
    mix(g.P.data(), size_t(g.P.size()) * sizeof(float));
    mix(g.N.data(), size_t(g.N.size()) * sizeof(float));
    for (const auto& list : g.adj)
    {
        const uint32_t size = uint32_t(list.size());
        mix(&size, sizeof size);
        for (const TaggedLink& l : list)
            mix(&l.id, sizeof l.id);
    }
    EXPECT_EQ(g.adj.size(), 2325u) << g.log;
    EXPECT_EQ(g.log.find("snapped 0 vertices"), std::string::npos) << g.log;
    EXPECT_EQ(g.log.find("removed 0 edges"), std::string::npos) << g.log;
    EXPECT_EQ(hash, 0xd1ddc3347c8fd848ull) << g.log;
}

// A cluster of more than 65,536 samples keeps its true collapse count, so
// the spurious-vertex threshold does not remove it.
TEST(ExtractGraph, ClusterLargerThanSixteenBitsSurvives)
{
    const int w = 300, rows = 253, split = 261;  // 66,033 samples left, 9,867 right
    auto h = gridLevel(w, rows, 1.0f / 300.0f, 1.0f, [&](int x, int) {
        return Eigen::Vector3f(x < split ? 0.0f : 1.0f, 0.0f, 0.0f);
    });
    Graph g = extract(*h, 4, 4, true, true, false);
    ASSERT_EQ(g.adj.size(), 2u);
    EXPECT_NE(g.log.find("removed 0 vertices"), std::string::npos) << g.log;
    EXPECT_EQ(g.adj[0].size(), 1u);
    EXPECT_EQ(g.adj[1].size(), 1u);
}

// A chain of lattice points: ten clusters of 110 samples (collapse count
// 109) and a last one of `last` samples. With 11 samples the average count
// is exactly 100 and the last cluster's 10 is exactly a tenth of it.
TEST(ExtractGraph, SpuriousRemovalAtExactlyATenth)
{
    for (int last : {11, 12})
    {
        auto h = gridLevel(1100 + last, 1, 1.0f / 110.0f, 1.0f, [](int x, int) {
            return Eigen::Vector3f(float(std::min(x / 110, 10)), 0.0f, 0.0f);
        });
        Graph g = extract(*h, 4, 4, true, true, false);
        ASSERT_EQ(g.adj.size(), 11u);
        EXPECT_NE(g.log.find(last == 11 ? "removed 1 vertices" : "removed 0 vertices"), std::string::npos)
            << last << "\n" << g.log;
        EXPECT_EQ(g.adj[10].empty(), last == 11);
    }
}

TEST(ExtractGraph, CreaseSamplesAndConstrainedSamplesMarkTheirVertices)
{
    const float step = 0.25f;
    auto h = gridLevel(9, 9, step, 1.0f, [&](int x, int y) {
        return Eigen::Vector3f(std::round(x * step), std::round(y * step), 0.0f);
    });
    h->position_weights[0] = Eigen::VectorXf::Zero(81);
    h->position_weights[0][80] = std::nanf("");  // a NaN weight counts as set
    Graph g = extract(*h, 4, 4, true, true, false, {0, 1000});
    std::set<std::pair<float, float>> marked;
    for (uint32_t v : g.creases)
        marked.insert({g.P(0, v), g.P(1, v)});
    EXPECT_EQ(marked, (std::set<std::pair<float, float>>{{0.0f, 0.0f}, {2.0f, 2.0f}}));
}

TEST(OrientGraphEdges, PlanarStarComesOutClockwise)
{
    GraphAdjacency adj(6);
    Eigen::MatrixXf P(3, 6), N(3, 6);
    N.setZero();
    N.row(2).setOnes();
    P.col(0) << 0, 0, 0;
    P.col(1) << 1, 0, 0;   // 0 degrees
    P.col(2) << 0, 1, 0;   // 90
    P.col(3) << -1, 0, 0;  // 180
    P.col(4) << 0, -1, 0;  // -90
    P.col(5) << std::nanf(""), 0, 0;
    for (uint32_t j : {1u, 2u, 3u, 4u, 5u})
        adj[0].emplace_back(j);
    orient_graph_edges(adj, P, N);
    std::vector<uint32_t> order;
    for (const TaggedLink& l : adj[0])
        order.push_back(l.id);
    // From -s (here -x) clockwise seen from +z; the NaN angle first.
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 3, 2, 1, 4}));
}

TEST(RepairGraphNormals, ZeroAndNaNNormalsTakeNeighboursMeanOrUp)
{
    GraphAdjacency adj(4);
    adj[0] = {TaggedLink(1), TaggedLink(2)};
    adj[1] = {TaggedLink(0)};
    adj[2] = {TaggedLink(0)};
    Eigen::MatrixXf N(3, 4);
    N.col(0) << 0, 0, 0;
    N.col(1) << 1, 0, 0;
    N.col(2) << 0, 1, 0;
    N.col(3) << std::nanf(""), 0, 0;  // no neighbours at all
    repair_graph_normals(adj, Eigen::MatrixXf::Zero(3, 4), N);
    EXPECT_TRUE(N.col(0).isApprox(Eigen::Vector3f(1, 1, 0).normalized()));
    EXPECT_EQ(Eigen::Vector3f(N.col(3)), Eigen::Vector3f::UnitZ());
}

// A normal a cleanup merge left nearly cancelled (two sheets' normals
// averaged) carries no direction either. Vertex 0 takes its neighbours'
// mean; vertex 4, whose neighbours' normals cancel as well, the normal of
// the plane it and its neighbours lie in, turned to its first neighbour.
TEST(RepairGraphNormals, NearlyCancelledNormalsTakeMeanElsePlane)
{
    GraphAdjacency adj(9);
    adj[0] = {TaggedLink(1), TaggedLink(2)};
    adj[4] = {TaggedLink(5), TaggedLink(6), TaggedLink(7), TaggedLink(8)};
    Eigen::MatrixXf P = Eigen::MatrixXf::Zero(3, 9), N(3, 9);
    P.col(5) << 1, 0, 0;
    P.col(6) << 0, 1, 0;
    P.col(7) << -1, 0, 0;
    P.col(8) << 0, -1, 0;
    N.col(0) << 1e-4f, 0, 0;
    N.col(1) << 0, 0.6f, 0.8f;
    N.col(2) << 0, -0.6f, 0.8f;
    N.col(3) << 0.06f, 0, 0.08f;  // short (normals 168 degrees apart), still kept
    N.col(4) << 0, 1e-4f, 0;
    for (int v = 5; v < 9; ++v)
        N.col(v) << 0, 0, (v % 2 == 0 ? -1.0f : 1.0f);
    const Eigen::Vector3f kept = N.col(3);
    repair_graph_normals(adj, P, N);
    EXPECT_TRUE(N.col(0).isApprox(Eigen::Vector3f::UnitZ())) << N.col(0).transpose();
    EXPECT_EQ(Eigen::Vector3f(N.col(3)), kept);
    EXPECT_TRUE(N.col(4).isApprox(Eigen::Vector3f::UnitZ())) << N.col(4).transpose();
}

// ---------------------------------------------------------------------------
// Cleanup

namespace
{

struct SmallGraph
{
    GraphAdjacency adj;
    Eigen::MatrixXf P, N;
    std::set<uint32_t> creases;
    std::string log;

    SmallGraph(const std::vector<Eigen::Vector3f>& points,
               const std::vector<std::pair<uint32_t, uint32_t>>& edges)
        : adj(points.size()), P(3, points.size()), N(3, points.size())
    {
        for (size_t i = 0; i < points.size(); ++i)
        {
            P.col(Eigen::Index(i)) = points[i];
            N.col(Eigen::Index(i)) = Eigen::Vector3f::UnitZ();
        }
        for (const auto& e : edges)
        {
            adj[e.first].emplace_back(e.second);
            adj[e.second].emplace_back(e.first);
        }
    }

    void clean(int posy, float scale = 1.0f, int max_passes = kMaxCleanupPasses)
    {
        LapTimer timer;
        ProgressCallback cb = [this](const std::string& t, float) { log += t; };
        snap_and_prune_graph(adj, P, N, creases, scale, posy, timer, cb, max_passes);
    }

    std::set<uint32_t> ids(uint32_t v) const
    {
        std::set<uint32_t> s;
        for (const TaggedLink& l : adj[v])
            s.insert(l.id);
        return s;
    }
};

} // namespace

TEST(GraphCleanup, Cases)
{
    using V = Eigen::Vector3f;
    {
        // A plain square: one pass, nothing done.
        SmallGraph g({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
        g.clean(4);
        EXPECT_EQ(withoutTimes(g.log), "Step 5: Snapping and removing unnecessary edges .. done. "
                                       "(snapped 0 vertices, removed 0 edges, took <t>)\n");
    }
    {
        // Vertex 0 sits 0.11 from j = 1: merged into it, taking its crease
        // mark and its other neighbour 3.
        SmallGraph g({V(0.1f, 0.05f, 0), V(0, 0, 0), V(1, 0, 0), V(-1, 0, 0)},
                     {{0, 1}, {1, 2}, {0, 2}, {1, 3}});
        g.creases = {1};
        g.clean(3);
        EXPECT_TRUE(g.adj[1].empty());
        EXPECT_EQ(g.ids(0), (std::set<uint32_t>{2, 3}));
        EXPECT_EQ(g.creases, (std::set<uint32_t>{0}));
        EXPECT_TRUE(Eigen::Vector3f(g.P.col(0)).isApprox(V(0.05f, 0.025f, 0)));
        EXPECT_NE(g.log.find("snapped 1 vertices"), std::string::npos) << g.log;
    }
    {
        // Vertex 0 lies 0.1 above the middle of 1-2 and far from both ends:
        // the edge 1-2 is split at it.
        SmallGraph g({V(0.5f, 0.1f, 0), V(0, 0, 0), V(1, 0, 0)}, {{0, 1}, {1, 2}});
        g.clean(3);
        EXPECT_TRUE(Eigen::Vector3f(g.P.col(0)).isApprox(V(0.5f, 0, 0)));
        EXPECT_EQ(g.ids(0), (std::set<uint32_t>{1, 2}));
        EXPECT_EQ(g.ids(1), (std::set<uint32_t>{0}));
        EXPECT_EQ(g.ids(2), (std::set<uint32_t>{0}));
    }
    for (int posy : {3, 4})
    {
        // A square with a diagonal: removed (and counted from both ends) only
        // on the square lattice.
        SmallGraph g({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)},
                     {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}});
        g.clean(posy);
        EXPECT_EQ(g.ids(0).count(2), posy == 4 ? 0u : 1u);
        EXPECT_NE(g.log.find(posy == 4 ? "removed 2 edges" : "removed 0 edges"), std::string::npos)
            << g.log;
        EXPECT_EQ(g.log.find("Warning"), std::string::npos) << g.log;
    }
    {
        // The pass cap: removing the diagonal changes the graph, so a second
        // pass would look again; with a cap of one pass the cleanup stops with
        // a warning before it, the first pass's work kept and the closing
        // line still written.
        SmallGraph g({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)},
                     {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}});
        g.clean(4, 1.0f, 1);
        EXPECT_EQ(g.ids(0).count(2), 0u);
        EXPECT_EQ(withoutTimes(g.log), "Step 5: Snapping and removing unnecessary edges .. Warning: "
                                       "stopped after 1 passes. done. (snapped 0 vertices, removed 2 "
                                       "edges, took <t>)\n");
    }
}
