// Colouring, downsampling, the hierarchy with its random start, constraints
// and propagation, and the whole preparation chain on the refined bunny.
#include "RemeshChain.h"

#include "objects/referencemesh/objectfeatures/remesh/Downsample.h"
#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/FieldKernels.h"
#include "objects/referencemesh/objectfeatures/remesh/Hierarchy.h"
#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Pcg32.h"
#include "spatial/MeshStats.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>

using namespace remeshtest;

namespace
{

// The log texts a kernel sends through its callback, joined; progress
// reports left out.
struct Log
{
    // Texts are appended with no separator, so a test that sends several calls to one Log checks
    // their order as well as their wording.
    std::string text;
    // The returned callback holds a pointer to this Log, so the Log has to stay in place and
    // outlive every call that uses the callback.
    ProgressCallback sink()
    {
        return [this](const std::string& t, float value) {
            if (is_log_text(value))
                text += t;
        };
    }
};

// Short name for the mark used in two roles here: the empty second slot of a to_finer column when
// a vertex has no partner, and "not coloured yet" in oneByOneColouring.
constexpr uint32_t X = INVALID;

// Packs the lists into one link array, in order. Weights are handed out link by link in that same
// order across all lists; once they run out the remaining links get 1.0. Links are stored as
// given, so one-way, repeated and self links can be built on purpose.
AdjacencyMatrix graph(const std::vector<std::vector<uint32_t>>& lists,
                      const std::vector<float>& weights = {})
{
    uint64_t count = 0;
    for (const auto& list : lists)
        count += list.size();
    // The total is counted first because the links are then written through a raw pointer that
    // does no bounds checking.
    AdjacencyMatrix adj = allocate_adjacency(uint32_t(lists.size()), count);
    Link* out = adj.links.get();
    size_t w = 0;
    for (size_t v = 0; v < lists.size(); ++v)
    {
        adj.rows[v] = out;
        for (uint32_t t : lists[v])
            *out++ = Link(t, w < weights.size() ? weights[w++] : 1.0f);
    }
    return adj;
}

// Every pair of the k vertices is linked both ways, k(k-1) links in all, so no two may share a
// colour and a valid colouring needs exactly k phases.
AdjacencyMatrix complete(uint32_t k)
{
    std::vector<std::vector<uint32_t>> lists(k);
    for (uint32_t i = 0; i < k; ++i)
        for (uint32_t j = 0; j < k; ++j)
            if (i != j)
                lists[i].push_back(j);
    return graph(lists);
}

// Copies one list in its stored order, so comparing the result pins the order of the links and
// their exact weights as well as the targets.
std::vector<std::pair<uint32_t, float>> links(const AdjacencyMatrix& adj, uint32_t v)
{
    std::vector<std::pair<uint32_t, float>> out;
    for (const Link* l = adj.begin(v); l != adj.end(v); ++l)
        out.emplace_back(l->target, l->weight);
    return out;
}

TEST(GraphColoring, SmallGraphsBothVariants)
{
    for (bool deterministic : {true, false})
    {
        auto colour = [&](const AdjacencyMatrix& adj, uint32_t n,
                          const ProgressCallback& progress = ProgressCallback()) {
            // The phases start with a stale entry, so the checks below fail if a colouring appends
            // to its output instead of replacing it. The empty graph shows this most plainly: its
            // result must have no phases at all.
            Phases phases{{42}};
            if (deterministic)
                generate_graph_coloring_deterministic(adj, n, phases, progress);
            else
                generate_graph_coloring(adj, n, phases, progress);
            return phases;
        };
        Log log;
        // Standard output is captured to show that the log text goes through the callback and
        // nothing is printed besides.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(colour(graph({}), 0, log.sink()).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(withoutTimes(log.text), "    Coloring .. done. (0 colors, took <t>)\n");
        // Vertices without links don't conflict, so all three share one colour, listed in
        // ascending order.
        EXPECT_EQ(colour(graph({{}, {}, {}}), 3), (Phases{{0, 1, 2}}));
        EXPECT_EQ(colour(graph({{1}, {0}}), 2).size(), 2u);
        const Phases k7 = colour(complete(7), 7);
        EXPECT_EQ(k7.size(), 7u);
        for (const auto& phase : k7)
            EXPECT_EQ(phase.size(), 1u);
    }
}

// Links listed by one end only, as towards a non-manifold vertex (empty
// list): the ends still take different colours, in both variants.
TEST(GraphColoring, OneWayLinksSeparatePhases)
{
    // The cases pair up the two directions: in the first the link is listed by vertex 0, in the
    // second by vertex 1. A colouring that looks just at a vertex's own list would miss one of the
    // two. The fifth is a triangle with each side listed once, which still needs three colours.
    const std::vector<std::vector<std::vector<uint32_t>>> cases{
        {{1}, {}},
        {{}, {0}},
        {{1, 2, 3}, {}, {}, {}},
        {{}, {0}, {0}, {0}},
        {{1}, {2}, {0}},
        {{1, 2}, {0}, {1}, {2, 0}},
    };
    for (bool deterministic : {true, false})
        for (const auto& lists : cases)
        {
            const AdjacencyMatrix adj = graph(lists);
            const uint32_t n = uint32_t(lists.size());
            Phases phases;
            if (deterministic)
                generate_graph_coloring_deterministic(adj, n, phases);
            else
                generate_graph_coloring(adj, n, phases);
            SCOPED_TRACE(testing::Message() << "deterministic " << deterministic << ", case of " << n);
            expectValidPhases(adj, n, phases);
        }
    // Many one-way links around vertices of several lists each.
    std::vector<std::vector<uint32_t>> lists(3000);
    // Each vertex lists three targets and is itself listed by three others, e.g. vertex 0 lists 1,
    // 7 and 131 and is listed by 2999, 2993 and 2869. So half of its neighbours don't appear in
    // its own list.
    for (uint32_t v = 0; v < 3000; ++v)
        for (uint32_t d : {1u, 7u, 131u})
            lists[v].push_back((v + d) % 3000);
    const AdjacencyMatrix adj = graph(lists);
    for (bool deterministic : {true, false})
    {
        Phases phases;
        if (deterministic)
            generate_graph_coloring_deterministic(adj, 3000, phases);
        else
            generate_graph_coloring(adj, 3000, phases);
        expectValidPhases(adj, 3000, phases);
    }
}

// The deterministic colouring's fixed order: the shuffle of 0..n-1 by the
// default generator.
std::vector<uint32_t> shuffledOrder(uint32_t n)
{
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Default-constructed on each call, so the order depends on n alone and equals the one the
    // kernel must use; the tests below rely on that.
    Pcg32 rng;
    // Fisher-Yates from the back: position k swaps with one of 0..k. The guard for n = 0 matters
    // because n - 1 would wrap round to the largest uint32_t and the swap would run outside the
    // empty vector.
    for (uint32_t k = n > 0 ? n - 1 : 0; k >= 1; --k)
        std::swap(order[k], order[rng.next_uint(k + 1)]);
    return order;
}

// Greedy colouring one vertex after another in that order: each vertex takes
// the smallest colour none of its neighbours coloured before it holds, over
// the links of both directions. Phase c lists colour c's vertices ascending.
Phases oneByOneColouring(const std::vector<std::vector<uint32_t>>& lists)
{
    const uint32_t n = uint32_t(lists.size());
    // Sets merge repeated links, and entering both ends makes one-way links count from either
    // side. Self links are dropped, since a vertex can't conflict with itself.
    std::vector<std::set<uint32_t>> near(n);
    for (uint32_t v = 0; v < n; ++v)
        for (uint32_t u : lists[v])
            if (u != v)
            {
                near[v].insert(u);
                near[u].insert(v);
            }
    std::vector<uint32_t> colour(n, X);
    uint32_t colours = 0;
    for (uint32_t v : shuffledOrder(n))
    {
        // Uncoloured neighbours are skipped: they come later in the order and will avoid this
        // vertex's colour themselves. With neighbours holding 0 and 2, the search below stops at c
        // = 1; with none coloured it stops at 0.
        std::set<uint32_t> taken;
        for (uint32_t u : near[v])
            if (colour[u] != X)
                taken.insert(colour[u]);
        uint32_t c = 0;
        while (taken.count(c))
            ++c;
        colour[v] = c;
        colours = std::max(colours, c + 1);
    }
    Phases phases(colours);
    // Walking the vertices by index, not in the shuffled order, is what makes each phase
    // ascending, as the exact comparison with the kernel's phases requires.
    for (uint32_t v = 0; v < n; ++v)
        phases[colour[v]].push_back(v);
    return phases;
}

// The deterministic colouring gives the one-by-one pass's phases on 1 and 8
// threads: on small graphs, on a grid with one-way, repeated and self links,
// and on a graph built against the order (a path through 4,300 vertices in
// order, so that each round colours one of them, and a clique of 80, whose
// late members see more than 64 colours), which also ends one by one.
TEST(GraphColoring, DeterministicEqualsOneByOnePass)
{
    std::vector<std::pair<const char*, std::vector<std::vector<uint32_t>>>> cases;
    cases.push_back({"one-way links", {{1, 2}, {0}, {1}, {2, 0}}});
    {
        std::vector<std::vector<uint32_t>> lists(40);
        for (uint32_t i = 0; i < 40; ++i)
            for (uint32_t j = 0; j < 40; ++j)
                if (i != j)
                    lists[i].push_back(j);
        cases.push_back({"clique of 40", lists});
    }
    {
        // A grid of 14,400 vertices with 4-neighbour links listed from both ends. The generator
        // starts from its default state, so the irregular extra links are the same in every run.
        const uint32_t w = 120, n = w * w;
        std::vector<std::vector<uint32_t>> lists(n);
        Pcg32 rng;
        for (uint32_t y = 0; y < w; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t v = y * w + x;
                if (x > 0)
                    lists[v].push_back(v - 1);
                if (x + 1 < w)
                    lists[v].push_back(v + 1);
                if (y > 0)
                    lists[v].push_back(v - w);
                if (y + 1 < w)
                    lists[v].push_back(v + w);
                if (rng.next_uint(10) == 0)
                    lists[v].push_back(rng.next_uint(n));  // one-way
                // front() is valid here because even a corner of the grid has two neighbours in
                // its list by now.
                if (rng.next_uint(20) == 0)
                    lists[v].push_back(lists[v].front());  // repeated
                if (rng.next_uint(50) == 0)
                    lists[v].push_back(v);  // to itself
            }
        cases.push_back({"grid", lists});
    }
    {
        const uint32_t n = 30000;
        const std::vector<uint32_t> order = shuffledOrder(n);
        std::vector<std::vector<uint32_t>> lists(n);
        // The vertex at position p + 1 lists the one at position p, so none can be coloured before
        // its predecessor: 4,299 links form one chain of dependencies and the colours along it
        // alternate 0, 1, 0, 1.
        for (uint32_t p = 0; p + 1 < 4300; ++p)
            lists[order[p + 1]].push_back(order[p]);
        // These positions lie past the path, so the clique stands alone. The member at position
        // 5000 + k finds colours 0..k-1 taken and gets k; the last one, at 5079, gets 79.
        for (uint32_t a = 5000; a < 5080; ++a)
            for (uint32_t b = 5000; b < 5080; ++b)
                if (a != b)
                    lists[order[a]].push_back(order[b]);
        cases.push_back({"built against the order", lists});
    }
    for (const auto& c : cases)
    {
        const AdjacencyMatrix adj = graph(c.second);
        const uint32_t n = uint32_t(c.second.size());
        const Phases expected = oneByOneColouring(c.second);
        for (int threads : {1, 8})
        {
            SCOPED_TRACE(testing::Message() << c.first << ", " << threads << " threads");
            Phases phases;
            // The arena limits how many threads the parallel work inside may use, whatever the
            // machine offers.
            tbb::task_arena(threads).execute(
                [&] { generate_graph_coloring_deterministic(adj, n, phases); });
            // Compares the phases themselves, not just their validity: a different but proper
            // colouring is a failure.
            EXPECT_EQ(phases, expected);
        }
    }
}

TEST(GraphColoring, ParallelColourLimit)
{
    // Complete graphs put the limit to the test exactly, as 254 vertices need 254 colours and 255
    // need one more than the parallel variant can give.
    const AdjacencyMatrix k254 = complete(254), k255 = complete(255);
    Phases phases;
    generate_graph_coloring(k254, 254, phases);
    EXPECT_EQ(phases.size(), 254u);
    expectValidPhases(k254, 254, phases);
    try
    {
        generate_graph_coloring(k255, 255, phases);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Ran out of colors during graph coloring! The input mesh is "
                                   "very likely corrupt.");
    }
    // phases still held the 254 entries of the successful call before, so this shows that a failed
    // colouring leaves an empty result and not a stale one.
    EXPECT_TRUE(phases.empty());
    // The sequential variant has no limit.
    generate_graph_coloring_deterministic(k255, 255, phases);
    EXPECT_EQ(phases.size(), 255u);
}

