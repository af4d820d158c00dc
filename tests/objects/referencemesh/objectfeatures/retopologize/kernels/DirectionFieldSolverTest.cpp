#include "objects/referencemesh/objectfeatures/retopologize/kernels/DirectionFieldSolver.h"

#include "RetopoTestMeshes.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>
#include <thread>

namespace
{

// Mean length of the sides of the triangles whose centroid passes `keep`.
template <typename Keep>
double meanSide(const Eigen::MatrixXd& V, const Eigen::MatrixXd& restV, const Eigen::MatrixXi& F, const Keep& keep)
{
    double sum = 0.0;
    int count = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
    {
        const Eigen::RowVector3d c = (restV.row(F(f, 0)) + restV.row(F(f, 1)) + restV.row(F(f, 2))) / 3.0;
        if (!keep(c))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            sum += (V.row(F(f, k)) - V.row(F(f, (k + 1) % 3))).norm();
            ++count;
        }
    }
    return sum / count;
}

// Relative residual of the best fit outV ≈ s·V + t.
double scaleFitResidual(const Eigen::MatrixXd& V, const Eigen::MatrixXd& outV)
{
    const Eigen::RowVector3d c0 = V.colwise().mean(), c1 = outV.colwise().mean();
    const Eigen::MatrixXd a = V.rowwise() - c0, b = outV.rowwise() - c1;
    const double s = (a.array() * b.array()).sum() / a.squaredNorm();
    return (b - s * a).norm() / b.norm();
}

} // namespace

TEST(DirectionFieldSolver, FaceStretchUndoesShortenedDirections)
{
    const RetopoTestMesh grid = flatGrid(2);
    struct Case
    {
        double s1, s2;
    };
    for (const Case c : {Case{1.0, 1.0}, Case{2.0, 1.0}, Case{1.0, 3.0}, Case{1.5, 4.0}})
    {
        DirectionFieldSolver solver;
        solver.setup(grid.V, grid.F, grid.dir1 / c.s1, grid.dir2 / c.s2, 0.2, 0.0, 1);
        const Eigen::Vector3d d(c.s1, c.s2, 1.0);
        EXPECT_TRUE(solver.faceStretch[0].isApprox(Eigen::Matrix3d(d.asDiagonal()), 1e-12)) << c.s1 << " " << c.s2;
    }
    // Parallel or zero directions, and a frame too ill-conditioned to
    // invert (lengths 1e6 and 1e-4), give the identity.
    DirectionFieldSolver solver;
    solver.setup(grid.V, grid.F, grid.dir1, grid.dir1, 0.2, 0.0, 1);
    EXPECT_TRUE(solver.faceStretch[0].isIdentity());
    solver.setup(grid.V, grid.F, Eigen::MatrixXd::Zero(grid.F.rows(), 3), grid.dir2, 0.2, 0.0, 1);
    EXPECT_TRUE(solver.faceStretch[0].isIdentity());
    solver.setup(grid.V, grid.F, grid.dir1 * 1e6, grid.dir2 * 1e-4, 0.2, 0.0, 1);
    EXPECT_TRUE(solver.faceStretch[0].isIdentity());
}

TEST(DirectionFieldSolver, DirectionsOfATriangleWithoutAreaAreKept)
{
    // A grid and one more triangle along its first row (no area): when the
    // mesh is stretched, the grid's directions stretch with it and the flat
    // triangle's stay as given.
    const RetopoTestMesh grid = flatGrid(2);
    Eigen::MatrixXi F(grid.F.rows() + 1, 3);
    F << grid.F, 0, 1, 2;
    Eigen::MatrixXd d1(F.rows(), 3), d2(F.rows(), 3);
    d1 << grid.dir1, 0.0, 1.0, 0.0;
    d2 << grid.dir2, 0.0, 0.0, 1.0;
    DirectionFieldSolver solver;
    solver.setup(grid.V, F, d1, d2, 0.2, 0.0, 1);
    solver.currentPositions.col(0) *= 2.0;
    solver.updateDirections();
    const Eigen::Index flat = F.rows() - 1;
    EXPECT_EQ(solver.outputDirections[size_t(flat)], solver.inputDirections[size_t(flat)]);
    for (Eigen::Index f = 0; f < flat; ++f)
    {
        const Eigen::Vector3d in = solver.inputDirections[size_t(f)].head<3>();
        const Eigen::Vector3d expected(2.0 * in.x(), in.y(), in.z());
        EXPECT_TRUE(solver.outputDirections[size_t(f)].head<3>().isApprox(expected, 1e-12)) << f;
    }
}

