#include "RetopoTestMeshes.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/CrossFieldTools.h"
#include "objects/referencemesh/objectfeatures/retopologize/kernels/IntegerGridMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct MapResult
{
    LcSolveStatus status = LcSolveStatus::SolveFailed;
    Eigen::MatrixXd uv;
    Eigen::MatrixXi uvFaces;
    LcCrossFieldCut cut;
    LcTriangleTopology topology;
    LcIntegerGridMapReport report;
};

double boxDiagonal(const Eigen::MatrixXd& V) { return (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm(); }

// Cuts the field and maps the mesh with quads of edge `l`.
MapResult mapMesh(const RetopoTestMesh& mesh, double l, const std::vector<std::array<int, 2>>& features = {},
                  LcMixedIntegerSettings settings = LcMixedIntegerSettings())
{
    MapResult r;
    EXPECT_TRUE(lcBuildTriangleTopology(mesh.F, int(mesh.V.rows()), r.topology));
    lcCutCrossField(mesh.V, mesh.F, r.topology, mesh.dir1, mesh.dir2, r.cut);
    LcIntegerGridMapInput in;
    in.V = mesh.V;
    in.F = mesh.F;
    in.dir1 = r.cut.dir1;
    in.dir2 = r.cut.dir2;
    in.mismatch = r.cut.mismatch;
    in.singular = r.cut.singular;
    in.seams = r.cut.seams;
    in.validField = r.cut.validField;
    in.featureEdges = features;
    in.gradientSize = boxDiagonal(mesh.V) / l;
    r.status = lcIntegerGridMap(in, settings, r.uv, r.uvFaces, &r.report);
    return r;
}

double fractional(double x) { return std::abs(x - std::round(x)); }

// Largest seam residual: across every seam side the corners of both
// triangles must satisfy u_g = R^r·u_f + t with one integer t per side.
double seamResidual(const RetopoTestMesh& mesh, const MapResult& r)
{
    double worst = 0;
    Eigen::Matrix2d R;
    R << 0, 1, -1, 0;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int g = r.topology.faceAdjacency(f, k);
            if (g < 0 || !r.cut.seams(f, k))
                continue;
            const int j = r.topology.faceAdjacencySide(f, k);
            Eigen::Matrix2d M = Eigen::Matrix2d::Identity();
            for (int i = 0; i < r.cut.mismatch(f, k); ++i)
                M = R * M;
            const Eigen::Vector2d fa = r.uv.row(r.uvFaces(f, k)).transpose(),
                                  fb = r.uv.row(r.uvFaces(f, (k + 1) % 3)).transpose();
            const Eigen::Vector2d ga = r.uv.row(r.uvFaces(g, (j + 1) % 3)).transpose(),
                                  gb = r.uv.row(r.uvFaces(g, j)).transpose();
            const Eigen::Vector2d ta = ga - M * fa, tb = gb - M * fb;
            worst = std::max({worst, (ta - tb).cwiseAbs().maxCoeff(), fractional(ta.x()), fractional(ta.y())});
        }
    return worst;
}

struct GradientFigures
{
    double meanLength = 0;  // area-weighted mean of |∇u| and |∇v|
    int flips = 0;
};

GradientFigures gradientFigures(const RetopoTestMesh& mesh, const MapResult& r)
{
    GradientFigures out;
    double area = 0;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
    {
        const Eigen::RowVector3d p0 = mesh.V.row(mesh.F(f, 0)), e1 = mesh.V.row(mesh.F(f, 1)) - p0,
                                 e2 = mesh.V.row(mesh.F(f, 2)) - p0;
        const Eigen::RowVector2d u0 = r.uv.row(r.uvFaces(f, 0)), d1 = r.uv.row(r.uvFaces(f, 1)) - u0,
                                 d2 = r.uv.row(r.uvFaces(f, 2)) - u0;
        if (d1.x() * d2.y() - d1.y() * d2.x() <= 0)
            ++out.flips;
        // Gradients from the 2 × 2 system in the triangle's own frame.
        const Eigen::RowVector3d b1 = e1.normalized(), nrm = e1.cross(e2).normalized(), b2 = nrm.cross(b1);
        Eigen::Matrix2d E;
        E << e1.dot(b1), e1.dot(b2), e2.dot(b1), e2.dot(b2);
        Eigen::Matrix2d U;
        U << d1.x(), d1.y(), d2.x(), d2.y();
        const Eigen::Matrix2d G = E.inverse() * U;  // column c: ∇ of coordinate c
        const double a = 0.5 * e1.cross(e2).norm();
        out.meanLength += a * 0.5 * (G.col(0).norm() + G.col(1).norm());
        area += a;
    }
    out.meanLength /= area;
    return out;
}
}  // namespace