TEST(GraphColoring, DeterministicProgressReports)
{
    const uint32_t n = 600000;
    // With no links the colouring itself is trivial; the vertex count alone decides how many
    // progress reports come.
    const AdjacencyMatrix adj = graph(std::vector<std::vector<uint32_t>>(n));
    std::vector<float> values;
    Phases phases;
    generate_graph_coloring_deterministic(adj, n, phases,
                                          [&](const std::string& text, float value) {
                                              if (is_log_text(value))
                                                  return;
                                              EXPECT_EQ(text, "Graph coloring");
                                              // The vector is appended to without a lock, so this
                                              // relies on the reports not arriving from several
                                              // threads at once.
                                              values.push_back(value);
                                          });
    // After the opening 0 each report is a negative step, the share of 262,144 vertices. 600,000 /
    // 262,144 is about 2.29, which gives three steps; the last is a full step although fewer
    // vertices were left, so the steps sum to more than 1 in size.
    const float step = -262144.0f / 600000.0f;
    EXPECT_EQ(values, (std::vector<float>{0.0f, step, step, step}));
}

// Gathers the outputs of one coarsening. up has a column per coarse vertex naming its one or two
// fine vertices, with X in the second row if there is just one; down maps each fine vertex to its
// coarse one. The two must agree with each other.
struct Coarse
{
    AdjacencyMatrix adj;
    Eigen::MatrixXf V, N;
    Eigen::VectorXf A;
    MatrixXu up;
    VectorXu down;
};

