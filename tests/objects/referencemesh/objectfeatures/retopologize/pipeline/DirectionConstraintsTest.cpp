#include "RetopoFixtures.h"

#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The fixture's state on exactly this mesh (no decimation or subdivision),
// with curvature directions ready for the transfer.
void adopt(RetopoFixture& f, const AnalyticMesh& mesh)
{
    readRetopoSettings(f.state);
    clearResults(f.state);
    ASSERT_EQ(adoptWorkMesh(f.state, mesh.V, mesh.F), RetopoStatus::Ok);
    computeEdgeAngles(f.state);
    computeCurvatureDirections(f.state);
}

bool touchesBorder(const RetopoState& s, int t)
{
    for (int i = 0; i < 3; ++i)
        if (s.faceAdjacency(t, i) < 0)
            return true;
    return false;
}

} // namespace

TEST(DirectionConstraints, FlatGridHasNoHardEdgeAtAStrictLimit)
{
    RetopoFixture f;
    f.settings.values["retopologize_useHardFeatures"] = 1;
    f.settings.values["retopologize_useHardFeaturesAngle"] = 180;
    adopt(f, makeGrid(6, 6));
    for (float a : f.state.edgeAngles)
        EXPECT_EQ(a, 180.0f);
    transferSketchDirections(f.state);
    EXPECT_TRUE(f.state.hardEdges.empty());
    EXPECT_TRUE(f.sink.has("H constraints 0"));
}

TEST(DirectionConstraints, CubeFoldsBecomeHardEdgesWithTheirDirections)
{
    RetopoFixture f;
    f.settings.values["retopologize_useHardFeatures"] = 1;
    f.settings.values["retopologize_useHardFeaturesAngle"] = 120;
    const AnalyticMesh cube = makeCube(8);
    adopt(f, cube);
    ASSERT_EQ(transferSketchDirections(f.state), RetopoStatus::Ok);
    const RetopoState& s = f.state;
    EXPECT_EQ(s.hardEdges.size(), 12u * 8u);
    // Both triangles of a fold carry tag 5 and the direction of a fold edge
    // of theirs (a corner triangle on two folds keeps the later one).
    std::vector<std::vector<Eigen::RowVector3d>> foldDirections(size_t(s.workFaces.rows()));
    for (int e : s.hardEdges)
    {
        EXPECT_FLOAT_EQ(s.edgeAngles[size_t(e)], 90.0f);
        const Eigen::RowVector3d d = (s.workVertices.row(s.edgeVertices(e, 1)) - s.workVertices.row(s.edgeVertices(e, 0))).normalized();
        for (int j = 0; j < 2; ++j)
            foldDirections[size_t(s.edgeFaces(e, j))].push_back(d);
    }
    for (size_t t = 0; t < foldDirections.size(); ++t)
    {
        if (foldDirections[t].empty())
            continue;
        EXPECT_EQ(s.faceTags[t], 5);
        EXPECT_TRUE(s.faceDirections.row(Eigen::Index(t)).isApprox(foldDirections[t].back())) << t;
    }
    // Only fold triangles keep a tag.
    for (size_t t = 0; t < s.faceTags.size(); ++t)
        EXPECT_TRUE(s.faceTags[t] == 0 || s.faceTags[t] == 5);
    EXPECT_TRUE(f.sink.has("H constraints 192"));
    ASSERT_TRUE(f.sink.hasPrefix("H tags eats "));
    collectFeatureEdges(f.state);
    EXPECT_EQ(s.featureEdges.size(), 192u);
    EXPECT_EQ(s.hardEdgeCorners.size(), 192u);
    EXPECT_TRUE(f.sink.has("H 192"));
}

