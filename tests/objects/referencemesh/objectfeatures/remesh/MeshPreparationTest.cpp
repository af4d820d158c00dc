// Directed edges, adjacency, normals, dual areas, statistics, edge splits and
// reordering on small fixtures and the bunny.
#include "LogCapture.h"
#include "RemeshFixtures.h"

#include "objects/referencemesh/objectfeatures/remesh/DualAreas.h"
#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"
#include "objects/referencemesh/objectfeatures/remesh/Normals.h"
#include "objects/referencemesh/objectfeatures/remesh/Reorder.h"
#include "objects/referencemesh/objectfeatures/remesh/Subdivide.h"
#include "spatial/MeshStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace remeshtest;

namespace
{

constexpr uint32_t X = INVALID;

std::vector<uint32_t> neighbours(const AdjacencyMatrix& adj, uint32_t v)
{
    std::vector<uint32_t> out;
    for (const Link* l = adj.begin(v); l != adj.end(v); ++l)
        out.push_back(l->target);
    return out;
}

TEST(DirectedEdges, FlagsAndFansOfSmallMeshes)
{
    // Fan of three triangles around vertex 0, open: 0 is a boundary vertex.
    const MatrixMesh fan = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {9, 9, 9}},
                                {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
    const Edges e = edgesOf(fan);
    EXPECT_EQ(oppositeErrors(fan.F, e.E2E), 0);
    EXPECT_EQ(e.boundary[0], 1);
    // Boundary vertex: starts at the face whose incoming side has no opposite.
    EXPECT_EQ(e.V2E[0], 6u);
    EXPECT_EQ(e.V2E[5], X);  // unused: invalid, neither flag
    EXPECT_EQ(e.boundary[5], 0);
    EXPECT_EQ(e.nonmanifold[5], 0);
    // The kernel's text goes through its callback, never to the standard
    // output itself.
    LogCapture log;
    testing::internal::CaptureStdout();
    const AdjacencyMatrix adj =
        generate_adjacency_matrix(fan.F, e.V2E, e.E2E, e.nonmanifold, log.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.text, "Generating adjacency matrix .. ");
    // k = 3 triangles at a boundary vertex: 4 neighbours from one border to the other.
    EXPECT_EQ(neighbours(adj, 0), (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_TRUE(neighbours(adj, 5).empty());

    // Interior vertex of the closed octahedron: k triangles, k neighbours,
    // V2E the smallest outgoing edge.
    const MatrixMesh oct = octahedron();
    const Edges eo = edgesOf(oct);
    const AdjacencyMatrix adjo = generate_adjacency_matrix(oct.F, eo.V2E, eo.E2E, eo.nonmanifold);
    for (uint32_t v = 0; v < 6; ++v)
    {
        EXPECT_EQ(eo.boundary[v], 0);
        EXPECT_EQ(adjo.end(v) - adjo.begin(v), 4);
        uint32_t smallest = X;
        for (uint32_t edge = 0; edge < 24; ++edge)
            if (oct.F(edge % 3, edge / 3) == v)
                smallest = std::min(smallest, edge);
        EXPECT_EQ(eo.V2E[v], smallest);
    }
    EXPECT_EQ(adjo.link_count(), 24u);
}

TEST(DirectedEdges, BadAndNonManifoldInput)
{
    MatrixMesh bad = square();
    bad.F(2, 1) = 4;  // equal to the vertex count
    Edges e;
    try
    {
        build_directed_edges(bad.F, bad.V, e.V2E, e.E2E, e.boundary, e.nonmanifold);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Mesh data contains an out-of-bounds vertex reference!");
    }

    // Edge 0-1 used twice one way and once the other: both ends non-manifold.
    const MatrixMesh fin = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                                {{0, 1, 2}, {0, 1, 4}, {1, 0, 3}});
    const Edges ef = edgesOf(fin);
    EXPECT_EQ(ef.nonmanifold[0], 1);
    EXPECT_EQ(ef.nonmanifold[1], 1);
    EXPECT_EQ(ef.V2E[0], X);
    EXPECT_EQ(ef.E2E[0], X);
    EXPECT_EQ(ef.E2E[3], X);
    const AdjacencyMatrix adj = generate_adjacency_matrix(fin.F, ef.V2E, ef.E2E, ef.nonmanifold);
    EXPECT_TRUE(neighbours(adj, 0).empty());

    // Twice the same way and never back: unpaired, nothing flagged.
    const MatrixMesh twice = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
                                  {{0, 1, 2}, {0, 1, 3}});
    const Edges et = edgesOf(twice);
    EXPECT_EQ(et.nonmanifold.sum(), 0);
    EXPECT_EQ(et.E2E[0], X);
    EXPECT_EQ(et.E2E[3], X);

    // A repeated corner gets no edge there; the other two sides run both
    // ways between the same vertices and pair with each other.
    const MatrixMesh degenerate = make({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}});
    const Edges ed = edgesOf(degenerate);
    EXPECT_EQ(ed.E2E[0], 2u);
    EXPECT_EQ(ed.E2E[1], X);
    EXPECT_EQ(oppositeErrors(degenerate.F, ed.E2E), 0);
}

