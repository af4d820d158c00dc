/*
 * Checks the cross field that the retopology pipeline lays on a work mesh: which constraints it
 * honours or releases, where its singular vertices fall, and that its result does not depend on
 * the thread count. The smaller tests skip mesh preparation: they read the settings, adopt a grid
 * as the work mesh, write face tags and directions by hand and then call computeFrameField. The
 * larger ones start from an input mesh and run prepareFields, followed in the thread test by
 * computeDirectionField. Settings, log lines and results all pass through one RetopoFixture, whose
 * state points back at its own settings, sink and input.
 */
#include "RetopoFixtures.h"

#include "common/LcMeshFiles.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/FieldSingularities.h"
#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// A grid whose constraint directions swirl a quarter turn around its centre
// vertex (the one singular vertex of the constraints); every triangle is
// tagged 1 except one beside the centre, tagged 3.
struct SwirlGrid
{
    // Not to be copied or moved: the state inside keeps pointers to this fixture's settings and
    // sink.
    RetopoFixture f;
    // A 10 × 10 grid has 11 vertices a row, so row 5, column 5 is vertex 60, at (0.5, 0.5).
    int centre = 5 * 11 + 5;
    int borderTagged = -1;

    // Settings have to be in the map before readRetopoSettings, and the mesh adopted before the
    // loop, which reads the face centres.
    explicit SwirlGrid(bool hardFeatures)
    {
        f.settings.values["retopologize_useHardFeatures"] = hardFeatures;
        readRetopoSettings(f.state);
        const AnalyticMesh grid = makeGrid(10, 10);
        adoptWorkMesh(f.state, grid.V, grid.F);
        RetopoState& s = f.state;
        s.faceTags.assign(size_t(grid.F.rows()), 1);
        s.faceDirections.resize(grid.F.rows(), 3);
        for (Eigen::Index t = 0; t < grid.F.rows(); ++t)
        {
            const Eigen::RowVector3d c = s.faceCentres.row(t);
            // A quarter of the polar angle runs from -45 to +45 degrees round the centre. The jump
            // where atan2 wraps is therefore 90 degrees, which a cross field does not see, leaving
            // the centre as the only singular vertex.
            const double a = 0.25 * std::atan2(c.y() - 0.5, c.x() - 0.5);
            s.faceDirections.row(t) << std::cos(a), std::sin(a), 0.0;
            // Only the first triangle found at the centre gets tag 3; the test needs exactly one.
            if (borderTagged < 0 && (grid.F.row(t).array() == centre).any())
            {
                borderTagged = int(t);
                s.faceTags[size_t(t)] = 3;
            }
        }
    }
    bool touchesCentre(Eigen::Index t) const { return (f.state.workFaces.row(t).array() == centre).any(); }
};

} // namespace

TEST(FrameField, ConstraintsAtSingularVerticesAreReleasedUnlessHardFeatures)
{
    SwirlGrid soft(false);
    ASSERT_EQ(computeFrameField(soft.f.state), RetopoStatus::Ok);
    const RetopoState& s = soft.f.state;
    for (Eigen::Index t = 0; t < s.workFaces.rows(); ++t)
    {
        if (t == soft.borderTagged)
            EXPECT_EQ(s.faceTags[size_t(t)], 3);
        else
            EXPECT_EQ(s.faceTags[size_t(t)], soft.touchesCentre(t) ? 0 : 1) << t;
    }
    // Of the 200 triangles six meet at the centre; five are released and the one tagged 3 stays,
    // leaving 195.
    EXPECT_EQ(s.constrainedFaces.size(), size_t(s.workFaces.rows()) - 5);
    // Constraints are met modulo a quarter turn, the field is unit and tangent.
    for (size_t j = 0; j < s.constrainedFaces.size(); ++j)
    {
        const int t = s.constrainedFaces[j];
        const double c = s.fieldDir1.row(t).dot(s.constrainedDirections.row(Eigen::Index(j)));
        // With c the cosine of the angle between field and constraint, this product is |sin ·
        // cos|, which vanishes at 0, 90 and 180 degrees alike. The max keeps the root real when
        // rounding lifts c above 1.
        EXPECT_NEAR(std::abs(c) * std::sqrt(std::max(0.0, 1.0 - c * c)), 0.0, 1e-6) << t;
        EXPECT_NEAR(s.fieldDir1.row(t).dot(s.fieldDir2.row(t)), 0.0, 1e-12);
        EXPECT_NEAR(s.fieldDir2.row(t).norm(), 1.0, 1e-12);
    }
    // The log of one call: "Done", then the singular count, then the time.
    const auto& lines = soft.f.sink.lines;
    // indexOf finds the first match, so these positions describe the first call and are taken
    // before the second one adds its lines.
    const int done = soft.f.sink.indexOf("Done"), time = soft.f.sink.indexOf("FF... done");
    ASSERT_GE(done, 0);
    ASSERT_GT(time, done + 1);
    EXPECT_EQ(lines[size_t(time - 1)], "S " + std::to_string(s.singularVertices.size()));
    EXPECT_EQ(s.singularVertices, std::vector<int>{soft.centre});

    // A second call starts from the tags the first left.
    const std::vector<int> tags = s.faceTags;
    // The state is reused as it stands, so tags already released to 0 must not cause further
    // releases at the neighbours.
    ASSERT_EQ(computeFrameField(soft.f.state), RetopoStatus::Ok);
    EXPECT_EQ(s.faceTags, tags);

    SwirlGrid hard(true);
    ASSERT_EQ(computeFrameField(hard.f.state), RetopoStatus::Ok);
    for (Eigen::Index t = 0; t < hard.f.state.workFaces.rows(); ++t)
        EXPECT_NE(hard.f.state.faceTags[size_t(t)], 0);
}