TEST(DirectionFieldSolver, UnitFieldKeepsTheShapeUpToScaleWithProperRotations)
{
    const RetopoTestMesh sphere = cubeSphere(6);
    DirectionFieldSolver solver;
    Eigen::MatrixXd outV, d1, d2;
    ASSERT_TRUE(solver.solve(sphere.V, sphere.F, sphere.dir1, sphere.dir2, outV, d1, d2, 20, 0.2, false));
    EXPECT_LT(scaleFitResidual(sphere.V, outV), 0.05);
    for (const Eigen::Matrix3d& T : solver.faceTransforms)
        EXPECT_NEAR(T.determinant(), 1.0, 1e-9);   // H = I, so T = R
    EXPECT_TRUE(d1.allFinite());
}

TEST(DirectionFieldSolver, ShortDirectionsEnlargeTheirRegion)
{
    // Directions of half length on the left half of a grid: the deformed left
    // half ends with edges at least 1.5 times those on the right.
    const RetopoTestMesh grid = flatGrid(16);
    Eigen::MatrixXd d1 = grid.dir1, d2 = grid.dir2;
    for (Eigen::Index f = 0; f < grid.F.rows(); ++f)
    {
        const double cx = (grid.V(grid.F(f, 0), 0) + grid.V(grid.F(f, 1), 0) + grid.V(grid.F(f, 2), 0)) / 3.0;
        if (cx < 0.5)
        {
            d1.row(f) *= 0.5;
            d2.row(f) *= 0.5;
        }
    }
    DirectionFieldSolver solver;
    Eigen::MatrixXd outV, o1, o2;
    ASSERT_TRUE(solver.solve(grid.V, grid.F, d1, d2, outV, o1, o2, 20, 0.2, true));
    const double left = meanSide(outV, grid.V, grid.F, [](const Eigen::RowVector3d& c) { return c.x() < 0.3; });
    const double right = meanSide(outV, grid.V, grid.F, [](const Eigen::RowVector3d& c) { return c.x() > 0.7; });
    EXPECT_GE(left, 1.5 * right) << left << " " << right;
    // The last vertex is held at its perturbed start position.
    const Eigen::Index last = grid.V.rows() - 1;
    EXPECT_LT((outV.row(last) - grid.V.row(last)).cwiseAbs().maxCoeff(), 1e-4);
    EXPECT_NE(outV.row(last), grid.V.row(last));
}

TEST(DirectionFieldSolver, EveryComponentDeformsAndRunsRepeat)
{
    // Two grids side by side, each with short directions on its left half:
    // each holds one vertex fixed and both grow their left halves.
    const RetopoTestMesh a = flatGrid(12);
    Eigen::MatrixXd V(a.V.rows() * 2, 3);
    V << a.V, a.V.rowwise() + Eigen::RowVector3d(3, 0, 0);
    Eigen::MatrixXi F(a.F.rows() * 2, 3);
    F << a.F, a.F.array() + int(a.V.rows());
    Eigen::MatrixXd d1(F.rows(), 3), d2(F.rows(), 3);
    d1 << a.dir1, a.dir1;
    d2 << a.dir2, a.dir2;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        if (std::fmod(V(F(f, 0), 0), 3.0) < 0.5 && std::fmod(V(F(f, 1), 0), 3.0) < 0.5 &&
            std::fmod(V(F(f, 2), 0), 3.0) < 0.5)
        {
            d1.row(f) *= 0.5;
            d2.row(f) *= 0.5;
        }
    Eigen::MatrixXd outV, o1, o2, again, p1, p2;
    DirectionFieldSolver solver;
    ASSERT_TRUE(solver.solve(V, F, d1, d2, outV, o1, o2, 20, 0.2, true));
    EXPECT_EQ(solver.pinnedCount, 2);
    for (const double x0 : {0.0, 3.0})
    {
        const double left = meanSide(outV, V, F, [x0](const Eigen::RowVector3d& c) { return c.x() > x0 && c.x() < x0 + 0.3; });
        const double right = meanSide(outV, V, F, [x0](const Eigen::RowVector3d& c) { return c.x() > x0 + 0.7 && c.x() < x0 + 1.0; });
        EXPECT_GE(left, 1.5 * right) << x0 << ": " << left << " " << right;
    }
    DirectionFieldSolver other;
    ASSERT_TRUE(other.solve(V, F, d1, d2, again, p1, p2, 20, 0.2, true));
    EXPECT_EQ(outV, again);
}