TEST(DirectionConstraints, RimTrianglesFollowTheRimAndFeatureEdgesListBordersFirst)
{
    // A roof: two slopes meeting in a fold along x = 0.5, open all round.
    RetopoFixture f;
    f.settings.values["retopologize_useHardFeatures"] = 1;
    f.settings.values["retopologize_useHardFeaturesAngle"] = 120;
    const AnalyticMesh roof = makeHeightGrid(30, 8, 1.0, 1.0, [](double x, double) { return -2.0 * std::abs(x - 0.5); });
    adopt(f, roof);
    transferSketchDirections(f.state);
    const RetopoState& s = f.state;
    for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
    {
        if (!touchesBorder(s, int(t)))
            continue;
        Eigen::RowVector3d expected = Eigen::RowVector3d::Zero();
        for (int i = 0; i < 3; ++i)
            if (s.faceAdjacency(t, i) < 0)
                expected += (s.workVertices.row(s.workFaces(t, (i + 1) % 3)) - s.workVertices.row(s.workFaces(t, i))).normalized();
        // Near the fold, hard edges win over the rim.
        if (std::abs(s.faceCentres(t, 0) - 0.5) < 0.25)
            continue;
        EXPECT_EQ(s.faceTags[size_t(t)], 3) << t;
        EXPECT_TRUE(s.faceDirections.row(t).isApprox(expected.normalized())) << t;
    }
    collectFeatureEdges(f.state);
    const size_t borderSides = 2 * 30 + 2 * 8;
    ASSERT_EQ(s.featureEdges.size(), borderSides + 2 * s.hardEdges.size());
    EXPECT_EQ(s.hardEdges.size(), 8u);
    for (size_t j = 0; j < s.featureEdges.size(); ++j)
    {
        const int t = s.featureEdges[j][0], i = s.featureEdges[j][1];
        EXPECT_EQ(s.faceAdjacency(t, i) < 0, j < borderSides) << j;
    }
}

// Without hard features, an edge where the surface folds back on itself
// (its triangles' normals nearly opposite) is locked as a hard edge would
// be: a quad cannot lie across it without folding. Creases, even sharp
// ones, are not folds.
TEST(DirectionConstraints, FoldsBackOntoItselfAreLockedWithoutHardFeatures)
{
    struct Case
    {
        const char* name;
        AnalyticMesh mesh;
        size_t folds;
    };
    const Case cases[] = {
        {"flap folded back along x = 0", makeFoldedFlap(6), 6},
        {"cube (folds of 90 degrees)", makeCube(4), 0},
        {"roof (a crease of 53 degrees)",
         makeHeightGrid(12, 4, 1.0, 1.0, [](double x, double) { return -2.0 * std::abs(x - 0.5); }), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RetopoFixture f;
        adopt(f, c.mesh);
        ASSERT_EQ(transferSketchDirections(f.state), RetopoStatus::Ok);
        const RetopoState& s = f.state;
        EXPECT_FALSE(f.sink.hasPrefix("H constraints"));
        ASSERT_EQ(s.hardEdges.size(), c.folds);
        EXPECT_EQ(f.sink.has("Fold constraints " + std::to_string(2 * c.folds)), c.folds > 0);
        for (int e : s.hardEdges)
        {
            // The rim, with its direction on both triangles.
            EXPECT_LT(s.edgeAngles[size_t(e)], 1.0f);
            EXPECT_EQ(s.workVertices(s.edgeVertices(e, 0), 0), 0.0);
            EXPECT_EQ(s.workVertices(s.edgeVertices(e, 1), 0), 0.0);
            for (int j = 0; j < 2; ++j)
            {
                const int t = s.edgeFaces(e, j);
                EXPECT_EQ(s.faceTags[size_t(t)], 5);
                EXPECT_NEAR(std::abs(s.faceDirections(t, 1)), 1.0, 1e-12);
            }
        }
        size_t borderSides = 0;
        for (Eigen::Index t = 0; t < s.faceAdjacency.rows(); ++t)
            for (int i = 0; i < 3; ++i)
                borderSides += s.faceAdjacency(t, i) < 0;
        collectFeatureEdges(f.state);
        EXPECT_EQ(s.featureEdges.size(), borderSides + 2 * c.folds);
        EXPECT_EQ(s.hardEdgeCorners.size(), 2 * c.folds);
    }
}

TEST(DirectionConstraints, DegenerateRimGivesNoBorderConstraint)
{
    // Border sides that cancel out leave no direction: no tag 3.
    RetopoFixture f;
    adopt(f, fromLists({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}));
    transferSketchDirections(f.state);
    EXPECT_EQ(f.state.faceTags, std::vector<int>{0});
    EXPECT_TRUE(f.sink.has("B constraints 0"));
    EXPECT_TRUE(f.state.faceDirections.allFinite());
}

TEST(DirectionConstraints, ZeroLengthEdgeGivesNoHardEdge)
{
    // Two triangles on an edge whose ends coincide: at a limit above 180
    // every inner edge would be hard, but this one has no direction.
    RetopoFixture f;
    f.settings.values["retopologize_useHardFeatures"] = 1;
    f.settings.values["retopologize_useHardFeaturesAngle"] = 200;
    adopt(f, fromLists({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 0, 3}}));
    ASSERT_EQ(f.state.edgeAngles.size(), size_t(f.state.edgeFaces.rows()));
    transferSketchDirections(f.state);
    EXPECT_TRUE(f.state.hardEdges.empty());
    EXPECT_TRUE(f.sink.has("H constraints 0"));
    for (int tag : f.state.faceTags)
        EXPECT_NE(tag, 5);
    EXPECT_TRUE(f.state.faceDirections.allFinite());
}