Coarse downsample(const AdjacencyMatrix& adj, const Eigen::MatrixXf& V, const Eigen::MatrixXf& N,
                  const Eigen::VectorXf& A, bool deterministic = true,
                  const ProgressCallback& progress = ProgressCallback())
{
    Coarse c;
    c.adj = downsample_graph(adj, V, N, A, c.V, c.N, c.A, c.up, c.down, deterministic, progress);
    return c;
}

Eigen::MatrixXf column(float x, float y, float z, int count)
{
    Eigen::MatrixXf m(3, count);
    for (int i = 0; i < count; ++i)
        m.col(i) << x, y, z;
    return m;
}

TEST(Downsample, PathExampleAndSimpleGraphs)
{
    // Path 0 - 1 - 2: the pair (0, 1) is taken, vertex 2 carried over.
    Eigen::MatrixXf V(3, 3);
    V << 0, 1, 2, 0, 0, 0, 0, 0, 0;
    // Each direction has its own weight: 0 to 1 and 1 to 0 have 1, 1 to 2 has 0.25 and 2 to 1 has
    // 0.5. The links inside the pair (0, 1) vanish, so the coarse links below carry 0.25 one way
    // and 0.5 the other.
    const AdjacencyMatrix path = graph({{1}, {0, 2}, {1}}, {1.0f, 1.0f, 0.25f, 0.5f});
    Log log;
    const Coarse c = downsample(path, V, column(0, 0, 1, 3), Eigen::VectorXf::Ones(3), true, log.sink());
    EXPECT_EQ(withoutTimes(log.text), "  Collapsing .. done. (3 -> 2 vertices, took <t>)\n");
    EXPECT_EQ(c.up, (MatrixXu(2, 2) << 0, 2, 1, X).finished());
    EXPECT_EQ(c.down, (VectorXu(3) << 0, 0, 1).finished());
    // Equal areas put the merged vertex halfway between x = 0 and x = 1, and its area is the sum,
    // 2. Vertex 2 keeps its area of 1.
    EXPECT_EQ(c.V.col(0), Eigen::Vector3f(0.5f, 0, 0));
    EXPECT_EQ(c.A, Eigen::Vector2f(2, 1));
    EXPECT_EQ(links(c.adj, 0), (std::vector<std::pair<uint32_t, float>>{{1, 0.25f}}));
    EXPECT_EQ(links(c.adj, 1), (std::vector<std::pair<uint32_t, float>>{{0, 0.5f}}));

    // No links: every vertex carried over with an empty list.
    const Coarse none = downsample(graph({{}, {}}), V.leftCols(2), column(0, 0, 1, 2),
                                   Eigen::VectorXf::Ones(2));
    EXPECT_EQ(none.V.cols(), 2);
    EXPECT_EQ(none.adj.link_count(), 0u);

    // Two vertices joined both ways: one vertex, no link. Tiny areas give the
    // midpoint, opposite normals the fallback (1, 0, 0).
    Eigen::MatrixXf N(3, 2);
    // Filled row by row: the two normals are (0, 0, 1) and (0, 0, -1), whose sum has no direction
    // to normalise.
    N << 0, 0, 0, 0, 1, -1;
    const Coarse pair = downsample(graph({{1}, {0}}), V.leftCols(2), N, Eigen::VectorXf::Zero(2));
    EXPECT_EQ(pair.V.cols(), 1);
    EXPECT_EQ(pair.adj.link_count(), 0u);
    EXPECT_EQ(pair.V.col(0), Eigen::Vector3f(0.5f, 0, 0));
    EXPECT_EQ(pair.N.col(0), Eigen::Vector3f(1, 0, 0));

    // Square cycle 0-1-2-3: pairs (0, 1) and (2, 3); the two fine links that
    // join the pairs become one coarse link of their summed weight.
    Eigen::MatrixXf Vs(3, 4);
    Vs << 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0;
    // In list order the weights are 0-1: 1, 0-3: 1, 1-0: 2, 1-2: 3, 2-1: 4, 2-3: 5, 3-2: 6, 3-0:
    // 7. Between the pairs run 0-3 and 1-2, giving 1 + 3 = 4, and back 2-1 and 3-0, giving 4 + 7 =
    // 11. The directions are summed apart.
    const Coarse cycle = downsample(graph({{1, 3}, {0, 2}, {1, 3}, {2, 0}}, {1, 1, 2, 3, 4, 5, 6, 7}),
                                    Vs, column(0, 0, 1, 4), Eigen::VectorXf::Ones(4));
    ASSERT_EQ(cycle.V.cols(), 2);
    EXPECT_EQ(links(cycle.adj, 0), (std::vector<std::pair<uint32_t, float>>{{1, 1.0f + 3.0f}}));
    EXPECT_EQ(links(cycle.adj, 1), (std::vector<std::pair<uint32_t, float>>{{0, 4.0f + 7.0f}}));
}