TEST(IntegerGridMap, FlatSquareWithConstantFieldIsTheScaledPlane)
{
    const RetopoTestMesh mesh = flatGrid(8, 2.0);
    const double l = 0.25;
    const MapResult r = mapMesh(mesh, l);
    ASSERT_EQ(r.status, LcSolveStatus::Done);
    EXPECT_EQ(r.uv.rows(), mesh.V.rows());  // nothing cut
    // uv = R·(x, y)/l + t for a quarter turn R and translation t.
    const int v0 = mesh.F(0, 0);
    const Eigen::Vector2d origin = r.uv.row(r.uvFaces(0, 0)).transpose();
    Eigen::Matrix2d best;
    double bestError = 1e9;
    Eigen::Matrix2d R;
    R << 0, -1, 1, 0;
    Eigen::Matrix2d M = Eigen::Matrix2d::Identity();
    for (int turn = 0; turn < 4; ++turn, M = R * M)
    {
        double error = 0;
        for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::Vector2d xy = (mesh.V.row(mesh.F(f, k)) - mesh.V.row(v0)).head<2>().transpose() / l;
                error = std::max(error, (r.uv.row(r.uvFaces(f, k)).transpose() - origin - M * xy).norm());
            }
        if (error < bestError)
        {
            bestError = error;
            best = M;
        }
    }
    EXPECT_LT(bestError, 1e-9);
}

// A cube of side k·l is an exact integer grid on every face: its corners are
// the singular vertices and every other vertex follows.
TEST(IntegerGridMap, CubeOfWholeQuadsIsAnExactIntegerGrid)
{
    const int k = 3;
    const RetopoTestMesh mesh = cubeMesh(k, 1.0);  // side 2
    const MapResult r = mapMesh(mesh, 2.0 / k);
    ASSERT_EQ(r.status, LcSolveStatus::Done);
    double worst = 0;
    for (Eigen::Index i = 0; i < r.uv.rows(); ++i)
        worst = std::max({worst, fractional(r.uv(i, 0)), fractional(r.uv(i, 1))});
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(seamResidual(mesh, r), 1e-6);
    const GradientFigures g = gradientFigures(mesh, r);
    EXPECT_EQ(g.flips, 0);
    EXPECT_NEAR(g.meanLength * 2.0 / k, 1.0, 1e-6);
}

// Closed curved meshes at every quality threshold: seamless, singular
// vertices on integers, edge length as asked, no flipped triangle.
TEST(IntegerGridMap, CubeSphereAndTorusAreSeamlessWithIntegerSingularities)
{
    struct Case
    {
        const char* name;
        RetopoTestMesh mesh;
        double l;
    } cases[] = {
        {"cube-sphere", cubeSphere(8), 0.2},
        {"torus", torusMesh(40, 14), 0.3},
    };
    for (Case& c : cases)
        for (double threshold : {0.5, 3.0})
        {
            SCOPED_TRACE(testing::Message() << c.name << " threshold " << threshold);
            LcMixedIntegerSettings settings;
            settings.roundingThreshold = threshold;
            const MapResult r = mapMesh(c.mesh, c.l, {}, settings);
            ASSERT_EQ(r.status, LcSolveStatus::Done);
            EXPECT_LT(seamResidual(c.mesh, r), 1e-6);
            double worst = 0;
            for (Eigen::Index f = 0; f < c.mesh.F.rows(); ++f)
                for (int k = 0; k < 3; ++k)
                    if (r.cut.singular[size_t(c.mesh.F(f, k))])
                        worst = std::max({worst, fractional(r.uv(r.uvFaces(f, k), 0)),
                                          fractional(r.uv(r.uvFaces(f, k), 1))});
            EXPECT_LT(worst, 1e-6);
            const GradientFigures g = gradientFigures(c.mesh, r);
            EXPECT_NEAR(g.meanLength * c.l, 1.0, 0.05);
            EXPECT_EQ(g.flips, 0);
        }
}

// Every feature side lies on an integer line: the coordinate across it is
// the same integer at both ends, also where the square's size is not a
// whole number of quads.
TEST(IntegerGridMap, FeatureSidesLieOnIntegerLines)
{
    const RetopoTestMesh mesh = flatGrid(7, 2.0);
    LcTriangleTopology t;
    ASSERT_TRUE(lcBuildTriangleTopology(mesh.F, int(mesh.V.rows()), t));
    std::vector<std::array<int, 2>> features;
    for (Eigen::Index f = 0; f < mesh.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            if (t.faceAdjacency(f, k) < 0)
                features.push_back({int(f), k});
    const double l = 0.3;  // 2 / 0.3 is not whole
    const MapResult r = mapMesh(mesh, l, features);
    ASSERT_EQ(r.status, LcSolveStatus::Done);
    for (const auto& side : features)
    {
        const Eigen::RowVector2d a = r.uv.row(r.uvFaces(side[0], side[1]));
        const Eigen::RowVector2d b = r.uv.row(r.uvFaces(side[0], (side[1] + 1) % 3));
        // One coordinate is constant along the side, and integer.
        const int c = std::abs(a.x() - b.x()) < std::abs(a.y() - b.y()) ? 0 : 1;
        EXPECT_NEAR(a(c), b(c), 1e-9);
        EXPECT_LT(fractional(a(c)), 1e-6);
    }
    const GradientFigures g = gradientFigures(mesh, r);
    EXPECT_EQ(g.flips, 0);
    // The square spans a whole number of quads, the one nearest 2 / 0.3.
    Eigen::RowVector2d lo = r.uv.colwise().minCoeff(), hi = r.uv.colwise().maxCoeff();
    EXPECT_NEAR((hi - lo).x(), std::round((hi - lo).x()), 1e-6);
    EXPECT_NEAR((hi - lo).x(), 2.0 / l, 0.5);
}