TEST(DirectionConstraints, SketchGuides)
{
    // Guides without any sketch line: count 0, warning and alert, nothing more.
    RetopoFixture f;
    f.settings.values["retopologize_useGuides"] = 1;
    adopt(f, makeGrid(10, 10));
    transferSketchDirections(f.state);
    EXPECT_TRUE(f.sink.has("Constr 0"));
    EXPECT_TRUE(f.sink.has("Warning: No sketch direction constraints!"));
    EXPECT_EQ(f.sink.alerts, std::vector<std::string>{"No valid sketch line!"});
    EXPECT_FALSE(f.sink.has("Lock B dirs..."));
    EXPECT_FALSE(f.sink.has("Done"));
    for (int tag : f.state.faceTags)
        EXPECT_EQ(tag, 0);

    // A diagonal line tags the triangles under its samples; repeated samples
    // give no direction and tag nothing; far samples reach nothing.
    RetopoFixture g;
    g.settings.values["retopologize_useGuides"] = 1;
    g.input.sketchLines = {{{0.3, 0.3, 0.01}, {0.4, 0.4, 0.01}, {0.5, 0.5, 0.01}, {0.6, 0.6, 0.01}},
                           {{0.8, 0.2, 0}, {0.8, 0.2, 0}},
                           {{5, 5, 5}, {6, 6, 6}}};
    adopt(g, makeGrid(10, 10));
    transferSketchDirections(g.state);
    int sketch = 0;
    for (size_t t = 0; t < g.state.faceTags.size(); ++t)
        if (g.state.faceTags[t] == 4)
        {
            ++sketch;
            const Eigen::RowVector3d d = g.state.faceDirections.row(Eigen::Index(t));
            EXPECT_NEAR(std::abs(d.x()), std::sqrt(0.5), 1e-12);
            EXPECT_NEAR(d.x(), d.y(), 1e-12);
        }
    EXPECT_GE(sketch, 2);
    EXPECT_LE(sketch, 3);
    EXPECT_TRUE(g.sink.alerts.empty());
}

TEST(DirectionConstraints, SketchSampleDirections)
{
    const std::vector<Eigen::Vector3d> two = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<Eigen::Vector3d> four = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {1, 2, 3}};
    EXPECT_EQ(sketchSampleDirection(two, 0), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(sketchSampleDirection(four, 0), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(sketchSampleDirection(four, 1), Eigen::Vector3d(0, 2, 0));
    // The last but one sample looks back.
    EXPECT_EQ(sketchSampleDirection(four, 2), Eigen::Vector3d(0, -2, 0));
}
