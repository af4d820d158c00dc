// The headless remesh call on analytic and real meshes, its guards and its
// post-processing of polygons.

#include "objects/referencemesh/objectfeatures/remesh/KernelLog.h"
#include "objects/referencemesh/objectfeatures/remesh/RemeshEngine.h"

#include "RemeshFixtures.h"
#include "support/AnalyticMeshes.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace remeshtest;

namespace
{

// A (u, v) grid of quads split into triangles, mapped by `at`; closing in u
// and/or v joins the last row or column to the first.
template <class At>
MatrixMesh gridSurface(int nu, int nv, bool closeU, bool closeV, const At& at)
{
    const int cu = closeU ? nu : nu + 1, cv = closeV ? nv : nv + 1;
    std::vector<std::array<float, 3>> v;
    std::vector<std::array<uint32_t, 3>> f;
    for (int j = 0; j < cv; ++j)
        for (int i = 0; i < cu; ++i)
        {
            const Eigen::Vector3f p = at(float(i) / float(nu), float(j) / float(nv));
            v.push_back({p.x(), p.y(), p.z()});
        }
    auto id = [&](int i, int j) { return uint32_t((j % cv) * cu + (i % cu)); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i)
        {
            f.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            f.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return make(v, f);
}

MatrixMesh torus()
{
    return gridSurface(64, 32, true, true, [](float u, float v) {
        const float a = float(2 * M_PI) * u, b = float(2 * M_PI) * v;
        return Eigen::Vector3f((1 + 0.4f * std::cos(b)) * std::cos(a),
                               (1 + 0.4f * std::cos(b)) * std::sin(a), 0.4f * std::sin(b));
    });
}

MatrixMesh openCylinder()
{
    return gridSurface(64, 24, true, false, [](float u, float v) {
        const float a = float(2 * M_PI) * u;
        return Eigen::Vector3f(std::cos(a), std::sin(a), 2.0f * v);
    });
}

meshcheck::Topology topologyOf(const RemeshResult& r)
{
    std::vector<std::vector<long>> faces;
    for (const Polygon& p : r.polygons)
        faces.emplace_back(p.begin(), p.end());
    return meshcheck::analyse(faces, long(r.positions.cols()));
}

struct EngineRun
{
    RemeshResult result;
    std::string lines, console;
};

EngineRun run(const MatrixMesh& m, const RemeshOptions& o)
{
    EngineRun r;
    RemeshLog log;
    log.line = [&r](const std::string& s) { r.lines += s + "\n"; };
    // Parallel steps report progress from several threads at once: only the
    // log texts are kept, under a lock.
    std::mutex mutex;
    log.console = [&r, &mutex](const std::string& s, float value) {
        if (!is_log_text(value))
            return;
        std::lock_guard<std::mutex> guard(mutex);
        r.console += s;
    };
    r.result = remesh_mesh(m.F, m.V, o, log);
    return r;
}

// The shared unit triangle with a sliver beside it, as the engine takes it.
MatrixMesh triangleAndSliver(double length, double rise)
{
    const AnalyticMesh m = makeTriangleAndSliver(length, rise);
    MatrixMesh out;
    out.V = m.V.transpose().cast<float>();
    out.F = m.F.transpose().cast<uint32_t>();
    return out;
}

} // namespace

TEST(RemeshScale, QuadTriangleAndPureQuad)
{
    // area 1000, 10 faces: a face of 100.
    EXPECT_FLOAT_EQ(remesh_scale(1000.0, 10, true, false), 10.0f);
    EXPECT_FLOAT_EQ(remesh_scale(1000.0, 10, true, true), 20.0f);
    EXPECT_FLOAT_EQ(remesh_scale(1000.0, 10, false, true),
                    2.0f * std::sqrt(std::sqrt(1.0f / 3.0f) * 100.0f));
    EXPECT_FLOAT_EQ(remesh_scale(1000.0, 10, false, false), remesh_scale(1000.0, 10, false, true));
}

TEST(ConvertFaces, FansJoinTrianglesCopyAndRepeatsDrop)
{
    uint32_t fans = 0;
    MatrixXu tri(3, 2);
    tri << 0, 2, 1, 3, 2, 4;
    EXPECT_EQ(convert_faces(tri, fans), (std::vector<Polygon>{{0, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(fans, 0u);

    MatrixXu quad(4, 7);
    // a quad, (a, b, b, d) as a triangle, and a 5-fan around 9 out of order
    quad << 0, 4, 3, 1, 2, 4, 0,  //
        1, 5, 4, 2, 3, 0, 1,      //
        2, 5, 9, 9, 9, 9, 9,      //
        3, 6, 9, 9, 9, 9, 9;
    const std::vector<Polygon> p = convert_faces(quad, fans);
    EXPECT_EQ(fans, 1u);
    EXPECT_EQ(p, (std::vector<Polygon>{{0, 1, 2, 3}, {4, 5, 6}, {0, 1, 2, 3, 4}}));
}

TEST(FixFivers, MovesTheFirstValenceThreeCornerOnly)
{
    Eigen::MatrixXf P = Eigen::MatrixXf::Zero(3, 8);
    for (int i = 0; i < 8; ++i)
        P.col(i) << float(i), float(i * i), 0;
    // Vertex 1 is used by three polygons; 2 by two.
    std::vector<Polygon> polys{{0, 1, 2, 3, 4}, {1, 5, 6}, {1, 2, 7}};
    Eigen::MatrixXf before = P;
    fix_fivers(P, polys);
    EXPECT_TRUE(Eigen::Vector3f(P.col(1)).isApprox(0.5f * (before.col(0) + before.col(2))));
    EXPECT_TRUE(P.col(2) == before.col(2));
    // No valence-3 corner: unchanged.
    Eigen::MatrixXf Q = before;
    fix_fivers(Q, {{0, 1, 2, 3, 4}});
    EXPECT_TRUE(Q == before);
}

TEST(ResultPolygons, InvalidSkippedUnusedVerticesDroppedInOrder)
{
    std::vector<Polygon> quads{{0, 1, 2}, {3, 3, 4}, {1, 2, 5, 6, 7, 0}, {5, 6, 7, 2}, {6, 7}};
    EXPECT_EQ(keep_valid_polygons(quads, true), 3u);
    EXPECT_EQ(quads, (std::vector<Polygon>{{0, 1, 2}, {5, 6, 7, 2}}));
    std::vector<Polygon> tris{{0, 1, 2}, {0, 0, 1}, {4, 5, 6, 7}};
    EXPECT_EQ(keep_valid_polygons(tris, false), 1u);
    EXPECT_EQ(tris, (std::vector<Polygon>{{0, 1, 2}, {4, 5, 6}}));

    Eigen::MatrixXf P(3, 6);
    for (int i = 0; i < 6; ++i)
        P.col(i).setConstant(float(i));
    std::vector<Polygon> polys{{5, 1, 3}};
    drop_unused_vertices(P, polys);
    EXPECT_EQ(polys, (std::vector<Polygon>{{2, 0, 1}}));
    ASSERT_EQ(P.cols(), 3);
    EXPECT_EQ(P(0, 0), 1.0f);
    EXPECT_EQ(P(0, 1), 3.0f);
    EXPECT_EQ(P(0, 2), 5.0f);
}

TEST(RemeshEngine, RefusesWhatItCannotRun)
{
    const MatrixMesh t = torus();
    RemeshOptions o;
    o.target_faces = 0;
    EXPECT_THROW(remesh_mesh(t.F, t.V, o), std::runtime_error);
    o.target_faces = 100;
    EXPECT_THROW(remesh_mesh(MatrixXu(3, 0), t.V, o), std::runtime_error);
    // Triangles naming missing or non-finite vertices are left out first.
    MatrixXu bad(3, 1);
    bad << 0, 1, 99999;
    EXPECT_THROW(remesh_mesh(bad, t.V, o), std::runtime_error);
    o.target_faces = 1000000000;
    EXPECT_THROW(remesh_mesh(t.F, t.V, o), std::runtime_error);
    {
        // A triangle of no area 1e12 long beside a unit one: the area asks
        // for a handful of vertices, but its sides would be cut into some
        // 1e13 pieces. Refused before the refinement allocates them.
        const MatrixMesh stray = triangleAndSliver(1e12, 0.0);
        o.target_faces = 100;
        try
        {
            remesh_mesh(stray.F, stray.V, o);
            ADD_FAILURE() << "a refinement of 1e13 vertices was started";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "The target face count is too high for this mesh: the refined input "
                                   "would not fit into memory.");
        }
    }
    // A sliver a thousand times longer than wide asked for one face: its
    // lattice points lie in a row, which closes no cycle.
    Eigen::MatrixXf V(3, 3);
    V << 0, 10, 0,      //
        0, 0, 0.01f,    //
        0, 0, 0;
    MatrixXu one(3, 1);
    one << 0, 1, 2;
    o.target_faces = 1;
    try
    {
        remesh_mesh(one, V, o);
        ADD_FAILURE() << "a result from a sliver at one face";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "The remesher produced no face; try a higher target face count.");
    }
}

TEST(RemeshEngine, TorusKeepsItsGenusInEveryMode)
{
    const MatrixMesh t = torus();
    struct Mode
    {
        bool quads, allowTriangles;
    } modes[] = {{true, true}, {true, false}, {false, true}};
    for (const Mode& m : modes)
    {
        RemeshOptions o;
        o.target_faces = 800;
        o.quads = m.quads;
        o.allow_triangles = m.allowTriangles;
        o.smoothing = 2;
        EngineRun r = run(t, o);
        const meshcheck::Topology topo = topologyOf(r.result);
        EXPECT_EQ(topo.euler(), 0) << m.quads << m.allowTriangles << "\n" << r.console;
        EXPECT_TRUE(topo.manifoldEdges());
        EXPECT_EQ(topo.borderEdges, 0);
        EXPECT_EQ(r.console.find("Not trying to fill"), std::string::npos);
        EXPECT_FALSE(r.result.boundary_constrained) << "a closed input has no border";
        EXPECT_TRUE(r.result.bvh_built);
        size_t quads = 0;
        for (const Polygon& p : r.result.polygons)
            quads += p.size() == 4;
        const double n = double(r.result.polygons.size());
        if (m.quads && !m.allowTriangles)
        {
            EXPECT_EQ(quads, r.result.polygons.size());
        }
        if (m.quads)
        {
            EXPECT_GT(double(quads), 0.9 * n);
        }
        EXPECT_GT(n, 0.5 * o.target_faces);
        EXPECT_LT(n, 1.5 * o.target_faces);
    }
}

// Every face other than a quad comes from a dislocation of the fields: on a
// flat square, whose border lines up the field with no singularity, the
// graph, its cleanup and the face walk must leave nothing but quads.
TEST(RemeshEngine, FlatSquareWithoutDislocationsGivesOnlyQuads)
{
    const MatrixMesh square =
        gridSurface(60, 60, false, false, [](float u, float v) { return Eigen::Vector3f(u, v, 0.0f); });
    for (int target : {800, 3000})
    {
        RemeshOptions o;
        o.target_faces = target;
        o.smoothing = 2;
        EngineRun r = run(square, o);
        EXPECT_EQ(r.result.singularities, 0u) << target;
        size_t others = 0;
        for (const Polygon& p : r.result.polygons)
            others += p.size() != 4;
        EXPECT_EQ(others, 0u) << target << "\n" << r.console;
        EXPECT_NEAR(double(r.result.polygons.size()), target, 0.15 * target);
        const meshcheck::Topology topo = topologyOf(r.result);
        EXPECT_EQ(topo.euler(), 1) << target;
        EXPECT_TRUE(topo.manifoldEdges()) << target;
    }
}

TEST(RemeshEngine, LogAndConsoleTexts)
{
    const MatrixMesh t = torus();
    RemeshOptions o;
    o.target_faces = 400;
    o.smoothing = 0;
    EngineRun r = run(t, o);
    EXPECT_FALSE(r.result.bvh_built) << "smoothing 0 builds no tree";
    const std::string expected =
        "Preprocess..\nBuild directed edge structure\nGenerate adjacency matrix\n"
        "Generate smooth normals\nCompute dual vertex areas\nSet E2E\nBuild mRes\n"
        "Clear constraints\nAlign to boundaries\nPropagate constraints\nBuild bvh\nCompute...\n"
        "Optimizing orientation field .. \nCompute singularities\nOrientation field has ";
    EXPECT_EQ(r.lines.substr(0, expected.size()), expected) << r.lines;
    EXPECT_NE(r.lines.find("Extract graph\nExtract faces\nConvert faces\nProcessed "),
              std::string::npos);
    for (const char* step : {"Step 1: Classifying ", "Step 2: Collapsing ", "Step 3: Assigning vertices .. done. (",
                             "Step 3a: Removing spurious vertices .. done. (removed ",
                             "Step 4: Assigning positions to vertices .. ",
                             "Step 5: Snapping and removing unnecessary edges .",
                             "Step 6: Orienting edges .. Step 7: Extracting faces .. done. (",
                             "Step 8: Filling holes .. done. (", "Intermediate mesh statistics: degree ",
                             "Step 11: Removing nonmanifold elements.. ",
                             "Step 12: Reordering mesh for efficient access .. "})
        EXPECT_NE(r.console.find(step), std::string::npos) << step << "\n" << r.console;
    EXPECT_EQ(r.console.find("Step 10"), std::string::npos);
    EXPECT_EQ(r.console.find("Step 9"), std::string::npos);

    // The same input and options give the same output.
    EngineRun again = run(t, o);
    EXPECT_TRUE(again.result.positions == r.result.positions);
    EXPECT_EQ(again.result.polygons, r.result.polygons);
}

TEST(RemeshEngine, OpenCylinderBorderStaysOnTheInputBorder)
{
    RemeshOptions o;
    o.target_faces = 600;
    EngineRun r = run(openCylinder(), o);
    EXPECT_TRUE(r.result.boundary_constrained);
    std::map<std::pair<uint32_t, uint32_t>, int> edgeUse;
    for (const Polygon& p : r.result.polygons)
        for (size_t k = 0; k < p.size(); ++k)
        {
            const uint32_t a = p[k], b = p[(k + 1) % p.size()];
            ++edgeUse[{std::min(a, b), std::max(a, b)}];
        }
    int border = 0;
    for (const auto& e : edgeUse)
    {
        if (e.second != 1)
            continue;
        for (uint32_t v : {e.first.first, e.first.second})
        {
            const float z = r.result.positions(2, v);
            EXPECT_LT(std::min(std::abs(z), std::abs(z - 2.0f)), 1e-3f) << "vertex " << v;
            ++border;
        }
    }
    EXPECT_GT(border, 20);
}

TEST(RemeshEngine, SketchGuideAlignsEdgesNearIt)
{
    // A disc; a guide line through its centre at 30 degrees.
    const MatrixMesh disc = gridSurface(96, 32, true, false, [](float u, float v) {
        const float a = float(2 * M_PI) * u, radius = 0.05f + 0.95f * v;
        return Eigen::Vector3f(radius * std::cos(a), radius * std::sin(a), 0.0f);
    });
    const Eigen::Vector3f dir(std::cos(float(M_PI / 6)), std::sin(float(M_PI / 6)), 0.0f);
    RemeshOptions o;
    o.target_faces = 600;
    for (Eigen::Index v = 0; v < disc.V.cols(); ++v)
    {
        const Eigen::Vector3f p = disc.V.col(v);
        if (std::abs(p.x() * dir.y() - p.y() * dir.x()) < 0.3f)
            o.guides.emplace_back(uint32_t(v), dir);
    }
    EngineRun r = run(disc, o);
    std::vector<float> deviations;
    // Quads away from the small inner border, whose own constraints turn
    // the field around it.
    for (const Polygon& p : r.result.polygons)
        for (size_t k = 0; k < p.size() && p.size() == 4; ++k)
        {
            const Eigen::Vector3f a = r.result.positions.col(p[k]),
                                  b = r.result.positions.col(p[(k + 1) % p.size()]);
            const Eigen::Vector3f mid = 0.5f * (a + b);
            if (std::abs(mid.x() * dir.y() - mid.y() * dir.x()) > 0.08f || mid.norm() < 0.2f ||
                mid.norm() > 0.7f)
                continue;
            const float c = std::abs((b - a).normalized().dot(dir));
            const float angle = std::acos(std::min(1.0f, c)) * 180.0f / float(M_PI);
            deviations.push_back(std::min(angle, 90.0f - angle));
        }
    // The lattice is discrete: single edges jitter by a few degrees, the
    // field itself follows the line.
    ASSERT_GT(deviations.size(), 10u);
    std::sort(deviations.begin(), deviations.end());
    const float median = deviations[deviations.size() / 2];
    float mean = 0;
    for (float d : deviations)
        mean += d / float(deviations.size());
    EXPECT_LT(median, 5.0f);
    EXPECT_LT(mean, 5.0f);
    EXPECT_LT(deviations.back(), 15.0f);
}

TEST(RemeshEngine, ClosedBunnyHasNoHole)
{
    const MatrixMesh bun = bunny(0);
    if (bun.F.cols() == 0)
        GTEST_SKIP() << "glmark2-data's bunny is missing";
    for (int target : {1000, 10000})
    {
        RemeshOptions o;
        o.target_faces = target;
        EngineRun r = run(bun, o);
        EXPECT_EQ(r.console.find("Not trying to fill"), std::string::npos) << target;
        const meshcheck::Topology topo = topologyOf(r.result);
        EXPECT_EQ(topo.euler(), 2) << target;
        EXPECT_EQ(topo.borderEdges, 0) << target;
        EXPECT_TRUE(topo.manifoldEdges()) << target;
        EXPECT_NEAR(double(r.result.polygons.size()), target, 0.15 * target);
    }
}

// Pure quads at 1k: a vertex near an ear tip is pinched, and the faces
// dropped around it must not leave holes in the closed input's result. That
// vertex is all that holds the ear's thin tip, narrower than the lattice
// there, to the rest: the result must stay one piece of the input's Euler
// characteristic.
TEST(RemeshEngine, ClosedBunnyInPureQuadsHasNoHole)
{
    const MatrixMesh bun = bunny(0);
    if (bun.F.cols() == 0)
        GTEST_SKIP() << "glmark2-data's bunny is missing";
    RemeshOptions o;
    o.allow_triangles = false;
    EngineRun r = run(bun, o);
    const meshcheck::Topology topo = topologyOf(r.result);
    EXPECT_EQ(topo.borderEdges, 0);
    EXPECT_TRUE(topo.manifoldEdges());
    EXPECT_EQ(pinchedVertices(r.result.polygons), 0);
    EXPECT_EQ(topo.components, 1);
    EXPECT_EQ(topo.euler(), 2);
    for (const Polygon& p : r.result.polygons)
        ASSERT_EQ(p.size(), 4u);
}

TEST(RemeshEngine, CancelStopsAndJoinsTheOptimiser)
{
    const MatrixMesh t = torus();
    // One thread: the task scheduler starts no workers of its own, so the
    // only thread a run adds is the optimiser's. Counted after a first run.
    // The fifth poll comes after the orientation job, with the optimiser's
    // worker alive; the first before the hierarchy.
    int threadsBefore = -1;
    for (int cancelAt : {5, 5, 1, 5})
    {
        int polls = 0;
        RemeshLog log;
        log.cancel = [&]() { return ++polls >= cancelAt; };
        RemeshOptions o;
        o.target_faces = 500;
        o.threads = 1;
        EXPECT_THROW(remesh_mesh(t.F, t.V, o, log), RemeshCancelled);
        if (threadsBefore < 0)
            threadsBefore = test::processThreadCount();
        else
            EXPECT_LE(test::processThreadCount(), threadsBefore) << "no optimiser thread left behind " << cancelAt;
    }
}

TEST(RemeshEngine, ACancelTakenDuringTheRefinementEndsTheRunAsCancelled)
{
    // A unit triangle and a sliver 5e3 long beside it: the refinement splits
    // the sliver some 1e5 times and asks for a cancel every few thousand.
    // The program's request is taken when asked (a second question says
    // no): answered at any of the first questions, the run ends cancelled,
    // never as a refinement too large for memory.
    const MatrixMesh stray = triangleAndSliver(5000.0, 1.0);
    RemeshOptions o;
    o.target_faces = 100;
    o.threads = 1;
    for (int answerAt = 1; answerAt <= 6; ++answerAt)
    {
        int asked = 0;
        RemeshLog log;
        log.cancel = [&]() { return ++asked == answerAt; };
        EXPECT_THROW(remesh_mesh(stray.F, stray.V, o, log), RemeshCancelled) << answerAt;
    }
}

TEST(RemeshEngine, TrianglesWithMissingNonFiniteOrRepeatedCornersAreLeftOut)
{
    Eigen::MatrixXf V = Eigen::MatrixXf::Zero(3, 5);
    V(0, 1) = 1;
    V(1, 2) = 1;
    V(0, 3) = std::nanf("");
    V(2, 4) = std::numeric_limits<float>::infinity();
    // Kept, non-finite, infinite, missing, kept, collapsed twice (a corner
    // named twice, in either place), collapsed to a point, and a collapsed
    // one that also names a missing vertex (counted as missing).
    MatrixXu F(3, 9);
    F << 0, 0, 0, 0, 2, 0, 1, 2, 7,  //
        1, 1, 1, 2, 1, 1, 2, 2, 7,   //
        2, 3, 4, 7, 0, 0, 2, 2, 0;
    std::vector<uint32_t> kept;
    uint32_t collapsed = 0;
    EXPECT_EQ(drop_unusable_triangles(F, V, &kept, &collapsed), 7u);
    EXPECT_EQ(collapsed, 3u);
    EXPECT_EQ(kept, (std::vector<uint32_t>{0, 4}));
    ASSERT_EQ(F.cols(), 2);
    EXPECT_EQ(F(2, 1), 0u);
}

// A cone whose tip is one vertex welded from the tip row of a grid, as
// exporters leave a pole: the grid's triangles there collapse to (a, tip,
// tip). Their edges a-tip and tip-a would pair with the real ones and make
// the whole tip ring non-manifold; left out, the tip is remeshed like the
// rest and the output reaches it.
TEST(RemeshEngine, ConeWithAWeldedPoleIsCoveredUpToItsTip)
{
    const int around = 16, rows = 4;
    MatrixMesh cone = gridSurface(around, rows, true, false, [](float u, float v) {
        const float a = float(2 * M_PI) * u, r = 1.0f - v;
        return Eigen::Vector3f(r * std::cos(a), r * std::sin(a), 4.0f * v);
    });
    const uint32_t tip = uint32_t(rows * around);
    for (Eigen::Index f = 0; f < cone.F.cols(); ++f)
        for (Eigen::Index k = 0; k < 3; ++k)
            if (cone.F(k, f) > tip)
                cone.F(k, f) = tip;
    ASSERT_EQ(cone.V.col(tip), Eigen::Vector3f(0, 0, 4));
    for (bool quads : {true, false})
    {
        RemeshOptions o;
        o.target_faces = 600;
        o.quads = quads;
        const RemeshResult r = remesh_mesh(cone.F, cone.V, o);
        // Every input vertex, the tip included, lies within two target
        // edges of an output vertex (the tip ring was fourteen away).
        float farthest = 0;
        for (uint32_t v = 0; v <= tip; ++v)
            farthest = std::max(farthest, (r.positions.colwise() - cone.V.col(v)).colwise().norm().minCoeff());
        EXPECT_LT(farthest, 2.0f * r.scale) << (quads ? "quads" : "triangles");
        EXPECT_TRUE(topologyOf(r).manifoldEdges()) << (quads ? "quads" : "triangles");
    }
}

TEST(RemeshEngine, ThinPlateKeepsItsTwoSheetsApart)
{
    // A closed box 20 x 20 x 0.8, each side a grid, welded. Its flat faces
    // lie on coordinate planes, so a smoothed vertex's neighbour mean lies
    // exactly on its own face, and the other face is within half an edge
    // (0.85): a face of the output must not reach across the plate.
    const float half = 0.4f;
    const AnalyticMesh box = makeCube(40);
    MatrixMesh plate;
    plate.V = (box.V * Eigen::Vector3d(10, 10, half).asDiagonal()).transpose().cast<float>();
    plate.F = box.F.transpose().cast<uint32_t>();

    RemeshOptions o;
    o.target_faces = 300;
    const RemeshResult r = remesh_mesh(plate.F, plate.V, o);
    ASSERT_GT(r.scale, 4.0f * half);
    size_t inner = 0, across = 0;
    for (const Polygon& p : r.polygons)
    {
        bool inside = true, above = false, below = false;
        for (uint32_t c : p)
        {
            const Eigen::Vector3f q = r.positions.col(c);
            inside = inside && std::abs(q.x()) < 8.0f && std::abs(q.y()) < 8.0f;
            above = above || q.z() > 0.0f;
            below = below || q.z() < 0.0f;
        }
        inner += inside;
        across += inside && above && below;
    }
    EXPECT_GT(inner, 100u);
    EXPECT_EQ(across, 0u) << "of " << inner;
}