TEST(DirectionFieldSolver, FlapTouchingAtSingleVerticesScalesWithTheRest)
{
    // A flap standing on a grid, joined to it at its two bottom corners only
    // (no shared edge), unit directions everywhere: the solve changes the
    // scale of the whole mesh and should keep its shape, the flap scaled as
    // much as the grid. A vertex of the flap held fixed as well as one of the
    // grid would keep the flap at its rest place while the grid's scale
    // changes under it, and stretch the flap between the two.
    const RetopoTestMesh base = flatGrid(8), flap = flatGrid(4, 0.5);
    const int bn = int(base.V.rows()), fn = int(flap.V.rows());
    // Flap vertex (x, y) stands at (0.25 + x, 0.5, y); its corners 0 and 4
    // are the grid's vertices (0.25, 0.5) and (0.75, 0.5).
    std::vector<int> index(static_cast<size_t>(fn));
    Eigen::MatrixXd V(bn + fn - 2, 3);
    V.topRows(bn) = base.V;
    int next = bn;
    for (int v = 0; v < fn; ++v)
    {
        if (v == 0 || v == 4)
        {
            index[size_t(v)] = v == 0 ? 4 * 9 + 2 : 4 * 9 + 6;
            continue;
        }
        index[size_t(v)] = next;
        V.row(next++) << 0.25 + flap.V(v, 0), 0.5, flap.V(v, 1);
    }
    Eigen::MatrixXi F(base.F.rows() + flap.F.rows(), 3);
    F.topRows(base.F.rows()) = base.F;
    for (Eigen::Index f = 0; f < flap.F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            F(base.F.rows() + f, k) = index[size_t(flap.F(f, k))];
    Eigen::MatrixXd d1(F.rows(), 3), d2(F.rows(), 3);
    d1.topRows(base.F.rows()) = base.dir1;
    d2.topRows(base.F.rows()) = base.dir2;
    d1.bottomRows(flap.F.rows()).rowwise() = Eigen::RowVector3d(1, 0, 0);
    d2.bottomRows(flap.F.rows()).rowwise() = Eigen::RowVector3d(0, 0, 1);

    DirectionFieldSolver solver;
    Eigen::MatrixXd outV, o1, o2;
    ASSERT_TRUE(solver.solve(V, F, d1, d2, outV, o1, o2, 20, 0.2, true));
    EXPECT_EQ(solver.pinnedCount, 1);
    auto onGrid = [](const Eigen::RowVector3d& c) { return c.z() == 0.0; };
    auto onFlap = [](const Eigen::RowVector3d& c) { return c.z() > 0.0; };
    const double grid = meanSide(outV, V, F, onGrid), standing = meanSide(outV, V, F, onFlap);
    EXPECT_GT(std::abs(grid / meanSide(V, V, F, onGrid) - 1.0), 0.2);   // the fixture does change the scale
    EXPECT_NEAR(standing / grid, 1.0, 0.05) << standing << " " << grid;
    EXPECT_LT(scaleFitResidual(V, outV), 0.05);
}

TEST(DirectionFieldSolver, FactoredSolveMatchesTheAssembledSystem)
{
    // The global step solves with the factors of −L and (1 − w)I − wL and a
    // correction for the fixed vertices' columns: its solution satisfies the
    // assembled system to rounding. Cases: one closed surface (one fixed
    // vertex), two separate grids (two), two grids sharing one corner (one
    // piece, held at one vertex, and the second grid's unused corner), each
    // at w = 0.2, 0 and 1.
    const RetopoTestMesh torus = torusMesh(20, 10), grid = flatGrid(6);
    const Eigen::Index gn = grid.V.rows();
    auto pair = [&](const Eigen::RowVector3d& offset, int shared) {
        RetopoTestMesh m;
        m.V.resize(2 * gn, 3);
        m.V << grid.V, grid.V.rowwise() + offset;
        m.F.resize(2 * grid.F.rows(), 3);
        m.F << grid.F, grid.F.array() + int(gn);
        if (shared >= 0)
            for (Eigen::Index k = 0; k < m.F.size(); ++k)
                if (m.F(k) == int(gn) + shared)
                    m.F(k) = int(gn) - 1;   // the second grid's corner is the first one's last vertex
        m.dir1.resize(m.F.rows(), 3);
        m.dir1 << grid.dir1, grid.dir1;
        m.dir2.resize(m.F.rows(), 3);
        m.dir2 << grid.dir2, grid.dir2;
        return m;
    };
    const RetopoTestMesh apart = pair(Eigen::RowVector3d(3, 0, 0), -1);
    const RetopoTestMesh corner = pair(Eigen::RowVector3d(1, 1, 0), 0);
    struct Case
    {
        const char* name;
        const RetopoTestMesh* mesh;
        int pinned;
    };
    for (const Case& c : {Case{"torus", &torus, 1}, Case{"apart", &apart, 2}, Case{"corner", &corner, 2}})
        for (const double w : {0.2, 0.0, 1.0})
        {
            DirectionFieldSolver solver;
            solver.setup(c.mesh->V, c.mesh->F, c.mesh->dir1, c.mesh->dir2, w, 0.1, 1);
            ASSERT_TRUE(solver.factorised) << c.name << " " << w;
            EXPECT_EQ(solver.pinnedCount, c.pinned) << c.name;
            solver.assembleSystemMatrix();
            std::mt19937 random(7);
            std::uniform_real_distribution<double> unit(-1.0, 1.0);
            Eigen::VectorXd b(solver.freeCount), x;
            for (Eigen::Index i = 0; i < b.size(); ++i)
                b[i] = unit(random);
            ASSERT_TRUE(solver.solveSystem(b, x)) << c.name << " " << w;
            EXPECT_LT((solver.systemMatrix * x - b).norm(), 1e-10 * b.norm()) << c.name << " " << w;
        }
}

TEST(DirectionFieldSolver, SameResultOnOneAndOnAllThreads)
{
    // The per-triangle rotations, the right-hand side and the three
    // coordinate solves run in parallel: positions and directions are
    // bit-identical to a run on one thread. A torus with a shortened band
    // deforms in every iteration.
    const RetopoTestMesh torus = torusMesh(40, 16);
    Eigen::MatrixXd d1 = torus.dir1, d2 = torus.dir2;
    for (Eigen::Index f = 0; f < torus.F.rows(); f += 3)
        d1.row(f) *= 0.6;
    Eigen::MatrixXd outV[2], o1[2], o2[2];
    const size_t threads[2] = {1, std::max<size_t>(8, std::thread::hardware_concurrency())};
    for (int i = 0; i < 2; ++i)
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads[i]);
        DirectionFieldSolver solver;
        ASSERT_TRUE(solver.solve(torus.V, torus.F, d1, d2, outV[i], o1[i], o2[i], 20, 0.2, true));
    }
    EXPECT_GT((outV[0] - torus.V).norm(), 1e-3);
    EXPECT_EQ(outV[0], outV[1]);
    EXPECT_EQ(o1[0], o1[1]);
    EXPECT_EQ(o2[0], o2[1]);
}