TEST(Downsample, RankingPrefersAgreementThenUnequalAreas)
{
    // Star: 0 linked to 1 (opposed normal), 2 (same normal, equal area) and
    // 3 (same normal, area four times 0's).
    Eigen::MatrixXf N = column(0, 0, 1, 4);
    N.col(1) << 0, 0, -1;
    Eigen::VectorXf A(4);
    A << 1, 1, 1, 4;
    const AdjacencyMatrix star = graph({{1, 2, 3}, {0}, {0}, {0}});
    // All positions coincide, so distance can't influence the choice. Vertex 3 stands last in 0's
    // list, so taking the first listed or the first acceptable neighbour would fail as well.
    const Coarse c = downsample(star, Eigen::MatrixXf::Zero(3, 4), N, A);
    EXPECT_EQ(c.up.col(0), Eigen::Vector2<uint32_t>(0, 3));
}

TEST(Downsample, ZeroAreasAndSelfLinksAreSafe)
{
    // Zero areas make infinite and NaN scores: infinite ranks first, NaN last.
    Eigen::VectorXf A(4);
    // On the path 0-1-2-3 the area ratio is 0/0 for the link 0-1, 1/0 for 1-2 and 1 for 2-3. Hence
    // 1-2 is paired first, which leaves 0 and 3 without a free partner: they are carried over
    // alone.
    A << 0, 0, 1, 1;
    Eigen::MatrixXf V(3, 4);
    V << 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0;
    const AdjacencyMatrix path = graph({{1}, {0, 2}, {1, 3}, {2}});
    auto run = [&] { return downsample(path, V, column(0, 0, 1, 4), A); };
    // NaN compares false with everything, so a plain less-than on the scores gives no consistent
    // order. Equal results on 1 and 8 threads check that the ranking is still well defined.
    const Coarse one = withThreads(1, run), eight = withThreads(8, run);
    EXPECT_EQ(one.up, (MatrixXu(2, 3) << 1, 0, 3, 2, X, X).finished());
    EXPECT_EQ(one.up, eight.up);
    EXPECT_EQ(one.V, eight.V);

    // A self link with the best score never makes a one-vertex pair.
    Eigen::MatrixXf N(3, 2);
    // Vertex 0's normal agrees with itself fully (dot product 1) but with vertex 1's by just 0.5,
    // so by score the self link would win over the real one.
    N << 0, 0.8660254f, 0, 0, 1, 0.5f;
    const Coarse self = downsample(graph({{0, 1}, {0}}), V.leftCols(2), N, Eigen::VectorXf::Ones(2));
    EXPECT_EQ(self.V.cols(), 1);
    EXPECT_EQ(self.up.col(0), Eigen::Vector2<uint32_t>(0, 1));
    EXPECT_EQ(self.adj.link_count(), 0u);
}

