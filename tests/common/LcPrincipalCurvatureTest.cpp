#include "common/LcMeshCalculus.h"
#include "common/LcPrincipalCurvature.h"
#include "support/AnalyticMeshes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Curvature
{
    Eigen::MatrixXd pd1, pd2;
    Eigen::VectorXd pv1, pv2;
};

Curvature curvatureOf(const AnalyticMesh& m, int rings = 2)
{
    Curvature c;
    lcPrincipalCurvature(m.V, m.F, rings, c.pd1, c.pd2, c.pv1, c.pv2);
    return c;
}

} // namespace

TEST(LcPrincipalCurvature, SphereHasBothCurvaturesOneOverRadiusAndPositive)
{
    const double r = 2.5;
    const AnalyticMesh sphere = makeIcosphere(5, r);   // 20480 triangles
    const Curvature c = curvatureOf(sphere);
    for (Eigen::Index v = 0; v < sphere.V.rows(); ++v)
    {
        EXPECT_NEAR(c.pv1(v), 1.0 / r, 0.05 / r) << v;
        EXPECT_NEAR(c.pv2(v), 1.0 / r, 0.05 / r) << v;
        EXPECT_GE(c.pv1(v), c.pv2(v));
        const Eigen::Vector3d normal = sphere.V.row(v).normalized();
        EXPECT_NEAR(c.pd1.row(v).norm(), 1.0, 1e-9);
        EXPECT_NEAR(c.pd1.row(v).dot(normal), 0.0, 1e-3);
        EXPECT_NEAR(c.pd1.row(v).dot(c.pd2.row(v)), 0.0, 1e-9);
    }
}

TEST(LcPrincipalCurvature, CylinderBendsAroundItsAxisOnly)
{
    const double r = 0.7;
    const AnalyticMesh tube = makeCylinder(100, 50, r, 5.0);   // 10000 triangles
    const Curvature c = curvatureOf(tube);
    int checked = 0;
    for (Eigen::Index v = 0; v < tube.V.rows(); ++v)
    {
        const double z = tube.V(v, 2);
        if (z < 0.5 || z > 4.5)   // rings cut by the rims are one-sided
            continue;
        ++checked;
        EXPECT_NEAR(c.pv1(v), 1.0 / r, 0.05 / r) << v;
        EXPECT_NEAR(c.pv2(v), 0.0, 0.05 / r) << v;
        // PD1 runs around the tube, PD2 along the axis.
        EXPECT_LT(std::abs(c.pd1(v, 2)), 0.02) << v;
        EXPECT_GT(std::abs(c.pd2(v, 2)), 0.999) << v;
    }
    EXPECT_GT(checked, 3000);
}

TEST(LcPrincipalCurvature, SaddleAtItsCentreIsPlusMinusTwo)
{
    // z = x² − y² around the origin: curvatures ±2 along the axes.
    const AnalyticMesh saddle = makeHeightGrid(100, 100, 1.0, 1.0, [](double x, double y) {
        x -= 0.5;
        y -= 0.5;
        return x * x - y * y;
    });
    const Curvature c = curvatureOf(saddle);
    const Eigen::Index centre = 50 * 101 + 50;
    ASSERT_NEAR(saddle.V(centre, 0), 0.5, 1e-12);
    // The upward normal sees z = −x² + … bending away: x is the concave,
    // negative direction with these outward normals, y the positive one.
    EXPECT_NEAR(c.pv1(centre), 2.0, 0.1);
    EXPECT_NEAR(c.pv2(centre), -2.0, 0.1);
    EXPECT_GT(std::abs(c.pd1(centre, 1)), 0.99);
}