TEST(DirectionFieldSolver, DegenerateInputKeepsTheUnperturbedPositions)
{
    // Every triangle without area: the system cannot be factorised; the
    // solve reports failure and hands back its input.
    Eigen::MatrixXd V(4, 3);
    V << 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0;
    Eigen::MatrixXi F(2, 3);
    F << 0, 1, 2, 1, 2, 3;
    const Eigen::MatrixXd D = Eigen::MatrixXd::Zero(2, 3);
    Eigen::MatrixXd outV, o1, o2;
    DirectionFieldSolver solver;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(solver.solve(V, F, D, D, outV, o1, o2, 3, 0.2, true));
    const std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Decomposition failed in pre-conditioning!"), std::string::npos);
    EXPECT_NE(out.find("Solving linear system failed!"), std::string::npos);
    EXPECT_EQ(outV, V);
}

TEST(DirectionFieldSolver, CancelStopsTheSetUpOrTheIterations)
{
    // Asked at once, the solve stops in its set-up and hands back its input
    // without a console line; asked later, it stops between iterations with
    // the positions reached (two polls in the set-up, then one per
    // iteration: the fifth poll ends the third iteration's start).
    const RetopoTestMesh grid = flatGrid(4);
    Eigen::MatrixXd d1 = grid.dir1;
    d1.topRows(grid.F.rows() / 2) *= 0.5;
    Eigen::MatrixXd outV, o1, o2;
    DirectionFieldSolver solver;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(solver.solve(grid.V, grid.F, d1, grid.dir2, outV, o1, o2, 20, 0.2, true, [] { return true; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(outV, grid.V);
    EXPECT_EQ(o1, d1);
    int polls = 0;
    EXPECT_FALSE(solver.solve(grid.V, grid.F, d1, grid.dir2, outV, o1, o2, 20, 0.2, true,
                              [&] { return ++polls > 4; }));
    EXPECT_EQ(polls, 5);
    EXPECT_GT((outV - grid.V).norm(), 1e-3);
}