// A hierarchy with level 0 set from a triangle mesh, as the driver does.
using HierarchyPtr = std::unique_ptr<MultiResolutionHierarchy>;

// Fills in what build() needs on level 0: adjacency, positions, normals and areas, all derived
// from the same edge tables so that they treat non-manifold vertices alike. build() is left to the
// caller, so a test can set other state first.
HierarchyPtr fromMesh(const MatrixMesh& m, float scale = 1.0f)
{
    HierarchyPtr ptr = std::make_unique<MultiResolutionHierarchy>();
    MultiResolutionHierarchy& h = *ptr;
    const Edges e = edgesOf(m);
    Eigen::MatrixXf N;
    Eigen::VectorXf A;
    generate_smooth_normals(m.F, m.V, e.V2E, e.E2E, e.nonmanifold, N);
    compute_dual_vertex_areas(m.F, m.V, e.V2E, e.E2E, e.nonmanifold, A);
    h.faces = m.F;
    h.E2E = e.E2E;
    h.adjacency.push_back(generate_adjacency_matrix(m.F, e.V2E, e.E2E, e.nonmanifold));
    h.vertices.push_back(m.V);
    h.normals.push_back(N);
    h.set_areas(A);
    h.scale = scale;
    return ptr;
}

// A level 0 without a mesh: faces and E2E stay empty, positions are random, normals all +z and
// areas all 1. n has to match the number of lists in adj, which is moved into the hierarchy.
HierarchyPtr fromGraph(AdjacencyMatrix adj, uint32_t n)
{
    HierarchyPtr h = std::make_unique<MultiResolutionHierarchy>();
    h->adjacency.push_back(std::move(adj));
    h->vertices.push_back(Eigen::MatrixXf::Random(3, n));
    h->normals.push_back(column(0, 0, 1, int(n)));
    h->set_areas(Eigen::VectorXf::Ones(n));
    return h;
}

std::vector<Eigen::Index> levelSizes(const MultiResolutionHierarchy& h)
{
    std::vector<Eigen::Index> sizes;
    for (const auto& v : h.vertices)
        sizes.push_back(v.cols());
    return sizes;
}

TEST(Hierarchy, LevelCountsOfSmallInputs)
{
    HierarchyPtr tri = fromMesh(make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    // Values left over from an earlier run: build() must put the iteration count back to -1 and
    // unfreeze the positions, as checked below.
    tri->orientation_iterations = 5;
    tri->frozen_positions = true;
    Log log;
    testing::internal::CaptureStdout();
    tri->build(true, log.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Three mutually linked vertices need three colours. Each coarsening can merge one pair, so
    // the sizes go 3, 2, 1 and the colours follow.
    EXPECT_EQ(withoutTimes(log.text),
              "Processing level 0 ..\n"
              "    Coloring .. done. (3 colors, took <t>)\n"
              "Building multiresolution hierarchy ..\n"
              "  Collapsing .. done. (3 -> 2 vertices, took <t>)\n"
              "    Coloring .. done. (2 colors, took <t>)\n"
              "  Collapsing .. done. (2 -> 1 vertices, took <t>)\n"
              "    Coloring .. done. (1 colors, took <t>)\n"
              "Hierarchy construction took <t>.\n");
    EXPECT_EQ(levelSizes(*tri), (std::vector<Eigen::Index>{3, 2, 1}));
    // total_size counts the vertices of all levels: 3 + 2 + 1.
    EXPECT_EQ(tri->total_size, 6u);
    EXPECT_EQ(tri->orientation_iterations, -1);
    EXPECT_EQ(tri->position_iterations, -1);
    EXPECT_FALSE(tri->frozen_positions);
    // build() makes one constraint slot per level but leaves the weights without entries, and it
    // doesn't create the position field; these are filled by clear_constraints and
    // set_random_solution.
    EXPECT_EQ(tri->orientation_constraints.size(), 3u);
    for (const auto& w : tri->position_weights)
        EXPECT_EQ(w.size(), 0);
    EXPECT_TRUE(tri->position_field.empty());

    // Two pieces, or no links at all: 25 coarsenings, 26 levels.
    HierarchyPtr pieces = fromMesh(make(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}));
    testing::internal::CaptureStdout();
    pieces->build();
    HierarchyPtr loose = fromGraph(graph({{}, {}, {}}), 3);
    loose->build();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pieces->levels(), 26u);
    // No link joins the two triangles, so they can shrink to one vertex each but never merge. The
    // single-vertex stop is never met, and the cap on the number of coarsenings ends the loop.
    EXPECT_EQ(pieces->vertices.back().cols(), 2);
    EXPECT_EQ(loose->levels(), 26u);
    EXPECT_EQ(loose->vertices.back().cols(), 3);
    EXPECT_EQ(loose->total_size, 26u * 3u);

    // One vertex: one coarsening copies it, then the loop stops.
    HierarchyPtr single = fromGraph(graph({{}}), 1);
    testing::internal::CaptureStdout();
    single->build();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(single->levels(), 2u);
    // The coarse vertex stands for fine vertex 0 alone, hence X in the second row.
    EXPECT_EQ(single->to_finer[0], (MatrixXu(2, 1) << 0, X).finished());
}