TEST(DirectedEdges, SameResultOnOneAndEightThreads)
{
    MatrixMesh m = bunny(0);
    ASSERT_GT(m.F.cols(), 0);
    // Add a fin and a bow-tie so that the ambiguous cases are exercised too.
    const Eigen::Index f = m.F.cols();
    m.F.conservativeResize(3, f + 2);
    m.F.col(f) = m.F.col(0);
    m.F.col(f + 1) << m.F(0, 100), m.F(1, 200), m.F(2, 300);
    auto run = [&] { return edgesOf(m); };
    const Edges one = withThreads(1, run), eight = withThreads(8, run);
    EXPECT_EQ(one.V2E, eight.V2E);
    EXPECT_EQ(one.E2E, eight.E2E);
    EXPECT_EQ(one.boundary, eight.boundary);
    EXPECT_EQ(one.nonmanifold, eight.nonmanifold);
    EXPECT_EQ(oppositeErrors(m.F, one.E2E), 0);
    EXPECT_GT(one.nonmanifold.sum(), 0);
}

TEST(Normals, SmoothAndCrease)
{
    const MatrixMesh sq = square();
    const Edges es = edgesOf(sq);
    Eigen::MatrixXf N;
    std::set<uint32_t> creases;
    generate_smooth_normals(sq.F, sq.V, es.V2E, es.E2E, es.nonmanifold, N);
    for (int v = 0; v < 4; ++v)
        EXPECT_LT((N.col(v) - Eigen::Vector3f(0, 0, 1)).norm(), 1e-6f);
    generate_crease_normals(sq.F, sq.V, es.V2E, es.E2E, es.boundary, es.nonmanifold, 1.0f, N,
                            creases);
    EXPECT_TRUE(creases.empty());

    const MatrixMesh oct = octahedron();
    const Edges eo = edgesOf(oct);
    generate_smooth_normals(oct.F, oct.V, eo.V2E, eo.E2E, eo.nonmanifold, N);
    for (int v = 0; v < 6; ++v)
        EXPECT_LT((N.col(v) - oct.V.col(v)).norm(), 1e-5f) << v;
    generate_crease_normals(oct.F, oct.V, eo.V2E, eo.E2E, eo.boundary, eo.nonmanifold, 60.0f, N,
                            creases);
    EXPECT_EQ(creases.size(), 6u);
    generate_crease_normals(oct.F, oct.V, eo.V2E, eo.E2E, eo.boundary, eo.nonmanifold, 80.0f, N,
                            creases);
    EXPECT_TRUE(creases.empty());

    // Cube at 30 degrees: every corner is a crease vertex and takes the normal
    // of one of its three sides; the closing line counts them.
    const MatrixMesh box = cube();
    const Edges ec = edgesOf(box);
    LogCapture creaseLog;
    testing::internal::CaptureStdout();
    generate_crease_normals(box.F, box.V, ec.V2E, ec.E2E, ec.boundary, ec.nonmanifold, 30.0f, N,
                            creases, creaseLog.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(withoutTimes(creaseLog.text),
              "Computing vertex & crease normals .. done. (8 crease vertices, took <t>)\n");
    EXPECT_EQ(creases.size(), 8u);
    for (int v = 0; v < 8; ++v)
    {
        const Eigen::Vector3f n = N.col(v);
        EXPECT_NEAR(n.cwiseAbs().maxCoeff(), 1.0f, 1e-6f) << v;
        EXPECT_NEAR(n.cwiseAbs().sum(), 1.0f, 1e-6f) << v;
    }

    // Collinear triangle: degenerate; its corners get (1, 0, 0).
    const MatrixMesh line = make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}}, {{0, 1, 2}});
    const Edges el = edgesOf(line);
    LogCapture smoothLog;
    testing::internal::CaptureStdout();
    generate_smooth_normals(line.F, line.V, el.V2E, el.E2E, el.nonmanifold, N, smoothLog.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(withoutTimes(smoothLog.text),
              "Computing vertex normals .. done. (1 degenerate faces, took <t>)\n");
    for (int v = 0; v < 4; ++v)  // vertex 3 is isolated
        EXPECT_EQ(N.col(v), Eigen::Vector3f(1, 0, 0));
}

