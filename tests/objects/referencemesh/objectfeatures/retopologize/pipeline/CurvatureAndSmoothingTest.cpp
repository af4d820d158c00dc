#include "RetopoFixtures.h"

#include "spatial/MeshBVH.h"
#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <random>

TEST(CurvatureDirections, KeepsTheChosenShareOfVertices)
{
    // 100 × 100 = 10000 vertices of a bumpy grid.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> bump(0.0, 0.01);
    const AnalyticMesh grid = makeHeightGrid(99, 99, 1.0, 1.0, [&](double, double) { return bump(random); });
    for (const auto& c : {std::make_pair(0, 1000), std::make_pair(100, 5000)})
    {
        RetopoFixture f;
        f.settings.values["retopologize_curvatureThresh"] = c.first;
        readRetopoSettings(f.state);
        f.state.workVertices = grid.V;
        f.state.workFaces = grid.F;
        computeCurvatureDirections(f.state);
        EXPECT_EQ(std::accumulate(f.state.curvatureKeep.begin(), f.state.curvatureKeep.end(), 0), c.second);
        // The kept ones score at least as high as any other with a principal
        // direction.
        double lowestKept = 1e300, highestDropped = -1e300;
        for (size_t v = 0; v < f.state.curvatureKeep.size(); ++v)
        {
            if (f.state.curvatureKeep[v])
                lowestKept = std::min(lowestKept, f.state.curvatureScore[v]);
            else if (hasPrincipalDirection(f.state.principalCurv1[v], f.state.principalCurv2[v]))
                highestDropped = std::max(highestDropped, f.state.curvatureScore[v]);
        }
        EXPECT_GE(lowestKept, highestDropped);
    }
}

TEST(CurvatureDirections, EqualScoresAreKeptInIndexOrder)
{
    // A corrugated sheet on a grid of step 1/64 with a ridge on every fourth
    // column: every inner vertex of a column class sees the same ring to the
    // last bit, so the classes tie exactly, and the share kept cuts through
    // one of them. Among equal scores the lower index is kept first.
    const AnalyticMesh sheet = makeHeightGrid(64, 64, 1.0, 1.0, [](double x, double) {
        return int(std::lround(x * 64.0)) % 4 == 0 ? 1.0 / 64.0 : 0.0;
    });
    RetopoFixture f;
    readRetopoSettings(f.state);
    f.state.workVertices = sheet.V;
    f.state.workFaces = sheet.F;
    computeCurvatureDirections(f.state);
    const RetopoState& s = f.state;
    std::map<double, std::vector<int>> ties;   // vertices in increasing order
    for (int v = 0; v < int(sheet.V.rows()); ++v)
        if (hasPrincipalDirection(s.principalCurv1[size_t(v)], s.principalCurv2[size_t(v)]))
            ties[s.curvatureScore[size_t(v)]].push_back(v);
    int cutTies = 0;
    for (const auto& [score, vertices] : ties)
    {
        bool kept = false, dropped = false;
        for (int v : vertices)
        {
            if (!s.curvatureKeep[size_t(v)])
                dropped = true;
            else if (dropped)
                ADD_FAILURE() << "vertex " << v << " kept after a lower one of score " << score << " was dropped";
            kept = kept || s.curvatureKeep[size_t(v)];
        }
        cutTies += kept && dropped;
    }
    EXPECT_EQ(cutTies, 1);   // exactly one tie straddles the share
}

