/*
 * Checks two kernels on small meshes with known answers: one finds the singular vertices of a
 * per-triangle direction field, the other designs such a field from a few constrained triangles.
 * The helpers fill a FieldSingularities object, run it and hand it back, so the tests read indices
 * and edge data straight from its members. The design tests feed their result into the same
 * helper, which ties the two together: a designed field must also have the index sum its surface
 * demands. Directions count modulo a quarter turn, so comparisons with a constraint accept any of
 * four headings.
 */
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldDesign.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/FieldSingularities.h"

#include "RetopoTestMeshes.h"
#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

// Runs the kernel with no report callback set. The check on run() is EXPECT, not ASSERT, because
// ASSERT cannot be used in a function that returns a value; after a failure the caller still gets
// the object and goes on.
FieldSingularities singularitiesOf(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& dirs)
{
    FieldSingularities s;
    s.meshVertices = V;
    s.meshFaces = F;
    s.fieldDirections = dirs;
    EXPECT_TRUE(s.run());
    return s;
}

// Per-triangle direction at angle k·φ around point (cx, cy) of a flat grid.
Eigen::MatrixXd swirl(const RetopoTestMesh& grid, double cx, double cy, double k)
{
    Eigen::MatrixXd d(grid.F.rows(), 3);
    for (Eigen::Index f = 0; f < grid.F.rows(); ++f)
    {
        // Sampling at the centroid keeps the angle defined when the swirl centre is a mesh vertex,
        // since no triangle's centroid coincides with it.
        const Eigen::RowVector3d c = (grid.V.row(grid.F(f, 0)) + grid.V.row(grid.F(f, 1)) + grid.V.row(grid.F(f, 2))) / 3.0;
        // One trip around the centre adds 2π to atan2, so the direction turns by k · 2π. For k =
        // 0.25 that is 90°, which a cross field cannot tell from no turn; the jump where atan2
        // wraps from π to -π is therefore invisible too, and only the centre is singular, with
        // index k.
        const double a = k * std::atan2(c.y() - cy, c.x() - cx);
        d.row(f) << std::cos(a), std::sin(a), 0.0;
    }
    return d;
}

} // namespace

TEST(FieldSingularities, IndicesSumToTheEulerCharacteristic)
{
    // The cube's natural field on the sphere: eight corners of +1/4 (χ = 2);
    // on the torus the ring and tube field has no singularity (χ = 0).
    const RetopoTestMesh sphere = cubeSphere(6);
    const FieldSingularities s = singularitiesOf(sphere.V, sphere.F, sphere.dir1);
    EXPECT_EQ(s.singularList.size(), 8u);
    // The sum runs over all vertices, not just the listed ones: 8 · 0.25 = 2 leaves nothing over
    // for the rest.
    EXPECT_NEAR(s.vertexIndex.sum(), 2.0, 1e-9);
    for (int v : s.singularList)
        EXPECT_NEAR(s.vertexIndex(v), 0.25, 1e-9);

    const RetopoTestMesh torus = torusMesh(24, 12);
    const FieldSingularities t = singularitiesOf(torus.V, torus.F, torus.dir1);
    EXPECT_TRUE(t.singularList.empty());
    EXPECT_NEAR(t.vertexIndex.sum(), 0.0, 1e-9);
}

TEST(FieldSingularities, QuarterTurnSwirlsOnAGridAreFoundWithTheirSign)
{
    const RetopoTestMesh grid = flatGrid(10);   // vertex (5, 5) is the centre 0.5, 0.5
    // Ten cells a side give 11 vertices a side, so the centre is vertex 5 · 11 + 5 = 60.
    const int centre = 5 * 11 + 5;
    for (const double k : {0.25, -0.25})
    {
        const FieldSingularities s = singularitiesOf(grid.V, grid.F, swirl(grid, 0.5, 0.5, k));
        // ASSERT stops here on a wrong count, as the next line reads element 0.
        ASSERT_EQ(s.singularList.size(), 1u) << k;
        EXPECT_EQ(s.singularList[0], centre);
        EXPECT_NEAR(s.vertexIndex(centre), k, 1e-12);
    }
    // Border edges: transport and mismatch 0, their vertices index 0 even
    // when a swirl sits on the border.
    const FieldSingularities b = singularitiesOf(grid.V, grid.F, swirl(grid, 0.5, 0.0, 0.25));
    EXPECT_TRUE(b.singularList.empty());
    for (int e = 0; e < int(b.edgeVertices.rows()); ++e)
        if (b.borderEdges[size_t(e)])
        {
            EXPECT_EQ(b.transportAngles(e), 0.0);
            EXPECT_EQ(b.edgeMismatch(e), 0);
        }
}