TEST(Normals, ApproxAcosAndRightAngleCrease)
{
    EXPECT_FLOAT_EQ(approx_acos(0.0f), 1.5707288f);
    EXPECT_FLOAT_EQ(approx_acos(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(approx_acos(-1.0f), 3.1415927f);
    // Two faces at exactly 90 degrees: cos 90 rounds to a tiny positive
    // threshold, so a dot product of 0 is a crease.
    const MatrixMesh hinge = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                  {{0, 1, 2}, {1, 0, 3}});
    const Edges e = edgesOf(hinge);
    Eigen::MatrixXf N;
    std::set<uint32_t> creases;
    generate_crease_normals(hinge.F, hinge.V, e.V2E, e.E2E, e.boundary, e.nonmanifold, 90.0f, N,
                            creases);
    EXPECT_EQ(creases, (std::set<uint32_t>{0, 1}));
}

TEST(DualAreas, SumToTheSurfaceAndSkipUnusableVertices)
{
    const MatrixMesh tri = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}}, {{0, 1, 2}});
    const Edges e = edgesOf(tri);
    Eigen::VectorXf A;
    std::string log;
    testing::internal::CaptureStdout();
    compute_dual_vertex_areas(tri.F, tri.V, e.V2E, e.E2E, e.nonmanifold, A,
                              [&](const std::string& text, float value) {
                                  if (is_log_text(value))
                                      log += text;
                              });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log, "Computing dual vertex areas .. ");
    for (int v = 0; v < 3; ++v)
        EXPECT_NEAR(A[v], 1.0f / 6.0f, 1e-7f);
    EXPECT_EQ(A[3], 0.0f);

    // A boundary vertex collects a third of each of its faces.
    const MatrixMesh fan = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}},
                                {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
    const Edges ef = edgesOf(fan);
    compute_dual_vertex_areas(fan.F, fan.V, ef.V2E, ef.E2E, ef.nonmanifold, A);
    EXPECT_NEAR(A[0], 1.5f / 3.0f, 1e-6f);

    const MatrixMesh oct = octahedron();
    const Edges eo = edgesOf(oct);
    compute_dual_vertex_areas(oct.F, oct.V, eo.V2E, eo.E2E, eo.nonmanifold, A);
    const MeshStats stats = compute_mesh_stats(oct.F, oct.V, true);
    EXPECT_NEAR(A.sum(), stats.surface_area, 1e-5);
}