// A direction is only kept where the surface bends more one way than the
// other: on a sphere (umbilic everywhere) the estimator's principal
// directions are noise and none may guide the field, however high the
// share asked for; on a cylinder every direction is meaningful and the
// share is kept in full.
TEST(CurvatureDirections, UmbilicVerticesGuideNothing)
{
    struct Case
    {
        const char* name;
        AnalyticMesh mesh;
        int threshold;
        double keptShare;
    };
    const Case cases[] = {{"sphere", makeIcosphere(5), 0, 0.0},
                          {"sphere, half kept", makeIcosphere(5), 100, 0.0},
                          {"cylinder", makeCylinder(128, 64, 1.0, 4.0), 0, 0.1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RetopoFixture f;
        f.settings.values["retopologize_curvatureThresh"] = c.threshold;
        readRetopoSettings(f.state);
        f.state.workVertices = c.mesh.V;
        f.state.workFaces = c.mesh.F;
        computeCurvatureDirections(f.state);
        const int kept = std::accumulate(f.state.curvatureKeep.begin(), f.state.curvatureKeep.end(), 0);
        EXPECT_EQ(kept, int(float(c.mesh.V.rows()) * float(c.keptShare)));
    }
    EXPECT_FALSE(hasPrincipalDirection(1.0, 0.9));
    EXPECT_FALSE(hasPrincipalDirection(0.0, 0.0));
    EXPECT_FALSE(hasPrincipalDirection(NAN, 1.0));
    EXPECT_TRUE(hasPrincipalDirection(1.0, 0.0));
    EXPECT_TRUE(hasPrincipalDirection(1.0, -1.0));   // a saddle
}

TEST(CurvatureDirections, FieldCurvatureFollowsEulersFormula)
{
    RetopoFixture f;
    const AnalyticMesh tri = fromLists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    RetopoState& s = f.state;
    s.workVertices = tri.V;
    s.workFaces = tri.F;
    s.faceNormals = Eigen::RowVector3d(0, 0, 1);
    s.faceCrossDirections = Eigen::RowVector3d(1, 0, 0);
    s.faceCurv1 = {2.0};
    s.faceCurv2 = {-1.0};
    s.faceTags = {0};
    s.faceAdjacency = Eigen::RowVector3i(-1, -1, -1);
    s.faceCentres = Eigen::RowVector3d(0.3, 0.3, 0);
    struct Case
    {
        double degrees, expected;
    };
    for (const Case c : {Case{0, 2.0}, Case{45, 0.5}, Case{90, -1.0}})
    {
        const double a = c.degrees * M_PI / 180.0;
        s.fieldDir1 = Eigen::RowVector3d(std::cos(a), std::sin(a), 0);
        s.fieldDir2 = Eigen::RowVector3d(-std::sin(a), std::cos(a), 0);
        computeCurvature(s);
        EXPECT_NEAR(s.fieldCurv1[0], c.expected, 1e-6) << c.degrees;
        EXPECT_NEAR(s.fieldCurv1[0] + s.fieldCurv2[0], 1.0, 1e-6) << c.degrees;
        EXPECT_EQ(s.densityField, std::vector<double>{1.0});   // adaptive off
    }
    // Adaptive density of one triangle has no range: one finite value.
    s.adaptiveDensity = true;
    computeCurvature(s);
    EXPECT_EQ(s.densityField, std::vector<double>{1.0});
}

TEST(CurvatureDirections, AnisotropyWeightsAndTheirLimits)
{
    RetopoFixture f;
    RetopoState& s = f.state;
    s.workFaces.setZero(6, 3);
    s.fieldCurv1 = {1.0, 0.0, 3.0, 0.0, 1.0, 1.0};
    s.fieldCurv2 = {0.0, 1.0, 1.0, 0.0, 9.0, 1.0};
    computeAnisotropyWeights(s);
    EXPECT_EQ(s.anisotropyWeights, (std::vector<double>{1.0, 0.0, 0.75, 0.5, 0.1, 0.5}));
    s.useAnisotropyRatio = true;
    s.anisotropyRatio = 3.0;
    computeAnisotropyWeights(s);
    EXPECT_EQ(s.anisotropyWeights, (std::vector<double>{0.5, 0.5, 0.75, 0.5, 0.25, 0.5}));
}

TEST(CurvatureDirections, HardEdgeDensityFallsOffFromTheEdges)
{
    RetopoFixture f;
    f.settings.values["retopologize_useHardFeatures"] = 1;
    f.settings.values["retopologize_useHardFeaturesAngle"] = 120;
    f.settings.values["retopologize_adaptive"] = 1;
    f.settings.values["retopologize_adaptiveSmoothSteps"] = 3;
    readRetopoSettings(f.state);
    clearResults(f.state);
    ASSERT_EQ(adoptWorkMesh(f.state, makeCube(8).V, makeCube(8).F), RetopoStatus::Ok);
    for (auto step : {computeEdgeAngles, computeCurvatureDirections, transferSketchDirections, computeFrameField,
                      computeCurvature})
        step(f.state);
    const RetopoState& s = f.state;
    double hard = 0.0, inner = 0.0;
    int hardCount = 0, innerCount = 0;
    for (size_t t = 0; t < s.densityField.size(); ++t)
    {
        EXPECT_GE(s.densityField[t], 0.0);
        EXPECT_LE(s.densityField[t], 1.0);
        const Eigen::RowVector3d c = s.faceCentres.row(Eigen::Index(t));
        const bool centre = (c.cwiseAbs().array() < 0.3).count() == 2;   // middle of a cube face
        if (s.faceTags[t] == 5)
            hard += s.densityField[t], ++hardCount;
        else if (centre)
            inner += s.densityField[t], ++innerCount;
    }
    ASSERT_GT(hardCount, 0);
    ASSERT_GT(innerCount, 0);
    EXPECT_GT(hard / hardCount, 0.5);
    EXPECT_LT(inner / innerCount, 0.1);
}

TEST(SmoothWorkMesh, BordersAndAFlatRegularGridStay)
{
    RetopoFixture f;
    f.settings.values["retopologize_smoothSteps"] = 5;
    readRetopoSettings(f.state);
    const AnalyticMesh grid = makeGrid(6, 6);
    ASSERT_EQ(adoptWorkMesh(f.state, grid.V, grid.F), RetopoStatus::Ok);
    EXPECT_TRUE(f.state.workVertices.isApprox(grid.V, 1e-6));
    EXPECT_TRUE(f.sink.has("Smooth steps 5"));

    // A bumped grid: the inner vertices move, the border vertices do not.
    RetopoFixture g;
    g.settings.values["retopologize_smoothSteps"] = 5;
    readRetopoSettings(g.state);
    const AnalyticMesh bumpy = makeHeightGrid(6, 6, 1.0, 1.0, [](double x, double y) { return std::sin(9 * x) * std::cos(7 * y); });
    ASSERT_EQ(adoptWorkMesh(g.state, bumpy.V, bumpy.F), RetopoStatus::Ok);
    bool moved = false;
    for (Eigen::Index v = 0; v < bumpy.V.rows(); ++v)
    {
        if (g.state.borderVertices[size_t(v)])
            EXPECT_EQ(g.state.workVertices.row(v), bumpy.V.row(v));
        else
            moved = moved || (g.state.workVertices.row(v) - bumpy.V.row(v)).norm() > 1e-3;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(g.state.restVertices, g.state.workVertices);

    // Hard features: no smoothing at all.
    RetopoFixture h;
    h.settings.values["retopologize_smoothSteps"] = 5;
    h.settings.values["retopologize_useHardFeatures"] = 1;
    readRetopoSettings(h.state);
    ASSERT_EQ(adoptWorkMesh(h.state, bumpy.V, bumpy.F), RetopoStatus::Ok);
    EXPECT_EQ(h.state.workVertices, bumpy.V);
}

// One step puts an inner vertex at the plain mean of its edge neighbours
// (not weighted by length or angle, not part of the way), and further steps
// leave it there while its neighbours stay. The nearest-point tree keeps the
// surface as prepared, before the smoothing: the quads laid on the smoothed
// rest mesh are projected back onto it, and a tree of the smoothed mesh
// would leave them on the shrunk surface.
TEST(SmoothWorkMesh, StepsTakeThePlainMeanAndTheTreeKeepsTheUnsmoothedSurface)
{
    // A fan of uneven spokes around a raised centre; the rim is the border.
    std::vector<Eigen::Vector3d> points{{0.0, 0.0, 0.5}};
    const double radii[6] = {1.0, 2.0, 1.0, 3.0, 1.5, 1.0};
    for (int k = 0; k < 6; ++k)
        points.emplace_back(radii[k] * std::cos(k * M_PI / 3.0), radii[k] * std::sin(k * M_PI / 3.0), 0.1 * k);
    std::vector<Eigen::Vector3i> triangles;
    for (int k = 0; k < 6; ++k)
        triangles.emplace_back(0, 1 + k, 1 + (k + 1) % 6);
    const AnalyticMesh fan = fromLists(points, triangles);
    Eigen::RowVector3d rimMean = Eigen::RowVector3d::Zero();
    for (int k = 1; k <= 6; ++k)
        rimMean += fan.V.row(k) / 6.0;

    for (int steps : {1, 3})
    {
        SCOPED_TRACE(steps);
        RetopoFixture f;
        f.settings.values["retopologize_smoothSteps"] = steps;
        readRetopoSettings(f.state);
        ASSERT_EQ(adoptWorkMesh(f.state, fan.V, fan.F), RetopoStatus::Ok);
        EXPECT_LT((f.state.workVertices.row(0) - rimMean).norm(), 1e-6);
        EXPECT_EQ(f.state.workVertices.bottomRows(6), fan.V.bottomRows(6));
        EXPECT_EQ(f.state.restVertices, f.state.workVertices);

        ASSERT_TRUE(f.state.workBVH && f.state.workBVH->bvh);
        Eigen::Vector3f closest;
        uint32_t face = 0;
        const Eigen::Vector3f centre = fan.V.row(0).transpose().cast<float>();
        ASSERT_TRUE(f.state.workBVH->bvh->find_nearest(centre, closest, face, 10.0f));
        EXPECT_LT((closest - centre).norm(), 1e-6f);
    }
}

TEST(DirectionField, ShorteningOfTheFieldDirections)
{
    RetopoFixture f;
    RetopoState& s = f.state;
    const AnalyticMesh tri = fromLists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    s.workVertices = tri.V;
    s.workFaces = tri.F;
    s.fieldDir1 = Eigen::RowVector3d(1, 0, 0);
    s.fieldDir2 = Eigen::RowVector3d(0, 1, 0);
    s.densityField = {1.0};
    s.anisotropyWeights = {1.0};
    struct Case
    {
        const char* name;
        bool adaptive, anisotropy;
        double strength, multiplier;
        double length1, length2;
    };
    const Case cases[] = {
        {"no shortening", false, false, 0.0, 1.0, 1.0, 1.0},
        {"density only: both by kappa/2 + 1", true, false, 0.0, 4.0, 1.0 / 3.0, 1.0 / 3.0},
        {"full anisotropy, weight 1", true, true, 1.0, 4.0, 1.0 / 5.0, 1.0},
        {"half anisotropy, weight 1", true, true, 0.5, 4.0, 1.0 / 4.0, 1.0 / 2.0},
    };
    for (const Case& c : cases)
    {
        s.adaptiveDensity = c.adaptive;
        s.useAnisotropy = c.anisotropy;
        s.anisotropyStrength = c.strength;
        s.densityMultiplier = c.multiplier;
        s.useMask = false;
        Eigen::MatrixXd S1, S2;
        shortenFieldDirections(s, S1, S2);
        EXPECT_NEAR(S1.norm(), c.length1, 1e-12) << c.name;
        EXPECT_NEAR(S2.norm(), c.length2, 1e-12) << c.name;
    }
    // Mask: zeros only are not valid; a valid mask divides again.
    s.adaptiveDensity = true;
    s.useAnisotropy = false;
    s.anisotropyStrength = 0.0;
    s.densityMultiplier = 4.0;
    s.useMask = true;
    s.maskWeight = 2.0;
    s.maskValues = {0.0, 0.0, 0.0};
    Eigen::MatrixXd S1, S2;
    shortenFieldDirections(s, S1, S2);
    EXPECT_TRUE(f.sink.has("Mask is not valid"));
    EXPECT_NEAR(S1.norm(), 1.0 / 3.0, 1e-12);
    s.maskValues = {1.0, 1.0, 1.0};
    shortenFieldDirections(s, S1, S2);
    EXPECT_NEAR(S1.norm(), 1.0 / 3.0 / 2.0, 1e-12);
}