TEST(FieldSingularities, DegenerateGeometryReportsTheExpectedTexts)
{
    // A NaN on the shared edge fails the flatness checks of both triangles.
    AnalyticMesh m = fromLists({{0, 0, 0}, {1, 0, NAN}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    FieldSingularities s;
    std::vector<std::string> reports;
    // Comparisons with NaN are false, so a check of the form "value < limit" fails and is
    // reported. The texts are matched whole below, so rewording an expected string breaks this
    // test.
    s.reportInterface = [&](const char* expected, const char* file, int) {
        reports.push_back(expected);
        EXPECT_NE(std::string(file).find("retopologize"), std::string::npos);
    };
    s.meshVertices = m.V;
    s.meshFaces = m.F;
    s.fieldDirections = Eigen::MatrixXd::Zero(2, 3);
    // Failed flatness checks are only reported; run() still succeeds, unlike with the bad index
    // further down.
    EXPECT_TRUE(s.run());
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::string("V0(0,2) < 10e-10")), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::string("V1(fid1_vc,2) < 10e-10")), reports.end());
    // Bad indices: refused, empty result.
    s.meshFaces(0, 0) = 9;
    // The mesh has four vertices, so index 9 is out of range. The same object is reused, so the
    // result must be empty after a refused second run.
    EXPECT_FALSE(s.run());
    EXPECT_TRUE(s.singularList.empty());
}

TEST(CrossFieldDesign, FieldIsUnitTangentAndMeetsConstraintsModuloAQuarter)
{
    const AnalyticMesh sphere = makeIcosphere(3);
    std::vector<int> faces = {0, 100, 700};
    Eigen::MatrixXd dirs(3, 3);
    for (int j = 0; j < 3; ++j)
    {
        const Eigen::RowVector3d p0 = sphere.V.row(sphere.F(faces[j], 0)), p1 = sphere.V.row(sphere.F(faces[j], 1));
        // For j = 0 the offset is zero and the direction is a triangle side, already in plane; the
        // other two are tilted and not of unit length.
        dirs.row(j) = (p1 - p0).normalized() + Eigen::RowVector3d(0.1, 0.2, 0.3) * j;   // not yet in plane
    }
    const CrossFieldResult r = lcDesignCrossField(sphere.V, sphere.F, faces, dirs);
    ASSERT_TRUE(r.solved);
    EXPECT_EQ(r.unconstrainedComponents, 0);
    for (Eigen::Index f = 0; f < sphere.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = sphere.V.row(sphere.F(f, 0)), p1 = sphere.V.row(sphere.F(f, 1)),
                                 p2 = sphere.V.row(sphere.F(f, 2));
        const Eigen::RowVector3d n = (p1 - p0).cross(p2 - p0).normalized();
        EXPECT_NEAR(r.directions.row(f).norm(), 1.0, 1e-12);
        EXPECT_NEAR(r.directions.row(f).dot(n), 0.0, 1e-12);
    }
    for (int j = 0; j < 3; ++j)
    {
        const int f = faces[j];
        const Eigen::RowVector3d p0 = sphere.V.row(sphere.F(f, 0)), p1 = sphere.V.row(sphere.F(f, 1)),
                                 p2 = sphere.V.row(sphere.F(f, 2));
        const Eigen::RowVector3d n = (p1 - p0).cross(p2 - p0).normalized();
        // Removes the part along the normal, then normalises: the in-plane direction the
        // constraint stands for.
        const Eigen::RowVector3d want = (dirs.row(j) - dirs.row(j).dot(n) * n).normalized();
        // Some quarter turn of the result lies on the wanted direction.
        const double c = r.directions.row(f).dot(want), s = r.directions.row(f).dot(n.cross(want));
        // With c and s the cosine and sine of the angle between them, the product is |sin 2θ| / 2:
        // zero at 0°, 90°, 180° and 270°, and 0.5 at 45°. A zero vector would pass as well, which
        // the unit length check above rules out.
        EXPECT_NEAR(std::abs(c) * std::abs(s), 0.0, 1e-6) << f;
    }
    // Singular indices of the designed field on the sphere still sum to 2.
    const FieldSingularities s = singularitiesOf(sphere.V, sphere.F, r.directions);
    EXPECT_NEAR(s.vertexIndex.sum(), 2.0, 1e-9);
    EXPECT_FALSE(s.singularList.empty());
}

