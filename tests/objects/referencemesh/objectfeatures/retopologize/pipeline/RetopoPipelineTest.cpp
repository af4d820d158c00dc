#include "RetopoFixtures.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldDesign.h"

#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace
{

void expectUnitTangentPerpendicular(const RetopoState& s)
{
    for (Eigen::Index f = 0; f < s.workFaces.rows(); ++f)
    {
        const Eigen::RowVector3d n = s.faceNormals.row(f);
        if (n.isZero())
            continue;
        ASSERT_NEAR(s.fieldDir1.row(f).norm(), 1.0, 1e-9) << f;
        ASSERT_NEAR(s.fieldDir2.row(f).norm(), 1.0, 1e-9) << f;
        ASSERT_NEAR(s.fieldDir1.row(f).dot(n), 0.0, 1e-9) << f;
        ASSERT_NEAR(s.fieldDir1.row(f).dot(s.fieldDir2.row(f)), 0.0, 1e-9) << f;
    }
}

} // namespace

TEST(RetopoPipeline, NoisySphereGivesAConsistentWorkMeshAndField)
{
    // A noisy sphere of 327680 triangles, decimated to the lower bound of the
    // work size (20000) and subdivided to the edge length of 25000 faces.
    RetopoFixture f;
    AnalyticMesh sphere = makeIcosphere(7);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.002, 0.002);
    for (Eigen::Index v = 0; v < sphere.V.rows(); ++v)
        sphere.V.row(v) *= 1.0 + noise(random);
    f.setMesh(sphere.V, sphere.F);
    f.settings.values["retopologize_numFaces"] = 25000;
    f.settings.values["retopologize_numFacesMult"] = 0;
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;

    // The labels of a run, in order.
    int last = -1;
    for (const char* label : {"Init Mesh...", "Dirs...", "Transfer dirs...", "FF...", "CV...", "ANS..."})
    {
        const int at = f.sink.indexOf(label);
        EXPECT_GT(at, last) << label;
        last = at;
    }
    EXPECT_TRUE(f.sink.hasPrefix("Diagonal "));
    EXPECT_TRUE(f.sink.hasPrefix("AABB area 24"));

    // Work mesh: decimated to the lower bound, subdivided, no edge above the target.
    EXPECT_TRUE(f.sink.has("Work mesh face count 20000"));
    EXPECT_GT(s.workFaces.rows(), 20000);
    for (Eigen::Index e = 0; e < s.edgeVertices.rows(); ++e)
        ASSERT_LE((s.workVertices.row(s.edgeVertices(e, 0)) - s.workVertices.row(s.edgeVertices(e, 1))).norm(),
                  s.targetEdgeLength * (1 + 1e-6));
    // Symmetric adjacency and consistent edge topology.
    for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
        for (int i = 0; i < 3; ++i)
        {
            const int u = s.faceAdjacency(t, i);
            ASSERT_GE(u, 0);   // closed
            const Eigen::RowVector3i row = s.faceAdjacency.row(u);
            ASSERT_TRUE(row[0] == t || row[1] == t || row[2] == t);
            const int e = s.faceEdges(t, i);
            ASSERT_TRUE(s.edgeFaces(e, 0) == t || s.edgeFaces(e, 1) == t);
        }
    for (size_t v = 0; v < s.vertexNeighbours.size(); ++v)
        for (int u : s.vertexNeighbours[v])
            ASSERT_TRUE(std::binary_search(s.vertexNeighbours[size_t(u)].begin(), s.vertexNeighbours[size_t(u)].end(), int(v)));
    EXPECT_EQ(s.restVertices, s.workVertices);

    // Curvature of the unit sphere, constrained field, χ = 2.
    double mean = 0.0;
    for (size_t v = 0; v < s.principalCurv1.size(); ++v)
        mean += 0.5 * (s.principalCurv1[v] + s.principalCurv2[v]);
    EXPECT_NEAR(mean / double(s.principalCurv1.size()), 1.0, 0.05);
    expectUnitTangentPerpendicular(s);
    EXPECT_FALSE(s.singularVertices.empty());
    EXPECT_EQ(s.densityField, std::vector<double>(size_t(s.workFaces.rows()), 1.0));
    EXPECT_EQ(s.anisotropyWeights.size(), size_t(s.workFaces.rows()));
}