TEST(MeshStats, ZeroAreaGivesAFiniteCentre)
{
    const MatrixMesh flat = make({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {{0, 1, 2}});
    const MeshStats s = compute_mesh_stats(flat.F, flat.V, true);
    EXPECT_EQ(s.surface_area, 0.0);
    EXPECT_EQ(s.weighted_center, Eigen::Vector3f(2, 0, 0));
}

struct SplitRun
{
    MatrixMesh mesh;
    Edges edges;
};

SplitRun split(MatrixMesh m, float maxLength)
{
    SplitRun run{m, edgesOf(m)};
    subdivide(run.mesh.F, run.mesh.V, run.edges.V2E, run.edges.E2E, run.edges.boundary,
              run.edges.nonmanifold, maxLength, true);
    return run;
}

float longestSide(const MatrixMesh& m, const VectorXb* nonmanifold = nullptr)
{
    float longest = 0;
    for (Eigen::Index f = 0; f < m.F.cols(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = m.F(k, f), b = m.F((k + 1) % 3, f);
            if (nonmanifold && ((*nonmanifold)[a] || (*nonmanifold)[b]))
                continue;
            longest = std::max(longest, (m.V.col(a) - m.V.col(b)).squaredNorm());
        }
    return longest;
}

TEST(Subdivide, SmallCases)
{
    // One triangle: new vertices on the outline are boundary vertices.
    const SplitRun one = split(make({{0, 0, 0}, {4, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), 2.0f);
    EXPECT_LE(longestSide(one.mesh), 4.0f);
    EXPECT_EQ(oppositeErrors(one.mesh.F, one.edges.E2E), 0);
    for (Eigen::Index v = 3; v < one.mesh.V.cols(); ++v)
    {
        const Eigen::Vector3f p = one.mesh.V.col(v);
        const bool onOutline = p.y() == 0 || p.x() == 0 || std::abs(p.x() + 4 * p.y() - 4) < 1e-5f;
        EXPECT_EQ(one.edges.boundary[v], onOutline ? 1 : 0) << p.transpose();
    }

    // Two triangles on an edge of length 3: one interior split at (1.5, 0, 0).
    const SplitRun two = split(make({{0, 0, 0}, {3, 0, 0}, {1.5f, 1, 0}, {1.5f, -1, 0}},
                                    {{0, 1, 2}, {1, 0, 3}}),
                               2.0f);
    EXPECT_EQ(two.mesh.V.cols(), 5);
    EXPECT_EQ(two.mesh.F.cols(), 4);
    EXPECT_EQ(two.mesh.V.col(4), Eigen::Vector3f(1.5f, 0, 0));
    EXPECT_EQ(two.edges.boundary[4], 0);
    EXPECT_EQ(oppositeErrors(two.mesh.F, two.edges.E2E), 0);
    EXPECT_EQ(two.edges.V2E.size(), 5);

    // Edges below the float resolution of their end points are left alone
    // instead of being split forever (2^24: neighbouring floats are 2 apart).
    const float big = 16777216.0f;
    const SplitRun coarse = split(make({{big, 0, 0}, {big + 2, 0, 0}, {big, 2, 0}}, {{0, 1, 2}}),
                                  0.5f);
    EXPECT_LT(coarse.mesh.F.cols(), 5000);
    EXPECT_EQ(oppositeErrors(coarse.mesh.F, coarse.edges.E2E), 0);
    EXPECT_TRUE(coarse.mesh.V.allFinite());

    // Two faces folded onto each other (a two-sided triangle): the sides of
    // every split would point into the rewritten faces, so nothing is split
    // and the opposite table stays sound (this once split without end).
    const SplitRun pillow = split(make({{-4.5f, 0, 7.9f}, {7.9f, 7.9f, 0}, {-4.3f, 0, -5.6f}},
                                       {{0, 2, 1}, {1, 2, 0}}),
                                  2.4f);
    EXPECT_EQ(pillow.mesh.F.cols(), 2);
    EXPECT_EQ(edgesOf(pillow.mesh).E2E, pillow.edges.E2E);

    // The parallel scan splits exactly as the serial one: the queue's order
    // is total.
    const MatrixMesh oct = octahedron();
    SplitRun parallel{oct, edgesOf(oct)};
    subdivide(parallel.mesh.F, parallel.mesh.V, parallel.edges.V2E, parallel.edges.E2E,
              parallel.edges.boundary, parallel.edges.nonmanifold, 0.05f, false);
    const SplitRun serial = split(oct, 0.05f);
    EXPECT_EQ(parallel.mesh.F, serial.mesh.F);
    EXPECT_EQ(parallel.mesh.V, serial.mesh.V);
    EXPECT_GT(serial.mesh.F.cols(), 1000);

    // Within the limit, or a limit that is not finite and positive: nothing
    // changes.
    const MatrixMesh sq = square();
    for (float limit : {2.0f, 0.0f, -1.0f, NAN, INFINITY})
    {
        const SplitRun same = split(sq, limit);
        EXPECT_EQ(same.mesh.F, sq.F) << limit;
        EXPECT_EQ(same.mesh.V, sq.V) << limit;
    }
}

TEST(Subdivide, StopEndsTheSplittingWithConsistentArrays)
{
    const MatrixMesh oct = octahedron();
    const SplitRun full = split(oct, 0.02f);
    ASSERT_GT(full.mesh.F.cols(), 20000);

    // Asked every few thousand splits with the faces so far; the third
    // question answers yes.
    SplitRun cut{oct, edgesOf(oct)};
    std::vector<uint32_t> asked;
    EXPECT_FALSE(subdivide(cut.mesh.F, cut.mesh.V, cut.edges.V2E, cut.edges.E2E, cut.edges.boundary,
                           cut.edges.nonmanifold, 0.02f, true, ProgressCallback(), [&asked](uint32_t faces) {
                               asked.push_back(faces);
                               return asked.size() == 3;
                           }));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_LT(asked[0], asked[1]);
    EXPECT_LT(asked[1], asked[2]);
    EXPECT_EQ(asked[2], uint32_t(cut.mesh.F.cols()));
    EXPECT_GT(cut.mesh.F.cols(), oct.F.cols());
    EXPECT_LT(cut.mesh.F.cols(), full.mesh.F.cols());
    EXPECT_GT(longestSide(cut.mesh), 0.02f * 0.02f);
    // The arrays are those of the mesh as it stands: rebuilt from scratch
    // they come out the same, and no face names a vertex beyond the end.
    const Edges rebuilt = edgesOf(cut.mesh);
    EXPECT_EQ(rebuilt.E2E, cut.edges.E2E);
    EXPECT_EQ(rebuilt.boundary, cut.edges.boundary);
    EXPECT_EQ(cut.edges.V2E.size(), cut.mesh.V.cols());
    EXPECT_LT(cut.mesh.F.maxCoeff(), uint32_t(cut.mesh.V.cols()));
    EXPECT_EQ(oppositeErrors(cut.mesh.F, cut.edges.E2E), 0);

    // A stop that never answers yes splits as no stop at all.
    SplitRun whole{oct, edgesOf(oct)};
    EXPECT_TRUE(subdivide(whole.mesh.F, whole.mesh.V, whole.edges.V2E, whole.edges.E2E, whole.edges.boundary,
                          whole.edges.nonmanifold, 0.02f, true, ProgressCallback(), [](uint32_t) { return false; }));
    EXPECT_EQ(whole.mesh.F, full.mesh.F);
    EXPECT_EQ(whole.mesh.V, full.mesh.V);
}

TEST(Subdivide, NonManifoldEdgesStayWhole)
{
    // A fin: three triangles on the long edge 0-1. Its ends are non-manifold,
    // so the long edge must not be split (the scan and the re-queue agree),
    // while the other long edges are.
    const MatrixMesh fin = make({{0, 0, 0}, {4, 0, 0}, {2, 3, 0}, {2, -3, 0}, {2, 0, 3}},
                                {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    const SplitRun run = split(fin, 1.0f);
    EXPECT_EQ(run.edges.nonmanifold[0], 1);
    EXPECT_EQ(run.edges.nonmanifold[1], 1);
    bool longEdgeKept = false;
    for (Eigen::Index f = 0; f < run.mesh.F.cols(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = run.mesh.F(k, f), b = run.mesh.F((k + 1) % 3, f);
            longEdgeKept |= (a == 0 && b == 1) || (a == 1 && b == 0);
        }
    EXPECT_TRUE(longEdgeKept);
    EXPECT_LE(longestSide(run.mesh, &run.edges.nonmanifold), 1.0f);
    // No crack: every edge not at the fin is still paired as before.
    const Edges fresh = edgesOf(run.mesh);
    EXPECT_EQ(fresh.E2E, run.edges.E2E);
}

TEST(Subdivide, BunnyToHalfTheMeanEdge)
{
    const MatrixMesh bun = bunny(0);
    ASSERT_GT(bun.F.cols(), 0);
    const MeshStats before = compute_mesh_stats(bun.F, bun.V, true);
    const float limit = float(before.average_edge_length);
    const SplitRun run = split(bun, limit);
    const SplitRun again = split(bun, limit);
    EXPECT_EQ(run.mesh.F, again.mesh.F);
    EXPECT_EQ(run.mesh.V, again.mesh.V);
    EXPECT_GT(run.mesh.F.cols(), bun.F.cols());
    EXPECT_LE(longestSide(run.mesh), limit * limit);
    const Edges fresh = edgesOf(run.mesh);
    EXPECT_EQ(fresh.E2E, run.edges.E2E);
    const MeshStats after = compute_mesh_stats(run.mesh.F, run.mesh.V, true);
    EXPECT_NEAR(after.surface_area, before.surface_area, 1e-4 * before.surface_area);
    EXPECT_EQ(topology(run.mesh).euler(), topology(bun).euler());
    EXPECT_TRUE(topology(run.mesh).manifoldEdges());
}

TEST(Reorder, SmallCases)
{
    // Single triangle (5, 2, 7) of 8 vertices becomes (0, 1, 2).
    MatrixXu F(3, 1);
    F << 5, 2, 7;
    std::vector<Eigen::MatrixXf> V{Eigen::MatrixXf(3, 8)};
    for (int i = 0; i < 8; ++i)
        V[0].col(i) = Eigen::Vector3f::Constant(float(i));
    std::vector<Eigen::MatrixXf> FV;
    reorder_mesh(F, V, FV);
    EXPECT_EQ(F, (MatrixXu(3, 1) << 0, 1, 2).finished());
    ASSERT_EQ(V[0].cols(), 3);
    EXPECT_EQ(V[0].row(0), Eigen::RowVector3f(5, 2, 7));

    // No faces: every vertex dropped.
    MatrixXu none(3, 0);
    std::vector<Eigen::MatrixXf> cloud{Eigen::MatrixXf::Zero(3, 4)};
    reorder_mesh(none, cloud, FV);
    EXPECT_EQ(cloud[0].cols(), 0);

    // Strip of quads in order, seeded at its first face, keeps its order;
    // two faces sharing only a vertex are separate searches.
    MatrixXu strip(4, 3);
    strip << 0, 1, 2, 1, 2, 3, 5, 6, 7, 3, 4, 6;
    strip.col(2) << 3, 8, 9, 10;  // touches face 1 at vertex 3 only
    std::vector<Eigen::MatrixXf> sv{Eigen::MatrixXf::Random(3, 11)};
    std::vector<Eigen::MatrixXf> fv{(Eigen::MatrixXf(1, 3) << 10, 11, 12).finished()};
    reorder_mesh(strip, sv, fv);
    EXPECT_EQ(fv[0], (Eigen::MatrixXf(1, 3) << 10, 11, 12).finished());

    // Inconsistent input fails and changes nothing.
    MatrixXu tri = (MatrixXu(3, 1) << 0, 1, 2).finished();
    for (int which = 0; which < 3; ++which)
    {
        std::vector<Eigen::MatrixXf> pv{Eigen::MatrixXf::Ones(3, 3)};
        std::vector<Eigen::MatrixXf> pf{};
        if (which == 0)
            pv.push_back(Eigen::MatrixXf::Ones(2, 2));
        else if (which == 1)
            pf.push_back(Eigen::MatrixXf::Ones(1, 0));
        else
            pv.clear();
        MatrixXu copy = tri;
        try
        {
            reorder_mesh(copy, pv, pf);
            ADD_FAILURE() << which;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "reorder_mesh: inconsistent input!");
        }
        EXPECT_EQ(copy, tri);
    }
}

TEST(Reorder, ProgressAtEveryTenThousandUnreachedFaces)
{
    // A strip of 25000 triangles: reports only when 20000, 10000 or 0 faces
    // are unreached, and every face after the last search reports 1.0.
    const uint32_t m = 25000;
    MatrixXu F(3, m);
    for (uint32_t f = 0; f < m; ++f)
        F.col(f) << f, f + 1, f + 2;
    for (uint32_t f = 1; f < m; f += 2)
        F.col(f) << f + 1, f, f + 2;
    std::vector<Eigen::MatrixXf> V{Eigen::MatrixXf::Random(3, m + 2)}, FV;
    std::set<float> values;
    int reports = 0;
    reorder_mesh(F, V, FV, [&](const std::string& text, float value) {
        EXPECT_EQ(text, "Reordering mesh indices");
        values.insert(value);
        ++reports;
    });
    ASSERT_EQ(values.size(), 3u);
    const float expected[] = {0.2f, 0.6f, 1.0f};
    int k = 0;
    for (float value : values)
        EXPECT_NEAR(value, expected[k++], 1e-6f);
    EXPECT_GE(reports, 3);
}

TEST(Reorder, ShuffledBunnyKeepsItsTriangles)
{
    MatrixMesh bun = bunny(0);
    ASSERT_GT(bun.F.cols(), 0);
    std::mt19937 random(7);
    std::vector<uint32_t> faceOrder(size_t(bun.F.cols())), vertexOrder(size_t(bun.V.cols()));
    std::iota(faceOrder.begin(), faceOrder.end(), 0u);
    std::iota(vertexOrder.begin(), vertexOrder.end(), 0u);
    std::shuffle(faceOrder.begin(), faceOrder.end(), random);
    std::shuffle(vertexOrder.begin(), vertexOrder.end(), random);
    MatrixXu F(3, bun.F.cols());
    Eigen::MatrixXf V(3, bun.V.cols());
    for (size_t f = 0; f < faceOrder.size(); ++f)
        for (int k = 0; k < 3; ++k)
            F(k, Eigen::Index(f)) = vertexOrder[bun.F(k, faceOrder[f])];
    for (size_t v = 0; v < vertexOrder.size(); ++v)
        V.col(vertexOrder[v]) = bun.V.col(Eigen::Index(v));

    // Per face: its index in the shuffled input, so faces can be matched.
    Eigen::MatrixXf ids(1, F.cols());
    for (Eigen::Index f = 0; f < F.cols(); ++f)
        ids(0, f) = float(f);
    MatrixXu G = F;
    std::vector<Eigen::MatrixXf> pv{V}, pf{ids};
    reorder_mesh(G, pv, pf);
    ASSERT_EQ(G.cols(), F.cols());
    std::vector<char> seen(size_t(F.cols()), 0);
    for (Eigen::Index g = 0; g < G.cols(); ++g)
    {
        const uint32_t f = uint32_t(pf[0](0, g));
        ASSERT_FALSE(seen[f]) << "face " << f << " twice";
        seen[f] = 1;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(pv[0].col(G(k, g)), V.col(F(k, f)));
    }
    EXPECT_LE(pv[0].cols(), V.cols());
    // Faces numbered breadth first: each face after the first of its search
    // shares an edge with an earlier one, so reuses a recent vertex.
    EXPECT_EQ(G(0, 0), 0u);
}

} // namespace