TEST(CrossFieldDesign, ConstantConstraintOnAPlaneGivesAConstantFieldWithoutSingularity)
{
    const RetopoTestMesh grid = flatGrid(12);
    Eigen::MatrixXd dir(1, 3);
    dir << std::cos(0.3), std::sin(0.3), 0.0;
    // Triangle 17 alone is constrained; the other triangles must take its direction through the
    // solve.
    const CrossFieldResult r = lcDesignCrossField(grid.V, grid.F, {17}, dir);
    ASSERT_TRUE(r.solved);
    for (Eigen::Index f = 0; f < grid.F.rows(); ++f)
    {
        const double c = r.directions.row(f).dot(dir.row(0));
        // The sine comes from the cosine here, as its sign does not matter. The max keeps rounding
        // that lifts c · c just above 1 from giving the square root of a negative number.
        EXPECT_NEAR(std::abs(c) * std::sqrt(std::max(0.0, 1.0 - c * c)), 0.0, 1e-6) << f;
    }
    EXPECT_TRUE(singularitiesOf(grid.V, grid.F, r.directions).singularList.empty());
}

TEST(CrossFieldDesign, ComponentsWithoutConstraintsAreFixedAlongTheirFirstSide)
{
    // Two separate grids, constraints on the first only.
    RetopoTestMesh a = flatGrid(3), b = flatGrid(3);
    Eigen::MatrixXd V(a.V.rows() * 2, 3);
    V << a.V, b.V.rowwise() + Eigen::RowVector3d(5, 0, 0);
    Eigen::MatrixXi F(a.F.rows() * 2, 3);
    // Shifting the second copy's indices by the first one's vertex count leaves the grids without
    // a common vertex, hence two components.
    F << a.F, b.F.array() + int(a.V.rows());
    Eigen::MatrixXd dir(1, 3);
    dir << std::cos(0.2), std::sin(0.2), 0.0;
    const CrossFieldResult r = lcDesignCrossField(V, F, {0}, dir);
    EXPECT_EQ(r.unconstrainedComponents, 1);
    const int first = int(a.F.rows());
    const Eigen::RowVector3d side = (V.row(F(first, 1)) - V.row(F(first, 0))).normalized();
    // Stricter than the modulo-a-quarter checks: a result 90° off would give 0 here, so the
    // direction must be the first side itself.
    EXPECT_NEAR(r.directions.row(first).dot(side), 1.0, 1e-12);
    // Empty mesh and zero-length constraints are harmless.
    EXPECT_TRUE(lcDesignCrossField(Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3), {}, Eigen::MatrixXd(0, 3)).solved);
    const CrossFieldResult z = lcDesignCrossField(a.V, a.F, {0}, Eigen::MatrixXd::Zero(1, 3));
    // A zero vector gives no direction, so the grid's single component counts as unconstrained
    // although a triangle was listed.
    EXPECT_EQ(z.unconstrainedComponents, 1);
}