TEST(Hierarchy, BuildChecksItsPrecondition)
{
    auto expectRejected = [](MultiResolutionHierarchy& h) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(h.build(), std::runtime_error);
        testing::internal::GetCapturedStdout();
    };
    MultiResolutionHierarchy empty;
    expectRejected(empty);
    HierarchyPtr mismatched = fromGraph(graph({{}, {}}), 2);
    // Three areas for two vertices.
    mismatched->set_areas(Eigen::VectorXf::Ones(3));
    expectRejected(*mismatched);
    HierarchyPtr twice = fromGraph(graph({{1}, {0}}), 2);
    testing::internal::CaptureStdout();
    twice->build();
    testing::internal::GetCapturedStdout();
    // The first build() succeeded and added levels; a second one on the same object must be
    // refused and not stack more levels on top.
    expectRejected(*twice);
    // Propagation before the arrays exist is refused, not read out of bounds.
    testing::internal::CaptureStdout();
    // build() alone isn't enough for propagation: the weights come from clear_constraints and the
    // fields from set_random_solution, and neither has been called here.
    EXPECT_THROW(twice->propagate_constraints(6, 3), std::runtime_error);
    EXPECT_THROW(twice->propagate_solution(6), std::runtime_error);
    testing::internal::GetCapturedStdout();
}