TEST(LcPrincipalCurvature, FlatAndStarvedNeighbourhoodsGiveZero)
{
    const Curvature flat = curvatureOf(makeGrid(6, 6));
    EXPECT_LT(flat.pv1.cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT(flat.pv2.cwiseAbs().maxCoeff(), 1e-9);

    // One triangle: too few neighbours to fit, finite zeros.
    AnalyticMesh tri = fromLists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const Curvature c = curvatureOf(tri);
    EXPECT_TRUE(c.pv1.isZero());
    EXPECT_TRUE(c.pd1.allFinite());

    // No triangles at all: zero directions.
    tri.F.resize(0, 3);
    const Curvature none = curvatureOf(tri);
    EXPECT_TRUE(none.pd1.isZero());
}

TEST(LcMeshCalculus, CotangentLaplacianAnnihilatesLinearFunctionsInside)
{
    const AnalyticMesh grid = makeHeightGrid(8, 8, 1.0, 2.0, [](double x, double y) { return 0.1 * x * y; });
    Eigen::SparseMatrix<double> L;
    lcCotangentLaplacian(grid.V, grid.F, L);
    // Rows sum to zero; symmetric.
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(grid.V.rows());
    EXPECT_LT((L * ones).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((Eigen::SparseMatrix<double>(L.transpose()) - L).norm(), 1e-12);
    // On a flat grid L x = 0 at interior vertices.
    const AnalyticMesh flat = makeGrid(8, 8, 1.0, 2.0);
    lcCotangentLaplacian(flat.V, flat.F, L);
    const Eigen::VectorXd lx = L * flat.V.col(0);
    for (int j = 1; j < 8; ++j)
        for (int i = 1; i < 8; ++i)
            EXPECT_NEAR(lx(j * 9 + i), 0.0, 1e-12);
    // Right isosceles corner: cot 90° = 0, cot 45° = 1.
    const AnalyticMesh corner = fromLists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Eigen::MatrixXd C;
    lcCotangentEntries(corner.V, corner.F, C);
    EXPECT_NEAR(C(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(C(0, 1), 0.5, 1e-12);
    EXPECT_NEAR(C(0, 2), 0.5, 1e-12);
}

TEST(LcMeshCalculus, CotangentLaplacianSumsAsATripletListInTriangleOrder)
{
    // A bumpy grid (entries of two terms), three more triangles on one of its
    // edges (four terms, where the order of the sum shows), a triangle with
    // a repeated corner and an unused vertex: every entry equals, to the
    // bit, the sum of the 12 triplets per triangle in triangle order.
    AnalyticMesh mesh = makeHeightGrid(6, 6, 1.0, 1.0, [](double x, double y) { return 0.3 * std::sin(3 * x + y); });
    const Eigen::Index n = mesh.V.rows();
    Eigen::MatrixXd V(n + 4, 3);
    V << mesh.V, 0.1, 0.13, 0.7, 0.17, 0.11, -0.9, 0.05, 0.31, 0.4, 9, 9, 9;
    Eigen::MatrixXi F(mesh.F.rows() + 4, 3);
    const int a = mesh.F(7, 0), b = mesh.F(7, 1);
    F << mesh.F, a, b, int(n), b, a, int(n) + 1, a, int(n) + 2, b, int(n), int(n), int(n) + 1;
    Eigen::SparseMatrix<double> L;
    lcCotangentLaplacian(V, F, L);
    Eigen::MatrixXd C;
    lcCotangentEntries(V, F, C);
    std::vector<Eigen::Triplet<double>> triplets;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            const int i = F(f, (k + 1) % 3), j = F(f, (k + 2) % 3);
            triplets.emplace_back(i, j, C(f, k));
            triplets.emplace_back(j, i, C(f, k));
            triplets.emplace_back(i, i, -C(f, k));
            triplets.emplace_back(j, j, -C(f, k));
        }
    Eigen::SparseMatrix<double> reference(V.rows(), V.rows());
    reference.setFromTriplets(triplets.begin(), triplets.end());
    ASSERT_EQ(L.nonZeros(), reference.nonZeros());
    ASSERT_TRUE(L.isCompressed());
    for (Eigen::Index k = 0; k <= L.cols(); ++k)
        ASSERT_EQ(L.outerIndexPtr()[k], reference.outerIndexPtr()[k]);
    for (Eigen::Index k = 0; k < L.nonZeros(); ++k)
    {
        EXPECT_EQ(L.innerIndexPtr()[k], reference.innerIndexPtr()[k]) << k;
        EXPECT_EQ(L.valuePtr()[k], reference.valuePtr()[k]) << k;
    }
}

TEST(LcMeshCalculus, RotationInBasisTurnsAQuarter)
{
    Eigen::MatrixXd B1(1, 3), B2(1, 3), v(1, 3), out;
    B1 << 1, 0, 0;
    B2 << 0, 1, 0;
    v << 2, 0, 0.5;
    lcRotateInBasis(B1, B2, v, M_PI / 2, out);
    EXPECT_NEAR(out(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(out(0, 1), 2.0, 1e-12);
    EXPECT_NEAR(out(0, 2), 0.0, 1e-12);
}