TEST(FrameField, ConstantConstraintOnAPlaneHasNoSingularity)
{
    RetopoFixture f;
    readRetopoSettings(f.state);
    const AnalyticMesh grid = makeGrid(12, 12);
    adoptWorkMesh(f.state, grid.V, grid.F);
    f.state.faceTags.assign(size_t(grid.F.rows()), 0);
    // Every row gets the direction, but tag 0 leaves a face free, so only face 40 constrains the
    // field.
    f.state.faceDirections = Eigen::RowVector3d(std::cos(0.4), std::sin(0.4), 0).replicate(grid.F.rows(), 1);
    f.state.faceTags[40] = 4;
    ASSERT_EQ(computeFrameField(f.state), RetopoStatus::Ok);
    EXPECT_TRUE(f.state.singularVertices.empty());
    EXPECT_TRUE(f.sink.has("S 0"));
    // Without any constraint, one warning and a field along the first side.
    RetopoFixture g;
    readRetopoSettings(g.state);
    adoptWorkMesh(g.state, grid.V, grid.F);
    ASSERT_EQ(computeFrameField(g.state), RetopoStatus::Ok);
    EXPECT_TRUE(g.sink.hasPrefix("Warning: Parts of the mesh without direction constraints"));
    EXPECT_TRUE(g.state.singularVertices.empty());
}

TEST(RetopoPipeline, OneStateOnOneAndManyThreads)
{
    const AnalyticMesh sphere = makeIcosphere(4);
    auto run = [&](int threads) {
        // The limit holds while this object lives, that is, until the lambda returns.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        // On the heap, so that the state's pointers into the fixture stay valid when it is handed
        // back.
        auto f = std::make_unique<RetopoFixture>();
        f->setMesh(sphere.V, sphere.F);
        f->settings.values["retopologize_smoothSteps"] = 2;
        f->settings.values["retopologize_adaptive"] = 1;
        // A mask on the upper half, read by rays cast from many threads.
        f->settings.values["retopologize_useMask"] = 1;
        f->settings.values["retopologize_maskMultiplier"] = 5;
        for (Eigen::Index v = 0; v < sphere.V.rows(); ++v)
            f->input.maskValues.push_back(sphere.V(v, 2) > 0.0 ? 1.0 : 0.0);
        // The callback owns a copy and only reads it, so concurrent calls share nothing they
        // write. It scales height to a triangle index: with 5120 triangles, |z| = 0.5 gives 2560,
        // and |z| = 1 is clamped to 5119.
        const Eigen::MatrixXi triangles = sphere.F;
        f->input.intersect = [triangles](const Eigen::Vector3d& origin, const Eigen::Vector3d&, int& t, double& u,
                                         double& v) {
            // The triangle whose first corner is nearest in height, hit at its centre.
            t = int(std::min<double>(double(triangles.rows() - 1), std::abs(origin.z()) * double(triangles.rows())));
            u = v = 1.0 / 3.0;
            return true;
        };
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda returns
        // the fixture.
        EXPECT_EQ(prepareFields(f->state), RetopoStatus::Ok);
        EXPECT_EQ(computeDirectionField(f->state), RetopoStatus::Ok);
        return f;
    };
    const auto one = run(1), many = run(8);
    // Exact equality, with no tolerance: even a sum taken in another order would show up here.
    EXPECT_EQ(one->state.workVertices, many->state.workVertices);
    EXPECT_EQ(one->state.principalDir1, many->state.principalDir1);
    EXPECT_EQ(one->state.fieldDir1, many->state.fieldDir1);
    EXPECT_EQ(one->state.frameDir1, many->state.frameDir1);
    EXPECT_EQ(one->state.densityField, many->state.densityField);
    EXPECT_EQ(one->state.maskValues, many->state.maskValues);
    const auto [low, high] = std::minmax_element(one->state.maskValues.begin(), one->state.maskValues.end());
    EXPECT_LT(*low, *high);   // a mask that shortens some directions and not others
    EXPECT_EQ(one->state.singularVertices, many->state.singularVertices);
}