TEST(Hierarchy, RandomStartAndConstraints)
{
    HierarchyPtr hp = fromMesh(octahedron(), 0.5f);
    MultiResolutionHierarchy& h = *hp;
    testing::internal::CaptureStdout();
    h.build();
    h.set_random_solution();
    // These are copies, so the second call below overwrites the fields without touching them.
    // Equality then shows that the random start begins from the same state on each call.
    const auto orientations = h.orientation_field;
    const auto positions = h.position_field;
    h.set_random_solution();
    EXPECT_EQ(h.orientation_field, orientations);
    EXPECT_EQ(h.position_field, positions);
    for (uint32_t l = 0; l < h.levels(); ++l)
        for (Eigen::Index i = 0; i < h.vertices[l].cols(); ++i)
        {
            const Eigen::Vector3f n = h.normals[l].col(i), q = h.orientation_field[l].col(i);
            // Offset of the start position from its vertex. It must lie in the tangent plane, and
            // its length must stay below 0.5 * sqrt(2), about 0.707: what two perpendicular
            // offsets of at most one scale (0.5) each can reach.
            const Eigen::Vector3f d = h.position_field[l].col(i) - h.vertices[l].col(i);
            EXPECT_NEAR(q.norm(), 1.0f, 1e-5f);
            EXPECT_NEAR(q.dot(n), 0.0f, 1e-5f);
            EXPECT_NEAR(d.dot(n), 0.0f, 1e-5f);
            EXPECT_LT(d.norm(), 0.5f * std::sqrt(2.0f));
        }

    Log cleared;
    h.clear_constraints(cleared.sink());
    // The second call must reuse the arrays. The first and last occurrence of the allocation
    // message being the same, below, means it was logged exactly once.
    h.clear_constraints(cleared.sink());
    testing::internal::GetCapturedStdout();
    const std::string& log = cleared.text;
    const std::string allocating = "Allocating memory for constraints ..\n";
    ASSERT_NE(log.find(allocating), std::string::npos);
    EXPECT_EQ(log.find(allocating), log.rfind(allocating));

    // Unsupported symmetries fail before any level is touched.
    const struct
    {
        // One case with a bad rotation, two with a rotation that is accepted elsewhere but a
        // position symmetry (6 and 5) that isn't, so both arguments have to be checked.
        int rotation, position;
    } bad[] = {{3, 3}, {4, 6}, {6, 4 + 1}};
    for (const auto& b : bad)
    {
        Log propagating;
        try
        {
            h.propagate_constraints(b.rotation, b.position, propagating.sink());
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << b.rotation << " " << b.position;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Unsupported symmetry!");
        }
        // The opening text is sent before the symmetry check, so it appears even though the call
        // throws. propagate_solution, below, checks first and logs nothing.
        EXPECT_EQ(propagating.text, "Propagating constraints .. ");
    }
    Log refused;
    EXPECT_THROW(h.propagate_solution(3, refused.sink()), std::runtime_error);
    EXPECT_EQ(refused.text, "");

    // Constraints on two merged vertices: weights 1 and 3 give the weighted
    // lattice points, moved into the coarse tangent plane, with weight 1.
    const uint32_t a = h.to_finer[0](0, 0), b = h.to_finer[0](1, 0);
    // The test needs a coarse vertex made of two fine ones; were vertex 0 carried over alone, b
    // would be X and index out of range below.
    ASSERT_NE(b, X);
    for (uint32_t v : {a, b})
    {
        const Eigen::Vector3f n = h.normals[0].col(v);
        // A unit tangent is made by removing the normal's part from the x axis. Where the normal
        // runs along x next to nothing remains and normalising would be unstable, so the y axis is
        // used instead.
        Eigen::Vector3f t = Eigen::Vector3f::UnitX() - n * n.x();
        if (t.norm() < 0.1f)
            t = Eigen::Vector3f::UnitY() - n * n.y();
        h.orientation_constraints[0].col(v) = t.normalized();
        h.position_constraints[0].col(v) = h.vertices[0].col(v);
        h.orientation_weights[0][v] = 1;
    }
    h.position_weights[0][a] = 1;
    h.position_weights[0][b] = 3;
    Log propagated;
    h.propagate_constraints(4, 4, propagated.sink());
    EXPECT_EQ(propagated.text, "Propagating constraints .. ");
    // The kernel is called with a first and b second, as in the to_finer column; swapping them
    // would attach the weights 1 and 3 to the wrong points.
    const auto pair = align_position_extrinsic_4(
        h.vertices[0].col(a), h.normals[0].col(a), h.orientation_constraints[0].col(a),
        h.position_constraints[0].col(a), h.vertices[0].col(b), h.normals[0].col(b),
        h.orientation_constraints[0].col(b), h.position_constraints[0].col(b), h.scale,
        1.0f / h.scale);
    // With weights 1 and 3 the mean leans towards b's point: a quarter of the first plus three
    // quarters of the second. The line after next removes the part that sticks out of the coarse
    // tangent plane through v1.
    Eigen::Vector3f expected = (pair.first + 3.0f * pair.second) / 4.0f;
    const Eigen::Vector3f n1 = h.normals[1].col(0), v1 = h.vertices[1].col(0);
    expected -= n1 * n1.dot(expected - v1);
    EXPECT_LT((h.position_constraints[1].col(0) - expected).norm(), 1e-6f);
    EXPECT_EQ(h.position_weights[1][0], 1.0f);
    EXPECT_EQ(h.orientation_weights[1][0], 1.0f);
    EXPECT_NEAR(h.orientation_constraints[1].col(0).norm(), 1.0f, 1e-6f);
    // Coarse vertices without constrained finer vertices stay unconstrained.
    for (Eigen::Index c = 1; c < h.vertices[1].cols(); ++c)
    {
        const uint32_t f0 = h.to_finer[0](0, c), f1 = h.to_finer[0](1, c);
        // f1 may be X for a vertex carried over alone; that matches neither a nor b, since both
        // are real indices here.
        const bool constrained = f0 == a || f0 == b || f1 == a || f1 == b;
        if (!constrained)
        {
            EXPECT_EQ(h.position_weights[1][c], 0.0f);
            EXPECT_EQ(h.position_constraints[1].col(c), Eigen::Vector3f::Zero());
        }
    }
}

TEST(Hierarchy, OneLevelAndNoLevel)
{
    MultiResolutionHierarchy none;
    Log nothing;
    none.clear_constraints(nothing.sink());
    none.propagate_constraints(3, 3, nothing.sink());  // nothing at all, not even the check
    EXPECT_EQ(nothing.text, "");

    // build() isn't called, so there is a single level and no map to a coarser one. The
    // propagations have nothing to move but still write their opening texts.
    HierarchyPtr one = fromGraph(graph({{}}), 1);
    Log log;
    one->set_random_solution(log.sink());
    one->clear_constraints(log.sink());
    one->propagate_constraints(6, 3, log.sink());
    one->propagate_solution(6, log.sink());
    EXPECT_EQ(log.text,
              "Setting to random solution .. Allocating memory for constraints ..\n"
              "Propagating constraints .. Propagating updated solution.. ");
    EXPECT_EQ(one->orientation_weights[0].size(), 1);
}