TEST(RetopoPipeline, TrianglesDrawnTwiceOverDoNotKeepTheSubdivisionAway)
{
    // A coarse ball (edges about 0.3) with every tenth triangle drawn twice
    // more, once each way, and a target whose edge length is far shorter.
    // Their sides are shared by four triangles; left in, they keep the
    // subdivision from every edge at their corners.
    const AnalyticMesh ball = makeIcosphere(2);
    Eigen::MatrixXi F = ball.F;
    for (Eigen::Index t = 0; t < ball.F.rows(); t += 10)
    {
        F.conservativeResize(F.rows() + 2, 3);
        F.row(F.rows() - 2) = ball.F.row(t);
        F.row(F.rows() - 1) << ball.F(t, 0), ball.F(t, 2), ball.F(t, 1);
    }
    RetopoFixture f;
    f.setMesh(ball.V, F);
    f.settings.values["retopologize_numFaces"] = 4000;
    f.settings.values["retopologize_sanityCheck"] = 1;
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    EXPECT_TRUE(f.sink.has("Warning: Duplicated triangles removed before subdivision: 64"));
    ASSERT_GT(s.workFaces.rows(), ball.F.rows());
    for (Eigen::Index e = 0; e < s.edgeVertices.rows(); ++e)
        ASSERT_LE((s.workVertices.row(s.edgeVertices(e, 0)) - s.workVertices.row(s.edgeVertices(e, 1))).norm(),
                  s.targetEdgeLength * (1 + 1e-6));
    // The ball stays closed and faces outwards.
    for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
    {
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(s.faceAdjacency(t, i), 0) << t;
        const Eigen::RowVector3d a = s.workVertices.row(s.workFaces(t, 0)), b = s.workVertices.row(s.workFaces(t, 1)),
                                 c = s.workVertices.row(s.workFaces(t, 2));
        ASSERT_GT((b - a).cross(c - a).dot(a + b + c), 0.0) << t;
    }
}

// A cone whose tip row an exporter welded into one vertex: the row's
// triangles collapse to (a, tip, tip). Left in, their sides give the real
// edges at the tip more than two triangles, the tip counts as non-manifold
// and the subdivision leaves the edges there whole, five target lengths
// long; a smoothed tip then slides down them.
TEST(RetopoPipeline, ConeWithAWeldedPoleKeepsItsTipInTheWorkMesh)
{
    const int around = 16, rows = 4;
    AnalyticMesh cone = makeCylinder(around, rows, 1.0, 4.0);
    for (Eigen::Index v = 0; v < cone.V.rows(); ++v)
    {
        const double shrink = 1.0 - cone.V(v, 2) / 4.0;
        cone.V(v, 0) *= shrink;
        cone.V(v, 1) *= shrink;
    }
    const int tip = rows * around;
    for (Eigen::Index t = 0; t < cone.F.rows(); ++t)
        for (int k = 0; k < 3; ++k)
            cone.F(t, k) = std::min(cone.F(t, k), tip);
    RetopoFixture f;
    f.setMesh(cone.V, cone.F);
    f.settings.values["retopologize_smoothSteps"] = 2;
    f.settings.values["retopologize_sanityCheck"] = 1;
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    EXPECT_TRUE(f.sink.has("Left out 16 collapsed triangles (a vertex named twice)"));
    EXPECT_FALSE(f.sink.hasPrefix("Warning: Non-manifold edges"));
    // The subdivision reached the tip: no edge of the unsmoothed mesh is
    // longer than the target.
    double longest = 0.0;
    for (Eigen::Index e = 0; e < s.edgeVertices.rows(); ++e)
        longest = std::max(longest,
                           (s.restVertices.row(s.edgeVertices(e, 0)) - s.restVertices.row(s.edgeVertices(e, 1))).norm());
    EXPECT_LE(longest, s.targetEdgeLength * (1 + 1e-6));
    // Every input vertex, the tip included, within two target edges of a
    // work vertex (the tip ring is five away).
    double farthest = 0.0;
    for (int v = 0; v <= tip; ++v)
        farthest = std::max(farthest, (s.workVertices.rowwise() - cone.V.row(v)).rowwise().norm().minCoeff());
    EXPECT_LT(farthest, 2.0 * s.targetEdgeLength);
}