// The shipped bunny (closed, χ = 2): the work mesh stays a closed surface of
// the same Euler characteristic, and the singular indices of the final
// cross field on it sum to χ.
TEST(FrameField, BunnyWorkMeshAndFieldKeepTheEulerCharacteristic)
{
    const char* path = "/usr/share/glmark2/models/bunny.obj";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        GTEST_SKIP() << "glmark2-data is not installed";
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LcPolygonLists lists;
    std::string error;
    ASSERT_TRUE(lcReadObj(bytes.data(), bytes.size(), lists, error)) << error;
    Eigen::MatrixXd V(Eigen::Index(lists.positions.size() / 3), 3);
    for (Eigen::Index v = 0; v < V.rows(); ++v)
        V.row(v) << lists.positions[size_t(3 * v)], lists.positions[size_t(3 * v + 1)],
            lists.positions[size_t(3 * v + 2)];
    // faceStarts holds one entry more than there are faces; face f owns the corners from
    // faceStarts[f] up to faceStarts[f + 1], for triangles 0, 3, 6 and so on.
    Eigen::MatrixXi F(Eigen::Index(lists.faceStarts.size() - 1), 3);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        ASSERT_EQ(lists.faceStarts[size_t(f) + 1] - lists.faceStarts[size_t(f)], 3u);
        for (int k = 0; k < 3; ++k)
            F(f, k) = lists.corners[lists.faceStarts[size_t(f)] + size_t(k)];
    }
    ASSERT_EQ(F.rows(), 69666);

    RetopoFixture fixture;
    fixture.setMesh(V, F);
    // The fixture's default multiplier of 10 turns 2000 into 20000.
    fixture.settings.values["retopologize_numFaces"] = 2000;   // a work mesh of 20000 triangles
    ASSERT_EQ(prepareFields(fixture.state), RetopoStatus::Ok);
    const RetopoState& s = fixture.state;
    const Eigen::Index n = s.workVertices.rows(), m = s.workFaces.rows(), edges = s.edgeVertices.rows();
    // On a closed triangle mesh edges are 3/2 of the faces: 20000 faces have 30000 edges and need
    // 10002 vertices to give 2.
    EXPECT_EQ(n - edges + m, 2);
    for (Eigen::Index e = 0; e < edges; ++e)
        ASSERT_TRUE(s.edgeFaces(e, 0) >= 0 && s.edgeFaces(e, 1) >= 0) << "border edge " << e;

    // Recomputes the singularities from the finished field alone, as a check on the list the
    // pipeline stored. Indices come in quarters, so eight vertices of +1/4, for example, sum to 2.
    FieldSingularities singularities;
    singularities.meshVertices = s.workVertices;
    singularities.meshFaces = s.workFaces;
    singularities.fieldDirections = s.fieldDir1;
    ASSERT_TRUE(singularities.run());
    EXPECT_NEAR(singularities.vertexIndex.sum(), 2.0, 1e-9);
    EXPECT_EQ(singularities.singularList, s.singularVertices);
    EXPECT_FALSE(s.singularVertices.empty());
}