TEST(PreparationChain, RefinedBunny)
{
    const MatrixMesh m = bunny(1);
    // Checked before the two full runs, so that a changed fixture ends the test early and the
    // comparison stays one over a large mesh.
    ASSERT_EQ(m.F.cols(), 278664);
    testing::internal::CaptureStdout();
    const ChainResult one = withThreads(1, [&] { return chain(m); });
    const ChainResult eight = withThreads(8, [&] { return chain(m); });
    testing::internal::GetCapturedStdout();
    const MultiResolutionHierarchy &h = *eight.h, &h1 = *one.h;

    // Identical with 1 and 8 threads.
    EXPECT_EQ(one.edges.E2E, eight.edges.E2E);
    EXPECT_EQ(one.edges.V2E, eight.edges.V2E);
    EXPECT_EQ(one.N, eight.N);
    EXPECT_EQ(one.A, eight.A);
    // An ASSERT because the loop indexes both hierarchies by the same level; the link counts are
    // asserted below for the same reason.
    ASSERT_EQ(h1.levels(), h.levels());
    for (uint32_t l = 0; l < h.levels(); ++l)
    {
        EXPECT_EQ(h1.vertices[l], h.vertices[l]) << l;
        EXPECT_EQ(h1.normals[l], h.normals[l]) << l;
        EXPECT_EQ(h1.areas[l], h.areas[l]) << l;
        EXPECT_EQ(h1.phases[l], h.phases[l]) << l;
        EXPECT_EQ(h1.orientation_field[l], h.orientation_field[l]) << l;
        EXPECT_EQ(h1.position_field[l], h.position_field[l]) << l;
        EXPECT_EQ(h1.orientation_constraints[l], h.orientation_constraints[l]) << l;
        EXPECT_EQ(h1.position_constraints[l], h.position_constraints[l]) << l;
        EXPECT_EQ(h1.orientation_weights[l], h.orientation_weights[l]) << l;
        ASSERT_EQ(h1.adjacency[l].link_count(), h.adjacency[l].link_count());
        for (uint64_t k = 0; k < h.adjacency[l].link_count(); ++k)
        {
            const Link &x = h1.adjacency[l].links[k], &y = h.adjacency[l].links[k];
            ASSERT_TRUE(x.target == y.target && x.weight == y.weight) << l << " " << k;
        }
    }

    // Areas sum to the surface; normals unit; level-0 lists free of self links.
    EXPECT_NEAR(eight.A.cast<double>().sum(), eight.stats.surface_area,
                1e-5 * eight.stats.surface_area);
    for (uint32_t v = 0; v < h.size(0); ++v)
        for (const Link* k = h.adjacency[0].begin(v); k != h.adjacency[0].end(v); ++k)
            ASSERT_NE(k->target, v);
    expectHierarchyInvariants(h, eight.stats.surface_area);
    EXPECT_EQ(h.vertices.back().cols(), 1);
    // Propagated constraints reach the coarsest level.
    EXPECT_EQ(h.orientation_weights.back()[0], 1.0f);
}

// Takes the running hash and returns the new one, so pieces can be chained and give the same value
// as one joined buffer. It works on raw bytes: the order of the pieces counts, and even 0.0 and
// -0.0 differ.
uint64_t mix(uint64_t h, const void* data, size_t bytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The hierarchy of the bunny, level by level, is exactly the one the
// serial downsampling of the first version of this kernel made (a hash of
// positions, normals, areas, the maps between levels and the links).
TEST(PreparationChain, HierarchyPinnedBitForBit)
{
    testing::internal::CaptureStdout();
    const ChainResult r = chain(bunny(0));
    testing::internal::GetCapturedStdout();
    const MultiResolutionHierarchy& h = *r.h;
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t l = 0; l < h.levels(); ++l)
    {
        hash = mix(hash, h.vertices[l].data(), sizeof(float) * size_t(h.vertices[l].size()));
        hash = mix(hash, h.normals[l].data(), sizeof(float) * size_t(h.normals[l].size()));
        hash = mix(hash, h.areas[l].data(), sizeof(float) * size_t(h.areas[l].size()));
        for (uint64_t k = 0; k < h.adjacency[l].link_count(); ++k)
        {
            const Link& link = h.adjacency[l].links[k];
            // The two fields are hashed one at a time, so no other bytes a Link might hold, such
            // as padding, can affect the value.
            hash = mix(hash, &link.target, sizeof link.target);
            hash = mix(hash, &link.weight, sizeof link.weight);
        }
        // Runs to size(l) inclusive, because the row table has one closing entry after the last
        // vertex.
        for (uint32_t v = 0; v <= h.size(l); ++v)
        {
            // The rows are pointers, which change from run to run. Their distance from the first
            // row doesn't, and as a uint64_t it always feeds eight bytes to the hash.
            const uint64_t start = uint64_t(h.adjacency[l].rows[v] - h.adjacency[l].rows[0]);
            hash = mix(hash, &start, sizeof start);
        }
    }
    for (const MatrixXu& up : h.to_finer)
        hash = mix(hash, up.data(), sizeof(uint32_t) * size_t(up.size()));
    for (const VectorXu& down : h.to_coarser)
        hash = mix(hash, down.data(), sizeof(uint32_t) * size_t(down.size()));
    EXPECT_EQ(hash, 8722412727294229633ull) << hash;
}

TEST(PreparationChain, ParallelVariantsKeepTheInvariants)
{
    ChainOptions options;
    // Without the deterministic variants the result may vary from run to run, so nothing is
    // compared with a fixed outcome; just the invariants are checked, here with rotation symmetry
    // 6 and position symmetry 3.
    options.deterministic = false;
    options.rotationSymmetry = 6;
    options.positionSymmetry = 3;
    testing::internal::CaptureStdout();
    const ChainResult r = chain(bunny(0), options);
    testing::internal::GetCapturedStdout();
    expectHierarchyInvariants(*r.h, r.stats.surface_area);
}

} // namespace