TEST(RetopoPipeline, GroupChoiceAndEmptyInput)
{
    // Two spheres in two groups.
    const AnalyticMesh a = makeIcosphere(2);
    Eigen::MatrixXd V(a.V.rows() * 2, 3);
    V << a.V, a.V.rowwise() + Eigen::RowVector3d(5, 0, 0);
    Eigen::MatrixXi F(a.F.rows() * 2, 3);
    F << a.F, a.F.array() + int(a.V.rows());
    RetopoFixture f;
    f.setMesh(V, F);
    RetopoGroup first, second;
    for (int t = 0; t < a.F.rows(); ++t)
    {
        first.triangles.push_back(t);
        second.triangles.push_back(t + int(a.F.rows()));
    }
    f.input.groups = {first, second};

    f.input.selectedGroup = 1;   // the second sphere only
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    EXPECT_GT(f.state.workVertices.col(0).minCoeff(), 3.0);

    f.input.selectedGroup = 0;
    f.input.groups[1].visible = false;   // hidden groups are left out
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    EXPECT_LT(f.state.workVertices.col(0).maxCoeff(), 2.0);

    f.input.groups[0].visible = false;   // nothing visible: the run stops
    EXPECT_EQ(prepareFields(f.state), RetopoStatus::Empty);
    EXPECT_EQ(f.state.workFaces.rows(), 0);
    EXPECT_TRUE(f.state.fieldDir1.size() == 0);

    // NaN corners are left out; a single triangle still runs.
    RetopoFixture g;
    g.setMesh((Eigen::MatrixXd(4, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0, NAN, 0, 0).finished(),
              (Eigen::MatrixXi(2, 3) << 0, 1, 2, 1, 3, 2).finished());
    g.settings.values["retopologize_numFaces"] = 1;
    EXPECT_EQ(prepareFields(g.state), RetopoStatus::Ok);
    EXPECT_TRUE(g.state.workVertices.allFinite());
    EXPECT_TRUE(g.state.fieldDir1.allFinite());
}

TEST(RetopoPipeline, SymmetryCutPutsVerticesOnThePlaneAndLocksTheirDirection)
{
    RetopoFixture f;
    const AnalyticMesh sphere = makeIcosphere(3);
    f.setMesh(sphere.V, sphere.F);
    f.input.symmetryOn = true;
    f.input.symmetryPoint = Eigen::Vector3d(0.1, 0, 0);
    f.input.symmetryNormal = Eigen::Vector3d(1, 0, 0);
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    int onPlane = 0;
    for (Eigen::Index v = 0; v < s.workVertices.rows(); ++v)
        onPlane += std::abs(s.restVertices(v, 0) - 0.1) < 1e-12;
    EXPECT_GT(onPlane, 20);
    // No edge crosses the plane.
    for (Eigen::Index e = 0; e < s.edgeVertices.rows(); ++e)
    {
        const double a = s.restVertices(s.edgeVertices(e, 0), 0) - 0.1, b = s.restVertices(s.edgeVertices(e, 1), 0) - 0.1;
        ASSERT_FALSE((a < -1e-12 && b > 1e-12) || (a > 1e-12 && b < -1e-12));
    }
    int locked = 0;
    for (size_t t = 0; t < s.faceTags.size(); ++t)
        if (s.faceTags[t] == 2)
        {
            ++locked;
            EXPECT_EQ(s.faceDirections.row(Eigen::Index(t)), Eigen::RowVector3d(1, 0, 0));
        }
    EXPECT_GT(locked, 20);
    EXPECT_TRUE(f.sink.hasPrefix("S constraints "));
    // A plane that misses the mesh: no cut, no lock.
    RetopoFixture g;
    g.setMesh(sphere.V, sphere.F);
    g.input.symmetryOn = true;
    g.input.symmetryPoint = Eigen::Vector3d(5, 0, 0);
    ASSERT_EQ(prepareFields(g.state), RetopoStatus::Ok);
    EXPECT_TRUE(g.sink.has("S constraints 0"));
}

TEST(RetopoPipeline, MaskValuesComeFromRaysAndSmoothWithoutTheirOwnValue)
{
    RetopoFixture f;
    const AnalyticMesh grid = makeGrid(4, 4);
    f.setMesh(grid.V, grid.F);
    f.input.maskValues.assign(size_t(grid.V.rows()), 1.0);
    // Every ray hits triangle 0 at its first corner: the first corner's value.
    f.input.maskValues[size_t(grid.F(0, 0))] = 1.0;
    f.input.intersect = [](const Eigen::Vector3d& origin, const Eigen::Vector3d&, int& t, double& u, double& v) {
        t = 0;
        u = v = 0.0;
        return origin.x() < 0.5;   // the right half misses
    };
    f.settings.values["retopologize_useMask"] = 1;
    f.settings.values["retopologize_adaptiveSmoothSteps"] = 0;
    ASSERT_EQ(prepareFields(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    for (Eigen::Index v = 0; v < s.workVertices.rows(); ++v)
        EXPECT_EQ(s.maskValues[size_t(v)], s.workVertices(v, 0) < 0.5 ? 1.0 : 0.0) << v;

    // One smoothing step: a lone masked vertex drops to 0, its neighbours rise.
    RetopoFixture g;
    g.setMesh(grid.V, grid.F);
    g.input.maskValues.assign(size_t(grid.V.rows()), 1.0);
    g.input.intersect = [](const Eigen::Vector3d& origin, const Eigen::Vector3d&, int& t, double& u, double& v) {
        t = 0;
        u = v = 0.0;
        return std::abs(origin.x() - 0.5) < 1e-9 && std::abs(origin.y() - 0.5) < 1e-9;
    };
    g.settings.values["retopologize_useMask"] = 1;
    g.settings.values["retopologize_adaptiveSmoothSteps"] = 1;
    ASSERT_EQ(prepareFields(g.state), RetopoStatus::Ok);
    int centre = -1;
    for (Eigen::Index v = 0; v < g.state.workVertices.rows(); ++v)
        if ((g.state.workVertices.row(v) - Eigen::RowVector3d(0.5, 0.5, 0)).norm() < 1e-9)
            centre = int(v);
    ASSERT_GE(centre, 0);
    EXPECT_EQ(g.state.maskValues[size_t(centre)], 0.0);
    double total = 0.0;
    for (int u : g.state.vertexNeighbours[size_t(centre)])
    {
        EXPECT_GT(g.state.maskValues[size_t(u)], 0.0);
        total += g.state.maskValues[size_t(u)];
    }
    for (double value : g.state.maskValues)
        total -= value;
    EXPECT_NEAR(total, 0.0, 1e-12);   // only the centre's neighbours got any
}

TEST(RetopoPipeline, CancelStopsBetweenStepsWithinTheDecimationAndWithinDF)
{
    RetopoFixture f;
    const AnalyticMesh sphere = makeIcosphere(3);
    f.setMesh(sphere.V, sphere.F);
    f.sink.cancelAfterPolls = 2;
    EXPECT_EQ(prepareFields(f.state), RetopoStatus::Cancelled);
    EXPECT_FALSE(f.sink.has("FF..."));

    // 81920 triangles to decimate: the first poll inside the decimation stops it.
    RetopoFixture g;
    const AnalyticMesh fine = makeIcosphere(6);
    g.setMesh(fine.V, fine.F);
    g.sink.cancelAfterPolls = 1;   // the poll before the first step passes
    EXPECT_EQ(prepareFields(g.state), RetopoStatus::Cancelled);
    EXPECT_TRUE(g.sink.has("Init Mesh... done"));
    EXPECT_FALSE(g.sink.has("Dirs..."));
    EXPECT_EQ(g.state.workFaces.rows(), 0);

    // Within DF, between its iterations: the prepared field and positions stay.
    RetopoFixture h;
    h.setMesh(sphere.V, sphere.F);
    ASSERT_EQ(prepareFields(h.state), RetopoStatus::Ok);
    const Eigen::MatrixXd positions = h.state.workVertices, field = h.state.fieldDir1;
    h.sink.polls = 0;
    h.sink.cancelAfterPolls = 3;   // three iterations run
    EXPECT_EQ(computeDirectionField(h.state), RetopoStatus::Cancelled);
    EXPECT_EQ(h.state.workVertices, positions);
    EXPECT_EQ(h.state.fieldDir1, field);
}

TEST(RetopoPipeline, CancelStopsTheSubdivisionOfAStraySliver)
{
    // A unit triangle and a sliver 5e3 long beside it (a stray vertex far
    // off): the box sizes the target edge and the sliver's splitting makes
    // some 1e5 triangles, a loop that once asked for no cancel at all.
    auto withSliver = [](double length) { return makeTriangleAndSliver(length, 1.0); };
    auto polls = [](const AnalyticMesh& mesh, int cancelAfter, RetopoStatus expected) {
        RetopoFixture f;
        f.setMesh(mesh.V, mesh.F);
        f.state.targetFaceCount = 1000;
        f.sink.cancelAfterPolls = cancelAfter;
        EXPECT_EQ(initMesh(f.state), expected);
        if (expected == RetopoStatus::Cancelled)
            EXPECT_EQ(f.state.workFaces.rows(), 0);
        else
            EXPECT_GT(f.state.workFaces.rows(), 0);
        return f.sink.polls;
    };
    const int never = std::numeric_limits<int>::max();   // counts the polls, never cancels
    const int shortOne = polls(withSliver(10), never, RetopoStatus::Ok);
    const int longOne = polls(withSliver(5e3), never, RetopoStatus::Ok);
    // The long sliver's splitting asks again and again; Escape within it
    // (a few questions before its end) ends the step.
    ASSERT_GE(longOne - shortOne, 10);
    polls(withSliver(5e3), longOne - 5, RetopoStatus::Cancelled);
}

TEST(RetopoPipeline, AMeshBeyondSinglePrecisionIsRefused)
{
    // Areas of 1e60 overflow the single-precision statistics; a mesh 1e-25
    // across has a target length whose square underflows (it went on as if
    // sized; on a long thin mesh the subdivision split every edge until its
    // own square underflowed too, 1.6M triangles from 63).
    const struct
    {
        double scale;
        const char* error;
    } cases[] = {{1e30, "Error: The mesh is too large to retopologize"},
                 {1e-25, "Error: The mesh is too small to retopologize"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        RetopoFixture f;
        AnalyticMesh sphere = makeIcosphere(1);
        sphere.V *= c.scale;
        f.setMesh(sphere.V, sphere.F);
        EXPECT_EQ(prepareFields(f.state), RetopoStatus::Failed);
        EXPECT_TRUE(f.sink.has(c.error));
        EXPECT_EQ(f.state.workFaces.rows(), 0);
    }
    // A millimetre-sized scan is sized as any other.
    RetopoFixture small;
    AnalyticMesh sphere = makeIcosphere(1);
    sphere.V *= 1e-3;
    small.setMesh(sphere.V, sphere.F);
    EXPECT_EQ(prepareFields(small.state), RetopoStatus::Ok);
}

// A fin: three triangles on one edge. The two lowest are neighbours there,
// in the work mesh's topology and in the cross field; the third meets a
// border. One warning names the count.
TEST(RetopoPipeline, NonManifoldEdgeJoinsItsFirstTwoTriangles)
{
    Eigen::MatrixXd V(5, 3);
    V << 0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, 0, 0.5, 0, 1;
    Eigen::MatrixXi F(3, 3);
    F << 0, 1, 2, 1, 0, 3, 0, 1, 4;  // 0 and 1 flat, 2 standing up
    RetopoFixture f;
    readRetopoSettings(f.state);
    ASSERT_EQ(adoptWorkMesh(f.state, V, F), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    EXPECT_EQ(s.faceAdjacency(0, 0), 1);
    EXPECT_EQ(s.faceAdjacency(1, 0), 0);
    EXPECT_EQ(s.faceAdjacency(2, 0), -1);
    EXPECT_EQ(s.edgeFaces.row(s.faceEdges(0, 0)), Eigen::RowVector2i(0, 1));
    EXPECT_EQ(s.edgeFaces.row(s.faceEdges(2, 0)), Eigen::RowVector2i(2, -1));
    std::vector<std::string> warnings;
    for (const std::string& line : f.sink.lines)
        if (line.rfind("Warning:", 0) == 0)
            warnings.push_back(line);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Warning: Non-manifold edges, each joining its first two triangles, the others bordering it: 1"}));

    // The field carries triangle 0's constraint into triangle 1; triangle 2
    // is a part of its own and follows its first side.
    Eigen::MatrixXd along(1, 3);
    along << 0.6, 0.8, 0;
    const CrossFieldResult field = lcDesignCrossField(s.workVertices, s.workFaces, {0}, along);
    ASSERT_TRUE(field.solved);
    EXPECT_EQ(field.unconstrainedComponents, 1);
    const double c = std::abs(field.directions.row(1).dot(along.row(0)));
    EXPECT_TRUE(c > 1 - 1e-9 || c < 1e-9) << field.directions.row(1);
}

TEST(RetopoPipeline, AwkwardInputsEndWithAStatusAndAFiniteState)
{
    const AnalyticMesh ball = makeIcosphere(2);
    // Twelve balls apart from each other.
    Eigen::MatrixXd manyV(ball.V.rows() * 12, 3);
    Eigen::MatrixXi manyF(ball.F.rows() * 12, 3);
    for (int k = 0; k < 12; ++k)
    {
        manyV.middleRows(k * ball.V.rows(), ball.V.rows()) = ball.V.rowwise() + Eigen::RowVector3d(3.0 * k, 0, 0);
        manyF.middleRows(k * ball.F.rows(), ball.F.rows()) = ball.F.array() + int(k * ball.V.rows());
    }
    // A fin: a third triangle on one edge of the ball.
    Eigen::MatrixXd finV(ball.V.rows() + 1, 3);
    finV << ball.V, 2.0 * (ball.V.row(ball.F(0, 0)) + ball.V.row(ball.F(0, 1)));
    Eigen::MatrixXi finF(ball.F.rows() + 1, 3);
    finF << ball.F, ball.F(0, 0), ball.F(0, 1), int(ball.V.rows());
    // Triangles along one line: no extent across it, no length to subdivide to.
    const AnalyticMesh line = fromLists({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 3, 2}});
    // A triangle of no area 1e15 long beside a unit one: its sides alone
    // would be cut into some 1e9 pieces, which the area does not show.
    const AnalyticMesh stray = makeTriangleAndSliver(1e15, 0.0);

    struct Case
    {
        const char* name;
        Eigen::MatrixXd V;
        Eigen::MatrixXi F;
        std::map<std::string, double> settings;
        RetopoStatus expected;
        const char* logged;   // a line, or the start of one, the run logs
    };
    const Case cases[] = {
        {"a point cloud", ball.V, Eigen::MatrixXi(0, 3), {}, RetopoStatus::Empty,
         "Warning: No visible triangles to retopologize"},
        {"target 0 counts as 1", ball.V, ball.F, {{"retopologize_numFaces", 0}}, RetopoStatus::Ok, "Face count 1"},
        {"many components", manyV, manyF, {}, RetopoStatus::Ok,
         "Warning: Parts of the mesh without direction constraints follow their first triangle: 12"},
        {"an edge of three triangles", finV, finF, {}, RetopoStatus::Ok,
         "Warning: Non-manifold edges, each joining its first two triangles, the others bordering it:"},
        {"triangles along a line", line.V, line.F, {}, RetopoStatus::Ok,
         "Warning: No subdivision: the target edge length is not positive"},
        {"a target beyond the memory", ball.V, ball.F, {{"retopologize_numFaces", 2147483647.0}},
         RetopoStatus::Failed, "Error: Subdivision would need too many triangles:"},
        {"a sliver far longer than the target edge", stray.V, stray.F, {}, RetopoStatus::Failed,
         "Error: Subdivision would need too many triangles:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The refusal is measured against this machine's memory.
        if (c.expected == RetopoStatus::Failed && double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGE_SIZE)) > 5e11)
            continue;
        RetopoFixture f;
        f.setMesh(c.V, c.F);
        for (const auto& [key, value] : c.settings)
            f.settings.values[key] = value;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RetopoStatus status = prepareFields(f.state);
        if (status == RetopoStatus::Ok)
            status = computeDirectionField(f.state);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.expected);
        EXPECT_TRUE(f.sink.hasPrefix(c.logged));
        if (status != RetopoStatus::Ok)
            continue;
        EXPECT_TRUE(f.state.workVertices.allFinite());
        EXPECT_TRUE(f.state.fieldDir1.allFinite());
        EXPECT_TRUE(f.state.fieldDir2.allFinite());
        EXPECT_EQ(f.state.fieldDir1.rows(), f.state.workFaces.rows());
        for (double d : f.state.densityField)
            EXPECT_TRUE(std::isfinite(d));
    }

    // An empty selected group stops the run like a hidden one.
    RetopoFixture g;
    g.setMesh(ball.V, ball.F);
    RetopoGroup all, none;
    for (int t = 0; t < ball.F.rows(); ++t)
        all.triangles.push_back(t);
    g.input.groups = {all, none};
    g.input.selectedGroup = 1;
    EXPECT_EQ(prepareFields(g.state), RetopoStatus::Empty);
}

TEST(RetopoPipeline, AFailedDeformationIsLoggedAndTheRunGoesOnUndeformed)
{
    // Triangles without area: the deformation's system has no factorisation.
    RetopoFixture f;
    readRetopoSettings(f.state);
    clearResults(f.state);
    const AnalyticMesh line = fromLists({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {1, 3, 2}});
    ASSERT_EQ(adoptWorkMesh(f.state, line.V, line.F), RetopoStatus::Ok);
    for (auto step : {computeEdgeAngles, computeCurvatureDirections, transferSketchDirections, computeFrameField,
                      collectFeatureEdges, computeCurvature, computeAnisotropyWeights})
        ASSERT_EQ(step(f.state), RetopoStatus::Ok);
    const Eigen::MatrixXd field = f.state.fieldDir1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(computeDirectionField(f.state), RetopoStatus::Ok);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Decomposition failed in pre-conditioning!"), std::string::npos);
    EXPECT_NE(out.find("Solving linear system failed!"), std::string::npos);
    EXPECT_TRUE(f.sink.hasPrefix("Error: The direction field could not be solved"));
    EXPECT_EQ(f.state.workVertices, line.V);   // not even the start perturbation
    EXPECT_EQ(f.state.frameDir1, field);
    // The field is computed again on the (undeformed) mesh.
    EXPECT_EQ(std::count(f.sink.lines.begin(), f.sink.lines.end(), std::string("FF... done")), 2);
}
